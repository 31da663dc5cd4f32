#include "foundation/ContentCheck.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "foundation/StringUtils.h"
#include "foundation/TextEncoding.h"

namespace velmora {

namespace {

// Below this many bytes a stray byte or two cannot be told from noise.
constexpr size_t kMinJudgedBytes = 16;
// Whole lines of text from the start, at least this long, are text whatever follows them (bytes appended).
constexpr size_t kTextLinesBytes = 24;
// In text, at most one character in this many bytes is odd (a control character or no character of the
// encoding), and one always may be. Noise has one in every few bytes in every encoding.
constexpr size_t kOddShare = 32;
// This many bytes of text beyond ASCII tell UTF-8 from Shift_JIS.
constexpr size_t kEncodingSampleBytes = 64 * 1024;

// One character read from the bytes: how many bytes it takes (0 when the end of what was read cuts it),
// whether it is one of the encoding's characters, and whether it ends a line. A byte sequence that is none
// counts as odd, and the next character may begin right behind its first byte (or unit).
struct SCharacter {
    size_t length = 0;
    bool valid = false;
    bool lineFeed = false;
};

bool isOddControl(unsigned c) {
    // White space, the old end-of-file mark and the escape of JIS text are text.
    return c == 0x7F || (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' &&
                         c != 0x1A && c != 0x1B);
}

SCharacter singleByte(unsigned char c, bool valid) {
    return {1, valid && !isOddControl(c), c == '\n'};
}

// The rows of code page 932 (the engine's Shift_JIS) whose trail bytes have gaps, with the trail bytes that
// name a character; every other row of a lead byte below has them all (0x40-0x7E, 0x80-0xFC).
struct SCp932Row {
    unsigned char lead;
    std::array<std::pair<unsigned char, unsigned char>, 7> trails;
};
constexpr SCp932Row kCp932RowsWithGaps[] = {
    {0x81,
     {{{0x40, 0x7E}, {0x80, 0xAC}, {0xB8, 0xBF}, {0xC8, 0xCE}, {0xDA, 0xE8}, {0xF0, 0xF7}, {0xFC, 0xFC}}}},
    {0x82, {{{0x4F, 0x58}, {0x60, 0x79}, {0x81, 0x9A}, {0x9F, 0xF1}}}},
    {0x83, {{{0x40, 0x7E}, {0x80, 0x96}, {0x9F, 0xB6}, {0xBF, 0xD6}}}},
    {0x84, {{{0x40, 0x60}, {0x70, 0x7E}, {0x80, 0x91}, {0x9F, 0xBE}}}},
    {0x87, {{{0x40, 0x5D}, {0x5F, 0x75}, {0x7E, 0x7E}, {0x80, 0x9C}}}},
    {0x88, {{{0x9F, 0xFC}}}},
    {0x98, {{{0x40, 0x72}, {0x9F, 0xFC}}}},
    {0xEA, {{{0x40, 0x7E}, {0x80, 0xA4}}}},
    {0xEE, {{{0x40, 0x7E}, {0x80, 0xEC}, {0xEF, 0xFC}}}},
    {0xFC, {{{0x40, 0x4B}}}},
};

bool isCp932Character(unsigned char lead, unsigned char trail) {
    // Rows 0x85, 0x86, 0xEB, 0xEC and 0xEF hold nothing; 0xF0-0xF9 are the user-defined characters.
    if (lead == 0x85 || lead == 0x86 || lead == 0xEB || lead == 0xEC || lead == 0xEF) {
        return false;
    }
    for (const SCp932Row& row : kCp932RowsWithGaps) {
        if (row.lead == lead) {
            return std::any_of(row.trails.begin(), row.trails.end(), [trail](const auto& range) {
                return range.second != 0 && trail >= range.first && trail <= range.second;
            });
        }
    }
    return trail >= 0x40 && trail <= 0xFC && trail != 0x7F;
}

SCharacter readShiftJis(const unsigned char* c, size_t left) {
    if (!isLeadByte(c[0], kEncodingShiftJis)) {
        return singleByte(c[0], c[0] < 0x80 || (c[0] >= 0xA1 && c[0] <= 0xDF));
    }
    if (left < 2) {
        return {};
    }
    return isCp932Character(c[0], c[1]) ? SCharacter{2, true, false} : SCharacter{1, false, false};
}

// EUC-JP: JIS X 0208 in two bytes, half-width katakana after 0x8E, JIS X 0212 in three bytes after 0x8F.
SCharacter readEucJp(const unsigned char* c, size_t left) {
    auto isRowOrCell = [](unsigned char b) { return b >= 0xA1 && b <= 0xFE; };
    size_t length = 1;
    if (c[0] == 0x8F) {
        length = 3;
    } else if (c[0] == 0x8E || isRowOrCell(c[0])) {
        length = 2;
    } else {
        return singleByte(c[0], c[0] < 0x80);
    }
    if (left < length) {
        return {};
    }
    const bool valid =
        c[0] == 0x8E ? c[1] >= 0xA1 && c[1] <= 0xDF : isRowOrCell(c[1]) && (length == 2 || isRowOrCell(c[2]));
    return valid ? SCharacter{length, true, false} : SCharacter{1, false, false};
}

// UTF-8 in its shortest forms, without surrogates or code points past U+10FFFF.
SCharacter readUtf8(const unsigned char* c, size_t left) {
    const size_t length = getCharacterLength(c[0], kEncodingUtf8);
    if (length == 1) {
        return singleByte(c[0], c[0] < 0x80);
    }
    if (left < length) {
        return {};
    }
    bool valid = length <= 4 && c[0] >= 0xC2 && c[0] <= 0xF4;
    for (size_t i = 1; i < length && valid; ++i) {
        valid = (c[i] & 0xC0) == 0x80;
    }
    valid = valid && !(c[0] == 0xE0 && c[1] < 0xA0) && !(c[0] == 0xED && c[1] >= 0xA0) &&
            !(c[0] == 0xF0 && c[1] < 0x90) && !(c[0] == 0xF4 && c[1] >= 0x90);
    return valid ? SCharacter{length, true, false} : SCharacter{1, false, false};
}

// The characters of Japanese text in UTF-16: those of the engine's other encodings (Latin, Greek and
// Cyrillic, punctuation and symbols, kana, the unified ideographs, the user-defined characters, full- and
// half-width forms) and the supplementary planes. UTF-16 without its mark is told by these alone, as any
// two bytes are some unit.
bool isJapaneseTextUnit(unsigned u) {
    return (u >= 0xA0 && u <= 0x4FF) || (u >= 0x2000 && u <= 0x2BFF) || (u >= 0x3000 && u <= 0x30FF) ||
           (u >= 0x3200 && u <= 0x33FF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xE000 && u <= 0xE757) ||
           (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFFEF);
}

// UTF-16 in either byte order. With its mark, any character is text but control characters, unpaired
// surrogates and the two non-characters; without it, the characters of Japanese text.
SCharacter readUtf16(const unsigned char* c, size_t left, bool bigEndian, bool marked) {
    if (left < 2) {
        return {};
    }
    auto unitAt = [&](size_t at) {
        return bigEndian ? (unsigned{c[at]} << 8 | c[at + 1]) : (c[at] | unsigned{c[at + 1]} << 8);
    };
    const unsigned unit = unitAt(0);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (left < 4) {
            return {};
        }
        const unsigned low = unitAt(2);
        return low >= 0xDC00 && low <= 0xDFFF ? SCharacter{4, true, false} : SCharacter{2, false, false};
    }
    bool valid;
    if (unit < 0x80) {
        valid = !isOddControl(unit);
    } else if (marked) {
        valid = !(unit >= 0xDC00 && unit <= 0xDFFF) && unit != 0xFFFE && unit != 0xFFFF;
    } else {
        valid = isJapaneseTextUnit(unit);
    }
    return {2, valid, unit == '\n'};
}

// Whether the bytes read as text through read: odd characters within the allowance over all of them, or
// whole lines without any from the start, at least kTextLinesBytes long (what follows them is not text:
// bytes appended). An encoding that the bytes are not written in meets odd characters at once.
template <typename TRead>
bool readsAsText(const unsigned char* data, size_t size, TRead read) {
    const size_t allowed = std::max<size_t>(1, size / kOddShare);
    size_t odd = 0;
    size_t at = 0;
    while (at < size) {
        const SCharacter c = read(data + at, size - at);
        if (c.length == 0) {
            break;  // cut by the end of what was read
        }
        at += c.length;
        if (!c.valid && ++odd > allowed) {
            return false;
        }
        if (c.lineFeed && odd == 0 && at >= kTextLinesBytes) {
            return true;
        }
    }
    return true;
}

// UTF-16 without its mark, in either byte order: the characters of Japanese text only.
bool readsAsUnmarkedUtf16(const unsigned char* data, size_t size) {
    return readsAsText(
               data, size,
               [](const unsigned char* c, size_t left) { return readUtf16(c, left, false, false); }) ||
           readsAsText(data, size,
                       [](const unsigned char* c, size_t left) { return readUtf16(c, left, true, false); });
}

// Whether every character read is one of the encoding's (control characters count as ASCII here); one cut
// by the end of the bytes is not held against it.
template <typename TRead>
bool readsWholly(const unsigned char* data, size_t size, TRead read) {
    for (size_t at = 0; at < size;) {
        const SCharacter c = read(data + at, size - at);
        if (c.length == 0) {
            break;
        }
        if (!c.valid && data[at] >= 0x80) {
            return false;
        }
        at += c.length;
    }
    return true;
}

bool startsWith(std::string_view bytes, std::string_view signature, size_t at = 0) {
    return bytes.size() >= at + signature.size() && bytes.compare(at, signature.size(), signature) == 0;
}

// Whether the name's extension (after the last dot of its last segment; a dot is never the trail byte of
// a double-byte character) is one of kinds, in any case.
bool isOneOf(std::string_view fileName, std::initializer_list<std::string_view> kinds) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || fileName.find_first_of("\\/", dot) != std::string_view::npos) {
        return false;
    }
    const std::string extension = lowerCaseText(std::string(fileName.substr(dot + 1)), kEncodingUtf8);
    return std::find(kinds.begin(), kinds.end(), extension) != kinds.end();
}

}  // namespace

