/*
 * Turns our UTF-8 formats into the game's encoding and prints variadic arguments into a
 * std::string of exactly the needed size.
 */
#include "foundation/LocalText.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"

namespace velmora {

std::string localFormat(std::string_view format, int encoding) {
    bool ascii = true;
    for (const char c : format) {
        // Any byte at or above 0x80 marks the format as non-ASCII; an all-ASCII format is returned
        // as it is.
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    std::string text(format);
    return ascii || encoding == kEncodingUtf8 ? text : utf8ToEncoding(text, encoding);
}

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf consumes args, so the second print uses a copy taken before it.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // This leaves room for the terminator vsnprintf writes, which pop_back drops again; a negative
    // length (an encoding error) leaves an empty string.
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    return text;
}

}  // namespace velmora
