#pragma once

#include <cstdint>
#include <memory>

#include "foundation/CMatrix2D.h"
#include "foundation/TRect.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/LayerDrawState.h"

namespace velmora {

// The CPU drawing of one image layer onto the renderer's current target, with what it keeps between
// frames: the surface resampled under the layer's transform (rebuilt only when the transform or the content
// changed), the target rectangle it covers, and the per-frame mask of a rule transition. A layer owns one
// and calls it from its draw step; the layer's own display state (visibility, scale) is checked by the
// caller before.
class CSoftwareLayerDrawing {
public:
    // The layer's world matrix was recomputed.
    void onMatrixChanged(const CMatrix2D& world);
    // Draws the layer with the world matrix, its accumulated alpha and the frame's change bits.
    void draw(IGraphicsRenderer& renderer, const SLayerDrawState& layer, const CMatrix2D& world, float alpha,
              uint32_t changes);
    // Brings the resampled surface and its target rectangle up to date.
    void prepareFilteredSurface(IGraphicsRenderer& renderer, const SLayerDrawState& layer,
                                const CMatrix2D& world, uint32_t changes, bool smooth);
    // Computes this frame's transition mask from the layer's mask, vague and step.
    void prepareMaskTransition(IGraphicsRenderer& renderer, const SLayerDrawState& layer);

    // The layer shows another surface: the resampled copy of the old one goes.
    void dropFilteredSurface() { filteredSurface.reset(); }

    const std::shared_ptr<ISurface>& getFilteredSurface() const { return filteredSurface; }
    const std::shared_ptr<ISurface>& getMaskTransitionSurface() const { return maskTransitionSurface; }
    const TRect<int>& getDestRect() const { return destRect; }
    const CMatrix2D& getInverseMatrix() const { return inverseMatrix; }
    bool isDestClipped() const { return destClipped; }

private:
    void resample(const SLayerDrawState& layer, ISurface& source, float x0, float y0, bool smooth);

    std::shared_ptr<ISurface> maskTransitionSurface;
    TRect<int> destRect;
    std::shared_ptr<ISurface> filteredSurface;
    CMatrix2D inverseMatrix;
    bool matrixChanged = false;
    bool destClipped = false;
};

}  // namespace velmora
