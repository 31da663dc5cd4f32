/*
 * Holds the software blit routines. clipBlit turns a placement and target bounds, each optionally
 * clipped, into an SBlitRect holding matching source and target origins and a size. The blit
 * functions walk that rectangle through forEachBlitRow, which hands whole rows to the row kernels,
 * or through forEachBlitPixel, which applies one inline formula per pixel. The alpha-target
 * formulas follow one pattern: weight the target colour by its alpha (d * da / 256), sum the
 * weighted terms, then let normalised divide by the new alpha / 255 to return to straight colour.
 * tileSurface repeats one surface over another, and scaleSurface scales bilinearly in 16.16 fixed
 * point, halving first before large reductions.
 */
#include "graphics/PixelRoutines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "foundation/SystemServices.h"
#include "graphics/BlitLoops.h"
#include "graphics/CSurface.h"
#include "graphics/PixelKernels.h"

namespace velmora {

namespace {

// Narrows rect by a clip given in rect's own coordinates; false when the clip lies wholly outside.
bool applyClip(TRect<int>& rect, const TRect<int>& original, const TRect<int>& clip) {
    // Rejects a clip that starts at or past the original's width or height, or that ends left of
    // or above its origin.
    if (clip.getLeft() >= original.getWidth() || clip.getTop() >= original.getHeight() ||
        clip.getRight() < 0 || clip.getBottom() < 0) {
        return false;
    }
    // Only a positive offset moves rect; rect's width and height are then cut to the clip's when
    // those are smaller.
    if (clip.getLeft() >= 1) {
        rect.setLeft(rect.getLeft() + clip.getLeft());
    }
    if (clip.getTop() >= 1) {
        rect.setTop(rect.getTop() + clip.getTop());
    }
    if (clip.getWidth() < rect.getWidth()) {
        rect.setWidth(clip.getWidth());
    }
    if (clip.getHeight() < rect.getHeight()) {
        rect.setHeight(clip.getHeight());
    }
    return true;
}

// x / (A / 255) as the float division the alpha targets use, truncated toward zero. Over all byte inputs
// the quotient stays below 256; the clamp only guards the store.
inline uint8_t normalised(int numerator, int alpha) {
    // A numerator of 64 at alpha 128 gives 64 / (128 / 255) = 127.5, stored as 127.
    float value = static_cast<float>(numerator) / (static_cast<float>(alpha) / 255.0f);
    int whole = static_cast<int>(value);
    return static_cast<uint8_t>(std::clamp(whole, 0, 255));
}

// Normal blend of an opaque source pixel at weight o over an alpha destination.
inline void opaqueOpacityToAlpha(const uint8_t* s, uint8_t* d, int o) {
    const int da = d[3];
    // The new alpha is o plus what remains of da: o 128 over da 0 gives 128. With s 200 the colour
    // numerator is (128 * 200) >> 8 = 100, and normalising by 128 gives 199. alpha is 0 only when
    // o and da are both 0, and returning then avoids dividing by zero.
    const int alpha = (((255 - o) * da) >> 8) + o;
    if (alpha == 0) {
        return;
    }
    for (int c = 0; c < 3; ++c) {
        d[c] = normalised(((((d[c] * da) / 256) * (255 - o)) >> 8) + ((o * s[c]) >> 8), alpha);
    }
    d[3] = static_cast<uint8_t>(alpha);
}

inline void addOpacityToAlpha(const uint8_t* s, uint8_t* d, int o) {
    const int da = d[3];
    // Three terms are summed. The first is the clamped sum, weighted by o and da, where both
    // source and target are present. The second is the target where the source is absent (255 -
    // o), and the third is the weighted source where the target is absent (255 - da). alpha is the
    // same union used by the normal blend.
    const int alpha = o + ((da * (255 - o)) >> 8);
    if (alpha == 0) {
        return;
    }
    for (int c = 0; c < 3; ++c) {
        const int sum = std::min(s[c] + d[c], 255);
        d[c] = normalised(((o * ((sum * da) / 256)) >> 8) + ((((d[c] * da) / 256) * (255 - o)) >> 8) +
                              ((((o * s[c]) >> 8) * (255 - da)) >> 8),
                          alpha);
    }
    d[3] = static_cast<uint8_t>(alpha);
}

inline void screenOpacityToAlpha(const uint8_t* s, uint8_t* d, int o) {
    const int da = d[3];
    const int alpha = (((255 - o) * da) >> 8) + o;
    if (alpha == 0) {
        return;
    }
    for (int c = 0; c < 3; ++c) {
        // e is the target colour weighted by its alpha. The source term is scaled by 255 - e, so
        // it only fills the headroom above e.
        const int e = (d[c] * da) / 256;
        d[c] = normalised(((((o * s[c]) >> 8) * (255 - e)) >> 8) + e, alpha);
    }
    d[3] = static_cast<uint8_t>(alpha);
}

}  // namespace

SBlitRect clipBlit(const TRect<int>& placement, const TRect<int>& bounds, const TRect<int>* placementClip,
                   const TRect<int>* boundsClip) {
    // On every early return, result's valid is left as constructed.
    SBlitRect result;
    TRect<int> p = placement;
    TRect<int> d = bounds;
    if (boundsClip != nullptr && !applyClip(d, bounds, *boundsClip)) {
        return result;
    }
    if (placementClip != nullptr && !applyClip(p, placement, *placementClip)) {
        return result;
    }
    // Right and bottom are inclusive, hence the + 1 widths. A placement at (-5, 0), 20 wide,
    // against bounds at (0, 0), 640 wide, gives left 0, right 14, width 15, srcX 5 and dstX 0.
    const int left = std::max(p.getLeft(), d.getLeft());
    const int top = std::max(p.getTop(), d.getTop());
    const int right = std::min(p.getRight(), d.getRight());
    const int bottom = std::min(p.getBottom(), d.getBottom());
    if (right - left + 1 < 1 || bottom - top + 1 < 1) {
        return result;
    }
    // dst is measured from the bounds' origin and src from the placement's, so each indexes its
    // own surface from 0.
    result.dstX = left - bounds.getLeft();
    result.dstY = top - bounds.getTop();
    result.srcX = left - placement.getLeft();
    result.srcY = top - placement.getTop();
    result.width = right - left + 1;
    result.height = bottom - top + 1;
    result.valid = true;
    return result;
}

void blitCopy(ISurface& destination, ISurface& source, const SBlitRect& blit) {
    if (!blitFitsBoth(destination, source, blit)) {
        return;
    }
    destination.lock();
    source.lock();
    // Both surfaces are treated as 4 bytes per pixel. memmove keeps the copy well defined when the
    // source and destination rows overlap.
    const size_t bytes = static_cast<size_t>(blit.width) * 4;
    for (int row = 0; row < blit.height; ++row) {
        uint8_t* d = destination.getLine(blit.dstY + row);
        const uint8_t* s = source.getLine(blit.srcY + row);
        // A null row ends the copy; rows already copied stay as they are.
        if (d == nullptr || s == nullptr) {
            return;
        }
        std::memmove(d + static_cast<size_t>(blit.dstX) * 4, s + static_cast<size_t>(blit.srcX) * 4, bytes);
    }
}

void blitAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit) {
    // Whole rows go to the kernel for the SIMD level currently in use.
    forEachBlitRow(destination, source, blit, rowKernels().alpha);
}

void blitOpaqueToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit) {
    forEachBlitRow(destination, source, blit, rowKernels().opaqueToAlpha);
}

void blitOpaqueOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit, int opacity) {
    forEachBlitPixel(destination, source, blit,
                     [opacity](const uint8_t* s, uint8_t* d) { opaqueOpacityToAlpha(s, d, opacity); });
}

void blitAlphaToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit) {
    forEachBlitRow(destination, source, blit, rowKernels().alphaToAlpha);
}

void blitAlphaOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit, int opacity) {
    forEachBlitPixel(destination, source, blit, [opacity](const uint8_t* s, uint8_t* d) {
        // The source alpha is folded into the opacity: opacity 255 with sa 128 gives weight 127,
        // and the opaque formula then applies.
        opaqueOpacityToAlpha(s, d, (opacity * s[3]) >> 8);
    });
}

void blitAddOpaqueOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit,
                                 int opacity) {
    forEachBlitPixel(destination, source, blit,
                     [opacity](const uint8_t* s, uint8_t* d) { addOpacityToAlpha(s, d, opacity); });
}

void blitAddAlphaToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit) {
    forEachBlitPixel(destination, source, blit, [](const uint8_t* s, uint8_t* d) {
        const int sa = s[3];
        const int da = d[3];
        // The same three-term union as addOpacityToAlpha, with sa in place of o; sa 0 with da 0
        // leaves the pixel untouched.
        const int alpha = sa + ((da * (255 - sa)) >> 8);
        if (alpha == 0) {
            return;
        }
        for (int c = 0; c < 3; ++c) {
            const int sum = std::min(s[c] + d[c], 255);
            d[c] = normalised((((sum * da) / 256) * sa) / 256 + ((((s[c] * sa) / 256) * (255 - da)) >> 8) +
                                  ((((d[c] * da) / 256) * (255 - sa)) >> 8),
                              alpha);
        }
        d[3] = static_cast<uint8_t>(alpha);
    });
}

void blitAddAlphaOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit, int opacity) {
    forEachBlitPixel(destination, source, blit, [opacity](const uint8_t* s, uint8_t* d) {
        addOpacityToAlpha(s, d, (opacity * s[3]) >> 8);
    });
}

void blitScreenAlphaOpacity(ISurface& destination, ISurface& source, const SBlitRect& blit, int opacity) {
    // For opaque targets: the source is weighted by opacity and then by alpha, screened over d and
    // clamped; the alpha byte is not written. With o 255, sa 255, s 128 and d 128: (255 * 128) >>
    // 8 = 127, then (255 * 127) >> 8 = 126, then 126 + 128 - 63 = 191.
    forEachBlitPixel(destination, source, blit, [opacity](const uint8_t* s, uint8_t* d) {
        const int sa = s[3];
        if (sa == 0) {
            return;
        }
        for (int c = 0; c < 3; ++c) {
            int v = (sa * ((opacity * s[c]) >> 8)) >> 8;
            v = v + d[c] - ((d[c] * v) >> 8);
            d[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    });
}

void blitScreenOpaqueOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit,
                                    int opacity) {
    forEachBlitPixel(destination, source, blit,
                     [opacity](const uint8_t* s, uint8_t* d) { screenOpacityToAlpha(s, d, opacity); });
}

void blitScreenAlphaToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit) {
    forEachBlitPixel(destination, source, blit, [](const uint8_t* s, uint8_t* d) {
        const int sa = s[3];
        const int da = d[3];
        const int alpha = sa + (((255 - sa) * da) >> 8);
        if (alpha == 0) {
            return;
        }
        for (int c = 0; c < 3; ++c) {
            const int e = (d[c] * da) / 256;
            d[c] = normalised(e + ((((s[c] * sa) / 256) * (255 - e)) >> 8), alpha);
        }
        d[3] = static_cast<uint8_t>(alpha);
    });
}

void blitScreenAlphaOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit,
                                   int opacity) {
    forEachBlitPixel(destination, source, blit, [opacity](const uint8_t* s, uint8_t* d) {
        screenOpacityToAlpha(s, d, (opacity * s[3]) >> 8);
    });
}

void blitMultiplyOpaqueOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit,
                                      int opacity) {
    forEachBlitPixel(destination, source, blit, [opacity](const uint8_t* s, uint8_t* d) {
        const int o = opacity;
        const int da = d[3];
        const int alpha = (((255 - o) * da) >> 8) + o;
        if (alpha == 0) {
            return;
        }
        for (int c = 0; c < 3; ++c) {
            const int t = (o * s[c]) >> 8;
            const int e = (d[c] * da) / 256;
            // (255 - o) * e keeps the target where the source is faint, e * t multiplies where
            // both are present, and t * (255 - da) shows the source where the target is clear.
            d[c] = normalised((((255 - o) * e) >> 8) + ((e * t) >> 8) + ((t * (255 - da)) >> 8), alpha);
        }
        d[3] = static_cast<uint8_t>(alpha);
    });
}

void blitMultiplyAlphaToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit) {
    forEachBlitPixel(destination, source, blit, [](const uint8_t* s, uint8_t* d) {
        const int sa = s[3];
        const int da = d[3];
        const int alpha = sa + ((da * (255 - sa)) >> 8);
        if (alpha == 0) {
            return;
        }
        for (int c = 0; c < 3; ++c) {
            const int t = (s[c] * sa) >> 8;
            // e uses >> 8 here and / 256 elsewhere; for these non-negative values the two give the
            // same result.
            const int e = (d[c] * da) >> 8;
            d[c] = normalised((t * e) / 256 + ((e * (255 - sa)) >> 8) + ((t * (255 - da)) >> 8), alpha);
        }
        d[3] = static_cast<uint8_t>(alpha);
    });
}

void blitMultiplyAlphaOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit,
                                     int opacity) {
    forEachBlitPixel(destination, source, blit, [opacity](const uint8_t* s, uint8_t* d) {
        // h is opacity times source alpha, out of 256, and serves as the weight in the same three
        // terms.
        const int h = (opacity * s[3]) >> 8;
        const int da = d[3];
        const int alpha = ((da * (255 - h)) >> 8) + h;
        if (alpha == 0) {
            return;
        }
        for (int c = 0; c < 3; ++c) {
            const int t = (h * s[c]) >> 8;
            const int e = (d[c] * da) / 256;
            d[c] = normalised(((e * t) >> 8) + ((e * (255 - h)) >> 8) + ((t * (255 - da)) >> 8), alpha);
        }
        d[3] = static_cast<uint8_t>(alpha);
    });
}

void blitColorKeyOpacityToAlpha(ISurface& destination, ISurface& source, const SBlitRect& blit,
                                uint32_t transparentColor, int opacity) {
    const uint32_t key = transparentColor & 0xFFFFFFu;
    forEachBlitPixel(destination, source, blit, [key, opacity](const uint8_t* s, uint8_t* d) {
        const uint32_t colour = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
                                static_cast<uint32_t>(s[2]) << 16;
        // Pixels matching the 0xRRGGBB key leave the target as it was; the others take the normal
        // opacity blend, which ignores the source alpha byte.
        if (colour != key) {
            opaqueOpacityToAlpha(s, d, opacity);
        }
    });
}

// Copies raw bytes: destination row r takes source row r modulo the source height, repeated across
// the row. A destination 10 pixels wide over a source 4 wide, both at 4 bytes, copies 16, 16, then
// 8 bytes.
void tileSurface(ISurface& destination, ISurface& source) {
    destination.lock();
    source.lock();
    const size_t rowBytes = static_cast<size_t>(destination.getWidth()) * destination.getBytesPerPixel();
    const size_t tileBytes = static_cast<size_t>(source.getWidth()) * source.getBytesPerPixel();
    const int sourceHeight = source.getHeight();
    // A zero-width or empty source returns after locking, with nothing drawn.
    if (tileBytes == 0 || sourceHeight <= 0) {
        return;
    }
    for (int row = 0; row < destination.getHeight(); ++row) {
        uint8_t* d = destination.getLine(row);
        const uint8_t* s = source.getLine(row % sourceHeight);
        if (d == nullptr || s == nullptr) {
            return;
        }
        for (size_t done = 0; done < rowBytes; done += tileBytes) {
            std::memcpy(d + done, s, std::min(tileBytes, rowBytes - done));
        }
    }
}

