#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct SDL_Window;

namespace velmora {

// A modal message box drawn by us in a window of its own: the text in the desktop's fonts (see
// CMessageBoxText) and an OK button that Enter, Space, Escape, a click or the window's close button
// press. While it is open the other windows take no new input (their key and button releases still
// arrive, so nothing stays held), and the events of the box never reach them. It also closes when a
// request to end the process arrives, which it leaves for the main loop, when the display is lost, and when
// an orderly end that waits for it nears its bound.
class CSdlMessageBox {
public:
    // Texts in UTF-8; parent, when given, is the window the box stays above. takeWaitingEvents moves what
    // waits in SDL's queue to its reader (the box has to empty the queue). Needs the video subsystem.
    // True when the box could not be shown (no font, no window, no picture on it); a box that closed before
    // it was drawn (a request to end came first) is no failure.
    static bool show(const std::string& text, const std::string& caption, uint32_t icon, SDL_Window* parent,
                     const std::function<void()>& takeWaitingEvents);
};

}  // namespace velmora
