#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

namespace velmora::bench {

// A 16-bit stereo WAVE file of `frames` frames at `rate`, each frame's left and right samples from
// sample(frame). True when it could not be written.
template <typename TSample>
bool writeStereoWave(const std::string& path, uint32_t frames, uint32_t rate, TSample sample) {
    std::ofstream out(path, std::ios::binary);
    auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    out.write("RIFF", 4);
    put(36 + frames * 4, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(rate, 4);
    put(rate * 4, 4);
    put(4, 2);
    put(16, 2);
    out.write("data", 4);
    put(frames * 4, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const std::pair<int16_t, int16_t> frame = sample(i);
        put(static_cast<uint16_t>(frame.first), 2);
        put(static_cast<uint16_t>(frame.second), 2);
    }
    return !out.good();
}

}  // namespace velmora::bench
