#pragma once

#include <cstddef>

namespace velmora {

// The character set of all engine text. Strings are bytes in this encoding; walking them one character at
// a time follows the lead-byte rules below.
enum ETextEncoding : int {
    kEncodingShiftJis = 0,  // code page 932
    kEncodingEucJp = 1,
    kEncodingUtf8 = 2,
};

// The process-wide encoding. Start-up sets it; files, paths, parsers and INI readers copy it when made.
extern ETextEncoding g_textEncoding;
// Back to the default, Shift_JIS (tests).
void resetTextEncoding();

// Length in bytes of the character that begins with this byte (1 for a single-byte character).
inline size_t getCharacterLength(unsigned char c, int encoding) {
    switch (encoding) {
        case kEncodingShiftJis:
            return static_cast<unsigned>((c ^ 0x20u) - 0xA1u) < 0x3Cu ? 2 : 1;
        case kEncodingEucJp:
            return (c >= 0xA1 && c <= 0xF4) || c == 0x8E ? 2 : 1;
        case kEncodingUtf8: {
            size_t n = 0;
            while (n < 8 && (c & (0x80u >> n)) != 0) {
                ++n;
            }
            return n < 2 ? 1 : n;
        }
        default:
            return 1;
    }
}

// The same rule under the name the text, sound and network code use.
inline size_t charLength(unsigned char c, int encoding) { return getCharacterLength(c, encoding); }

inline bool isLeadByte(unsigned char c, int encoding) { return getCharacterLength(c, encoding) > 1; }

// No encoding has a second byte below this one, so a line break, a blank, a quote or the zero byte that ends
// a text always stands for itself: a lead byte before one is a character of one byte.
constexpr unsigned char kLowestTrailByte = 0x40;

// Length of the character at text[pos]: the lead byte's length, cut short by the end of the bytes or by a
// byte below kLowestTrailByte, so that a broken sequence never swallows a line break or passes the end.
inline size_t getCharacterLength(const char* text, size_t pos, size_t size, int encoding) {
    const size_t n = getCharacterLength(static_cast<unsigned char>(text[pos]), encoding);
    size_t taken = 1;
    while (taken < n && pos + taken < size &&
           static_cast<unsigned char>(text[pos + taken]) >= kLowestTrailByte) {
        ++taken;
    }
    return taken;
}

// The same for a text that ends at its zero byte.
inline size_t getCharacterLengthAt(const char* text, int encoding) {
    const size_t n = getCharacterLength(static_cast<unsigned char>(*text), encoding);
    size_t taken = 1;
    while (taken < n && static_cast<unsigned char>(text[taken]) >= kLowestTrailByte) {
        ++taken;
    }
    return taken;
}

}  // namespace velmora
