#pragma once

#include <cstdint>
#include <vector>

#include "text/CFont.h"

namespace velmora {

// Where the parts of one glyph cell lie, in cell pixels.
struct SGlyphCellLayout {
    int width = 0;
    int height = 0;
    // Top-left of the glyph bitmap in the cell.
    int glyphX = 0;
    int glyphY = 0;
    int outline = 0;
    int shadow = 0;
    // Rows [top, end) of the underline and strikeout bands across the whole cell; empty when end <= top.
    int underlineTop = 0;
    int underlineEnd = 0;
    int strikeoutTop = 0;
    int strikeoutEnd = 0;
};

// Paints a cell: the glyph in the text colour, an outline of the given width around glyph and bands, the
// bands, and a shadow offset right and down under all of it. out receives width x height pixels as
// blue, green, red, alpha bytes, rows top-down without gaps. Colours are 0xRRGGBB.
void composeGlyphCell(const SGlyphCellLayout& layout, const SGlyphBitmap& glyph, uint32_t color,
                      uint32_t shadowcolor, uint32_t outlinecolor, std::vector<uint8_t>& out);

}  // namespace velmora
