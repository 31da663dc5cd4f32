#pragma once

// The committed sound fixtures (made by data/make_sound_fixtures.py) and reading a source whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/ISound.h"

namespace velmora::testing {

inline std::string readSoundFixture(const std::string& name) {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/media/data/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads until the source gives nothing more, chunk bytes at a time (at most limit bytes in all).
inline std::string readWhole(ISound& sound, int chunk, size_t limit = 1u << 24) {
    std::string out;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    while (out.size() < limit) {
        int got = sound.read(buffer.data(), chunk);
        if (got <= 0) {
            break;
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    }
    return out;
}

// The largest difference between two runs of 16-bit little-endian samples of the same length.
inline int largestSampleDifference(const std::string& a, const std::string& b) {
    int largest = 0;
    for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2) {
        auto sa = static_cast<int16_t>(static_cast<uint8_t>(a[i]) | (static_cast<uint8_t>(a[i + 1]) << 8));
        auto sb = static_cast<int16_t>(static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8));
        largest = std::max(largest, std::abs(sa - sb));
    }
    return largest;
}

}  // namespace velmora::testing
