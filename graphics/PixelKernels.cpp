/*
 * Provides the blend row loops in three builds (plain scalar loops, SSE2 and AVX2) and chooses
 * among them at run time. The sse2 and avx2 namespaces each define the same set of small helpers
 * over 128-bit or 256-bit registers. Each then includes one shared body, which is compiled against
 * the helpers in scope and supplies that namespace's kKernels table. The widest level the
 * processor runs is detected once. setSimdLevel can store a lower level in an atomic, and
 * rowKernels returns the table for a requested level capped at the best one.
 */
#include "graphics/PixelKernels.h"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The vector loops are built only for x86 compilers; elsewhere every level resolves to the scalar
// table.
#define VELMORA_X86_KERNELS 1
#endif

namespace velmora {

namespace {

// The plain loops: the reference every vector loop must match byte for byte, and the tails shorter than
// one vector.
void scalarAlpha(uint8_t* d, const uint8_t* s, int count) {
    // Moves d toward s by the source alpha out of 256: sa 128, s 200 and d 100 give 100 + ((128 *
    // 100) >> 8) = 150. At sa 255, s 255 and d 0 the result is 254, because the weight is out of
    // 256. The target's alpha byte is kept.
    for (int i = 0; i < count; ++i, d += 4, s += 4) {
        const int sa = s[3];
        for (int c = 0; c < 3; ++c) {
            d[c] = static_cast<uint8_t>(d[c] + ((sa * (s[c] - d[c])) >> 8));
        }
    }
}

// The same step with a constant weight o, for opaque sources; the source alpha byte is not read.
void scalarOpacity(uint8_t* d, const uint8_t* s, int count, int o) {
    for (int i = 0; i < count; ++i, d += 4, s += 4) {
        for (int c = 0; c < 3; ++c) {
            d[c] = static_cast<uint8_t>(d[c] + ((o * (s[c] - d[c])) >> 8));
        }
    }
}

// The weight is source alpha times opacity, each out of 256. Skipping a = 0 changes no byte,
// because the product would then be 0.
void scalarAlphaOpacity(uint8_t* d, const uint8_t* s, int count, int o) {
    for (int i = 0; i < count; ++i, d += 4, s += 4) {
        const int a = s[3];
        if (a == 0) {
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            d[c] = static_cast<uint8_t>(d[c] + ((a * ((o * (s[c] - d[c])) >> 8)) >> 8));
        }
    }
}

// Copies the colour and makes the target pixel opaque; the source alpha byte is not read.
void scalarOpaqueToAlpha(uint8_t* d, const uint8_t* s, int count) {
    for (int i = 0; i < count; ++i, d += 4, s += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    }
}

// Truncates toward zero first and then clamps, so 255.9 gives 255 and -0.5 gives 0.
inline uint8_t truncatedByte(float value) {
    const int whole = static_cast<int>(value);
    return static_cast<uint8_t>(std::clamp(whole, 0, 255));
}

// Straight-alpha over, computed in float. merged is the new alpha, da * (255 - sa) / 255 + sa, and
// each colour is the alpha-weighted sum of source and target divided by merged / 255. sa 255 gives
// q 0 and merged 255, so the pixel becomes the source. sa 0 with da 0 gives merged 0, which fails
// the 0.5 test and leaves the pixel untouched, so the division by scale never sees zero.
void scalarAlphaToAlpha(uint8_t* d, const uint8_t* s, int count) {
    for (int i = 0; i < count; ++i, d += 4, s += 4) {
        const float sa = static_cast<float>(s[3]);
        const float da = static_cast<float>(d[3]);
        const float q = (255.0f - sa) / 255.0f;
        const float merged = da * q + sa;
        if (!(merged >= 0.5f)) {
            continue;
        }
        const float scale = merged / 255.0f;
        for (int c = 0; c < 3; ++c) {
            d[c] = truncatedByte(
                (static_cast<float>(s[c]) * (sa / 255.0f) + static_cast<float>(d[c]) * (da / 255.0f * q)) /
                scale);
        }
        d[3] = truncatedByte(merged);
    }
}

// The order follows SRowKernels's fields: alpha, opacity, alphaOpacity, opaqueToAlpha,
// alphaToAlpha.
const SRowKernels kScalarKernels = {scalarAlpha, scalarOpacity, scalarAlphaOpacity, scalarOpaqueToAlpha,
                                    scalarAlphaToAlpha};

#ifdef VELMORA_X86_KERNELS

namespace sse2 {

using VI = __m128i;
using VF = __m128;
// Pixels per register: 16 bytes hold four 4-byte pixels.
constexpr int kStep = 4;

static inline VI loadu(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const VI*>(p));
}
static inline void storeu(uint8_t* p, VI v) {
    _mm_storeu_si128(reinterpret_cast<VI*>(p), v);
}
static inline VI zero128() {
    return _mm_setzero_si128();
}
static inline VI unpacklo8(VI v) {
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}
static inline VI unpackhi8(VI v) {
    return _mm_unpackhi_epi8(v, _mm_setzero_si128());
}
static inline VI unpacklo16(VI a, VI b) {
    return _mm_unpacklo_epi16(a, b);
}
static inline VI unpackhi16(VI a, VI b) {
    return _mm_unpackhi_epi16(a, b);
}
static inline VI packus16(VI a, VI b) {
    return _mm_packus_epi16(a, b);
}
static inline VI packs32(VI a, VI b) {
    return _mm_packs_epi32(a, b);
}
static inline VI mullo16(VI a, VI b) {
    return _mm_mullo_epi16(a, b);
}
static inline VI add16(VI a, VI b) {
    return _mm_add_epi16(a, b);
}
static inline VI sub16(VI a, VI b) {
    return _mm_sub_epi16(a, b);
}
static inline VI srli16_8(VI v) {
    return _mm_srli_epi16(v, 8);
}
static inline VI slli16_8(VI v) {
    return _mm_slli_epi16(v, 8);
}
static inline VI set1_16(short v) {
    return _mm_set1_epi16(v);
}
static inline VI set1_32(int v) {
    return _mm_set1_epi32(v);
}
static inline VI and16(VI a, VI b) {
    return _mm_and_si128(a, b);
}
static inline VI or128(VI a, VI b) {
    return _mm_or_si128(a, b);
}
// Once channels are widened to 16 bits, a register holds two pixels. The mask keeps words 0-2 and
// 4-6 (B, G, R) and zeroes words 3 and 7 (alpha).
static inline VI colourLaneMask() {
    return _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
}
// Copies word 3 into words 0-3 and word 7 into words 4-7, so all four lanes of each pixel hold
// that pixel's alpha.
static inline VI broadcastAlpha16(VI v) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
}
static inline VF set1_ps(float v) {
    return _mm_set1_ps(v);
}
static inline VF add_ps(VF a, VF b) {
    return _mm_add_ps(a, b);
}
static inline VF sub_ps(VF a, VF b) {
    return _mm_sub_ps(a, b);
}
static inline VF mul_ps(VF a, VF b) {
    return _mm_mul_ps(a, b);
}
static inline VF div_ps(VF a, VF b) {
    return _mm_div_ps(a, b);
}
static inline VF cmpge_ps(VF a, VF b) {
    return _mm_cmpge_ps(a, b);
}
// Picks a's bits where mask is set and b's elsewhere; the compare results used as masks are all
// ones or all zeros per lane.
static inline VF select_ps(VF mask, VF a, VF b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
static inline VF broadcastAlphaPs(VF v) {
    return _mm_shuffle_ps(v, v, 0xFF);
}
static inline VF alphaLaneMaskPs() {
    // Only float lane 3 is set: the alpha of a pixel held as four floats.
    return _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
}
static inline VF cvtepi32_ps(VI v) {
    return _mm_cvtepi32_ps(v);
}
static inline VI cvttps_epi32(VF v) {
    return _mm_cvttps_epi32(v);
}
// Each pixel's alpha in its colour lanes, 0 in its alpha lane, for the unpacked low and high halves.
static inline VI alphaWeightsLo(VI, VI low16) {
    // Works from the unpacked half; the packed argument is unused here, while the AVX2 version
    // uses it instead.
    return _mm_and_si128(broadcastAlpha16(low16), colourLaneMask());
}
static inline VI alphaWeightsHi(VI, VI high16) {
    return _mm_and_si128(broadcastAlpha16(high16), colourLaneMask());
}

#include "graphics/PixelKernelsBody.inl"

}  // namespace sse2

// The AVX2 loops are compiled for AVX2 alone; they run only where the processor has it. Clang takes the
// target from an attribute on every function, GCC from its pragma.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace avx2 {

using VI = __m256i;
using VF = __m256;
// Eight pixels per 32-byte register.
constexpr int kStep = 8;

// The unpacks and packs below work within each 128-bit half, so a pack undoes its unpack and every
// pixel's four lanes stay together.
static inline VI loadu(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const VI*>(p));
}
static inline void storeu(uint8_t* p, VI v) {
    _mm256_storeu_si256(reinterpret_cast<VI*>(p), v);
}
static inline VI zero128() {
    return _mm256_setzero_si256();
}
static inline VI unpacklo8(VI v) {
    return _mm256_unpacklo_epi8(v, _mm256_setzero_si256());
}
static inline VI unpackhi8(VI v) {
    return _mm256_unpackhi_epi8(v, _mm256_setzero_si256());
}
static inline VI unpacklo16(VI a, VI b) {
    return _mm256_unpacklo_epi16(a, b);
}
static inline VI unpackhi16(VI a, VI b) {
    return _mm256_unpackhi_epi16(a, b);
}
static inline VI packus16(VI a, VI b) {
    return _mm256_packus_epi16(a, b);
}
static inline VI packs32(VI a, VI b) {
    return _mm256_packs_epi32(a, b);
}
static inline VI mullo16(VI a, VI b) {
    return _mm256_mullo_epi16(a, b);
}
static inline VI add16(VI a, VI b) {
    return _mm256_add_epi16(a, b);
}
static inline VI sub16(VI a, VI b) {
    return _mm256_sub_epi16(a, b);
}
static inline VI srli16_8(VI v) {
    return _mm256_srli_epi16(v, 8);
}
static inline VI slli16_8(VI v) {
    return _mm256_slli_epi16(v, 8);
}
static inline VI set1_16(short v) {
    return _mm256_set1_epi16(v);
}
static inline VI set1_32(int v) {
    return _mm256_set1_epi32(v);
}
static inline VI and16(VI a, VI b) {
    return _mm256_and_si256(a, b);
}
static inline VI or128(VI a, VI b) {
    return _mm256_or_si256(a, b);
}
static inline VI colourLaneMask() {
    return _mm256_set_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
}
static inline VI broadcastAlpha16(VI v) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF);
}
static inline VF set1_ps(float v) {
    return _mm256_set1_ps(v);
}
static inline VF add_ps(VF a, VF b) {
    return _mm256_add_ps(a, b);
}
static inline VF sub_ps(VF a, VF b) {
    return _mm256_sub_ps(a, b);
}
static inline VF mul_ps(VF a, VF b) {
    return _mm256_mul_ps(a, b);
}
static inline VF div_ps(VF a, VF b) {
    return _mm256_div_ps(a, b);
}
static inline VF cmpge_ps(VF a, VF b) {
    // An ordered compare, false when either side is NaN, like the SSE2 compare.
    return _mm256_cmp_ps(a, b, _CMP_GE_OQ);
}
static inline VF select_ps(VF mask, VF a, VF b) {
    // blendv picks by each lane's sign bit, and compare masks set every bit, so this matches the
    // SSE2 bitwise select. The arguments are reversed so that a is chosen where mask is set.
    return _mm256_blendv_ps(b, a, mask);
}
static inline VF broadcastAlphaPs(VF v) {
    return _mm256_shuffle_ps(v, v, 0xFF);
}
static inline VF alphaLaneMaskPs() {
    // Float lanes 3 and 7: the alpha lanes of the two pixels in a 256-bit float register.
    return _mm256_castsi256_ps(_mm256_set_epi32(-1, 0, 0, 0, -1, 0, 0, 0));
}
static inline VF cvtepi32_ps(VI v) {
    return _mm256_cvtepi32_ps(v);
}
static inline VI cvttps_epi32(VF v) {
    return _mm256_cvttps_epi32(v);
}
// Each pixel's alpha in its colour lanes, 0 in its alpha lane, picked straight from the packed pixels
// (one byte shuffle instead of an unpack, two word shuffles and a mask).
static inline VI alphaWeightsLo(VI packed, VI) {
    // In each 128-bit half, bytes 3 and 7 (the alpha of that half's first two pixels) go to the
    // low bytes of words 0-2 and 4-6. An index of -1 makes _mm256_shuffle_epi8 write 0, so the
    // high bytes and words 3 and 7 are zero, the same layout the SSE2 alphaWeightsLo produces.
    return _mm256_shuffle_epi8(packed, _mm256_setr_epi8(3, -1, 3, -1, 3, -1, -1, -1, 7, -1, 7, -1, 7, -1, -1, -1,
                                                        3, -1, 3, -1, 3, -1, -1, -1, 7, -1, 7, -1, 7, -1, -1, -1));
}
static inline VI alphaWeightsHi(VI packed, VI) {
    // The same with bytes 11 and 15, the alpha of each half's last two pixels, matching the high
    // unpack.
    return _mm256_shuffle_epi8(packed,
                               _mm256_setr_epi8(11, -1, 11, -1, 11, -1, -1, -1, 15, -1, 15, -1, 15, -1, -1, -1,
                                                11, -1, 11, -1, 11, -1, -1, -1, 15, -1, 15, -1, 15, -1, -1, -1));
}

