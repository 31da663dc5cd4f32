/*
 * Draws one layer in software. prepareMaskTransition turns the mask into a coverage surface for
 * the current transition step. prepareFilteredSurface works out where the transformed layer lands
 * on the target and resamples it into filteredSurface. draw then blends that surface onto the
 * target, or submits it to a recording software renderer. onMatrixChanged must come before a new
 * matrix is drawn, because resample maps output pixels back through the stored inverse.
 * filteredSurface, destRect, destClipped and matrixChanged persist between calls, so an unchanged
 * layer is not resampled again.
 */
#include "graphics/CSoftwareLayerDrawing.h"

#include <algorithm>
#include <cmath>

#include "graphics/CSoftwareRenderer.h"
#include "graphics/LayerBlend.h"
#include "graphics/PixelRoutines.h"

namespace velmora {

namespace {

// A coordinate as an int, truncated toward zero; far-off and undefined values are held where every sum
// of two of them still fits.
int toInt(float value) {
    // Only NaN is unequal to itself, and it becomes 0.
    if (!(value == value)) {
        return 0;
    }
    return static_cast<int>(std::clamp(value, -1.0e9f, 1.0e9f));
}

bool hasClip(const SLayerDrawState& layer) {
    // A zero width or height means no clip rectangle at all, not an empty one.
    return layer.clipRect.getWidth() != 0.0f && layer.clipRect.getHeight() != 0.0f;
}

// The coverage byte of a mask pixel: the byte itself, or the alpha byte of a 32-bit mask.
inline int maskValue(const uint8_t* row, int x, int bytesPerPixel) {
    return bytesPerPixel == 1 ? row[x] : row[static_cast<size_t>(x) * 4 + 3];
}

// Bilinear weights of the four neighbours for fractions fx and fy (0 .. 255).
struct SWeights {
    // With fx = fy = 0 the weights are 256, 1, 1, 1, so mix(255, 255, 255, 255) gives 255 + 0 + 0
    // + 0 = 255. At fx = fy = 128 they are 64, 65, 64, 65, and the same mix gives 254.
    int w00, w10, w01, w11;
    SWeights(int fx, int fy)
        : w00((((256 - fy) * (255 - fx)) >> 8) + 1),
          w10((((256 - fy) * fx) >> 8) + 1),
          w01((((fy + 1) * (255 - fx)) >> 8) + 1),
          w11((((fy + 1) * fx) >> 8) + 1) {}
    int mix(int q00, int q10, int q01, int q11) const {
        return ((q00 * w00) >> 8) + ((q10 * w10) >> 8) + ((q01 * w01) >> 8) + ((q11 * w11) >> 8);
    }
};

}  // namespace

void CSoftwareLayerDrawing::onMatrixChanged(const CMatrix2D& world) {
    // resample uses the inverse to map output pixels back to source pixels; the flag makes the
    // next prepareFilteredSurface recompute destRect.
    inverseMatrix = world.inverse();
    matrixChanged = true;
}

void CSoftwareLayerDrawing::prepareMaskTransition(IGraphicsRenderer& renderer, const SLayerDrawState& layer) {
    ISurface* mask = layer.mask.get();
    const int vague = layer.maskTransitionVague;
    // A negative vague means no transition, and resample then reads the mask itself.
    if (mask == nullptr || vague < 0 || mask->getWidth() <= 0 || mask->getHeight() <= 0) {
        return;
    }
    if (maskTransitionSurface == nullptr) {
        maskTransitionSurface = renderer.createSurface();
    }
    ISurface& out = *maskTransitionSurface;
    if (out.getWidth() != mask->getWidth() || out.getHeight() != mask->getHeight()) {
        // create reports failure by returning true, as with the filtered surface below. An 8-bit
        // alpha surface is tried first and ARGB second; only when both fail is the step skipped
        // until the next call.
        if (out.create(mask->getWidth(), mask->getHeight(), kSurfaceAlpha8, 0) &&
            out.create(mask->getWidth(), mask->getHeight(), kSurfaceArgb, 0)) {
            return;
        }
    }
    // The band's edges in 64 bits: a step and a vague near the int range must not overflow.
    const int64_t low = static_cast<int64_t>(layer.maskTransitionStep) - vague;
    const int64_t high = static_cast<int64_t>(layer.maskTransitionStep) + vague;
    // With vague 0, low equals high and the ramp branch is never taken, so the infinite scale goes
    // unused.
    const float scale = 256.0f / (2.0f * static_cast<float>(vague));
    mask->lock();
    out.lock();
    const int inBytes = mask->getBytesPerPixel();
    const int outBytes = out.getBytesPerPixel();
    for (int y = 0; y < mask->getHeight(); ++y) {
        const uint8_t* in = mask->getLine(y);
        uint8_t* row = out.getLine(y);
        if (in == nullptr || row == nullptr) {
            return;
        }
        for (int x = 0; x < mask->getWidth(); ++x) {
            const int m = maskValue(in, x, inBytes);
            int value = 0;
            // For step 128 and vague 16: low is 112, high is 144 and scale is 8. Then m <= 112
            // gives 255, m = 120 gives (144 - 120) * 8 = 192, and m >= 144 gives 0.
            if (m <= low) {
                value = 255;
            } else if (m < high) {
                // high - m < 2 * vague, so the value stays below 256.
                value = static_cast<int>(std::floor(static_cast<float>(high - m) * scale));
            }
            // The last byte of each pixel: the only byte of an 8-bit surface, or the alpha byte of
            // an ARGB one.
            row[static_cast<size_t>(x) * outBytes + (outBytes - 1)] =
                static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    }
}

void CSoftwareLayerDrawing::prepareFilteredSurface(IGraphicsRenderer& renderer, const SLayerDrawState& layer,
                                                   const CMatrix2D& world, uint32_t changes, bool smooth) {
    ISurface* surface = layer.surface.get();
    const bool contentChanged = (changes & kChangeContent) != 0;
    if (surface == nullptr || (!matrixChanged && !contentChanged)) {
        return;
    }
    const bool clipped = hasClip(layer);
    int w = surface->getWidth();
    int h = surface->getHeight();
    if (clipped) {
        w = std::min(toInt(layer.clipRect.getWidth()), w);
        h = std::min(toInt(layer.clipRect.getHeight()), h);
    }
    // Corner pixel centres: at identity a one-pixel-wide layer spans a single destination column
    // instead of two.
    const float corners[4][2] = {{0.5f, 0.5f},
                                 {static_cast<float>(w) - 0.5f, 0.5f},
                                 {0.5f, static_cast<float>(h) - 0.5f},
                                 {static_cast<float>(w) - 0.5f, static_cast<float>(h) - 0.5f}};
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        float x = 0, y = 0;
        world.transformPoint(corners[i][0], corners[i][1], x, y);
        minX = i == 0 ? x : std::min(minX, x);
        minY = i == 0 ? y : std::min(minY, y);
        maxX = i == 0 ? x : std::max(maxX, x);
        maxY = i == 0 ? y : std::max(maxY, y);
    }
    const int left = toInt(minX);
    const int top = toInt(minY);
    // For a move of (10, 20) and a 100 x 50 layer, the centres span 10.5 .. 109.5 and 20.5 ..
    // 69.5. That gives left 10, top 20, width 100 and height 50.
    destRect.set(left, top, toInt(maxX) - left + 1, toInt(maxY) - top + 1);
    matrixChanged = false;
    // When the last result was not cut by the target and the content is the same, filteredSurface
    // is kept and only destRect moves.
    if (!destClipped && !contentChanged && filteredSurface != nullptr) {
        return;
    }
    destClipped = false;
    const bool masked = layer.mask != nullptr;
    const bool moveOnly = world.a == 1.0f && world.b == 0.0f && world.c == 0.0f && world.d == 1.0f;
    if (moveOnly) {
        if (!clipped && !masked) {
            // A pure move without clip or mask draws the layer's own surface, shared instead of
            // resampled.
            filteredSurface = layer.surface;
            return;
        }
        smooth = false;  // a pure move needs no filtering
    }
    ISurface* target = renderer.getRenderTarget();
    const int targetWidth = target != nullptr ? target->getWidth() : renderer.getWidth();
    const int targetHeight = target != nullptr ? target->getHeight() : renderer.getHeight();
    // The box lies wholly left of or above the target or, when a render target is bound, wholly
    // right of or below it.
    if (destRect.getRight() < 0 || destRect.getBottom() < 0 ||
        (target != nullptr &&
         (destRect.getLeft() > targetWidth - 1 || destRect.getTop() > targetHeight - 1))) {
        destClipped = true;  // nothing visible; tried again next frame
        return;
    }
    const int clampedLeft = std::max(destRect.getLeft(), 0);
    const int clampedTop = std::max(destRect.getTop(), 0);
    const int clampedRight = std::min(destRect.getRight(), targetWidth - 1);
    const int clampedBottom = std::min(destRect.getBottom(), targetHeight - 1);
    if (clampedLeft != destRect.getLeft() || clampedTop != destRect.getTop() ||
        clampedRight != destRect.getRight() || clampedBottom != destRect.getBottom()) {
        // The box was cut to the target: left -5 with width 20 becomes left 0 with width 15.
        // destClipped makes the next call resample again even without a content change.
        destClipped = true;
    }
    destRect.set(clampedLeft, clampedTop, clampedRight - clampedLeft + 1, clampedBottom - clampedTop + 1);
    // An opaque image turned or scaled leaves corners of its rectangle uncovered: it is resampled with
    // alpha, so that those corners stay transparent instead of turning black.
    ESurfaceType type = surface->getType();
    if (type == kSurfaceRgb && !masked && !moveOnly) {
        type = kSurfaceArgb;
    }
    filteredSurface = renderer.createSurface();
    if (filteredSurface->create(destRect.getWidth(), destRect.getHeight(), type, 0)) {
        return;  // drawn again once a surface can be had
    }
    // Output pixel (0, 0) starts at the box's top-left, raised to 0 where the box reaches past the
    // target's left or top.
    resample(layer, *surface, std::max(0.0f, minX), std::max(0.0f, minY), smooth);
}

void CSoftwareLayerDrawing::resample(const SLayerDrawState& layer, ISurface& source, float x0, float y0,
                                     bool smooth) {
    ISurface& out = *filteredSurface;
    const bool clipped = hasClip(layer);
    int windowLeft = 0, windowTop = 0;
    int windowRight = source.getWidth() - 1;
    int windowBottom = source.getHeight() - 1;
    if (clipped) {
        // The clip window in source pixels is kept inside the source; a clip reaching past the
        // source ends at its last pixel.
        windowLeft = layer.clipRect.getLeft() > 0 ? toInt(layer.clipRect.getLeft()) : 0;
        windowTop = layer.clipRect.getTop() > 0 ? toInt(layer.clipRect.getTop()) : 0;
        windowRight = std::min(windowRight, toInt(layer.clipRect.getRight()));
        windowBottom = std::min(windowBottom, toInt(layer.clipRect.getBottom()));
    }
    const CMatrix2D& m = inverseMatrix;
    float uStart = m.a * x0 + m.b * y0 + m.tx;
    float vStart = m.c * x0 + m.d * y0 + m.ty;
    if (clipped) {
        uStart += static_cast<float>(windowLeft);
        vStart += static_cast<float>(windowTop);
    }
    // 16.16 fixed point, wide enough that far-off transforms cannot overflow.
    int64_t rowU = static_cast<int64_t>(uStart * 65536.0f);
    int64_t rowV = static_cast<int64_t>(vStart * 65536.0f);
    const int64_t stepUx = static_cast<int64_t>(m.a * 65536.0f);
    const int64_t stepVx = static_cast<int64_t>(m.c * 65536.0f);
    const int64_t stepUy = static_cast<int64_t>(m.b * 65536.0f);
    const int64_t stepVy = static_cast<int64_t>(m.d * 65536.0f);

    ISurface* mask = nullptr;
    if (layer.mask != nullptr) {
        // During a transition, the prepared coverage surface takes the place of the raw mask.
        mask = layer.maskTransitionVague >= 0 ? maskTransitionSurface.get() : layer.mask.get();
    }
    const int bytes = source.getBytesPerPixel();
    // The mask is read at source coordinates, so it applies only when it covers the whole source,
    // and only to 4-byte pixels, where d[3] exists.
    const bool applyMask = mask != nullptr && bytes == 4 && mask->getWidth() >= source.getWidth() &&
                           mask->getHeight() >= source.getHeight();
    // An opaque surface's alpha byte means nothing; under a mask it counts as fully opaque.
    const bool opaqueSource = source.getType() == kSurfaceRgb;
    const bool coverOpaque = opaqueSource && out.getType() == kSurfaceArgb;
    source.lock();
    out.lock();
    if (applyMask) {
        mask->lock();
    }
    const int maskBytes = applyMask ? mask->getBytesPerPixel() : 1;
    for (int row = 0; row < out.getHeight(); ++row, rowU += stepUy, rowV += stepVy) {
        uint8_t* d = out.getLine(row);
        if (d == nullptr) {
            return;
        }
        int64_t u = rowU;
        int64_t v = rowV;
        for (int column = 0; column < out.getWidth(); ++column, u += stepUx, v += stepVx, d += bytes) {
            // su and sv are the source pixel, and bits 8 .. 15 give the fraction in 256ths. For u
            // = 3.75, held as 245760, su is 3 and the fraction is 192.
            const int64_t su = u >> 16;
            const int64_t sv = v >> 16;
            // Outside the window, every byte of the output pixel is zero.
            if (su < windowLeft || su > windowRight || sv < windowTop || sv > windowBottom) {
                std::fill(d, d + bytes, uint8_t{0});
                continue;
            }
            const int x = static_cast<int>(su);
            const int y = static_cast<int>(sv);
            const uint8_t* upper = source.getLine(y);
            // Without smoothing, or at the window's last column or row, the nearest pixel is used,
            // so x + 1 and y + 1 never leave the window.
            const bool edge = !smooth || x >= windowRight || y >= windowBottom;
            const uint8_t* lower = edge ? upper : source.getLine(y + 1);
            if (upper == nullptr || lower == nullptr) {
                return;
            }
            const SWeights weights(static_cast<int>((u >> 8) & 0xFF), static_cast<int>((v >> 8) & 0xFF));
            int sourceAlpha = 0;
            for (int b = 0; b < bytes; ++b) {
                const size_t here = static_cast<size_t>(x) * bytes + b;
                int value = upper[here];
                if (!edge) {
                    value = weights.mix(upper[here], upper[here + bytes], lower[here], lower[here + bytes]);
                }
                d[b] = static_cast<uint8_t>(value);
                if (b == 3) {
                    sourceAlpha = opaqueSource ? 255 : value;
                }
            }
            // An RGB source resampled into ARGB is fully opaque wherever it lies inside the
            // window.
            if (coverOpaque) {
                d[3] = 255;
            }
            if (applyMask) {
                const uint8_t* maskUpper = mask->getLine(y);
                const uint8_t* maskLower = edge ? maskUpper : mask->getLine(y + 1);
                if (maskUpper == nullptr || maskLower == nullptr) {
                    return;
                }
                int coverage = maskValue(maskUpper, x, maskBytes);
                if (!edge) {
                    coverage = weights.mix(coverage, maskValue(maskUpper, x + 1, maskBytes),
                                           maskValue(maskLower, x, maskBytes),
                                           maskValue(maskLower, x + 1, maskBytes));
                }
                // Coverage scales the source alpha: with alpha 255, coverage 255 gives 255 * 256
                // >> 8 = 255, coverage 127 gives 127, and coverage 0 gives 0.
                d[3] = static_cast<uint8_t>((sourceAlpha * (coverage + 1)) >> 8);
            }
        }
    }
}

void CSoftwareLayerDrawing::draw(IGraphicsRenderer& renderer, const SLayerDrawState& layer,
                                 const CMatrix2D& world, float alpha, uint32_t changes) {
    if (layer.surface == nullptr) {
        return;
    }
    prepareMaskTransition(renderer, layer);
    prepareFilteredSurface(renderer, layer, world, changes, true);
    ISurface* target = renderer.getRenderTarget();
    // With no target, no filtered surface or an empty one, there is nothing to draw.
    if (target == nullptr || filteredSurface == nullptr || filteredSurface->getWidth() <= 0) {
        return;
    }
    const int width = target->getWidth();
    const int height = target->getHeight();
    // The size is the smaller of destRect and the surface, so the blit never reads past
    // filteredSurface; clipBlit then trims it to the target.
    const TRect<int> placement(destRect.getLeft(), destRect.getTop(),
                               std::min(destRect.getWidth(), filteredSurface->getWidth()),
                               std::min(destRect.getHeight(), filteredSurface->getHeight()));
    const SBlitRect blit = clipBlit(placement, TRect<int>(0, 0, width, height));
    if (!blit.valid) {
        return;
    }
    // Onto the software renderer's own back buffer the blend goes through the renderer, which composes the
    // frame's blends where they changed.
    CSoftwareRenderer* software = renderer.getSoftwareRenderer();
    // Blends are submitted only to a recording software renderer that is itself the target.
    const bool recorded = software != nullptr && software->isRecording() && target == software;
    if (renderer.isClearPending()) {
        if (recorded) {
            // The first layer is submitted in normal mode at opacity 255, without source alpha.
            software->submitBlend(filteredSurface, blit, kLayerModeNormal, false, 255, 0, true);
            renderer.setClearPending(false);
            return;
        }
        // The first layer drawn into a freshly bound target replaces what it held.
        const bool coversAll = destRect.getLeft() <= 0 && destRect.getTop() <= 0 &&
                               destRect.getRight() >= width - 1 && destRect.getBottom() >= height - 1;
        // A layer covering the whole target overwrites every pixel, so the clear is skipped.
        if (!coversAll) {
            target->lock();
            target->clear();
        }
        blitCopy(*target, *filteredSurface, blit);
        renderer.setClearPending(false);
        return;
    }
    // Alpha from 0 .. 1 is rounded to 0 .. 255; for example 0.5 gives floor(128.0) = 128.
    const int opacity = toInt(std::floor(std::clamp(alpha, 0.0f, 1.0f) * 255.0f + 0.5f));
    // A masked layer counts as having alpha; otherwise alpha counts only when the resampled
    // surface is ARGB.
    bool sourceHasAlpha = layer.mask != nullptr;
    if (!sourceHasAlpha) {
        const ESurfaceType type = layer.surface->getType();
        if (type != kSurfaceRgb && type != kSurfaceArgb) {
            return;  // coverage alone has no colour to draw
        }
        sourceHasAlpha = filteredSurface->getType() == kSurfaceArgb;
    }
    if (recorded) {
        software->submitBlend(filteredSurface, blit, layer.layerMode, sourceHasAlpha, opacity,
                              layer.transparentColor, false);
        return;
    }
    blendLayerBlock(*target, *filteredSurface, blit, layer.layerMode, sourceHasAlpha, opacity,
                    layer.transparentColor);
}

}  // namespace velmora
