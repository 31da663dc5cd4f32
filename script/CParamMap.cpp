/*
 * Implements the parameter map as a view of sorted entries plus a shared pointer that keeps their
 * storage alive, with COwned as the store a map writes into. Reads walk the entries in a line.
 * Each change first calls own(), which keeps the current store when this map alone holds an owned
 * one and otherwise builds a copy. It then edits that store's vectors and repoints entries and
 * entryCount at them. Texts sit in per-entry buffers or in a base store that the owned store keeps
 * alive.
 */
#include "script/CParamMap.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace velmora {

// A map's own parameters. Texts the map set itself are held here, one allocation each; the others lie in
// the base store (a script file's), which this one keeps alive.
class CParamMap::COwned final : public CParamStore {
public:
    COwned() : CParamStore(true) {}

    // items and texts always have the same length, and every insert or erase touches both at the
    // same index.
    std::vector<SParam> items;
    // Parallel to items: the text a value points into when this store holds it, else null.
    std::vector<std::unique_ptr<char[]>> texts;
    // The non-owned store that entries with a null texts slot still point into. Holding it keeps
    // those bytes valid.
    std::shared_ptr<const CParamStore> base;

    // The new buffer is written before texts[i] replaces the old one, so value may view the text
    // being replaced, for example a value set to itself.
    void setText(size_t i, std::string_view value) {
        auto buffer = std::make_unique<char[]>(CParamValue::storageSize(value.size()));
        items[i].second = CParamValue::write(buffer.get(), value);
        texts[i] = std::move(buffer);
    }
};

std::ostream& operator<<(std::ostream& out, const CParamValue& value) {
    return out << value.view();
}

CParamMap::CParamMap(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
    for (const auto& [key, value] : list) {
        emplace(key, value);
    }
}

void CParamMap::sortItems(Items& items, bool lastWins) {
    auto byKey = [](const Items::value_type& a, const Items::value_type& b) { return a.first < b.first; };
    if (items.size() <= 16) {
        // Tags have a handful of parameters: a stable insertion sort needs no temporary buffer.
        for (size_t i = 1; i < items.size(); ++i) {
            // A strict less-than never swaps equal keys, so they keep their input order. For
            // example ("b","1"), ("a","x"), ("b","2") sorts to a, b=1, b=2. lastWins then keeps
            // b=2, and otherwise b=1 stays.
            for (size_t j = i; j > 0 && byKey(items[j], items[j - 1]); --j) {
                std::swap(items[j], items[j - 1]);
            }
        }
    } else {
        std::stable_sort(items.begin(), items.end(), byKey);
    }
    // kept counts the distinct keys compacted to the front. A repeat of the last kept key either
    // overwrites its value or is dropped.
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
}

CParamMap CParamMap::fromUnsorted(Items items, bool lastWins) {
    sortItems(items, lastWins);
    CParamMap map;
    // An empty input allocates no store, and the map keeps null entries and a zero count.
    if (items.empty()) {
        return map;
    }
    auto store = std::make_shared<COwned>();
    store->items.resize(items.size());
    store->texts.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        // Each text is copied into a buffer of the store, because items is destroyed when this
        // function returns.
        store->items[i].first = items[i].first;
        store->setText(i, items[i].second);
    }
    // items is not resized after this point, so the pointer into it stays valid for the map's
    // life.
    map.entries = store->items.data();
    map.entryCount = static_cast<uint32_t>(store->items.size());
    map.owner = std::move(store);
    return map;
}

CParamMap::const_iterator CParamMap::lower_bound(std::string_view key) const {
    // A handful of parameters: a straight walk beats a binary search.
    const SParam* it = entries;
    const SParam* last = entries + entryCount;
    // This relies on the ascending order and stops at the first key not less than key, which is
    // where an insertion keeps the order.
    while (it != last && std::string_view(it->first) < key) {
        ++it;
    }
    return it;
}

CParamMap::const_iterator CParamMap::find(std::string_view key) const {
    for (const SParam* it = entries; it != entries + entryCount; ++it) {
        // The size test rejects most keys before the bytes are compared. The walk does not stop
        // early on order.
        if (it->first.size() == key.size() && std::string_view(it->first) == key) {
            return it;
        }
    }
    return end();
}

CParamValue CParamMap::at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) {
        throw std::out_of_range("CParamMap::at");
    }
    return it->second;
}

