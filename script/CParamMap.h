#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// The parameters of a script block: unique keys kept in ascending unsigned byte order, with the
// operations of an ordered map. They are held in one sorted array, because blocks are copied for every
// tag that runs and a script holds hundreds of thousands of them: one allocation per block instead of one
// per parameter.
class CParamMap {
public:
    using key_type = std::string;
    using mapped_type = std::string;
    using value_type = std::pair<std::string, std::string>;
    using Items = std::vector<value_type>;
    using iterator = Items::iterator;
    using const_iterator = Items::const_iterator;

    CParamMap() = default;
    CParamMap(std::initializer_list<value_type> list) {
        for (const value_type& item : list) {
            insert(item);
        }
    }

    // Builds the map from pairs in any order in O(n log n); of two equal keys the later one wins when
    // lastWins is set, else the earlier one.
    static CParamMap fromUnsorted(Items items, bool lastWins) {
        auto byKey = [](const value_type& a, const value_type& b) { return a.first < b.first; };
        if (items.size() <= 16) {
            // Tags have a handful of parameters: a stable insertion sort needs no temporary buffer.
            for (size_t i = 1; i < items.size(); ++i) {
                for (size_t j = i; j > 0 && byKey(items[j], items[j - 1]); --j) {
                    std::swap(items[j], items[j - 1]);
                }
            }
        } else {
            std::stable_sort(items.begin(), items.end(), byKey);
        }
        // Compacts in place, so the array the caller filled becomes the map's without a second allocation.
        size_t kept = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            if (kept > 0 && items[kept - 1].first == items[i].first) {
                if (lastWins) {
                    items[kept - 1].second = std::move(items[i].second);
                }
                continue;
            }
            if (kept != i) {
                items[kept] = std::move(items[i]);
            }
            ++kept;
        }
        items.resize(kept);
        CParamMap map;
        map.items = std::move(items);
        return map;
    }

    iterator begin() { return items.begin(); }
    iterator end() { return items.end(); }
    const_iterator begin() const { return items.begin(); }
    const_iterator end() const { return items.end(); }
    const_iterator cbegin() const { return items.cbegin(); }
    const_iterator cend() const { return items.cend(); }
    size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
    void clear() { items.clear(); }
    void swap(CParamMap& other) noexcept { items.swap(other.items); }

    iterator lower_bound(std::string_view key) {
        return std::lower_bound(items.begin(), items.end(), key,
                                [](const value_type& item, std::string_view k) { return item.first < k; });
    }
    const_iterator lower_bound(std::string_view key) const {
        return std::lower_bound(items.begin(), items.end(), key,
                                [](const value_type& item, std::string_view k) { return item.first < k; });
    }
    iterator find(std::string_view key) {
        auto it = lower_bound(key);
        return it != items.end() && it->first == key ? it : items.end();
    }
    const_iterator find(std::string_view key) const {
        auto it = lower_bound(key);
        return it != items.end() && it->first == key ? it : items.end();
    }
    size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
    bool contains(std::string_view key) const { return find(key) != end(); }

    std::string& operator[](std::string_view key) {
        auto it = lower_bound(key);
        if (it == items.end() || it->first != key) {
            it = items.emplace(it, std::string(key), std::string());
        }
        return it->second;
    }
    std::string& at(std::string_view key) {
        auto it = find(key);
        if (it == items.end()) {
            throw std::out_of_range("CParamMap::at");
        }
        return it->second;
    }
    const std::string& at(std::string_view key) const {
        auto it = find(key);
        if (it == items.end()) {
            throw std::out_of_range("CParamMap::at");
        }
        return it->second;
    }

    // Inserts unless the key is present; the bool tells whether it was inserted.
    std::pair<iterator, bool> insert(value_type item) {
        auto it = lower_bound(item.first);
        if (it != items.end() && it->first == item.first) {
            return {it, false};
        }
        return {items.insert(it, std::move(item)), true};
    }
    std::pair<iterator, bool> emplace(std::string key, std::string value) {
        return insert(value_type(std::move(key), std::move(value)));
    }
    std::pair<iterator, bool> insert_or_assign(std::string key, std::string value) {
        auto [it, inserted] = insert(value_type(std::move(key), std::string()));
        it->second = std::move(value);
        return {it, inserted};
    }
    size_t erase(std::string_view key) {
        auto it = find(key);
        if (it == items.end()) {
            return 0;
        }
        items.erase(it);
        return 1;
    }
    iterator erase(const_iterator it) { return items.erase(it); }

    bool operator==(const CParamMap& other) const { return items == other.items; }

private:
    Items items;
};

}  // namespace velmora
