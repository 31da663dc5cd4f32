/*
 * Turns one character code into a coloured glyph cell on a shared atlas page and caches the cell.
 * setFont picks the first font source that opens the requested face. renderChar then looks up a
 * key made of the face name that source reports, the size, shadow, outline, colours, flags and
 * code. On a miss it gets the source's bitmap and sizes a cell that holds the glyph, its outline
 * and shadow and any underline or strikeout bar. It then packs the cell into the atlas for its
 * size band, writes the composed pixels and caches the result.
 */
#include "text/CFontRenderer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "text/CTextLayerProperty.h"
#include "text/GlyphCache.h"
#include "text/GlyphCell.h"

namespace velmora {

namespace {

// The renderer asks every source for the Shift_JIS character set, as the games' fonts were made for it.
constexpr int kShiftJisCharset = 0x80;
constexpr int kPageSize = 512;
// Geometry beyond this cannot fit a page; checking first keeps the arithmetic far from overflow whatever
// metrics a font file claims.
constexpr int64_t kMaxCellSide = kPageSize;

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CAtlas

CFontRenderer::CAtlas::CAtlas(std::shared_ptr<IGraphicsRenderer> graphics, int width, int height)
    : graphics(std::move(graphics)), width(width), height(height) {
    startPage();
}

// When the surface fails, page stays null, and allocate tries a fresh page on its next call.
void CFontRenderer::CAtlas::startPage() {
    page.reset();
    x = 0;
    y = 0;
    std::shared_ptr<ISurface> surface = graphics != nullptr ? graphics->createSurface() : nullptr;
    // Clear without clearing it: create gives zeroed pixels, which the system hands out untouched until
    // cells are written (a cleared page of 1 MiB was written whole once more, for each new page).
    if (surface == nullptr || surface->create(width, height, kSurfaceArgb, 0)) {
        return;
    }
    surface->lock();
    page = std::move(surface);
    // Counted at four bytes a pixel, so a 512 by 512 page adds 1048576.
    addGlyphPageBytes(static_cast<int64_t>(width) * height * 4);
}

CFontRenderer::CCharSurface CFontRenderer::CAtlas::allocate(int w, int h) {
    CCharSurface result;
    // Cells larger than the page are refused, so a fresh page starting at 0, 0 always fits the
    // cell.
    if (w < 1 || h < 1 || w > width || h > height) {
        return result;
    }
    // Shelf packing with one pixel between cells and between rows. Example on a 512-wide page:
    // with x at 500, a 20-wide cell moves to x 0 and y + rowHeight + 1.
    if (x + w > width) {
        x = 0;
        y = y + rowHeight + 1;
        rowHeight = 0;
    }
    if (y + h > height || page == nullptr) {
        // rowHeight carries over, so the first row that wraps on the new page starts below it.
        startPage();
        if (page == nullptr) {
            return result;
        }
    }
    rowHeight = std::max(rowHeight, h);
    result.page = page;
    result.cell = TRect<float>(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                               static_cast<float>(h));
    x = x + w + 1;
    return result;
}

// ---------------------------------------------------------------------------------------------------
// CFontRenderer

CFontRenderer::CFontRenderer(std::vector<std::shared_ptr<CFont>> fonts,
                             std::shared_ptr<IGraphicsRenderer> graphics)
    : fonts(std::move(fonts)), graphics(std::move(graphics)) {}

void CFontRenderer::setEncoding(int value) {
    encoding = value;
    for (const auto& font : fonts) {
        if (font != nullptr) {
            font->setEncoding(value);
        }
    }
}

// Returns true on failure, as the sources do. On failure currentFont keeps its earlier source.
// reportedFaces lets a face join the failed list only the first time; takeFailedFaces empties the
// list but not the set.
bool CFontRenderer::setFont(const std::string& newFace, int newSize, bool bold, bool italic) {
    face = newFace;
    glyphFace = newFace;
    size = newSize;
    setFlag(kGlyphBold, bold);
    setFlag(kGlyphItalic, italic);
    for (const auto& font : fonts) {
        if (font != nullptr && !font->open(newFace, kShiftJisCharset, newSize, bold, italic, false)) {
            currentFont = font;
            glyphFace = font->getGlyphFace(newFace);
            return false;
        }
    }
    if (reportedFaces.insert(newFace).second) {
        failedFaces.push_back(newFace);
    }
    return true;
}

bool CFontRenderer::openFallback(int newSize, bool bold, bool italic) {
    const std::string fallback =
        encoding == kEncodingUtf8 ? shiftJisToUtf8(kDefaultFontFace) : kDefaultFontFace;
    for (const auto& font : fonts) {
        if (font != nullptr && !font->open(fallback, kShiftJisCharset, newSize, bold, italic, false)) {
            currentFont = font;
            glyphFace = font->getGlyphFace(face);
            return false;
        }
    }
    return true;
}

std::vector<std::string> CFontRenderer::takeFailedFaces() {
    std::vector<std::string> taken;
    taken.swap(failedFaces);
    return taken;
}

int CFontRenderer::decodeChar(const std::string& text) const {
    if (text.empty()) {
        return 0;
    }
    const auto first = static_cast<unsigned char>(text[0]);
    const auto second = text.size() > 1 ? static_cast<unsigned char>(text[1]) : 0;
    switch (encoding) {
        case kEncodingShiftJis:
        case kEncodingEucJp:
            // A two-byte character packs its lead and trail bytes: 0x82 0xA0 gives 0x82A0. A
            // single byte gives itself.
            return getCharacterLength(first, encoding) == 2 ? (first << 8) | second : first;
        case kEncodingUtf8: {
            const std::u16string units = utf8ToUtf16(text);
            if (units.empty()) {
                return 0;
            }
            if (units.size() == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 &&
                units[1] <= 0xDFFF) {
                // A surrogate pair becomes its code point, (hi - 0xD800) * 1024 + (lo - 0xDC00) +
                // 0x10000, folded into one constant. Example: 0xD83D 0xDE00 gives 0x1F600.
                return units[0] * 1024 + units[1] - 0x35FDC00;
            }
            return units[0];
        }
        default:
            return 0;
    }
}

void CFontRenderer::renderChar(CCharSurface& out, int code, uint32_t color, uint32_t shadowcolor,
                               uint32_t outlinecolor) {
    // Resetting first means each early return hands back an empty surface, with advance 0 unless
    // the return sets it.
    out = CCharSurface();
    if (currentFont == nullptr || code == 0) {
        return;
    }
    // Colours enter the key without their top byte, so colours that differ only there share one
    // cell.
    CGlyphKey key{
        glyphFace, size, shadow, outline, color & 0xFFFFFF, shadowcolor & 0xFFFFFF, outlinecolor & 0xFFFFFF,
        flags,     code};
    useGlyphTablesOf(graphics.get());
    CGlyphCache& cache = glyphCache();
    if (auto it = cache.find(key); it != cache.end()) {
        out = it->second;
        return;
    }

    SGlyphBitmap glyph;
    // A failed glyph is not cached, so the next call asks the source again.
    if (currentFont->getGlyph(code, glyph)) {
        return;
    }
    // Scripts may give any number: a negative outline or shadow draws none.
    const int64_t o = std::max(0, outline);
    const int64_t s = std::max(0, shadow);
    const bool underline = (flags & kGlyphUnderline) != 0;
    const bool strikeout = (flags & kGlyphStrikeout) != 0;
    // The advance adds the outline on both sides plus the shadow: advance 20, outline 2 and shadow
    // 1 give 25.
    const float advance = static_cast<float>(static_cast<int64_t>(glyph.advance) + 2 * o + s);
    const bool noInk = glyph.bits == nullptr || glyph.width < 1 || glyph.height < 1;
    if (noInk) {
        if (glyph.advance <= 0) {
            return;
        }
        if (!underline && !strikeout) {
            out.advance = advance;
            return;
        }
        // Only the bars are drawn, across the whole advance.
        glyph.bits = nullptr;
        glyph.left = glyph.top = glyph.width = glyph.height = 0;
    }

    int64_t left = glyph.left;
    int64_t top = glyph.top;
    const int64_t width = glyph.width;
    const int64_t height = glyph.height;
    int64_t cellWidth = width + 2 * o + s;
    int64_t cellHeight = height + 2 * o + s;
    int64_t gx = o;
    int64_t gy = o;
    // Bars must span the whole advance from the pen, so the cell widens on both sides. Example
    // without outline or shadow: width 10, left 2 and advance 16 add 4 and then 2, for a 16-wide
    // cell with the bitmap at gx 2.
    if (underline || strikeout) {
        if (width < glyph.advance - left) {
            cellWidth += glyph.advance - width - left;
        }
        if (left > 0) {
            cellWidth += left;
            gx += left;
            left = 0;
        }
    }
    int64_t uy = 0;
    int64_t us = 0;
    if (underline) {
        us = currentFont->getUnderlineSize();
        const int64_t up = currentFont->getUnderlinePosition();
        if (height < us - top + up) {
            cellHeight += us - top + up - height;
        }
        // uy is the bar's row counted from the bitmap's top. Example: top 5, height 10, position
        // 17 and size 2 add 4 rows and give uy 12. A bar above the bitmap grows the cell upwards
        // instead.
        uy = up - top;
        if (uy < 0) {
            cellHeight -= uy;
            gy -= uy;
            top += uy;
            uy = 0;
        }
    }
    int64_t sy = 0;
    int64_t ss = 0;
    if (strikeout) {
        ss = currentFont->getStrikeoutSize();
        const int64_t sp = currentFont->getStrikeoutPosition();
        if (height < ss + sp - top) {
            cellHeight += ss + sp - top - height;
        }
        sy = sp - top;
        if (sy < 0) {
            cellHeight -= sy;
            gy -= sy;
            top += sy;
            // When the strikeout grows the cell upwards, the underline row moves down by the same
            // amount.
            uy -= sy;
            sy = 0;
        }
    }
    if (cellWidth < 1 || cellHeight < 1 || cellWidth > kMaxCellSide || cellHeight > kMaxCellSide) {
        // Nothing to draw, or a cell no page can hold: the character still moves the pen.
        out.advance = advance;
        return;
    }

    SGlyphCellLayout layout;
    layout.width = static_cast<int>(cellWidth);
    layout.height = static_cast<int>(cellHeight);
    layout.glyphX = static_cast<int>(gx);
    layout.glyphY = static_cast<int>(gy);
    layout.outline = static_cast<int>(o);
    layout.shadow = static_cast<int>(s);
    // A bar is laid only when part of it lies below row 0, and its rows are clamped into the cell.
    if (underline && uy + us >= 1) {
        layout.underlineTop = static_cast<int>(std::clamp<int64_t>(uy, 0, cellHeight));
        layout.underlineEnd = static_cast<int>(std::clamp<int64_t>(uy + us, 0, cellHeight));
    }
    if (strikeout && sy + ss >= 1) {
        layout.strikeoutTop = static_cast<int>(std::clamp<int64_t>(sy, 0, cellHeight));
        layout.strikeoutEnd = static_cast<int>(std::clamp<int64_t>(sy + ss, 0, cellHeight));
    }

    // There is one atlas per band of eight pixel sizes: sizes 16 to 23 share index 2.
    std::shared_ptr<CAtlas>& atlas = atlasTable()[size >> 3];
    if (atlas == nullptr) {
        atlas = std::make_shared<CAtlas>(graphics, kPageSize, kPageSize);
    }
    CCharSurface placed = atlas->allocate(layout.width, layout.height);
    // When no page can be made, only the advance is returned and nothing is cached, so the cell is
    // tried again next time.
    if (placed.page == nullptr) {
        out.advance = advance;
        return;
    }

    std::vector<uint8_t> pixels;
    composeGlyphCell(layout, glyph, color, shadowcolor, outlinecolor, pixels);
    const int cellX = static_cast<int>(placed.cell.getLeft());
    const int cellY = static_cast<int>(placed.cell.getTop());
    // Each composed row, four bytes a pixel, is copied to its place in the locked page. Rows for
    // which the page gives no line are skipped.
    placed.page->lockRect(cellX, cellY, layout.width, layout.height);
    for (int row = 0; row < layout.height; ++row) {
        uint8_t* line = placed.page->getLine(cellY + row);
        if (line != nullptr) {
            std::memcpy(line + static_cast<size_t>(cellX) * 4,
                        &pixels[static_cast<size_t>(row) * layout.width * 4],
                        static_cast<size_t>(layout.width) * 4);
        }
    }

    out.page = placed.page;
    out.cell = placed.cell;
    out.offsetX = static_cast<float>(left);
    out.offsetY = static_cast<float>(top);
    out.advance = advance;
    // This path caches a cell only after its pixels were written.
    cache.emplace(std::move(key), out);
}

}  // namespace velmora
