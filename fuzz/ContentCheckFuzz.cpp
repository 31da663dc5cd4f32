// Valid text in each encoding the engine reads is never judged noise by the pack content check. The first
// byte chooses the encoding (Shift_JIS, EUC-JP, UTF-8, UTF-16 with its byte-order mark, Japanese text in
// UTF-16 without one), the byte order, a UTF-8 byte-order mark and zero bytes of padding; every four bytes
// after it make one character of that encoding, kept when the engine's own codec converts it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/ContentCheck.h"
#include "foundation/TextConversion.h"

namespace {

using velmora::ECharset;

// Whether the codec takes bytes for exactly one character of charset.
bool isOneCharacter(const std::string& bytes, ECharset charset) {
    std::string units;
    return !velmora::convertText(bytes, charset, ECharset::Utf16, units, false) &&
           (units.size() == 2 || units.size() == 4);
}

std::string utf8Of(uint32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

std::string utf16Of(uint32_t code, bool bigEndian) {
    auto unit = [bigEndian](uint32_t u) {
        const char high = static_cast<char>(u >> 8);
        const char low = static_cast<char>(u & 0xFF);
        return bigEndian ? std::string{high, low} : std::string{low, high};
    };
    if (code < 0x10000) {
        return unit(code);
    }
    code -= 0x10000;
    return unit(0xD800 | code >> 10) + unit(0xDC00 | (code & 0x3FF));
}

// Plain text: printable ASCII, and the white space of lines.
std::string asciiOf(uint8_t a, uint8_t b) {
    static const char* const kSpaces[] = {" ", "\t", "\n", "\r\n"};
    return (a & 8) != 0 ? std::string(kSpaces[b % 4]) : std::string(1, static_cast<char>(0x20 + b % 95));
}

// One Shift_JIS character: half-width katakana or a two-byte character of any lead byte.
std::string shiftJisOf(uint8_t a, uint8_t b, uint8_t c) {
    if (a % 4 == 1) {
        return std::string(1, static_cast<char>(0xA1 + b % 63));
    }
    const uint8_t lead = b % 60 < 31 ? 0x81 + b % 60 : 0xE0 + (b % 60 - 31);
    const uint8_t trail = 0x40 + c % 188;
    return std::string{static_cast<char>(lead), static_cast<char>(trail >= 0x7F ? trail + 1 : trail)};
}

// One EUC-JP character: half-width katakana, JIS X 0208 or JIS X 0212.
std::string eucJpOf(uint8_t a, uint8_t b, uint8_t c) {
    const char row = static_cast<char>(0xA1 + b % 94);
    const char cell = static_cast<char>(0xA1 + c % 94);
    switch (a % 4) {
        case 1:
            return std::string{'\x8E', static_cast<char>(0xA1 + b % 63)};
        case 2:
            return std::string{'\x8F', row, cell};
        default:
            return std::string{row, cell};
    }
}

// Any character but the control characters, surrogates and the two non-characters of a plane's end.
uint32_t codePointOf(uint8_t a, uint8_t b, uint8_t c) {
    uint32_t code = (a & 0x10) != 0 ? 0x10000 + ((uint32_t{a} >> 5 << 16 | uint32_t{b} << 8 | c) % 0x100000)
                                    : (uint32_t{b} << 8 | c);
    if (code < 0xA0 || (code >= 0xD800 && code <= 0xDFFF) || (code & 0xFFFE) == 0xFFFE) {
        code = 0x3042;
    }
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t choice = data[0];
    const int kind = (choice & 0x07) % 5;
    const bool bigEndian = (choice & 0x08) != 0;
    const bool utf8Mark = (choice & 0x10) != 0;
    const size_t padding = choice >> 5 & 3;

    std::string text;
    if (kind == 2 && utf8Mark) {
        text = "\xEF\xBB\xBF";
    } else if (kind == 3) {
        text = utf16Of(0xFEFF, bigEndian);
    }
    for (size_t at = 1; at + 4 <= size; at += 4) {
        const uint8_t a = data[at];
        const uint8_t b = data[at + 1];
        const uint8_t c = data[at + 2];
        const bool plain = data[at + 3] % 4 == 0;
        std::string character;
        if (plain) {
            const std::string ascii = asciiOf(a, b);
            if (kind < 3) {
                character = ascii;
            } else {
                for (char unit : ascii) {
                    character += utf16Of(static_cast<uint8_t>(unit), bigEndian);
                }
            }
        } else if (kind == 0 || (kind == 4 && (a & 0x10) == 0)) {
            character = shiftJisOf(a, b, c);
            if (!isOneCharacter(character, ECharset::ShiftJis)) {
                continue;
            }
            if (kind == 4) {
                character = velmora::convertText(character, ECharset::ShiftJis, ECharset::Utf8);
            }
        } else if (kind == 1 || kind == 4) {
            character = eucJpOf(a, b, c);
            if (!isOneCharacter(character, ECharset::EucJp)) {
                continue;
            }
            if (kind == 4) {
                character = velmora::convertText(character, ECharset::EucJp, ECharset::Utf8);
            }
        } else {
            const uint32_t code = codePointOf(a, b, c);
            character = kind == 2 ? utf8Of(code) : utf16Of(code, bigEndian);
        }
        if (kind == 4 && !plain) {
            // The character as UTF-16 in the chosen byte order.
            std::string units;
            for (const char16_t unit : velmora::utf8ToUtf16(character)) {
                units += utf16Of(unit, bigEndian);
            }
            character = units;
        }
        text += character;
    }
    text.append(padding, '\0');
    if (velmora::judgeText(text) == velmora::ETextVerdict::Noise) {
        std::fprintf(stderr, "valid text (kind %d, %zu bytes) judged noise\n", kind, text.size());
        std::abort();
    }
    return 0;
}
