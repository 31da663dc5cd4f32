#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Number parsing and arithmetic with the engine's 32-bit rules. Engine code uses these instead of the
// raw C calls, so results are the same on every platform and overflow never invokes undefined behaviour.

// Like strtol with a 32-bit long: optional white space and sign, an optional "0x" for base 16 (and base 0
// choosing 8, 10 or 16 by prefix); out-of-range values saturate at INT32_MIN / INT32_MAX. end (optional)
// receives the first character not used; the start of the text when no digit was read.
int32_t strtol32(const char* text, const char** end, int base);
// Like strtoul with a 32-bit unsigned long: a "-" negates the value modulo 2^32; out-of-range values
// saturate at UINT32_MAX.
uint32_t strtoul32(const char* text, const char** end, int base);
// Like atoi: strtol32 in base 10, 0 when no digit follows.
int32_t atoi32(const char* text);
// A whole text of decimal digits (no sign, no blanks) whose value is at most limit, as lengths in network
// headers are. False for anything else, with value untouched.
bool parseDigits(std::string_view text, uint64_t limit, uint64_t& value);
// The leading decimal number of a text, as strtod reads one but independent of the locale: white space,
// an optional sign, digits with an optional fraction and exponent. 0 without a number, and for infinities,
// NaN, hexadecimal forms and values out of the double's range.
double readDecimal(const std::string& text);

inline int32_t wrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrappingSubtract(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrappingMultiply(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// Quotient truncated toward zero. The two cases that trap in hardware never do here: a zero divisor gives
// 0 (callers that must fail on it test the divisor first) and INT32_MIN / -1 wraps to INT32_MIN.
inline int32_t wrappingDivide(int32_t a, int32_t b) {
    if (b == 0) {
        return 0;
    }
    if (b == -1) {
        return wrappingSubtract(0, a);
    }
    return a / b;
}
// Remainder with the sign of the dividend; a zero divisor gives 0 and INT32_MIN % -1 gives 0.
inline int32_t wrappingRemainder(int32_t a, int32_t b) {
    if (b == 0 || b == -1) {
        return 0;
    }
    return a % b;
}

}  // namespace velmora
