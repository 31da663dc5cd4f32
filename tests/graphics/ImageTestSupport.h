#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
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

// A PNG whose header declares width x height RGBA pixels, followed by dataBytes of zeros as its image data:
// as large a claim as a file of that size can make at deflate's best ratio, though it holds no picture.
inline std::string pngDeclaring(uint32_t width, uint32_t height, size_t dataBytes) {
    std::string png = "\x89PNG\r\n\x1A\n";
    auto put32 = [&png](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            png.push_back(static_cast<char>(v >> shift));
        }
    };
    auto chunk = [&](const char* type, const std::string& data) {
        put32(static_cast<uint32_t>(data.size()));
        const size_t typeAt = png.size();
        png += std::string(type, 4) + data;
        put32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + typeAt),
                                          static_cast<uInt>(png.size() - typeAt))));
    };
    std::string header;
    for (uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.push_back(static_cast<char>(v >> shift));
        }
    }
    header += std::string("\x08\x06\0\0\0", 5);
    chunk("IHDR", header);
    chunk("IDAT", std::string(dataBytes, '\0'));
    chunk("IEND", "");
    return png;
}

}  // namespace velmora::testing
