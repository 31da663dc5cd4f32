#pragma once

#include <cstdint>

#include "graphics/LayerDrawState.h"
#include "graphics/PixelRoutines.h"

namespace velmora {

// Blends a block of a layer's (filtered) pixels into the target the way the software drawing does for its
// layer mode: by the target's type (1 opaque, 2 alpha; others draw nothing), whether the source carries
// alpha (type 2 or masked) and the opacity 0 .. 255. An opacity of 0 leaves the target as it was.
void blendLayerBlock(ISurface& target, ISurface& source, const SBlitRect& blit, ELayerMode mode,
                     bool sourceHasAlpha, int opacity, uint32_t transparentColor);

}  // namespace velmora
