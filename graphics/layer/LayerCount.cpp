/*
 * Keeps one process-wide atomic tally of layers: each CLayerCount adds its count while alive and
 * takes it back when destroyed, and refuseLayers tests a request against kMaxLayers.
 */
#include "graphics/layer/LayerCount.h"

#include <atomic>

#include "foundation/LimitNotes.h"

namespace velmora {

namespace {

// Layers die on whatever thread drops their last owner.
std::atomic<size_t> g_layers{0};

}  // namespace

size_t getLayerCount() {
    return g_layers.load(std::memory_order_relaxed);
}

bool refuseLayers(size_t more) {
    if (getLayerCount() + more <= kMaxLayers) {
        return false;
    }
    noteLimit(kTooManyLayers, static_cast<long long>(kMaxLayers));
    return true;
}

CLayerCount::CLayerCount(size_t count) {
    set(count);
}

CLayerCount::CLayerCount(const CLayerCount& other) {
    set(other.counted);
}

CLayerCount& CLayerCount::operator=(const CLayerCount& other) {
    set(other.counted);
    return *this;
}

CLayerCount::~CLayerCount() {
    set(0);
}

void CLayerCount::set(size_t count) {
    // Unsigned wraparound makes a shrink subtract: with counted 3 and count 1, 1-3 wraps to
    // SIZE_MAX-1, which lowers the tally by 2.
    g_layers.fetch_add(count - counted, std::memory_order_relaxed);
    counted = count;
}

}  // namespace velmora
