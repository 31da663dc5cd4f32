/*
 * Converts text between character sets without lookup tables. convert decodes the input one
 * character at a time into a code point: UTF-8, UTF-16 in native byte order, or single ASCII bytes
 * for any other set. encode then writes that code point in the target set. A spot that fails to
 * decode yields kInvalid, which convert counts as a failure and, when asked, replaces.
 */
#include "platform/null/CNullTextCodec.h"

#include <bit>
#include <cstdint>

namespace velmora {

namespace {

// Above every code point and every UTF-16 unit, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

bool isUnicode(ECharset charset) { return charset == ECharset::Utf8 || charset == ECharset::Utf16; }

// Decodes one character at text[pos]; advances pos past it, or by one byte when it is not valid.
char32_t decodeUtf8(std::string_view text, size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // The lead byte keeps its payload bits and fixes the length; minimum catches overlong
        // forms, e.g. E0 80 80 builds 0, below 0x800.
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return kInvalid;
    }
    // Callers keep pos below the size, so this cannot wrap. A sequence cut off by the end gives
    // one invalid byte, and the next call resumes at the following byte.
    if (text.size() - pos < length) {
        ++pos;
        return kInvalid;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return kInvalid;
        }
        // Example: C3 A9 starts at 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates, which UTF-8 must not carry.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++pos;
        return kInvalid;
    }
    pos += length;
    return code;
}

char16_t unitAt(std::string_view text, size_t pos) {
    const auto a = static_cast<unsigned char>(text[pos]);
    const auto b = static_cast<unsigned char>(text[pos + 1]);
    return std::endian::native == std::endian::little ? static_cast<char16_t>(a | (b << 8))
                                                      : static_cast<char16_t>((a << 8) | b);
}

// Decodes one character of UTF-16 at text[pos]; a lone surrogate or a cut unit is skipped as invalid.
char32_t decodeUtf16(std::string_view text, size_t& pos) {
    if (text.size() - pos < 2) {
        // A trailing odd byte is consumed and reported once as invalid.
        pos = text.size();
        return kInvalid;
    }
    const char16_t unit = unitAt(text, pos);
    pos += 2;
    if (unit < 0xD800 || unit > 0xDFFF) {
        return unit;
    }
    if (unit <= 0xDBFF && text.size() - pos >= 2) {
        const char16_t low = unitAt(text, pos);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            pos += 2;
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    // A high surrogate without a low one after it, or a lone low one, drops only its own two
    // bytes.
    return kInvalid;
}

void appendUnit(std::string& out, char16_t unit) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    if (std::endian::native == std::endian::little) {
        out.push_back(low), out.push_back(high);
    } else {
        out.push_back(high), out.push_back(low);
    }
}

void encode(std::string& out, ECharset to, char32_t code) {
    if (to == ECharset::Utf16) {
        if (code >= 0x10000) {
            // Example: 0x1F600 - 0x10000 = 0xF600, giving high 0xD83D and low 0xDE00.
            appendUnit(out, static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            appendUnit(out, static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            appendUnit(out, static_cast<char16_t>(code));
        }
    } else if (to != ECharset::Utf8 || code < 0x80) {
        // Non-Unicode targets get a single byte; convert lets only codes below 0x80 other than ESC
        // reach here.
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

bool CNullTextCodec::convert(ECharset from, ECharset to, std::string_view input, std::string& output,
                             bool replaceInvalid) {
    output.clear();
    // Equal sets are copied byte for byte, unchecked, and never report failure.
    if (from == to) {
        output.assign(input);
        return false;
    }
    bool failed = false;
    size_t pos = 0;
    while (pos < input.size()) {
        char32_t code;
        if (from == ECharset::Utf8) {
            code = decodeUtf8(input, pos);
        } else if (from == ECharset::Utf16) {
            code = decodeUtf16(input, pos);
        } else {
            const auto byte = static_cast<unsigned char>(input[pos++]);
            code = byte < 0x80 && byte != 0x1B ? byte : kInvalid;  // ESC would shift ISO-2022-JP
        }
        // A decoded character that a non-Unicode target cannot hold fails just like undecodable
        // input.
        if (code == kInvalid || (!isUnicode(to) && (code >= 0x80 || code == 0x1B))) {
            failed = true;
            if (replaceInvalid) {
                // One replacement per invalid spot: U+FFFD for UTF-8 and UTF-16, '?' otherwise.
                encode(output, to, isUnicode(to) ? 0xFFFD : '?');
            }
            continue;
        }
        encode(output, to, code);
    }
    // True when any spot was invalid or unconvertible, even if it was replaced.
    return failed;
}

}  // namespace velmora
