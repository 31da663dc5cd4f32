#pragma once

struct SDL_Window;

namespace velmora {

// Whether the X server of the window's display (the one named by DISPLAY without a window) answers a new
// connection within the time: a server that is stopped or no longer runs does not. True on other video
// drivers and where it cannot be told. The caller never waits longer than the time, whatever the server does.
bool doesDisplayAnswer(SDL_Window* window, int milliseconds);

}  // namespace velmora
