#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/TRect.h"
#include "graphics/display/IDisplayObject.h"
#include "graphics/ISurface.h"

namespace velmora {

// How an image layer blends with what lies under it.
enum ELayerMode : int32_t {
    kLayerModeNormal = 0,
    kLayerModeAdd = 1,
    kLayerModeMultiply = 2,
    kLayerModeColorKey = 3,  // pixels of the transparent colour are not drawn
    kLayerModeScreen = 4,
};

// Everything of an image layer that drawing it reads: what it shows and how it blends. The layer keeps
// these settings; both renderers' layer drawing take them as they are.
struct SLayerDrawState {
    std::shared_ptr<ISurface> surface;
    // 8-bit coverage of the surface's size (type 0; the GPU drawing also takes type 2, its alpha).
    std::shared_ptr<ISurface> mask;
    // Source sub-rectangle drawn at the layer's origin; applied only when width and height are not 0.
    TRect<float> clipRect;
    ELayerMode layerMode = kLayerModeNormal;
    uint32_t transparentColor = 0;  // 0xRRGGBB, the key of the colour-key mode
    // Colour filters, drawn by the GPU only.
    bool negative = false;
    bool grayscale = false;
    uint32_t colorMultiply = 0xFFFFFF;  // 0xRRGGBB
    // A named effect compiled by the renderer, with its constants and textures (GPU only).
    std::string shader;
    std::vector<std::pair<std::string, std::vector<float>>> shaderConstants;
    std::vector<std::pair<std::string, std::shared_ptr<ISurface>>> shaderTextures;
    // Rule-image wipe over the mask: the soft edge's width (negative: none) and the current threshold.
    int maskTransitionVague = -1;
    int maskTransitionStep = 0;
};

}  // namespace velmora
