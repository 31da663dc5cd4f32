#pragma once

#include <string>

namespace velmora {

// ASCII case mapping that leaves every multibyte character of the encoding untouched, even where one of
// its trailing bytes has the code of a letter.
std::string upperCaseText(const std::string& text, int encoding);
std::string lowerCaseText(const std::string& text, int encoding);

}  // namespace velmora
