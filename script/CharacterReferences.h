#pragma once

#include <string>

namespace velmora {

// Replaces every numeric character reference ("&#65;", "&#x3042;") by the UTF-8 form of its code point and
// copies every other byte as it is. Any code point of Unicode comes out whole (a reference to a high
// surrogate directly followed by one to a low surrogate makes one character); a reference that names no
// character (0, a lone surrogate, beyond U+10FFFF) gives U+FFFD, so the result never holds a zero byte
// that was not in the source. The ";" that ends a reference is dropped.
std::string characterReferencesToUtf8(const std::string& source);

}  // namespace velmora
