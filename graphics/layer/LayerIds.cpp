/*
 * Orders layer ids without converting them to numbers. Two integer texts are compared by sign and
 * then by their digit strings, so they may be of any length. Any other pair is compared as raw
 * bytes.
 */
#include "graphics/layer/LayerIds.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace velmora {

namespace {

bool isIntegerText(const std::string& id) {
    if (id.empty()) {
        return false;
    }
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        // A '-' passes only as the first character, so "-" alone counts as an integer and "1-2"
        // does not.
        if (!(c >= '0' && c <= '9') && !(i == 0 && c == '-')) {
            return false;
        }
    }
    return true;
}

// The digits of an integer text without sign and leading zeros ("" for zero).
std::string_view magnitude(const std::string& id) {
    std::string_view digits(id);
    if (!digits.empty() && digits.front() == '-') {
        digits.remove_prefix(1);
    }
    while (!digits.empty() && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    return digits;
}

int compareMagnitudes(std::string_view a, std::string_view b) {
    // With leading zeros gone, the longer digit string is the larger value; at equal length the
    // text decides. So "99" < "100" by size and "120" > "119" by text.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compareLayerIds(const std::string& a, const std::string& b) {
    if (isIntegerText(a) && isIntegerText(b)) {
        const std::string_view ma = magnitude(a);
        const std::string_view mb = magnitude(b);
        // "-0" and "-" are zero, which has no sign.
        const int signA = ma.empty() ? 0 : (a.front() == '-' ? -1 : 1);
        const int signB = mb.empty() ? 0 : (b.front() == '-' ? -1 : 1);
        if (signA != signB) {
            return signA < signB ? -1 : 1;
        }
        const int c = compareMagnitudes(ma, mb);
        // When both are negative, the larger magnitude is the smaller value, so the sign flips:
        // "-10" against "-9" gives -1.
        return signA < 0 ? -c : c;
    }
    // Unsigned bytes, so that multibyte ids sort after ASCII ones.
    const size_t n = std::min(a.size(), b.size());
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) {
        return c < 0 ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace velmora
