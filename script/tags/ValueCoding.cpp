/*
 * Encodes bytes as Base64, computes CRC-32 checksums and guesses which Japanese character set a
 * text is written in. The CRC table is built at compile time and only read by updateCrc32.
 * detectCharset tests a sample in order: all 7-bit, then strict UTF-8, then scores it as both
 * Shift_JIS and EUC-JP in SReading counts. It passes a truncated flag down to every reader so that
 * a sequence cut off by the sample's end is forgiven when more text follows.
 */
#include "script/tags/ValueCoding.h"

#include <array>

namespace velmora {

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            // Shifts byte i right eight times, XORing in the polynomial whenever the bit dropped
            // was 1, so table[i] is the CRC remainder of that single byte.
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

uint8_t byteAt(std::string_view text, size_t i) {
    return static_cast<uint8_t>(text[i]);
}
bool inRange(uint8_t b, uint8_t low, uint8_t high) {
    return b >= low && b <= high;
}

// How one character set reads a text: bytes that fit none of its sequences, double-byte characters, and
// among them the kana that make up most of ordinary Japanese text.
struct SReading {
    size_t invalid = 0;
    size_t pairs = 0;
    size_t kana = 0;
};

// A sequence cut off at the end of the sample is not held against a text that goes on behind it.
SReading readShiftJis(std::string_view text, bool truncated) {
    SReading r;
    size_t i = 0;
    while (i < text.size()) {
        uint8_t b = byteAt(text, i);
        // Below 0x80, and 0xA1..0xDF (half-width katakana), are single-byte characters in
        // Shift_JIS.
        if (b < 0x80 || inRange(b, 0xA1, 0xDF)) {
            ++i;
        } else if (inRange(b, 0x81, 0x9F) || inRange(b, 0xE0, 0xFC)) {
            if (i + 1 >= text.size()) {
                r.invalid += truncated ? 0 : 1;
                break;
            }
            uint8_t t = byteAt(text, i + 1);
            if (inRange(t, 0x40, 0x7E) || inRange(t, 0x80, 0xFC)) {
                ++r.pairs;
                // The bool adds 0 or 1: lead 0x82 covers the hiragana row and lead 0x83 the
                // katakana row.
                r.kana += (b == 0x82 && inRange(t, 0x9F, 0xF1)) || (b == 0x83 && inRange(t, 0x40, 0x96));
                i += 2;
            } else {
                ++r.invalid;
                ++i;
            }
        } else {
            ++r.invalid;
            ++i;
        }
    }
    return r;
}

SReading readEucJp(std::string_view text, bool truncated) {
    SReading r;
    size_t i = 0;
    while (i < text.size()) {
        uint8_t b = byteAt(text, i);
        // Below 0x80 is one byte, 0x8F starts three bytes, 0x8E or 0xA1..0xFE start two; any other
        // lead (0x80, for example) gives 0 and is counted invalid.
        size_t length = b < 0x80 ? 1 : b == 0x8F ? 3 : (b == 0x8E || inRange(b, 0xA1, 0xFE)) ? 2 : 0;
        if (length == 0) {
            ++r.invalid;
            ++i;
            continue;
        }
        if (length == 1) {
            ++i;
            continue;
        }
        if (i + length > text.size()) {
            r.invalid += truncated ? 0 : 1;
            break;
        }
        bool valid = true;
        for (size_t k = 1; k < length; ++k) {
            uint8_t t = byteAt(text, i + k);
            // After 0x8E the trail must lie in 0xA1..0xDF; every other lead needs trails in
            // 0xA1..0xFE.
            valid = valid && (b == 0x8E ? inRange(t, 0xA1, 0xDF) : inRange(t, 0xA1, 0xFE));
        }
        // Only the lead byte is skipped, so its trail is read again as a possible lead.
        if (!valid) {
            ++r.invalid;
            ++i;
            continue;
        }
        ++r.pairs;
        // EUC-JP leads 0xA4 and 0xA5 are the hiragana and katakana rows.
        r.kana += b == 0xA4 || b == 0xA5;
        i += length;
    }
    return r;
}

bool isValidUtf8(std::string_view text, bool truncated) {
    size_t i = 0;
    while (i < text.size()) {
        uint8_t b = byteAt(text, i);
        size_t length;
        uint32_t code;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (inRange(b, 0xC2, 0xDF)) {
            length = 2;
            code = b & 0x1F;
        } else if (inRange(b, 0xE0, 0xEF)) {
            length = 3;
            code = b & 0x0F;
        } else if (inRange(b, 0xF0, 0xF4)) {
            length = 4;
            code = b & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if (i + k >= text.size()) {
                // A sequence cut short by the sample's end is accepted only when more text follows
                // it.
                return truncated;
            }
            uint8_t t = byteAt(text, i + k);
            if ((t & 0xC0) != 0x80) {
                return false;
            }
            // For E3 81 82: code starts at 3, becomes 3<<6|1 = 0xC1, then 0xC1<<6|2 = 0x3042.
            code = code << 6 | (t & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

bool hasJisEscape(std::string_view text) {
    // Any one of these escapes marks 7-bit text as ISO-2022-JP; without one it is read as ASCII,
    // that is UTF-8.
    for (std::string_view escape : {"\x1B$@", "\x1B$B", "\x1B$(D", "\x1B(I", "\x1B(J"}) {
        if (text.find(escape) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Every started group of three bytes yields four characters: 4 bytes reserve (6/3)*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes become 24 bits, cut into four 6-bit alphabet indices.
        uint32_t v = byteAt(bytes, i) << 16 | byteAt(bytes, i + 1) << 8 | byteAt(bytes, i + 2);
        out += kBase64Alphabet[v >> 18];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        // A remainder of one or two bytes is padded with zero bits: one byte 0x4D gives v =
        // 0x4D0000, indices 19 and 16, so "TQ==".
        uint32_t v = byteAt(bytes, i) << 16 | (rest == 2 ? byteAt(bytes, i + 1) << 8 : 0);
        out += kBase64Alphabet[v >> 18];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

uint32_t updateCrc32(uint32_t crc, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Inverting on entry and on exit lets a returned value be passed back in for the next piece; a
    // start of 0 becomes the usual all-ones register.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

ECharset detectCharset(std::string_view text) {
    bool truncated = text.size() > kDetectionLimit;
    std::string_view sample = text.substr(0, kDetectionLimit);
    bool sevenBit = true;
    for (char c : sample) {
        sevenBit = sevenBit && static_cast<uint8_t>(c) < 0x80;
    }
    if (sevenBit) {
        return hasJisEscape(sample) ? ECharset::Iso2022Jp : ECharset::Utf8;
    }
    if (isValidUtf8(sample, truncated)) {
        return ECharset::Utf8;
    }
    SReading sjis = readShiftJis(sample, truncated);
    SReading euc = readEucJp(sample, truncated);
    // Fewer invalid bytes decides first, then more kana; failing both, more pairs favours EUC-JP,
    // and a full tie gives Shift_JIS.
    if (sjis.invalid != euc.invalid) {
        return sjis.invalid < euc.invalid ? ECharset::ShiftJis : ECharset::EucJp;
    }
    if (sjis.kana != euc.kana) {
        return sjis.kana > euc.kana ? ECharset::ShiftJis : ECharset::EucJp;
    }
    return euc.pairs > sjis.pairs ? ECharset::EucJp : ECharset::ShiftJis;
}

}  // namespace velmora
