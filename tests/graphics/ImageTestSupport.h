#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CFile.h"
#include "graphics/CSurface.h"

namespace velmora::testing {

// A file whose bytes are in memory, so that loaders can be fed without touching the disk.
class CMemoryFile : public CFile {
public:
    explicit CMemoryFile(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}

    bool open(const char*) override {
        position = 0;
        return false;
    }
    unsigned read(void* buffer, unsigned count) override {
        const size_t n = std::min<size_t>(count, bytes.size() - position);
        if (n > 0) {
            std::memcpy(buffer, bytes.data() + position, n);
        }
        position += n;
        return static_cast<unsigned>(n);
    }
    int seek(long offset, int origin) override {
        const long base = origin == 0   ? 0
                          : origin == 1 ? static_cast<long>(position)
                                        : static_cast<long>(bytes.size());
        const long target = base + offset;
        if (target < 0 || target > static_cast<long>(bytes.size())) {
            return -1;
        }
        position = static_cast<size_t>(target);
        return 0;
    }
    long tell() override { return static_cast<long>(position); }
    long getSize() override { return static_cast<long>(bytes.size()); }
    int close() override { return 0; }

private:
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::shared_ptr<CFile> memoryFile(std::vector<uint8_t> bytes) {
    return std::make_shared<CMemoryFile>(std::move(bytes));
}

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
