#include "foundation/ContentCheck.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "foundation/StringUtils.h"
#include "foundation/TextEncoding.h"

namespace velmora {

namespace {

// Below this many bytes a stray byte or two cannot be told from noise.
constexpr size_t kMinJudgedBytes = 16;
// Text shows itself within this many bytes from the start, or in whole lines of at least kTextLinesBytes:
// what follows may be anything (bytes appended).
constexpr size_t kTextRunBytes = 48;
constexpr size_t kTextLinesBytes = 24;
// In text, at most one character in this many bytes is odd (a control character or no character of the
// encoding), and one always may be. Noise has one odd character in six or seven bytes in every encoding.
constexpr size_t kOddShare = 32;
// UTF-16 without its mark is told by its zero bytes, looked for in this many bytes.
constexpr size_t kUtf16ProbeBytes = 4096;
// The key of a scrambled pack's data repeats every this many bytes. A file's start (mostly markup, even in
// a Japanese script) shows it best.
constexpr size_t kKeyPeriod = 20;
constexpr size_t kKeyPeriodProbeBytes = kKeyPeriod * 16;

bool isOddControl(unsigned c) {
    // White space, the old end-of-file mark and the escape of JIS text are text.
    return c == 0x7F || (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' &&
                         c != 0x1A && c != 0x1B);
}

bool withinAllowance(size_t odd, size_t at) {
    return odd <= std::max<size_t>(1, at / kOddShare);
}

// Whether a byte sequence is one character of the encoding: Shift_JIS (code page 932) and EUC-JP lead and
// trail bytes, UTF-8's shortest forms.
bool isValidCharacter(const unsigned char* c, size_t length, int encoding) {
    if (length == 1) {
        if (encoding == kEncodingShiftJis) {
            return c[0] < 0x80 || (c[0] >= 0xA1 && c[0] <= 0xDF);
        }
        return c[0] < 0x80;
    }
    switch (encoding) {
        case kEncodingShiftJis:
            return length == 2 && c[1] >= 0x40 && c[1] <= 0xFC && c[1] != 0x7F;
        case kEncodingEucJp:
            return length == 2 &&
                   (c[0] == 0x8E ? c[1] >= 0xA1 && c[1] <= 0xDF : c[1] >= 0xA1 && c[1] <= 0xFE);
        default: {
            if (length > 4 || c[0] < 0xC2 || c[0] > 0xF4) {
                return false;
            }
            for (size_t i = 1; i < length; ++i) {
                if ((c[i] & 0xC0) != 0x80) {
                    return false;
                }
            }
            // Overlong three- and four-byte forms, surrogates and code points past U+10FFFF.
            return !(c[0] == 0xE0 && c[1] < 0xA0) && !(c[0] == 0xED && c[1] >= 0xA0) &&
                   !(c[0] == 0xF0 && c[1] < 0x90) && !(c[0] == 0xF4 && c[1] >= 0x90);
        }
    }
}

// Whether the bytes begin with a stretch of text in a byte encoding: from kTextRunBytes on (or the whole,
// when shorter), or at the end of a line from kTextLinesBytes on, there is a point up to which odd
// characters are within the allowance.
bool readsAsText(const unsigned char* data, size_t size, int encoding) {
    const size_t need = std::min(size, kTextRunBytes);
    size_t odd = 0;
    size_t at = 0;
    while (at < size) {
        const size_t length = getCharacterLength(data[at], encoding);
        if (at + length > size) {
            at = size;  // cut by the end of what was read
            break;
        }
        if (isOddControl(data[at]) || !isValidCharacter(data + at, length, encoding)) {
            ++odd;
            ++at;  // the next byte may begin a character
        } else {
            at += length;
        }
        if ((at >= need || (at >= kTextLinesBytes && data[at - 1] == '\n')) && withinAllowance(odd, at)) {
            return true;
        }
    }
    return at >= need && withinAllowance(odd, at);
}

// The same for UTF-16 in either byte order: odd units are control characters, unpaired surrogates and the
// two non-characters.
bool readsAsUtf16(const unsigned char* data, size_t size, bool bigEndian) {
    auto unitAt = [&](size_t at) {
        return bigEndian ? (unsigned{data[at]} << 8 | data[at + 1])
                         : (data[at] | unsigned{data[at + 1]} << 8);
    };
    size &= ~size_t{1};
    const size_t need = std::min(size, kTextRunBytes);
    size_t odd = 0;
    size_t at = 0;
    while (at < size) {
        const unsigned unit = unitAt(at);
        size_t length = 2;
        bool bad =
            isOddControl(unit) || unit == 0xFFFE || unit == 0xFFFF || (unit >= 0xDC00 && unit <= 0xDFFF);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (at + 4 > size) {
                at = size;  // cut by the end of what was read
                break;
            }
            const unsigned low = unitAt(at + 2);
            bad = low < 0xDC00 || low > 0xDFFF;
            length = bad ? 2 : 4;
        }
        odd += bad ? 1 : 0;
        at += length;
        if (at >= need && withinAllowance(odd, at)) {
            return true;
        }
    }
    return at >= need && withinAllowance(odd, at);
}

// UTF-16 without its mark: text with Latin letters, digits or markup has a zero byte in many of its units,
// always on the same side; noise has few, on both. 0 little-endian, 1 big-endian, -1 neither.
int utf16Order(const unsigned char* data, size_t size) {
    const size_t probe = std::min(size, kUtf16ProbeBytes) & ~size_t{1};
    size_t zeros[2] = {0, 0};
    for (size_t i = 0; i < probe; ++i) {
        zeros[i % 2] += data[i] == 0 ? 1 : 0;
    }
    const size_t units = probe / 2;
    for (int high = 0; high < 2; ++high) {
        if (units > 0 && zeros[high] * 4 >= units && zeros[1 - high] * 16 <= zeros[high]) {
            return high == 1 ? 0 : 1;
        }
    }
    return -1;
}

// Text read through a key that does not match it: each byte is XORed with the same byte of the difference
// of the two keys every 20 bytes, so whether a byte is above 0x7F repeats with that period. Some positions
// of the period then hold almost only high bytes and others almost only low ones, where real text, plain
// or Japanese, mixes them alike at every position.
bool looksScrambledWithAnotherKey(const unsigned char* data, size_t size) {
    if (size < kKeyPeriod * 4) {
        return false;
    }
    size_t high[kKeyPeriod] = {};
    size_t count[kKeyPeriod] = {};
    for (size_t i = 0; i < size; ++i) {
        high[i % kKeyPeriod] += data[i] >= 0x80 ? 1 : 0;
        ++count[i % kKeyPeriod];
    }
    size_t mostlyHigh = 0;
    size_t mostlyLow = 0;
    for (size_t j = 0; j < kKeyPeriod; ++j) {
        if (high[j] * 8 >= count[j] * 7) {
            ++mostlyHigh;
        } else if (high[j] * 8 <= count[j]) {
            ++mostlyLow;
        } else {
            return false;
        }
    }
    return mostlyHigh >= 2 && mostlyLow >= 2;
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
    size_t size = bytes.size();
    // Padding after the text is no part of it.
    while (size > 0 && data[size - 1] == 0) {
        --size;
    }
    int order = -1;
    size_t start = 0;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        start = 3;
    } else if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
        order = data[0] == 0xFE ? 1 : 0;
        start = 2;
    } else {
        order = utf16Order(data, size);
    }
    if (order >= 0) {
        // The last unit's zero byte went with the padding.
        size = std::min(bytes.size(), size + size % 2);
    }
    if (size - start < kMinJudgedBytes) {
        return ETextVerdict::Undecided;
    }
    data += start;
    size -= start;
    if (order >= 0) {
        return readsAsUtf16(data, size, order == 1) ? ETextVerdict::Text : ETextVerdict::Noise;
    }
    if (looksScrambledWithAnotherKey(data, std::min(size, kKeyPeriodProbeBytes)) ||
        looksScrambledWithAnotherKey(data, size)) {
        return ETextVerdict::Noise;
    }
    for (int encoding : {kEncodingShiftJis, kEncodingEucJp, kEncodingUtf8}) {
        if (readsAsText(data, size, encoding)) {
            return ETextVerdict::Text;
        }
    }
    return ETextVerdict::Noise;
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
