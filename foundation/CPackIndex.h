#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The index of one loaded archive: entry name -> the archive file that holds the entry and where. It is
// built once while the archive loads and only read afterwards. A big game's archive holds a hundred
// thousand entries, so the names live back to back in one block and are found through an open-addressing
// table: a load costs a few allocations instead of two per entry. Names are compared byte for byte.
class CPackIndex {
public:
    struct SLocation {
        // The archive file that holds the entry; empty for the archive this index belongs to.
        std::string archivePath;
        int64_t offset = 0;
        int64_t size = 0;
    };

    void reserve(size_t entries, size_t nameBytes);
    // Adds the entry or replaces the one of the same name; archivePath as in SLocation.
    void set(std::string_view name, int64_t offset, int64_t size,
             const std::string& archivePath = std::string());
    // Every entry of other, replacing those of the same name; other's own entries are in otherPath.
    void merge(const CPackIndex& other, const std::string& otherPath);

    bool find(std::string_view name, SLocation& out) const;
    bool contains(std::string_view name) const { return findEntry(name) != nullptr; }
    size_t size() const { return entries.size(); }

    // Calls visit(name, location) for every entry, in the order they were first added.
    template <typename F>
    void forEach(F visit) const {
        SLocation location;
        for (const SEntry& e : entries) {
            fill(e, location);
            visit(std::string_view(names.data() + e.nameOffset, e.nameLength), location);
        }
    }

private:
    struct SEntry {
        size_t nameOffset;
        uint32_t nameLength;
        uint32_t archive;  // 0: this index's archive, else archivePaths[archive - 1]
        int64_t offset;
        int64_t size;
    };
    struct SSlot {
        uint32_t entry = 0;  // index + 1 into entries; 0: empty
        uint32_t hash = 0;   // the name's hash, compared before the name
    };

    static uint64_t hashOf(std::string_view name);
    const SEntry* findEntry(std::string_view name) const;
    void grow();
    uint32_t archiveNumber(const std::string& archivePath);
    void fill(const SEntry& e, SLocation& out) const;

    std::string names;
    std::vector<SEntry> entries;
    std::vector<SSlot> slots;  // a power of two in size, at most half full
    std::vector<std::string> archivePaths;
};

}  // namespace velmora
