#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/CSurface.h"
#include "tests/support/BytesFile.h"

namespace velmora::testing {

// A picture with smooth gradients and some detail, as photographs and game art have: colour value c
// (0 blue, 1 green, 2 red) of pixel (x, y), never above 255.
inline uint8_t picture(int x, int y, int c, int width, int height) {
    const int gradient = (x * 191 / std::max(1, width - 1) + y * 191 / std::max(1, height - 1)) / 2;
    const int detail = ((x / 8 + y / 8) % 2) * 24;
    return static_cast<uint8_t>(gradient + detail + c * 20);
}

// A memory surface holding picture(): type 1 or 2 (alpha from the position), or type 0 (the green values).
inline std::shared_ptr<CSurface> makePictureSurface(int width, int height, ESurfaceType type) {
    auto surface = makeSurface();
    surface->create(width, height, type, 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = surface->getLine(y);
        for (int x = 0; x < width; ++x) {
            if (type == kSurfaceAlpha8) {
                row[x] = picture(x, y, 1, width, height);
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                row[x * 4 + c] = picture(x, y, c, width, height);
            }
            row[x * 4 + 3] = static_cast<uint8_t>(type == kSurfaceArgb ? (x * 7 + y * 3) % 256 : 255);
        }
    }
    return surface;
}

}  // namespace velmora::testing
