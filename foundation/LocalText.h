#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace velmora {

// Our messages are UTF-8; the game's texts (script and file names, blocks, values) are in the game's own
// encoding. A line that joins them is made in one place: localText fills our format with the game's texts as
// they are and with texts of our own (ours) converted, so that the whole line comes out in the game's
// encoding. The log takes its formats through localFormat, the same conversion.

// A text of ours among the fillers of a line.
struct SOurText {
    std::string_view utf8;
};
inline SOurText ours(std::string_view utf8) {
    return {utf8};
}

// Our format in the game's encoding: a format of ASCII alone, or a UTF-8 game's, stays as it is.
std::string localFormat(std::string_view format, int encoding);
// printf into a string of any length.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace localtext {

// What each filler gives printf: a text of ours converted (and held while the line is made), the game's text
// as it is, a number as it is.
template <typename T>
auto held(const T& value, int encoding) {
    if constexpr (std::is_same_v<T, SOurText>) {
        return localFormat(value.utf8, encoding);
    } else {
        return T(value);
    }
}
inline const char* passed(const std::string& text) {
    return text.c_str();
}
// A bare char pointer could be either kind of text, and a wrong guess garbles the line: each text says
// which it is (a std::string of the game's, or ours).
template <typename T>
T passed(const T& value) {
    static_assert(std::is_arithmetic_v<T>, "a filler is ours(text), the game's std::string or a number");
    return value;
}

}  // namespace localtext

// A whole text of ours, in the game's encoding.
inline std::string localText(int encoding, SOurText text) {
    return localFormat(text.utf8, encoding);
}

template <typename... TArgs>
std::string localText(int encoding, const char* format, const TArgs&... args) {
    const std::string local = localFormat(format, encoding);
    const auto fillers = std::make_tuple(localtext::held(args, encoding)...);
    return std::apply(
        [&](const auto&... filler) { return formatText(local.c_str(), localtext::passed(filler)...); },
        fillers);
}

}  // namespace velmora
