#pragma once

#include <string>

namespace velmora {

// X window managers give a window without a title a name of their own ("Unnamed Window"); a title that is
// empty goes to them as one blank, so the title bar stays as empty as the game asked until its caption.
inline const char* sdlWindowTitle(const std::string& utf8) {
    return utf8.empty() ? " " : utf8.c_str();
}

}  // namespace velmora
