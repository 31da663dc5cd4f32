/*
 * Image layer whose drawing and masking go through the shared CGpuRenderer, which it holds
 * alongside the CLayer base.
 */
#include "graphics/gl/CGpuLayer.h"

#include "graphics/gl/CGpuRenderer.h"

namespace velmora {

CGpuLayer::CGpuLayer(std::shared_ptr<CGpuRenderer> renderer) : CLayer(renderer), gpu(std::move(renderer)) {}

std::unique_ptr<IDisplayObject> CGpuLayer::clone(bool copyState) const {
    // A clone shares the renderer; without copyState it starts from a fresh state.
    auto layer = std::make_unique<CGpuLayer>(gpu);
    if (copyState) {
        layer->copy(*this);
    }
    return layer;
}

void CGpuLayer::setMask(std::shared_ptr<ISurface> mask) {
    if (mask == nullptr) {
        state.mask.reset();
        changeFlags |= kChangeContent;
        return;
    }
    const ISurface* surface = state.surface.get();
    // Any other pair is ignored and the old mask stays: the layer needs a colour surface and a
    // mask of the same size.
    if (surface == nullptr || (surface->getType() != kSurfaceRgb && surface->getType() != kSurfaceArgb) ||
        (mask->getType() != kSurfaceAlpha8 && mask->getType() != kSurfaceArgb) ||
        mask->getWidth() != surface->getWidth() || mask->getHeight() != surface->getHeight()) {
        return;
    }
    state.mask = std::move(mask);
    changeFlags |= kChangeContent;
}

void CGpuLayer::onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes) {
    // A layer without a surface draws nothing.
    if (state.surface == nullptr) {
        return;
    }
    // The colour key rewrites the surface's alpha once; its change bit is used up with that.
    pendingClearFlags |= gpu->drawLayer(state, world, combinedAlpha, changes);
}

}  // namespace velmora
