#pragma once

#include <cmath>
#include <cstdint>

namespace velmora {

// Lua numbers become engine integers by one of two rules, each with its one helper.

// A filter's result: rounded to the nearest (halves to even, as the FPU does), held to the 32-bit range;
// NaN gives 0.
inline int32_t luaNumberToInt(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    double rounded = std::nearbyint(value);
    if (rounded >= 2147483647.0) {
        return INT32_MAX;
    }
    if (rounded <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(rounded);
}

// A tag parameter that Lua code gives as a number: taken to single precision, then down to the next whole
// number (3.7 gives 3, -1.5 gives -2, 16777217 gives 16777216), held to the 32-bit range; NaN gives 0.
inline int32_t luaNumberToFlooredInt(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // Held first: a double beyond the float range has no single-precision value.
    if (value >= 2147483647.0) {
        return INT32_MAX;
    }
    if (value <= -2147483648.0) {
        return INT32_MIN;
    }
    const double floored = std::floor(static_cast<double>(static_cast<float>(value)));
    if (floored >= 2147483647.0) {
        return INT32_MAX;
    }
    if (floored <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(floored);
}

}  // namespace velmora
