#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "text/CFontRenderer.h"

namespace velmora {

// The key of the glyph cache: everything that changes the pixels of a cell.
struct CGlyphKey {
    std::string face;
    int32_t size = 0;
    int32_t shadow = 0;
    int32_t outline = 0;
    uint32_t color = 0;  // 0xRRGGBB
    uint32_t shadowcolor = 0;
    uint32_t outlinecolor = 0;
    int32_t flags = 0;  // EGlyphFlag bits
    int32_t code = 0;

    bool operator==(const CGlyphKey&) const = default;
};

struct CGlyphKeyHash {
    size_t operator()(const CGlyphKey& key) const;
};

using CGlyphCache = std::unordered_map<CGlyphKey, CFontRenderer::CCharSurface, CGlyphKeyHash>;
// Size bucket (the renderer's size shifted right by 3) -> the atlas that fills pages of that bucket.
using CAtlasTable = std::unordered_map<int32_t, std::shared_ptr<CFontRenderer::CAtlas>>;

// The process-wide tables that every renderer shares. They are never evicted: a page stays allocated as
// long as a cache entry or a character layer refers to it. Main thread only.
CGlyphCache& glyphCache();
CAtlasTable& atlasTable();
// Makes the tables of a graphics renderer current: a renderer other than the one the cells were made with
// (a new window) starts tables of its own.
void useGlyphTablesOf(const void* renderer);
// Bytes of every atlas page ever made (width x height x 4 each); it only grows.
int64_t getGlyphPageBytes();
void addGlyphPageBytes(int64_t bytes);

// Tests only: empties the cache and the atlas table and sets the page bytes to 0.
void resetGlyphCaches();

}  // namespace velmora
