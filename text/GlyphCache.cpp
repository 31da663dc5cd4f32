#include "text/GlyphCache.h"

#include <vector>

namespace velmora {

namespace {

// Made on first use and never destroyed: the pages may be GPU surfaces, whose renderer must not be asked
// to release anything while the process's static objects go away.
struct SGlyphTables {
    CGlyphCache cache;
    CAtlasTable atlases;
    // The graphics renderer whose surfaces the pages are; null until the first cell.
    const void* owner = nullptr;
};

SGlyphTables*& currentTables() {
    static SGlyphTables* instance = new SGlyphTables;
    return instance;
}

SGlyphTables& tables() {
    return *currentTables();
}

int64_t& pageBytes() {
    static int64_t bytes = 0;
    return bytes;
}

size_t combine(size_t seed, size_t value) {
    return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

size_t CGlyphKeyHash::operator()(const CGlyphKey& key) const {
    size_t seed = std::hash<std::string>()(key.face);
    for (uint32_t value : {static_cast<uint32_t>(key.size), static_cast<uint32_t>(key.shadow),
                           static_cast<uint32_t>(key.outline), key.color, key.shadowcolor, key.outlinecolor,
                           static_cast<uint32_t>(key.flags), static_cast<uint32_t>(key.code)}) {
        seed = combine(seed, value);
    }
    return seed;
}

CGlyphCache& glyphCache() {
    return tables().cache;
}

CAtlasTable& atlasTable() {
    return tables().atlases;
}

void useGlyphTablesOf(const void* renderer) {
    SGlyphTables*& current = currentTables();
    if (current->owner == renderer) {
        return;
    }
    if (current->owner == nullptr && current->cache.empty() && current->atlases.empty()) {
        current->owner = renderer;
        return;
    }
    // The old set is left as it is: its pages belong to a renderer whose window may be gone, and releasing
    // them under another context could free that context's textures.
    static std::vector<SGlyphTables*>* retired = new std::vector<SGlyphTables*>;
    retired->push_back(current);
    current = new SGlyphTables;
    current->owner = renderer;
}

int64_t getGlyphPageBytes() {
    return pageBytes();
}

void addGlyphPageBytes(int64_t bytes) {
    pageBytes() += bytes;
}

void resetGlyphCaches() {
    tables().cache.clear();
    tables().atlases.clear();
    tables().owner = nullptr;
    pageBytes() = 0;
}

}  // namespace velmora
