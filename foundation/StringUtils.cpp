#include "foundation/StringUtils.h"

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

}  // namespace

std::string upperCaseText(const std::string& text, int encoding) {
    return mapCase(text, encoding, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
}

std::string lowerCaseText(const std::string& text, int encoding) {
    return mapCase(text, encoding, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
}

}  // namespace velmora
