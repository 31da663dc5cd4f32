#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/CName.h"
#include "script/CParamValue.h"

namespace velmora {

// One parameter: an interned key and its value.
struct SParam {
    CName first;
    CParamValue second;

    // As an entry of a map of plain strings.
    operator std::pair<const std::string, std::string>() const { return {first.str(), second.str()}; }
};

// Storage that parameters point into: a script file's, or one block's own.
class CParamStore {
public:
    explicit CParamStore(bool owned) : owned(owned) {}
    virtual ~CParamStore() = default;
    CParamStore(const CParamStore&) = delete;
    CParamStore& operator=(const CParamStore&) = delete;

    // A store of one map's own parameters, which that map may change while no other map shares it.
    const bool owned;
};

class CParamMap;

// What operator[] gives: reads as the value, and assigning stores a copy of the text.
class CParamRef {
public:
    CParamRef(CParamMap& map, uint32_t index) : map(&map), index(index) {}

    template <class T>
    requires std::convertible_to<const T&, std::string_view> CParamRef& operator=(const T& value) {
        assign(std::string_view(value));
        return *this;
    }
    CParamRef& operator=(const CParamRef& other) {
        assign(other.value().str());
        return *this;
    }
    void clear() { assign(std::string_view()); }

    CParamValue value() const;
    operator CParamValue() const { return value(); }
    operator std::string_view() const { return value().view(); }
    operator std::string() const { return value().str(); }
    const char* c_str() const { return value().c_str(); }
    size_t size() const { return value().size(); }
    bool empty() const { return value().empty(); }
    friend bool operator==(const CParamRef& a, std::string_view b) { return a.value().view() == b; }
    friend bool operator==(const CParamRef& a, const char* b) { return a.value().view() == b; }

private:
    void assign(std::string_view text);

    CParamMap* map;
    uint32_t index;
};

// The parameters of a script block: unique keys kept in ascending unsigned byte order, with the
// operations of an ordered map. A map is a view of parameters held elsewhere (a script file's storage,
// or its own store) and keeps that storage alive: copying one copies no text. The first change to a map
// whose store others share gives it a store of its own (copy on write); its texts stay where they are
// unless they were the old store's own.
class CParamMap {
public:
    using key_type = CName;
    using mapped_type = CParamValue;
    using value_type = SParam;
    // Parameters as plain text pairs, for building maps.
    using Items = std::vector<std::pair<std::string, std::string>>;
    using iterator = const SParam*;
    using const_iterator = const SParam*;

    CParamMap() = default;
    CParamMap(std::initializer_list<std::pair<std::string_view, std::string_view>> list);
    // A view of count parameters at items, which owner keeps alive.
    CParamMap(const SParam* items, uint32_t count, std::shared_ptr<const CParamStore> owner)
        : entries(items), entryCount(count), owner(std::move(owner)) {}

    // Sorts pairs in any order by key in O(n log n) and drops repeated keys: of two equal keys the later
    // one stays when lastWins is set, else the earlier one.
    static void sortItems(Items& items, bool lastWins);
    // A map of its own from pairs in any order, sorted as sortItems does.
    static CParamMap fromUnsorted(Items items, bool lastWins);

    const_iterator begin() const { return entries; }
    const_iterator end() const { return entries + entryCount; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    size_t size() const { return entryCount; }
    bool empty() const { return entryCount == 0; }

    const_iterator lower_bound(std::string_view key) const;
    const_iterator find(std::string_view key) const;
    size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
    bool contains(std::string_view key) const { return find(key) != end(); }
    // Throws std::out_of_range when absent.
    CParamValue at(std::string_view key) const;

    // The value of key, inserted empty when absent.
    CParamRef operator[](std::string_view key);
    // Inserts unless the key is present; the bool tells whether it was inserted.
    std::pair<const_iterator, bool> emplace(std::string_view key, std::string_view value);
    std::pair<const_iterator, bool> insert(const std::pair<std::string, std::string>& item) {
        return emplace(item.first, item.second);
    }
    std::pair<const_iterator, bool> insert_or_assign(std::string_view key, std::string_view value);
    size_t erase(std::string_view key);
    const_iterator erase(const_iterator it);
    void clear();
    void swap(CParamMap& other) noexcept;

    bool operator==(const CParamMap& other) const;

private:
    friend class CParamRef;
    class COwned;

    COwned& own();
    void setAt(uint32_t index, std::string_view value);
    uint32_t insertAt(uint32_t index, std::string_view key, std::string_view value);
    uint32_t indexOf(const_iterator it) const { return static_cast<uint32_t>(it - entries); }

    const SParam* entries = nullptr;
    uint32_t entryCount = 0;
    std::shared_ptr<const CParamStore> owner;
};

inline CParamValue CParamRef::value() const {
    return map->entries[index].second;
}
inline void CParamRef::assign(std::string_view text) {
    map->setAt(index, text);
}

}  // namespace velmora
