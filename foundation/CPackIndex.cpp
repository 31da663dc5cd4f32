/*
 * An open-addressed hash index from entry names to archive locations. Names are packed into one
 * string and entries into a vector, and a power-of-two slot table with linear probing maps each
 * name's FNV-1a hash to a 1-based entry number, with 0 marking an empty slot. Each slot also keeps
 * the hash's upper 32 bits, so most mismatches skip the name compare. Archive paths are interned
 * to small numbers, where 0 means none.
 */
#include "foundation/CPackIndex.h"

namespace velmora {

uint64_t CPackIndex::hashOf(std::string_view name) {
    // FNV-1a, 64 bits.
    uint64_t hash = 14695981039346656037ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

void CPackIndex::reserve(size_t entryCount, size_t nameBytes) {
    entries.reserve(entryCount);
    names.reserve(nameBytes);
    // The smallest power of two from 16 that is at least twice entryCount: 100 entries gives
    // 16→32→64→128→256 slots.
    size_t wanted = 16;
    while (wanted < entryCount * 2) {
        wanted *= 2;
    }
    // The table only grows. Each occupied slot is reinserted by its name's hash, keeping its entry
    // number and stored hash.
    if (wanted > slots.size()) {
        std::vector<SSlot> old;
        old.swap(slots);
        slots.assign(wanted, SSlot());
        for (const SSlot& slot : old) {
            if (slot.entry != 0) {
                const SEntry& e = entries[slot.entry - 1];
                size_t mask = slots.size() - 1;
                size_t i = hashOf(std::string_view(names.data() + e.nameOffset, e.nameLength)) & mask;
                while (slots[i].entry != 0) {
                    i = (i + 1) & mask;
                }
                slots[i] = slot;
            }
        }
    }
}

void CPackIndex::grow() {
    // Doubles the table; from empty, reserve(8) gives 16 slots.
    reserve(slots.empty() ? 8 : slots.size(), 0);
}

const CPackIndex::SEntry* CPackIndex::findEntry(std::string_view name) const {
    if (slots.empty()) {
        return nullptr;
    }
    uint64_t hash = hashOf(name);
    size_t mask = slots.size() - 1;
    // The probe ends at the first empty slot, which exists because set keeps at most half the
    // slots filled.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const SSlot& slot = slots[i];
        if (slot.entry == 0) {
            return nullptr;
        }
        const SEntry& e = entries[slot.entry - 1];
        if (slot.hash == static_cast<uint32_t>(hash >> 32) && e.nameLength == name.size() &&
            names.compare(e.nameOffset, e.nameLength, name) == 0) {
            return &e;
        }
    }
}

uint32_t CPackIndex::archiveNumber(const std::string& archivePath) {
    if (archivePath.empty()) {
        return 0;
    }
    // A linear search, so lookups cost one compare per interned archive path.
    for (size_t i = 0; i < archivePaths.size(); ++i) {
        if (archivePaths[i] == archivePath) {
            return static_cast<uint32_t>(i + 1);
        }
    }
    archivePaths.push_back(archivePath);
    return static_cast<uint32_t>(archivePaths.size());
}

void CPackIndex::set(std::string_view name, int64_t offset, int64_t size, const std::string& archivePath) {
    if (entries.size() >= 0x7FFFFFFFu) {
        return;  // entry numbers are 32-bit; no real archive comes near
    }
    // Grows before inserting, so afterwards at most half the slots are used.
    if ((entries.size() + 1) * 2 > slots.size()) {
        grow();
    }
    uint32_t archive = archiveNumber(archivePath);
    uint64_t hash = hashOf(name);
    size_t mask = slots.size() - 1;
    size_t i = hash & mask;
    // A name already present is overwritten in place, keeping its name bytes and slot, so the last
    // set wins; merge relies on this.
    for (; slots[i].entry != 0; i = (i + 1) & mask) {
        SEntry& e = entries[slots[i].entry - 1];
        if (slots[i].hash == static_cast<uint32_t>(hash >> 32) && e.nameLength == name.size() &&
            names.compare(e.nameOffset, e.nameLength, name) == 0) {
            e.archive = archive;
            e.offset = offset;
            e.size = size;
            return;
        }
    }
    SEntry e{names.size(), static_cast<uint32_t>(name.size()), archive, offset, size};
    names.append(name);
    entries.push_back(e);
    // entries.size() after the push is the new entry's 1-based number.
    slots[i].entry = static_cast<uint32_t>(entries.size());
    slots[i].hash = static_cast<uint32_t>(hash >> 32);
}

void CPackIndex::merge(const CPackIndex& other, const std::string& otherPath) {
    other.forEach([&](std::string_view name, const SLocation& location) {
        set(name, location.offset, location.size,
            location.archivePath.empty() ? otherPath : location.archivePath);
    });
}

void CPackIndex::fill(const SEntry& e, SLocation& out) const {
    if (e.archive == 0) {
        out.archivePath.clear();
    } else {
        out.archivePath = archivePaths[e.archive - 1];
    }
    out.offset = e.offset;
    out.size = e.size;
}

bool CPackIndex::find(std::string_view name, SLocation& out) const {
    const SEntry* e = findEntry(name);
    if (e == nullptr) {
        return false;
    }
    fill(*e, out);
    return true;
}

}  // namespace velmora
