#pragma once

#include <cstddef>

namespace velmora {

// The most layers the layer tags may keep alive at once: nodes of the layer tree and frames of animation
// layers, counted together. A scene has tens to a few hundred; each takes a kilobyte or two besides its
// pixels, so a save or a script that makes layer after layer stops at some 100 MB, and the passes over the
// tree stay short. Tags refuse a layer past it, with a logged error.
constexpr size_t kMaxLayers = size_t{1} << 16;
// Logged (with kMaxLayers) when a tag would make a layer past the limit.
inline constexpr char kTooManyLayers[] = "レイヤーが多すぎます（%zu 枚まで）。";

// The layers counted now, in the whole process.
size_t getLayerCount();

// Counts a number of layers for as long as it lives (a copy counts as many again).
class CLayerCount {
public:
    explicit CLayerCount(size_t count = 1);
    CLayerCount(const CLayerCount& other);
    CLayerCount& operator=(const CLayerCount& other);
    ~CLayerCount();

    void set(size_t count);

private:
    size_t counted = 0;
};

}  // namespace velmora
