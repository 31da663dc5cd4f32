#pragma once

// The committed movie fixtures (made by data/make_video_fixtures.py) and reading which counting frame a
// surface shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CFile.h"
#include "graphics/ISurface.h"
#include "tests/support/BytesFile.h"

namespace velmora::testing {

inline std::string videoFixturePath(const std::string& name) {
    return std::string(VELMORA_SOURCE_DIR) + "/tests/media/data/" + name;
}

inline std::vector<uint8_t> readVideoFixture(const std::string& name) {
    auto bytes = readBytes(videoFixturePath(name));
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

// A movie file in memory that counts the bytes read from it.
class CCountingFile : public CBytesFile {
public:
    using CBytesFile::CBytesFile;
    unsigned read(void* buffer, unsigned count) override {
        const unsigned got = CBytesFile::read(buffer, count);
        bytesRead += got;
        return got;
    }
    size_t bytesRead = 0;
};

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
