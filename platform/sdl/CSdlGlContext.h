#pragma once

#include "platform/IGlContext.h"

struct SDL_Window;

namespace velmora {

class CSdlWindow;

// A GL context through SDL: GLX on an X display, EGL on the offscreen driver (Mesa's llvmpipe without a
// display). Only windows of the SDL backend can carry one.
class CSdlGlContext : public IGlContext {
public:
    ~CSdlGlContext() override;

    bool create(IWindow& window) override;
    void destroy() override;
    bool makeCurrent() override;
    void swapBuffers() override;
    bool setSwapInterval(int interval) override;
    void* getProcAddress(const char* name) override;
    void getDrawableSize(int& width, int& height) const override;

private:
    // The window is going away: the context goes first, and SDL may unload the GL library after it.
    void onWindowDestroyed();

    CSdlWindow* owner = nullptr;
    SDL_Window* window = nullptr;
    void* context = nullptr;  // SDL_GLContext
};

}  // namespace velmora
