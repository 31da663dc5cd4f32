#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/ISurface.h"
#include "graphics/PixelRoutines.h"

namespace velmora {

// The row walks shared by the blend routines and the layer blend. The block is checked against both
// 32-bit surfaces once per call, so a wrong rectangle can never write past the rows.
inline bool blitFitsBoth(ISurface& destination, ISurface& source, const SBlitRect& blit) {
    auto inside = [](ISurface& surface, int x, int y, int width, int height) {
        return surface.getBytesPerPixel() == 4 && x >= 0 && y >= 0 && width <= surface.getWidth() - x &&
               height <= surface.getHeight() - y;
    };
    return blit.valid && blit.width > 0 && blit.height > 0 &&
           inside(destination, blit.dstX, blit.dstY, blit.width, blit.height) &&
           inside(source, blit.srcX, blit.srcY, blit.width, blit.height);
}

// Runs perRow(destination row, source row, width) over the block; nothing when it does not fit.
template <typename PerRow>
void forEachBlitRow(ISurface& destination, ISurface& source, const SBlitRect& blit, PerRow perRow) {
    if (!blitFitsBoth(destination, source, blit)) {
        return;
    }
    destination.lock();
    source.lock();
    for (int row = 0; row < blit.height; ++row) {
        uint8_t* d = destination.getLine(blit.dstY + row);
        const uint8_t* s = source.getLine(blit.srcY + row);
        if (d == nullptr || s == nullptr) {
            return;
        }
        perRow(d + static_cast<size_t>(blit.dstX) * 4, s + static_cast<size_t>(blit.srcX) * 4, blit.width);
    }
}

// Runs perPixel(source bytes, destination bytes) over the block, row by row.
template <typename PerPixel>
void forEachBlitPixel(ISurface& destination, ISurface& source, const SBlitRect& blit, PerPixel perPixel) {
    forEachBlitRow(destination, source, blit, [&](uint8_t* d, const uint8_t* s, int width) {
        for (int column = 0; column < width; ++column, d += 4, s += 4) {
            perPixel(s, d);
        }
    });
}

}  // namespace velmora
