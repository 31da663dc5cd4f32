/*
 * Holds text or a 32-bit integer and converts lazily: the other form is computed on first request
 * and cached in mutable fields until the next set clears converted.
 */
#include "script/CVariant.h"

#include <charconv>

#include "foundation/Numbers.h"

namespace velmora {

// Base 16 only after a 0x or 0X prefix, otherwise base 10.
int32_t textToInt(const char* text) {
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    return static_cast<int32_t>(strtoul32(text, nullptr, hex ? 16 : 10));
}

const std::string& CVariant::getText() const {
    if (!isText && !converted) {
        char buffer[16];
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), number);
        text.assign(buffer, result.ptr);
        converted = true;
    }
    return text;
}

int32_t CVariant::getInt() const {
    if (isText && !converted) {
        number = textToInt(text.c_str());
        converted = true;
    }
    return number;
}

void CVariant::setString(std::string value) {
    text = std::move(value);
    isText = true;
    converted = false;
}

void CVariant::setInt(int32_t value) {
    number = value;
    isText = false;
    converted = false;
}

// An integer is always numeric. Text qualifies only as 0x or 0X followed by hex digits, or an
// optional minus followed by decimal digits, so "+5" and " 5" do not.
bool CVariant::isNumeric() const {
    if (!isText) {
        return true;
    }
    if (text.empty()) {
        return false;
    }
    size_t pos = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (pos = 2; pos < text.size(); ++pos) {
            char c = text[pos];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
                return false;
            }
        }
        return true;
    }
    if (text[0] == '-') {
        pos = 1;
    }
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9') {
            return false;
        }
    }
    return true;
}

// Text that is not numeric never matches, whatever getInt would make of it.
bool CVariant::equalsInt(int32_t value) { return isNumeric() && getInt() == value; }

}  // namespace velmora
