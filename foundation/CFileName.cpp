/*
 * Splits a path by scanning it character by character in its encoding, so only single-byte
 * characters can be separators or dots. The constructor takes the current global encoding and
 * scans at once. The scan leaves nameStart and extensionStart as byte offsets that the getters
 * slice with. normalize applies the same character rules to any text it is given.
 */
#include "foundation/CFileName.h"

#include <vector>

#include "foundation/TextEncoding.h"

namespace velmora {

CFileName::CFileName(const std::string& text) : path(text), encoding(g_textEncoding) {
    scan();
}

void CFileName::scan() {
    nameStart = 0;
    extensionStart = -1;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t n = getCharacterLength(path.data(), pos, path.size(), encoding);
        // nameStart ends one past the last separator: "data\bg\a.png" gives 8, the start of
        // "a.png".
        if (n == 1 && (path[pos] == '/' || (backslashIsSeparator && path[pos] == '\\'))) {
            nameStart = static_cast<int>(pos + 1);
        }
        pos += n;
    }
    pos = static_cast<size_t>(nameStart);
    while (pos < path.size()) {
        size_t n = getCharacterLength(path.data(), pos, path.size(), encoding);
        // The last dot wins, so "a.b.png" has extension "png"; a name ending in a dot has an empty
        // extension, and getPathWithoutExtension still drops that dot.
        if (n == 1 && path[pos] == '.') {
            extensionStart = static_cast<int>(pos + 1);
        }
        pos += n;
    }
}

std::string CFileName::getExtension() const {
    return extensionStart < 0 ? std::string() : path.substr(static_cast<size_t>(extensionStart));
}

std::string CFileName::getPathWithoutExtension() const {
    return extensionStart < 0 ? path : path.substr(0, static_cast<size_t>(extensionStart - 1));
}

std::string CFileName::normalize(const std::string& text) const {
    std::vector<std::string> segments;
    std::string segment;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t n = getCharacterLength(text.data(), pos, text.size(), encoding);
        char c = text[pos];
        if (n == 1 && (c == '/' || (backslashIsSeparator && c == '\\'))) {
            // A ".." with nothing before it to remove is dropped, so "../a" becomes "a";
            // "a/./b/../c" becomes "a/c".
            if (segment == "..") {
                if (!segments.empty()) {
                    segments.pop_back();
                }
            } else if (segment != ".") {
                segments.push_back(segment + c);
            }
            segment.clear();
        } else {
            segment.append(text, pos, n);
        }
        pos += n;
    }
    if (segment == "..") {
        if (!segments.empty()) {
            segments.pop_back();
        }
    } else if (!segment.empty() && segment != ".") {
        segments.push_back(segment);
    }
    std::string out;
    for (const std::string& s : segments) {
        out += s;
    }
    return out;
}

}  // namespace velmora
