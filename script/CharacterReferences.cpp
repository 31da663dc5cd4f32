/*
 * Decodes numeric character references into UTF-8. characterReferencesToUtf8 scans the source and
 * copies plain bytes as they are. At each "&", readReference tries to parse one reference and move
 * the position past it. appendUtf8 then encodes the code point, using U+FFFD for values that name
 * no character. A high-surrogate reference directly followed by a low-surrogate one is first
 * combined into a single supplementary code point.
 */
#include "script/CharacterReferences.h"

#include <cstdint>

#include "foundation/Numbers.h"

namespace velmora {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr uint32_t kReplacement = 0xFFFD;

// Reads the reference at source[pos] ("&#" then digits, or "&#x" then hex digits). On success returns
// true, sets code and moves pos past the digits and an optional ";".
bool readReference(const std::string& source, size_t& pos, uint32_t& code) {
    size_t p = pos;
    // At least one byte must follow "&#", so reading source[p] after the skip stays in range.
    if (p + 2 >= source.size() || source[p] != '&' || source[p + 1] != '#') {
        return false;
    }
    p += 2;
    int radix = 10;
    if (source[p] == 'x' || source[p] == 'X') {
        radix = 16;
        ++p;
        if (p >= source.size() || !isHexDigit(source[p])) {
            return false;
        }
    } else if (!isDigit(source[p])) {
        return false;
    }
    const size_t digits = p;
    while (p < source.size() && (radix == 16 ? isHexDigit(source[p]) : isDigit(source[p]))) {
        ++p;
    }
    // The digits end before the end of the string or at a non-digit, so the copy below is bounded.
    code = strtoul32(std::string(source, digits, p - digits).c_str(), nullptr, radix);
    // The ";" is optional: "&#65x" reads 65 and leaves "x" to be copied.
    if (p < source.size() && source[p] == ';') {
        ++p;
    }
    pos = p;
    return true;
}

void appendUtf8(std::string& out, uint32_t code) {
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = kReplacement;
    }
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::string characterReferencesToUtf8(const std::string& source) {
    std::string out;
    out.reserve(source.size());
    size_t pos = 0;
    while (pos < source.size()) {
        uint32_t code = 0;
        if (source[pos] != '&' || !readReference(source, pos, code)) {
            // A "&" that starts no reference is copied as an ordinary byte.
            out += source[pos++];
            continue;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            size_t next = pos;
            uint32_t low = 0;
            // If the next reference is no low surrogate, pos stays put, so the high surrogate
            // becomes U+FFFD and that reference is read on its own.
            if (readReference(source, next, low) && low >= 0xDC00 && low <= 0xDFFF) {
                // For example, "&#xD83D;&#xDE00;" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                pos = next;
            }
        }
        appendUtf8(out, code);
    }
    return out;
}

}  // namespace velmora
