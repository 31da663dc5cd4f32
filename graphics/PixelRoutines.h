#pragma once

#include <cstdint>

#include "foundation/TRect.h"
#include "graphics/ISurface.h"

namespace velmora {

// What a clipping step makes of a source placed on a destination: the block of width x height pixels that
// goes from (srcX, srcY) of the source to (dstX, dstY) of the destination. Invalid when nothing overlaps.
struct SBlitRect {
    int srcX = 0;
    int srcY = 0;
    int dstX = 0;
    int dstY = 0;
    int width = 0;
    int height = 0;
    bool valid = false;
};

// Clips a source placed at `placement` (where its pixel (0, 0) lands, in destination coordinates) against
// the destination `bounds`. Each optional clip is given in the local coordinates of its own rectangle and
// narrows that rectangle first.
SBlitRect clipBlit(const TRect<int>& placement, const TRect<int>& bounds,
                   const TRect<int>* placementClip = nullptr, const TRect<int>* boundsClip = nullptr);

// The blend loops of the software drawing. Each works on 32-bit surfaces (B, G, R, A bytes, straight
// alpha) over a valid blit rectangle inside both; a rectangle that does not fit, or a surface without
// reachable rows, leaves the destination as it was. "opacity" is the layer's alpha as 0 .. 254; "ToAlpha"
// routines write an alpha target, the others leave the target's alpha byte alone.
//
// The integer forms use shifts by 8 in place of division by 255, with the exact rounding below; the GPU
// path is measured against them.
void blitCopy(ISurface& destination, ISurface& source, const SBlitRect& blit);
void blitAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit);
void blitOpaqueToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit);
void blitOpaqueOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit, int opacity);
void blitAlphaToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit);
void blitAlphaOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit, int opacity);
void blitAddOpaqueOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit, int opacity);
void blitAddAlphaToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit);
void blitAddAlphaOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit, int opacity);
void blitScreenAlphaOpacity(ISurface& destination, ISurface& source, const SBlitRect& blit, int opacity);
void blitScreenOpaqueOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit,
                                    int opacity);
void blitScreenAlphaToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit);
void blitScreenAlphaOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit,
                                   int opacity);
void blitMultiplyOpaqueOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit,
                                      int opacity);
void blitMultiplyAlphaToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit);
void blitMultiplyAlphaOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit,
                                     int opacity);
// Pixels whose colour (low 24 bits) is transparentColor are skipped; the others blend as opaque pixels.
void blitColorKeyOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit,
                                uint32_t transparentColor, int opacity);

// Covers the whole destination with the source repeated from its top-left corner; bytes are copied as they
// are, so both have the same format.
void tileSurface(ISurface& destination, ISurface& source);

// Bilinear resampling of the source rectangle (x, y, w, h) into the width x height block of the destination
// at (originX, originY); reductions below one half go through halving steps. Both surfaces are 32-bit. A
// request to end stops it where it is (the destination is then unfinished).
void scaleSurface(float x, float y, float w, float h, int width, int height, float originX, float originY,
                  ISurface& source, ISurface& destination);

}  // namespace velmora
