#pragma once

namespace velmora {

// On an X11 display, a request about a window that has just gone (the window manager's frame, a window of
// ours being replaced while its events are still read) is answered with an error that Xlib's default
// handler turns into the end of the process. Such a window going is normal on a busy desktop: these errors
// are let pass (the first of a run is told on standard error), and every other error goes on to the handler
// that was there before. Call once the SDL video subsystem is up; does nothing on other displays.
void tolerateGoneWindows();

}  // namespace velmora
