// The vector row loops, written once over a small set of operations and compiled for each instruction set
// by PixelKernels.cpp (which defines VI, VF, kStep and the operations before including this). kStep is the
// number of pixels one integer vector holds.
//
// The integer blends are rewritten so that every intermediate fits an unsigned 16-bit lane:
//   d + ((a * (s - d)) >> 8) == (d * (256 - a) + s * a) >> 8
// (the shift floors, and adding 256 * d inside the floor moves it by exactly d), and the nested form
//   d + ((a * y) >> 8) == (256 * d + a * y) >> 8 with y = ((d * (256 - o) + s * o) >> 8) - d,
// whose sum stays in 0 .. 65280 because y >= -d and a * y <= 255 * (255 - d); the lanes wrap modulo 2^16
// on the way, which leaves the final sum exact.

// Weights w in the three colour lanes of each pixel and 0 in its alpha lane, so the alpha byte stays.
static inline VI colourWeights(int weight) {
    return and16(set1_16(static_cast<short>(weight)), colourLaneMask());
}

// The source's alpha in the colour lanes of each pixel, 0 in the alpha lane.
static inline VI alphaWeights(VI pixels16) {
    return and16(broadcastAlpha16(pixels16), colourLaneMask());
}

// (d * (256 - w) + s * w) >> 8 as (256 * d + (s - d) * w) >> 8: one multiply, and the same sum once the
// lanes wrap (see above).
static inline VI mixHalf(VI d, VI s, VI weight) {
    return srli16_8(add16(slli16_8(d), mullo16(sub16(s, d), weight)));
}

static void rowAlpha(uint8_t* d, const uint8_t* s, int count) {
    int i = 0;
    for (; i + kStep <= count; i += kStep) {
        const VI sv = loadu(s + i * 4);
        const VI dv = loadu(d + i * 4);
        const VI sLo = unpacklo8(sv), sHi = unpackhi8(sv);
        const VI lo = mixHalf(unpacklo8(dv), sLo, alphaWeightsLo(sv, sLo));
        const VI hi = mixHalf(unpackhi8(dv), sHi, alphaWeightsHi(sv, sHi));
        storeu(d + i * 4, packus16(lo, hi));
    }
    scalarAlpha(d + i * 4, s + i * 4, count - i);
}

static void rowOpacity(uint8_t* d, const uint8_t* s, int count, int opacity) {
    const VI weight = colourWeights(opacity);
    int i = 0;
    for (; i + kStep <= count; i += kStep) {
        const VI sv = loadu(s + i * 4);
        const VI dv = loadu(d + i * 4);
        const VI lo = mixHalf(unpacklo8(dv), unpacklo8(sv), weight);
        const VI hi = mixHalf(unpackhi8(dv), unpackhi8(sv), weight);
        storeu(d + i * 4, packus16(lo, hi));
    }
    scalarOpacity(d + i * 4, s + i * 4, count - i, opacity);
}

static inline VI alphaOpacityHalf(VI d, VI s, VI weight) {
    const VI y = sub16(mixHalf(d, s, weight), d);
    return srli16_8(add16(slli16_8(d), mullo16(alphaWeights(s), y)));
}

static void rowAlphaOpacity(uint8_t* d, const uint8_t* s, int count, int opacity) {
    const VI weight = colourWeights(opacity);
    int i = 0;
    for (; i + kStep <= count; i += kStep) {
        const VI sv = loadu(s + i * 4);
        const VI dv = loadu(d + i * 4);
        const VI lo = alphaOpacityHalf(unpacklo8(dv), unpacklo8(sv), weight);
        const VI hi = alphaOpacityHalf(unpackhi8(dv), unpackhi8(sv), weight);
        storeu(d + i * 4, packus16(lo, hi));
    }
    scalarAlphaOpacity(d + i * 4, s + i * 4, count - i, opacity);
}

static void rowOpaqueToAlpha(uint8_t* d, const uint8_t* s, int count) {
    const VI opaque = set1_32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + kStep <= count; i += kStep) {
        storeu(d + i * 4, or128(loadu(s + i * 4), opaque));
    }
    scalarOpaqueToAlpha(d + i * 4, s + i * 4, count - i);
}

// One vector of floats per pixel in each half of the lanes; the same float operations in the same order as
// the plain loop, so every quotient rounds the same way.
static inline VF alphaToAlphaPixel(VF s, VF d) {
    const VF k255 = set1_ps(255.0f);
    const VF sa = broadcastAlphaPs(s);
    const VF da = broadcastAlphaPs(d);
    const VF q = div_ps(sub_ps(k255, sa), k255);
    const VF merged = add_ps(mul_ps(da, q), sa);
    const VF scale = div_ps(merged, k255);
    const VF colour =
        div_ps(add_ps(mul_ps(s, div_ps(sa, k255)), mul_ps(d, mul_ps(div_ps(da, k255), q))), scale);
    const VF blended = select_ps(alphaLaneMaskPs(), merged, colour);
    return select_ps(cmpge_ps(merged, set1_ps(0.5f)), blended, d);
}

static void rowAlphaToAlpha(uint8_t* d, const uint8_t* s, int count) {
    int i = 0;
    const VI zero = zero128();
    for (; i + kStep <= count; i += kStep) {
        const VI sv = loadu(s + i * 4);
        const VI dv = loadu(d + i * 4);
        const VI sLo = unpacklo8(sv), sHi = unpackhi8(sv);
        const VI dLo = unpacklo8(dv), dHi = unpackhi8(dv);
        const VF p0 = alphaToAlphaPixel(cvtepi32_ps(unpacklo16(sLo, zero)), cvtepi32_ps(unpacklo16(dLo, zero)));
        const VF p1 = alphaToAlphaPixel(cvtepi32_ps(unpackhi16(sLo, zero)), cvtepi32_ps(unpackhi16(dLo, zero)));
        const VF p2 = alphaToAlphaPixel(cvtepi32_ps(unpacklo16(sHi, zero)), cvtepi32_ps(unpacklo16(dHi, zero)));
        const VF p3 = alphaToAlphaPixel(cvtepi32_ps(unpackhi16(sHi, zero)), cvtepi32_ps(unpackhi16(dHi, zero)));
        const VI lo = packs32(cvttps_epi32(p0), cvttps_epi32(p1));
        const VI hi = packs32(cvttps_epi32(p2), cvttps_epi32(p3));
        storeu(d + i * 4, packus16(lo, hi));
    }
    scalarAlphaToAlpha(d + i * 4, s + i * 4, count - i);
}

static const SRowKernels kKernels = {rowAlpha, rowOpacity, rowAlphaOpacity, rowOpaqueToAlpha, rowAlphaToAlpha};
