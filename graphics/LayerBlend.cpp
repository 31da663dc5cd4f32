/*
 * Blends one block of a layer into a target surface. The choice depends on the target's format,
 * the layer mode, whether the source has alpha and whether the opacity is full; each case uses
 * either a shared routine (the row kernels, blitCopy or a blit routine) or an inline formula
 * applied per channel. blendLayerBlock checks and clamps its inputs, then hands off to
 * blendOpaqueTarget for 32-bit colour targets or to blendAlphaTarget for targets with alpha. The
 * opaque path never writes the target's alpha byte; the alpha path writes it. Every formula works
 * on straight B, G, R, A bytes with weights out of 256.
 */
#include "graphics/LayerBlend.h"

#include <algorithm>

#include "graphics/BlitLoops.h"
#include "graphics/PixelKernels.h"

namespace velmora {

namespace {

// Applies channel(s, d) to blue, green and red; with needsAlpha, pixels of alpha 0 are left alone.
template <typename Channel>
void eachChannel(ISurface& target, ISurface& source, const SBlitRect& blit, bool needsAlpha,
                 Channel channel) {
    // The channel's int result is narrowed to a byte, so each formula passed in must stay within 0
    // .. 255 on its own, by clamping or by construction. The target's alpha byte d[3] is never
    // written here.
    forEachBlitPixel(target, source, blit, [&](const uint8_t* s, uint8_t* d) {
        if (needsAlpha && s[3] == 0) {
            return;
        }
        for (int c = 0; c < 3; ++c) {
            d[c] = static_cast<uint8_t>(channel(s[c], d[c], s[3]));
        }
    });
}

// Builds 0xRRGGBB from the B, G, R bytes so it compares directly with the masked transparent
// colour: bytes FF, 00, 80 give 0x8000FF.
inline uint32_t colourOf(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}

void blendOpaqueTarget(ISurface& target, ISurface& source, const SBlitRect& blit, ELayerMode mode, bool alpha,
                       int o, uint32_t key) {
    // full selects the cheaper formulas that have no opacity term; o is always 1 .. 255 here.
    const bool full = o == 255;
    // A mode outside the five values matches no case, and the target is left unchanged.
    switch (mode) {
        // Normal over an opaque target uses the row kernels: a plain copy at full opacity,
        // otherwise a step toward the source weighted by opacity, by source alpha, or by both.
        case kLayerModeNormal:
            if (!alpha && full) {
                blitCopy(target, source, blit);
            } else if (!alpha) {
                forEachBlitRow(target, source, blit, [o](uint8_t* d, const uint8_t* s, int n) {
                    rowKernels().opacity(d, s, n, o);
                });
            } else if (full) {
                blitAlpha(target, source, blit);
            } else {
                forEachBlitRow(target, source, blit, [o](uint8_t* d, const uint8_t* s, int n) {
                    rowKernels().alphaOpacity(d, s, n, o);
                });
            }
            return;
        // Add, full and opaque: d 200 plus s 100 clamps to 255. With alpha 128, s 200 adds (200 *
        // 128) / 256 = 100.
        case kLayerModeAdd:
            if (!alpha && full) {
                eachChannel(target, source, blit, false,
                            [](int s, int d, int) { return std::min(255, d + s); });
            } else if (!alpha) {
                eachChannel(target, source, blit, false,
                            [o](int s, int d, int) { return std::min(255, d + ((o * s) >> 8)); });
            } else if (full) {
                eachChannel(target, source, blit, true,
                            [](int s, int d, int a) { return std::min(255, d + (s * a) / 256); });
            } else {
                eachChannel(target, source, blit, true, [o](int s, int d, int a) {
                    return std::min(255, d + ((a * ((o * s) >> 8)) >> 8));
                });
            }
            return;
        // Multiply scales d by s / 256: s 128 and d 200 give 100. With opacity, the source is
        // first pulled toward white: o 128 and s 0 give the factor 255 - 127 = 128, so d is halved
        // instead of going black.
        case kLayerModeMultiply:
            if (!alpha && full) {
                eachChannel(target, source, blit, false, [](int s, int d, int) { return (s * d) >> 8; });
            } else if (!alpha) {
                eachChannel(target, source, blit, false,
                            [o](int s, int d, int) { return (d * (255 - ((o * (255 - s)) >> 8))) >> 8; });
            } else if (full) {
                eachChannel(target, source, blit, true,
                            [](int s, int d, int a) { return ((255 - (((255 - s) * a) >> 8)) * d) >> 8; });
            } else {
                eachChannel(target, source, blit, true, [o](int s, int d, int a) {
                    return (d * (255 - ((a * ((o * (255 - s)) >> 8)) >> 8))) >> 8;
                });
            }
            return;
        // Colour key does not consult sourceHasAlpha; only the colour decides. Matching pixels are
        // skipped, and the others are copied at full opacity or moved toward s by o / 256.
        case kLayerModeColorKey:
            forEachBlitPixel(target, source, blit, [full, o, key](const uint8_t* s, uint8_t* d) {
                if (colourOf(s) == key) {
                    return;
                }
                for (int c = 0; c < 3; ++c) {
                    d[c] = full ? s[c] : static_cast<uint8_t>(d[c] + ((o * (s[c] - d[c])) >> 8));
                }
            });
            return;
        // Screen is d + s - d * s / 256: d 128 and s 128 give 192. The alpha-with-opacity case
        // goes to blitScreenAlphaOpacity, which weights the source the same way and clamps per
        // pixel.
        case kLayerModeScreen:
            if (!alpha && full) {
                eachChannel(target, source, blit, false,
                            [](int s, int d, int) { return std::min(255, d + s - (d * s) / 256); });
            } else if (!alpha) {
                eachChannel(target, source, blit, false, [o](int s, int d, int) {
                    const int t = (o * s) >> 8;
                    return std::min(255, d + t - ((d * t) >> 8));
                });
            } else if (full) {
                eachChannel(target, source, blit, true, [](int s, int d, int a) {
                    const int t = (s * a) >> 8;
                    return std::min(255, d + t - (t * d) / 256);
                });
            } else {
                blitScreenAlphaOpacity(target, source, blit, o);
            }
            return;
    }
}

// The full-opacity cells of an opaque source on an alpha target that no routine covers: the colour
// becomes the blend, weighted by the target's alpha, and the pixel turns opaque.
template <typename Channel>
void opaqueOverAlpha(ISurface& target, ISurface& source, const SBlitRect& blit, Channel channel) {
    // The channel formula sees the target alpha da before it is overwritten with 255. A pixel with
    // da 0 therefore takes the source alone: under add, s 200 gives (200 * 255) >> 8 = 199.
    forEachBlitPixel(target, source, blit, [&](const uint8_t* s, uint8_t* d) {
        const int da = d[3];
        for (int c = 0; c < 3; ++c) {
            d[c] = static_cast<uint8_t>(channel(s[c], d[c], da));
        }
        d[3] = 255;
    });
}

void blendAlphaTarget(ISurface& target, ISurface& source, const SBlitRect& blit, ELayerMode mode, bool alpha,
                      int o, uint32_t key) {
    const bool full = o == 255;
    switch (mode) {
        // Normal onto an alpha target: all four cases are routines in PixelRoutines, and the two
        // full-opacity ones run through row kernels. Each of them writes both colour and alpha.
        case kLayerModeNormal:
            if (!alpha) {
                full ? blitOpaqueToAlpha(target, source, blit)
                     : blitOpaqueOpacityToAlpha(target, source, blit, o);
            } else {
                full ? blitAlphaToAlpha(target, source, blit)
                     : blitAlphaOpacityToAlpha(target, source, blit, o);
            }
            return;
        case kLayerModeAdd:
            if (!alpha && full) {
                // At da 255, s 100 and d 200 the first term is 0 and the second is (255 * 255) /
                // 256 = 254.
                opaqueOverAlpha(target, source, blit, [](int s, int d, int da) {
                    return ((s * (255 - da)) >> 8) + (std::min(255, s + d) * da) / 256;
                });
            } else if (!alpha) {
                blitAddOpaqueOpacityToAlpha(target, source, blit, o);
            } else {
                full ? blitAddAlphaToAlpha(target, source, blit)
                     : blitAddAlphaOpacityToAlpha(target, source, blit, o);
            }
            return;
        case kLayerModeMultiply:
            if (!alpha && full) {
                // At da 255, d 200 and s 128: 200 * 255 / 256 = 199, then 199 * 128 / 256 = 99,
                // plus a zero term.
                opaqueOverAlpha(target, source, blit, [](int s, int d, int da) {
                    return ((d * da) / 256) * s / 256 + ((s * (255 - da)) >> 8);
                });
            } else if (!alpha) {
                blitMultiplyOpaqueOpacityToAlpha(target, source, blit, o);
            } else {
                full ? blitMultiplyAlphaToAlpha(target, source, blit)
                     : blitMultiplyAlphaOpacityToAlpha(target, source, blit, o);
            }
            return;
        case kLayerModeColorKey:
            // At full opacity, a non-key pixel copies its colour and makes the target pixel
            // opaque, whatever its source alpha. Below full opacity, blitColorKeyOpacityToAlpha
            // blends by opacity alone.
            if (full) {
                forEachBlitPixel(target, source, blit, [key](const uint8_t* s, uint8_t* d) {
                    if (colourOf(s) != key) {
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                        d[3] = 255;
                    }
                });
            } else {
                blitColorKeyOpacityToAlpha(target, source, blit, key, o);
            }
            return;
        case kLayerModeScreen:
            if (!alpha && full) {
                // e is the target colour weighted by its alpha. A transparent target pixel (da 0)
                // gives e 0, so the result is (s * 255) >> 8.
                opaqueOverAlpha(target, source, blit, [](int s, int d, int da) {
                    const int e = (d * da) / 256;
                    return std::min(255, e + ((s * (255 - e)) >> 8));
                });
            } else if (!alpha) {
                blitScreenOpaqueOpacityToAlpha(target, source, blit, o);
            } else {
                full ? blitScreenAlphaToAlpha(target, source, blit)
                     : blitScreenAlphaOpacityToAlpha(target, source, blit, o);
            }
            return;
    }
}

}  // namespace

void blendLayerBlock(ISurface& target, ISurface& source, const SBlitRect& blit, ELayerMode mode,
                     bool sourceHasAlpha, int opacity, uint32_t transparentColor) {
    // At opacity 0 several formulas would still nudge the target (alpha decays by one, multiply darkens):
    // an invisible layer must leave it alone.
    if (opacity <= 0 || !blitFitsBoth(target, source, blit)) {
        return;
    }
    // Opacities above 255 act as 255; after the early return, o is always 1 .. 255.
    const int o = std::min(opacity, 255);
    // The top byte of the transparent colour is dropped so that only 0xRRGGBB is compared with
    // colourOf.
    const uint32_t key = transparentColor & 0xFFFFFFu;
    // A target of type 0 matches neither branch and is left unchanged.
    if (target.getType() == kSurfaceRgb) {
        blendOpaqueTarget(target, source, blit, mode, sourceHasAlpha, o, key);
    } else if (target.getType() == kSurfaceArgb) {
        blendAlphaTarget(target, source, blit, mode, sourceHasAlpha, o, key);
    }
}

}  // namespace velmora
