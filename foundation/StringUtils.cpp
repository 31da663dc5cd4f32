#include "foundation/StringUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/Numbers.h"
#include "foundation/TextEncoding.h"

namespace velmora {

namespace {

template <typename Map>
std::string mapCase(const std::string& text, int encoding, Map map) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t n = getCharacterLength(text.data(), pos, text.size(), encoding);
        if (n == 1) {
            out.push_back(map(text[pos]));
        } else {
            out.append(text, pos, n);
        }
        pos += n;
    }
    return out;
}

// The text up to its first zero byte, as the C-string helpers see it.
size_t textEnd(const std::string& text) {
    const void* zero = std::memchr(text.data(), 0, text.size());
    return zero == nullptr ? text.size() : static_cast<const char*>(zero) - text.data();
}

// Moves pos forward by up to count characters of text[0, end); returns the new position.
size_t skipCharacters(const std::string& text, size_t pos, size_t end, uint32_t count, int encoding) {
    while (count > 0 && pos < end) {
        pos += getCharacterLength(text.data(), pos, end, encoding);
        --count;
    }
    return pos;
}

// The first character start in text at or after done, done being where a replacement was inserted: when
// the replacement ends inside a character (with a lead byte), that character takes the bytes behind it that
// it takes in the changed text.
size_t boundaryAfter(const std::string& replacement, const std::string& text, size_t done, int encoding) {
    if (replacement.empty()) {
        return done;
    }
    size_t last = 0;
    for (size_t pos = 0; pos < replacement.size();
         pos += getCharacterLength(replacement.data(), pos, replacement.size(), encoding)) {
        last = pos;
    }
    const size_t inReplacement = replacement.size() - last;
    const std::string joined = replacement.substr(last) + text.substr(done, 4);
    const size_t length = getCharacterLength(joined.data(), 0, joined.size(), encoding);
    return done + std::max(length, inReplacement) - inReplacement;
}

}  // namespace

std::string upperCaseText(const std::string& text, int encoding) {
    return mapCase(text, encoding, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
}

std::string lowerCaseText(const std::string& text, int encoding) {
    return mapCase(text, encoding, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
}

int countCharacters(const std::string& text, int encoding) {
    const size_t end = textEnd(text);
    int count = 0;
    for (size_t pos = 0; pos < end; pos += getCharacterLength(text.data(), pos, end, encoding)) {
        ++count;
    }
    return count;
}

std::string substringByCharacters(const std::string& text, int start, int count, int encoding) {
    const size_t end = textEnd(text);
    const size_t first = skipCharacters(text, 0, end, static_cast<uint32_t>(start), encoding);
    const size_t last = skipCharacters(text, first, end, static_cast<uint32_t>(count), encoding);
    return text.substr(first, last - first);
}

std::string toHexText(int value, bool withPrefix, bool upperCase) {
    const char* format = withPrefix ? (upperCase ? "0x%X" : "0x%x") : (upperCase ? "%X" : "%x");
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(value));
    return buffer;
}

size_t findText(const std::string& text, const std::string& search, int encoding) {
    size_t boundary = 0;  // a character start at or after the last candidate
    size_t from = 0;
    while (true) {
        const size_t match = text.find(search, from);
        if (match == std::string::npos) {
            return match;
        }
        while (boundary < match) {
            boundary += getCharacterLength(text.data(), boundary, text.size(), encoding);
        }
        if (boundary == match) {
            size_t end = match;
            while (end < match + search.size()) {
                end += getCharacterLength(text.data(), end, text.size(), encoding);
            }
            if (end == match + search.size()) {
                return match;
            }
        }
        from = match + 1;
    }
}

std::string replaceAll(std::string text, const std::string& search, const std::string& replacement,
                       int encoding) {
    if (search.empty()) {
        return text;
    }
    // The result is built in one pass. Character boundaries are those of the text as it is being changed,
    // so the walk runs through each inserted replacement and may end a few bytes into the rest of the input
    // when the replacement ends with a lead byte.
    std::string out;
    size_t done = 0;      // input bytes already moved to out
    size_t boundary = 0;  // a character start in the input at or after done
    size_t from = 0;      // where the next search begins in the input
    while (true) {
        const size_t match = text.find(search, from);
        if (match == std::string::npos) {
            break;
        }
        while (boundary < match) {
            boundary += getCharacterLength(text.data(), boundary, text.size(), encoding);
        }
        if (boundary != match) {
            from = match + 1;  // the match begins inside a multibyte character
            continue;
        }
        out.append(text, done, match - done);
        out += replacement;
        done = match + search.size();
        boundary = boundaryAfter(replacement, text, done, encoding);
        from = done;
    }
    if (done == 0) {
        return text;
    }
    out.append(text, done, std::string::npos);
    return out;
}

bool splitTextEscaped(const char* text, std::vector<std::string>& out, const std::string& delimiter,
                      const std::string& escapes, int encoding, size_t maxPieces) {
    out.emplace_back();
    if (text == nullptr) {
        return false;
    }
    size_t pieces = 1;
    const size_t size = std::strlen(text);
    const size_t none = SIZE_MAX;
    size_t runStart = none;
    auto flushRun = [&](size_t end) {
        if (runStart != none) {
            out.back().append(text + runStart, end - runStart);
            runStart = none;
        }
    };
    size_t pos = 0;
    while (pos < size) {
        const char c = text[pos];
        if (!escapes.empty() && escapes.find(c) != std::string::npos) {
            flushRun(pos);
            ++pos;
            if (pos >= size || text[pos] == '\n') {
                continue;  // a trailing escape escapes nothing; before a line feed it is dropped
            }
            runStart = pos;  // the escaped character, taken whole and literally
            pos += getCharacterLength(text, pos, size, encoding);
            continue;
        }
        if (!delimiter.empty() && size - pos >= delimiter.size() &&
            std::memcmp(text + pos, delimiter.data(), delimiter.size()) == 0) {
            flushRun(pos);
            if (pieces++ == maxPieces) {
                return true;
            }
            out.emplace_back();
            pos += delimiter.size();
            continue;
        }
        if (runStart == none) {
            runStart = pos;
        }
        pos += getCharacterLength(text, pos, size, encoding);
    }
    flushRun(size);
    return false;
}

void splitText(const char* text, std::vector<std::string>& out, const std::string& delimiter, int encoding) {
    splitTextEscaped(text, out, delimiter, std::string(), encoding);
}

const char* findDelimiter(const char* text, char delimiter, std::string* out, int encoding) {
    const char* p = text;
    while (*p != '\0' && *p != delimiter) {
        p += getCharacterLengthAt(p, encoding);
    }
    if (out != nullptr) {
        out->assign(text, static_cast<size_t>(p - text));
    }
    return p;
}

std::string urlEncode(const std::string& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 15]);
        }
    }
    return out;
}

std::string urlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '+') {
            out.push_back(' ');
            ++pos;
        } else if (c == '%' && text.size() - pos > 2) {
            const char digits[3] = {text[pos + 1], text[pos + 2], 0};
            out.push_back(static_cast<char>(strtol32(digits, nullptr, 16)));
            pos += 3;
        } else {
            out.push_back(c);
            ++pos;
        }
    }
    return out;
}

}  // namespace velmora