#include "graphics/PixelKernelsBody.inl"

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // VELMORA_X86_KERNELS

ESimdLevel detectBestLevel() {
#ifdef VELMORA_X86_KERNELS
    // Fills in the processor data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return ESimdLevel::Avx2;
    }
    // SSE2 is returned without a test whenever the x86 loops are built; only AVX2 is probed.
    return ESimdLevel::Sse2;
#else
    return ESimdLevel::Scalar;
#endif
}

// -1 means no level has been asked for, and getSimdLevel then returns the best level; any other
// value is an ESimdLevel.
std::atomic<int> chosenLevel{-1};

}  // namespace

ESimdLevel getBestSimdLevel() {
    // A function-local static, so detection runs once, at the first call, and C++ makes that
    // initialisation happen once across threads.
    static const ESimdLevel best = detectBestLevel();
    return best;
}

ESimdLevel getSimdLevel() {
    // Relaxed ordering is enough because this int is the only shared value; nothing else is
    // published with it.
    const int level = chosenLevel.load(std::memory_order_relaxed);
    return level < 0 ? getBestSimdLevel() : static_cast<ESimdLevel>(level);
}

void setSimdLevel(ESimdLevel level) {
    // The request is capped at the best level and floored at 0, so -1 is never stored: asking for
    // Avx2 on a processor whose best is Sse2 stores 1.
    const int wanted = std::min(static_cast<int>(level), static_cast<int>(getBestSimdLevel()));
    chosenLevel.store(std::max(wanted, 0), std::memory_order_relaxed);
}

const SRowKernels& rowKernels(ESimdLevel level) {
    // A request for Avx2 where the best level is Sse2 gives wanted 1 and so the SSE2 table; a
    // request for Scalar always gives the scalar table.
    const int wanted = std::min(static_cast<int>(level), static_cast<int>(getBestSimdLevel()));
#ifdef VELMORA_X86_KERNELS
    if (wanted >= static_cast<int>(ESimdLevel::Avx2)) {
        return avx2::kKernels;
    }
    if (wanted >= static_cast<int>(ESimdLevel::Sse2)) {
        return sse2::kKernels;
    }
#else
    (void)wanted;
#endif
    return kScalarKernels;
}

const SRowKernels& rowKernels() {
    return rowKernels(getSimdLevel());
}

}  // namespace velmora