bool isCompiledScript(std::string_view bytes) {
    return bytes.size() >= 5 && bytes.compare(0, 3, "VSB") == 0 && bytes[4] == '\0';
}

ETextVerdict judgeText(std::string_view bytes) {
    if (isCompiledScript(bytes)) {
        return ETextVerdict::Text;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // Padding after the text is no part of it, except the zero byte of a last UTF-16 unit.
    size_t size = bytes.size();
    while (size > 0 && data[size - 1] == 0) {
        --size;
    }
    const size_t unitsSize = std::min(bytes.size(), size + size % 2);
    const bool utf8Mark = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
    const bool utf16Mark =
        size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
    const size_t mark = utf8Mark ? 3 : utf16Mark ? 2 : 0;
    if (size - mark < kMinJudgedBytes) {
        return ETextVerdict::Undecided;
    }
    // Noise only when no encoding the engine reads takes it for text. A byte-order mark lets UTF-16 hold
    // any character; the bytes behind a mark are read in the byte encodings too.
    const bool bigEndian = data[0] == 0xFE;
    const unsigned char* text = data + mark;
    const size_t textSize = size - mark;
    const bool read = (utf16Mark && readsAsText(data + 2, unitsSize - 2,
                                                [bigEndian](const unsigned char* c, size_t left) {
                                                    return readUtf16(c, left, bigEndian, true);
                                                })) ||
                      readsAsText(text, textSize, readShiftJis) || readsAsText(text, textSize, readEucJp) ||
                      readsAsText(text, textSize, readUtf8) || readsAsUnmarkedUtf16(data, unitsSize);
    return read ? ETextVerdict::Text : ETextVerdict::Noise;
}

bool isUtf16Text(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
        return true;
    }
    if (size < 2 || readsAsText(data, size, readShiftJis) || readsAsText(data, size, readEucJp) ||
        readsAsText(data, size, readUtf8)) {
        return false;
    }
    return readsAsUnmarkedUtf16(data, size - size % 2);
}