CParamMap::COwned& CParamMap::own() {
    // An owned store is changed in place only when this map is its sole holder. Otherwise other
    // maps viewing it would see the change.
    if (owner != nullptr && owner->owned && owner.use_count() == 1) {
        return const_cast<COwned&>(static_cast<const COwned&>(*owner));
    }
    auto store = std::make_shared<COwned>();
    // old is the current store when it is an owned one, even if it is shared. It is null when the
    // map views a file store or nothing.
    const auto* old = owner != nullptr && owner->owned ? static_cast<const COwned*>(owner.get()) : nullptr;
    // Copying an owned store takes over that store's base rather than pointing at the old store,
    // so bases never chain. A file store becomes the base itself, with every texts slot null.
    store->base = old != nullptr ? old->base : owner;
    store->items.assign(entries, entries + entryCount);
    store->texts.resize(entryCount);
    if (old != nullptr) {
        // Texts the old store held are copied; texts in the base stay shared.
        for (size_t i = 0; i < entryCount; ++i) {
            // The new store does not keep old alive, so the texts old held are copied. Texts in
            // the base stay shared.
            if (old->texts[i] != nullptr) {
                store->setText(i, entries[i].second.view());
            }
        }
    }
    // The old store stays alive for as long as other maps still hold it.
    entries = store->items.data();
    owner = std::move(store);
    return const_cast<COwned&>(static_cast<const COwned&>(*owner));
}

void CParamMap::setAt(uint32_t index, std::string_view value) {
    // Texts that value may view outlive the call: a replaced buffer goes only after the new one is written,
    // and a store left behind stays with the maps that share it.
    COwned& store = own();
    store.setText(index, value);
    entries = store.items.data();
}

uint32_t CParamMap::insertAt(uint32_t index, std::string_view key, std::string_view value) {
    COwned& store = own();
    // Callers pass a position from lower_bound, so the order stays sorted. The insert may
    // reallocate, which is why entries and entryCount are refreshed afterwards.
    store.items.insert(store.items.begin() + index, SParam{CName(key), CParamValue()});
    store.texts.insert(store.texts.begin() + index, nullptr);
    store.setText(index, value);
    entries = store.items.data();
    entryCount = static_cast<uint32_t>(store.items.size());
    return index;
}

CParamRef CParamMap::operator[](std::string_view key) {
    auto it = lower_bound(key);
    uint32_t index = indexOf(it);
    // An absent key is inserted empty at its sorted place. The returned ref stores an index rather
    // than a pointer, so it survives own() copying the store.
    if (it == end() || std::string_view(it->first) != key) {
        index = insertAt(index, key, std::string_view());
    }
    return CParamRef(*this, index);
}

std::pair<CParamMap::const_iterator, bool> CParamMap::emplace(std::string_view key, std::string_view value) {
    auto it = lower_bound(key);
    // A key already present leaves the map unchanged and returns the existing entry with false.
    if (it != end() && std::string_view(it->first) == key) {
        return {it, false};
    }
    const uint32_t index = insertAt(indexOf(it), key, value);
    return {entries + index, true};
}

std::pair<CParamMap::const_iterator, bool> CParamMap::insert_or_assign(std::string_view key,
                                                                       std::string_view value) {
    auto it = lower_bound(key);
    if (it != end() && std::string_view(it->first) == key) {
        const uint32_t index = indexOf(it);
        setAt(index, value);
        // The result is rebuilt from entries because setAt may have moved the map to a new store.
        return {entries + index, false};
    }
    const uint32_t index = insertAt(indexOf(it), key, value);
    return {entries + index, true};
}

size_t CParamMap::erase(std::string_view key) {
    auto it = find(key);
    if (it == end()) {
        return 0;
    }
    erase(it);
    return 1;
}

CParamMap::const_iterator CParamMap::erase(const_iterator it) {
    // The index is taken before own(), because own() may repoint entries and make it meaningless.
    const uint32_t index = indexOf(it);
    COwned& store = own();
    store.items.erase(store.items.begin() + index);
    store.texts.erase(store.texts.begin() + index);
    entries = store.items.data();
    entryCount = static_cast<uint32_t>(store.items.size());
    // This points at the entry that followed the erased one, or at end() when the last entry was
    // erased.
    return entries + index;
}

void CParamMap::clear() {
    entries = nullptr;
    entryCount = 0;
    // Only this map's hold on the store is released, and other maps sharing it keep their entries.
    owner.reset();
}

void CParamMap::swap(CParamMap& other) noexcept {
    std::swap(entries, other.entries);
    std::swap(entryCount, other.entryCount);
    owner.swap(other.owner);
}

bool CParamMap::operator==(const CParamMap& other) const {
    if (entryCount != other.entryCount) {
        return false;
    }
    for (uint32_t i = 0; i < entryCount; ++i) {
        // Keys compare by address and values by text. Both maps are sorted with unique keys, so
        // comparing position by position gives map equality.
        if (entries[i].first != other.entries[i].first || entries[i].second != other.entries[i].second) {
            return false;
        }
    }
    return true;
}

}  // namespace velmora
