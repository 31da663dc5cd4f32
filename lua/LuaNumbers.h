#pragma once

#include <cmath>
#include <cstdint>

namespace velmora {

// The one way a Lua number becomes an engine integer: rounded to the nearest (halves to even, as the FPU
// does), held to the 32-bit range; NaN gives 0.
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

}  // namespace velmora
