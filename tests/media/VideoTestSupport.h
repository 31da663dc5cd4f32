#pragma once

// The committed movie fixtures (made by data/make_video_fixtures.py) and reading which counting frame a
// surface shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CFile.h"
#include "graphics/ISurface.h"

namespace velmora::testing {

// A movie whose bytes are in memory, so that damaged copies need no files.
class CMovieBytesFile : public CFile {
public:
    explicit CMovieBytesFile(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}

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
        if (base + offset < 0 || base + offset > static_cast<long>(bytes.size())) {
            return -1;
        }
        position = static_cast<size_t>(base + offset);
        return 0;
    }
    long tell() override { return static_cast<long>(position); }
    long getSize() override { return static_cast<long>(bytes.size()); }
    int close() override { return 0; }

private:
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

inline std::shared_ptr<CFile> movieBytesFile(std::vector<uint8_t> bytes) {
    return std::make_shared<CMovieBytesFile>(std::move(bytes));
}

inline std::vector<uint8_t> readMovieBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string videoFixturePath(const std::string& name) {
    return std::string(VELMORA_SOURCE_DIR) + "/tests/media/data/" + name;
}

inline std::vector<uint8_t> readVideoFixture(const std::string& name) {
    auto bytes = readMovieBytes(videoFixturePath(name));
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

// The fixture opened as a plain file by its absolute path (so that companions beside it are found).
inline std::shared_ptr<CFile> openVideoFixture(const std::string& name) {
    auto file = std::make_shared<CFile>();
    EXPECT_FALSE(file->open(videoFixturePath(name).c_str())) << name;
    return file;
}

// Counting movies show frame n as a block of gray level 20 + 20 n at the top left: the frame number read
// back from the pixel at (x, y), -1 when it is no such level.
inline int shownFrame(ISurface& surface, int x = 8, int y = 8) {
    const uint32_t pixel = surface.getPixel({x, y});
    if (pixel == 0xFFFFFFFFu) {
        return -1;
    }
    const int green = surface.getType() == kSurfaceAlpha8 ? static_cast<int>(pixel) : (pixel >> 8) & 0xFF;
    const int frame = static_cast<int>(std::lround((green - 20) / 20.0));
    return std::abs(green - (20 + 20 * frame)) <= 6 ? frame : -1;
}

inline int alphaAt(ISurface& surface, int x = 8, int y = 8) {
    return surface.getPixel({x, y}) >> 24;
}

}  // namespace velmora::testing
