#include "lua/LuaSourceScan.h"

#include <string>

#include "foundation/TextEncoding.h"

namespace velmora {

namespace {

// The level of a long bracket ("[", any number of "=", "[") that starts at pos, or -1 when none does.
int longBracketLevel(std::string_view source, size_t pos) {
    if (pos >= source.size() || source[pos] != '[') {
        return -1;
    }
    size_t at = pos + 1;
    while (at < source.size() && source[at] == '=') {
        ++at;
    }
    return at < source.size() && source[at] == '[' ? static_cast<int>(at - pos - 1) : -1;
}

// Where the long bracket of the level opened at pos ends (behind its closing bracket), or the end.
size_t skipLongBracket(std::string_view source, size_t pos, int level) {
    std::string closing = "]";
    closing.append(static_cast<size_t>(level), '=');
    closing += ']';
    const size_t end = source.find(closing, pos + static_cast<size_t>(level) + 2);
    return end == std::string_view::npos ? source.size() : end + closing.size();
}

}  // namespace

size_t findEscapeTrailInLuaStrings(std::string_view source) {
    size_t pos = 0;
    while (pos < source.size()) {
        const char c = source[pos];
        if (c == '-' && source.substr(pos, 2) == "--") {
            const int level = longBracketLevel(source, pos + 2);
            if (level >= 0) {
                pos = skipLongBracket(source, pos + 2, level);
            } else {
                const size_t end = source.find('\n', pos);
                pos = end == std::string_view::npos ? source.size() : end;
            }
        } else if (const int level = longBracketLevel(source, pos); level >= 0) {
            pos = skipLongBracket(source, pos, level);
        } else if (c == '"' || c == '\'') {
            // Inside the string by the author's characters: a line break or the same quote ends it.
            ++pos;
            while (pos < source.size() && source[pos] != c && source[pos] != '\n') {
                if (source[pos] == '\\') {
                    // An escaped line break continues the string; any other escaped character is checked
                    // as the rest are.
                    ++pos;
                    if (pos < source.size() && source[pos] == '\n') {
                        ++pos;
                        continue;
                    }
                    if (pos >= source.size()) {
                        break;
                    }
                }
                const size_t n = getCharacterLength(source.data(), pos, source.size(), kEncodingShiftJis);
                if (n == 2 && source[pos + 1] == '\\') {
                    return pos;
                }
                pos += n;
            }
            ++pos;
        } else {
            ++pos;
        }
    }
    return std::string_view::npos;
}

}  // namespace velmora
