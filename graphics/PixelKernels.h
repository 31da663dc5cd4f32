#pragma once

#include <cstdint>

namespace velmora {

// The instruction sets the row loops of the blends can run on. Every level gives the same bytes as the
// plain loops; only the speed differs.
enum class ESimdLevel : int { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The widest level this processor runs (chosen once, at the first call).
ESimdLevel getBestSimdLevel();
// The level in use: the best one unless set lower.
ESimdLevel getSimdLevel();
// Asks for a level; one above the best is held to the best. For comparing levels against each other.
void setSimdLevel(ESimdLevel level);

// Row loops of the hottest blends over count pixels of 32-bit B, G, R, A bytes; the target's alpha byte
// is kept in all three.
struct SRowKernels {
    // d.c = d.c + ((s.a * (s.c - d.c)) >> 8)
    void (*alpha)(uint8_t* destination, const uint8_t* source, int count);
    // d.c = d.c + ((o * (s.c - d.c)) >> 8), for an opaque source at opacity o (0 .. 255)
    void (*opacity)(uint8_t* destination, const uint8_t* source, int count, int opacity);
    // d.c = d.c + ((s.a * ((o * (s.c - d.c)) >> 8)) >> 8)
    void (*alphaOpacity)(uint8_t* destination, const uint8_t* source, int count, int opacity);
    // d.c = s.c; d.a = 255
    void (*opaqueToAlpha)(uint8_t* destination, const uint8_t* source, int count);
    // the float blend of an alpha source over an alpha target (see blitAlphaToAlpha)
    void (*alphaToAlpha)(uint8_t* destination, const uint8_t* source, int count);
};

// The loops of the level in use.
const SRowKernels& rowKernels();
// The loops of one level (a level above the best gives the best).
const SRowKernels& rowKernels(ESimdLevel level);

}  // namespace velmora