namespace {

// p(x1) interpolated towards p(x2) by f / 256, rounding down.
inline int lerpFloor(int from, int to, int f) {
    // f is 0 .. 255: from 10 toward 20 gives 15 at f 128 and 19 at f 255, so to itself is never
    // reached.
    return from + (((to - from) * f) >> 8);
}

void scaleDirect(float x, float y, float w, float h, int width, int height, float originX, float originY,
                 ISurface& source, ISurface& destination) {
    // stepX is the source distance per destination pixel in fixed point on a scale of 65535: w 10
    // over width 20 gives 32767, about half a source pixel.
    const int stepX = static_cast<int>(w * 65535.0f / static_cast<float>(width));
    const int stepY = static_cast<int>(h * 65535.0f / static_cast<float>(height));
    // The origin's fraction shifts where sampling starts; its whole part, firstX, chooses the
    // first destination column.
    const int startX = static_cast<int>(static_cast<float>(stepX) * originX + x * 65535.0f);
    int v = static_cast<int>(static_cast<float>(stepY) * originY + y * 65535.0f);
    source.lock();
    destination.lock();
    const int lastColumn = source.getWidth() - 1;
    const int lastRow = source.getHeight() - 1;
    const int firstX = static_cast<int>(std::floor(originX));
    const int firstY = static_cast<int>(std::floor(originY));
    // Rows outside the destination are skipped, but v still advances, so the visible rows sample
    // the same places they would without clipping.
    for (int r = 0; r < height; ++r, v += stepY) {
        const int row = firstY + r;
        if (row < 0 || row >= destination.getHeight()) {
            continue;
        }
        // Checked once per drawn row; a request to end stops the scale and leaves the rows already
        // drawn in place.
        if (isEndRequested()) {
            return;
        }
        uint8_t* out = destination.getLine(row);
        // The caller keeps the rectangle inside the source; the clamps only stop a stray one at the edge.
        const int sy = std::clamp(v >> 16, 0, lastRow);
        const int sy1 = std::min(sy + 1, lastRow);
        // Bits 8-15 of v are the row fraction, 0 .. 255: v 32767 gives sy 0 and fy 127. sy1 is
        // clamped as well, so the last source row is interpolated with itself.
        const int fy = (v >> 8) & 0xFF;
        const uint8_t* top = source.getLine(sy);
        const uint8_t* bottom = source.getLine(sy1);
        if (out == nullptr || top == nullptr || bottom == nullptr) {
            return;
        }
        int u = startX;
        for (int column = 0; column < width; ++column, u += stepX) {
            const int dx = firstX + column;
            if (dx < 0 || dx >= destination.getWidth()) {
                continue;
            }
            const int sx = std::clamp(u >> 16, 0, lastColumn);
            const int sx1 = std::min(sx + 1, lastColumn);
            const int fx = (u >> 8) & 0xFF;
            uint8_t* d = out + static_cast<size_t>(dx) * 4;
            // All four bytes, alpha included, are interpolated as straight values.
            for (int channel = 0; channel < 4; ++channel) {
                const int upper = lerpFloor(top[sx * 4 + channel], top[sx1 * 4 + channel], fx);
                const int lower = lerpFloor(bottom[sx * 4 + channel], bottom[sx1 * 4 + channel], fx);
                d[channel] = static_cast<uint8_t>(lerpFloor(upper, lower, fy));
            }
        }
    }
}

}  // namespace

void scaleSurface(float x, float y, float w, float h, int width, int height, float originX, float originY,
                  ISurface& source, ISurface& destination) {
    // The negated comparisons also reject NaN sizes, and only 4-byte surfaces are scaled.
    if (!(w > 0.0f) || !(h > 0.0f) || width <= 0 || height <= 0 || source.getBytesPerPixel() != 4 ||
        destination.getBytesPerPixel() != 4 || source.getWidth() <= 0 || source.getHeight() <= 0) {
        return;
    }
    // Example: scaling w 1000 down to width 100 first halves into 500, then the recursion halves
    // 500 into 250 and 250 into 125, and 125 to 100 is drawn directly. Each halving step has a
    // ratio of at least 0.5, so it goes straight to scaleDirect.
    if (static_cast<float>(width) / w < 0.5f || static_cast<float>(height) / h < 0.5f) {
        // A large reduction in steps of one half, each bilinear, instead of skipping source pixels.
        CSurface half;
        const int halfWidth = static_cast<int>(std::ceil(w * 0.5f));
        const int halfHeight = static_cast<int>(std::ceil(h * 0.5f));
        // create returns true on failure, and in that case nothing is drawn.
        if (half.create(halfWidth, halfHeight, source.getType(), 0)) {
            return;
        }
        // The first step samples the requested source rectangle into the top left of half; the
        // second step uses all of half as its source.
        scaleSurface(x, y, w, h, halfWidth, halfHeight, 0.0f, 0.0f, source, half);
        scaleSurface(0.0f, 0.0f, static_cast<float>(halfWidth), static_cast<float>(halfHeight), width, height,
                     originX, originY, half, destination);
        return;
    }
    scaleDirect(x, y, w, h, width, height, originX, originY, source, destination);
}

}  // namespace velmora
