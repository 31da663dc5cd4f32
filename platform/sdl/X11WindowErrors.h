#pragma once

struct SDL_Window;
struct SDL_SysWMmsg;

namespace velmora {

// On an X11 display, a request about a window that has just gone (the window manager's frame, a window of
// ours being replaced while its events are still read, the game's window destroyed by another program while
// a frame draws into it) is answered with an error that Xlib's default handler turns into the end of the
// process. Such a window going is normal on a busy desktop: these errors (BadWindow, BadDrawable, and GLX's
// own for a drawable or window, as a buffer swap into a destroyed window gets) are let
// pass (the first of a run is told on standard error), and every other error goes on to the handler that
// was there before. Once the display is lost or the game's window destroyed, every error is let pass: the
// game is ending. Call once the SDL video subsystem is up; does nothing on other displays.
//
// A display connection that breaks (the X server ends, or another program kills the connection, as xkill
// does) is noted instead of ending the process in Xlib, so that the game can end as a closed window does,
// with the player's files written: the Xlib calls on the dead connection return at once from then on.
void tolerateGoneWindows();
// Keeps the process alive when the connection of this window's display breaks (Xlib would otherwise end
// it). Call for each window made; a display is set up once.
void surviveLostDisplay(SDL_Window* window);
// The connection to the X display broke since the process started.
bool isDisplayLost();
// Whether the event that SDL passed on says that the window was destroyed (by another program: our own
// windows are forgotten before they go). Such a window is lost, and X errors are let pass from then on.
bool isDestroyOfWindow(const SDL_SysWMmsg* message, SDL_Window* window);

}  // namespace velmora
