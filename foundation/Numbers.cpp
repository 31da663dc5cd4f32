/*
 * Parses integers with 32-bit saturation, strict digit strings and locale-free decimals. strtol32
 * and strtoul32 share scan, which skips blanks, reads a sign and a base prefix, and accumulates
 * digits in 64 bits with an overflow flag. Each caller then clamps or wraps that magnitude into
 * its own type, and atoi32 is strtol32 in base 10.
 */
#include "foundation/Numbers.h"

#include <charconv>
#include <cmath>

namespace velmora {

namespace {

bool isSpace(char c) {
    // Matches space, tab, newline, vertical tab, form feed and carriage return, as isspace does in
    // the C locale, whatever the current locale is.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    // 99 exceeds every allowed base, so any other character ends a number.
    return 99;
}

// Shared scanner: returns the magnitude (saturated at limit + 1 so callers can detect overflow), the sign
// and where parsing stopped.
struct SScan {
    uint64_t magnitude = 0;
    bool negative = false;
    bool overflow = false;
    const char* end = nullptr;
};

SScan scan(const char* text, int base) {
    SScan r;
    r.end = text;
    if (text == nullptr) {
        return r;
    }
    const char* p = text;
    while (isSpace(*p)) {
        ++p;
    }
    if (*p == '+' || *p == '-') {
        r.negative = *p == '-';
        ++p;
    }
    // The prefix is taken only when a hex digit follows. For "0xg" in base 0 the base becomes 8,
    // the '0' is read and end points at the 'x'.
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    if (base < 2 || base > 36) {
        return r;
    }
    const char* digits = p;
    while (digitValue(*p) < base) {
        if (!r.overflow) {
            r.magnitude = r.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digitValue(*p));
            // Because it is checked after every digit, the magnitude is at most 0xFFFFFFFF * 36 +
            // 35 before the flag freezes it, far inside 64 bits.
            if (r.magnitude > 0xFFFFFFFFull) {
                r.overflow = true;
            }
        }
        ++p;
    }
    // Blanks and a sign alone consume nothing, so end stays at the start of the text.
    r.end = p == digits ? text : p;
    return r;
}

}  // namespace

int32_t strtol32(const char* text, const char** end, int base) {
    SScan r = scan(text, base);
    if (end != nullptr) {
        *end = r.end;
    }
    if (r.negative) {
        // A magnitude of exactly 0x80000000 is allowed: "-2147483648" gives INT32_MIN, and it is
        // negated in 64 bits so the negation itself cannot overflow.
        if (r.overflow || r.magnitude > 0x80000000ull) {
            return INT32_MIN;
        }
        return static_cast<int32_t>(-static_cast<int64_t>(r.magnitude));
    }
    if (r.overflow || r.magnitude > 0x7FFFFFFFull) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(r.magnitude);
}

uint32_t strtoul32(const char* text, const char** end, int base) {
    SScan r = scan(text, base);
    if (end != nullptr) {
        *end = r.end;
    }
    if (r.overflow) {
        return UINT32_MAX;
    }
    auto value = static_cast<uint32_t>(r.magnitude);
    // Unsigned subtraction wraps, so "-1" gives 0xFFFFFFFF.
    return r.negative ? 0u - value : value;
}

int32_t atoi32(const char* text) {
    return strtol32(text, nullptr, 10);
}

bool parseDigits(std::string_view text, uint64_t limit, uint64_t& value) {
    // Twenty digits can pass 2^64: the limit check below would then see a wrapped value.
    if (text.empty() || text.size() > 19) {
        return false;
    }
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + static_cast<uint64_t>(c - '0');
    }
    if (result > limit) {
        return false;
    }
    value = result;
    return true;
}

double readDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Only digits start a number: no "inf", "nan" or hexadecimal forms.
    const auto isDigit = [&text](size_t at) {
        return at < text.size() && text[at] >= '0' && text[at] <= '9';
    };
    // ".5" starts a number, while "." or "-x" gives 0.
    if (!isDigit(i) && !(i < text.size() && text[i] == '.' && isDigit(i + 1))) {
        return 0.0;
    }
    double value = 0.0;
    // The sign is consumed above because from_chars rejects a leading '+'. from_chars reports
    // out-of-range values as an error, so those give 0 instead of an infinity.
    if (std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general).ec !=
            std::errc() ||
        !std::isfinite(value)) {
        return 0.0;
    }
    return negative ? -value : value;
}

}  // namespace velmora