int findOtherTextEncoding(std::string_view bytes, int gameEncoding) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const bool mark = startsWith(bytes, "\xEF\xBB\xBF");
    const size_t from = mark ? 3 : 0;
    // The characters from the first beyond ASCII on, as far as they tell one encoding from the other: the
    // work stays small however long the file.
    const unsigned char* end = data + bytes.size();
    const unsigned char* text = std::find_if(data + from, end, [](unsigned char c) { return c >= 0x80; });
    if (text == end) {
        return -1;
    }
    const size_t size = std::min(static_cast<size_t>(end - text), kEncodingSampleBytes);
    const bool utf8 = readsWholly(text, size, readUtf8);
    if (gameEncoding == kEncodingShiftJis && (mark || (utf8 && !readsWholly(text, size, readShiftJis)))) {
        return kEncodingUtf8;
    }
    if (gameEncoding == kEncodingUtf8 && !mark && !utf8 && readsWholly(text, size, readShiftJis)) {
        return kEncodingShiftJis;
    }
    return -1;
}

bool hasKnownSignature(std::string_view bytes) {
    using namespace std::string_view_literals;
    for (std::string_view signature :
         {"\x89PNG\r\n\x1a\n"sv, "\xff\xd8\xff"sv, "8BPS"sv, "RIFF"sv, "OggS"sv, "MJA"sv,
          "\x1a\x45\xdf\xa3"sv, "\x30\x26\xb2\x75\x8e\x66\xcf\x11"sv, "\x00\x00\x01\xba"sv,
          "\x00\x00\x01\xb3"sv, "FLV\x01"sv, "\x00\x01\x00\x00"sv, "OTTO"sv, "true"sv, "ttcf"sv, "GIF8"sv}) {
        if (startsWith(bytes, signature)) {
            return true;
        }
    }
    // Pre-rendered fonts: "rft" and the format's digit.
    if (startsWith(bytes, "rft") && bytes.size() >= 4 && bytes[3] >= '0' && bytes[3] <= '3') {
        return true;
    }
    // ISO base media files (MP4, QuickTime): the first box's type follows its size.
    for (std::string_view box : {"ftyp"sv, "moov"sv, "mdat"sv, "free"sv, "wide"sv, "skip"sv}) {
        if (startsWith(bytes, box, 4)) {
            return true;
        }
    }
    return false;
}

bool isSignedKind(std::string_view fileName) {
    return isOneOf(fileName,
                   {"png", "jpg", "jpeg", "psd", "ogg", "ogv", "wav", "mja", "rft", "ttf", "otf", "ttc"});
}

bool isTextKind(std::string_view fileName) {
    // Not ".txt": games keep data of their own making under that name, in any form.
    return isOneOf(fileName, {"iet", "ini"});
}

}  // namespace velmora
