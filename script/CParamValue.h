#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

#include "script/CName.h"

namespace velmora {

// The text of a parameter, read in place: one pointer to bytes that a 32-bit length precedes and a zero
// byte follows, inside storage that the block holding it keeps alive (a script file's text arena or the
// block's own copy). A value stays valid while that block is unchanged.
class CParamValue {
public:
    CParamValue() : text(kEmpty + sizeof(uint32_t)) {}

    // Bytes needed to store a value of n bytes.
    static constexpr size_t storageSize(size_t n) { return n + sizeof(uint32_t) + 1; }
    // Lays out value at where (storageSize(value.size()) bytes) and returns the value read from there.
    static CParamValue write(char* where, std::string_view value) {
        const auto n = static_cast<uint32_t>(value.size());
        std::memcpy(where, &n, sizeof n);
        if (n != 0) {
            std::memcpy(where + sizeof n, value.data(), n);
        }
        where[sizeof n + n] = '\0';
        return CParamValue(where + sizeof n);
    }

    size_t size() const {
        uint32_t n;
        std::memcpy(&n, text - sizeof n, sizeof n);
        return n;
    }
    size_t length() const { return size(); }
    bool empty() const { return size() == 0; }
    const char* data() const { return text; }
    // Always zero-terminated.
    const char* c_str() const { return text; }
    char operator[](size_t i) const { return text[i]; }
    const char* begin() const { return text; }
    const char* end() const { return text + size(); }
    char front() const { return text[0]; }
    char back() const { return text[size() - 1]; }

    std::string_view view() const { return std::string_view(text, size()); }
    std::string str() const { return std::string(text, size()); }
    operator std::string_view() const { return view(); }
    operator std::string() const { return str(); }

    int compare(std::string_view other) const { return view().compare(other); }
    size_t find(char c, size_t pos = 0) const { return view().find(c, pos); }
    size_t find(std::string_view s, size_t pos = 0) const { return view().find(s, pos); }
    size_t rfind(char c, size_t pos = std::string::npos) const { return view().rfind(c, pos); }
    std::string substr(size_t pos, size_t count = std::string::npos) const {
        return std::string(view().substr(pos, count));
    }

    friend bool operator==(const CParamValue& a, const CParamValue& b) { return a.view() == b.view(); }
    friend bool operator==(const CParamValue& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const CParamValue& a, const char* b) { return a.view() == b; }
    friend bool operator==(const CParamValue& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const CParamValue& a, const CName& b) { return a.view() == b.str(); }

private:
    // text points behind a length field written by write().
    explicit CParamValue(const char* text) : text(text) {}

    static constexpr char kEmpty[sizeof(uint32_t) + 1] = {};
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const CParamValue& value);

// Names and values join other texts into new strings as std::string does.
template <class T>
concept CStringLike = std::same_as<T, CName> || std::same_as<T, CParamValue>;

template <CStringLike A>
std::string operator+(const A& a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a.data(), a.size());
    out.append(b);
    return out;
}
template <CStringLike B>
std::string operator+(std::string_view a, const B& b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a);
    out.append(b.data(), b.size());
    return out;
}
template <CStringLike A, CStringLike B>
std::string operator+(const A& a, const B& b) {
    return a + std::string_view(b.data(), b.size());
}
template <CStringLike A>
std::string operator+(const A& a, char b) {
    return a + std::string_view(&b, 1);
}
template <CStringLike B>
std::string operator+(char a, const B& b) {
    return std::string_view(&a, 1) + b;
}

}  // namespace velmora
