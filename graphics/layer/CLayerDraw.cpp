// The software drawing of an image layer: the surface resampled under the world matrix (only when the
// transform or the content changed) and blended into the renderer's current target by the layer's mode.
#include "graphics/layer/CLayer.h"

namespace velmora {

void CLayer::onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes) {
    if (state.surface == nullptr || renderer == nullptr) {
        return;
    }
    drawing.draw(*renderer, state, world, combinedAlpha, changes);
    // The blend reads the key colour every time: a new key needs no work of its own, so its change is
    // used up here as the GPU layer uses it up with its rewrite.
    pendingClearFlags |= kChangeColorKey;
}

void CLayer::prepareFilteredSurface(const CMatrix2D& world, unsigned changes, bool smooth) {
    // An invisible or collapsed layer keeps what it had until it shows again.
    if (renderer == nullptr || xScale <= 0.0f || yScale <= 0.0f || !visible) {
        return;
    }
    drawing.prepareFilteredSurface(*renderer, state, world, changes, smooth);
}

void CLayer::prepareMaskTransition() {
    if (renderer != nullptr) {
        drawing.prepareMaskTransition(*renderer, state);
    }
}

}  // namespace velmora
