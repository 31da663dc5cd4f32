#pragma once

#include <cstddef>

namespace velmora {

// The most layers alive at once: nodes of the layer tree and frames of animation layers, counted together.
// A scene has tens to a few hundred; each takes a kilobyte or two besides its pixels, so a save or a script
// that makes layer after layer stops at some 100 MB, and the passes over the tree stay short. The tree
// refuses a node past it (with the groups its path would make), and an animation a frame: whoever asked
// for it logs the limit.
constexpr size_t kMaxLayers = size_t{1} << 16;
// Noted (with kMaxLayers) when a layer is refused for the limit.
inline constexpr char kTooManyLayers[] = "レイヤーが多すぎます（%lld 枚まで）。";

// The layers counted now, in the whole process.
size_t getLayerCount();
// Whether more layers than those counted now would pass kMaxLayers; if so the refusal is noted (see
// LimitNotes.h) for the tag that asked for them to log.
bool refuseLayers(size_t more);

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
