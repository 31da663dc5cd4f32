#pragma once

#include <memory>

#include "graphics/layer/CLayer.h"

namespace velmora {

class CGpuRenderer;

// The image layer of the GPU renderer: everything as CLayer, except that drawing puts the surface on the
// current target as one quad through the layer effect (or the layer's named effect) instead of blending
// pixels on the CPU.
class CGpuLayer : public CLayer {
public:
    explicit CGpuLayer(std::shared_ptr<CGpuRenderer> renderer);

    std::unique_ptr<IDisplayObject> clone(bool copyState) const override;
    // The GPU also takes a 32-bit mask, whose alpha covers.
    void setMask(std::shared_ptr<ISurface> mask) override;
    void onDraw(const CMatrix2D& world, float combinedAlpha, unsigned changes) override;

private:
    std::shared_ptr<CGpuRenderer> gpu;
};

}  // namespace velmora
