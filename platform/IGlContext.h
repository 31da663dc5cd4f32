#pragma once

namespace velmora {

class IWindow;

// An OpenGL 3.3 core context that draws into one window's client area. Made by the platform factory;
// the GPU renderer loads every GL function it uses through getProcAddress, so nothing outside platform/
// links a GL library. GL runs on the main thread only. The context lives no longer than its window: when
// the window is destroyed first, the context (and every GL object in it) goes with it, and from then on
// makeCurrent fails and no GL function may be called.
class IGlContext {
public:
    virtual ~IGlContext() = default;

    // Makes the context for the window and makes it current. True on failure: the window or the video
    // driver offers no OpenGL 3.3 core context. A second create replaces the first context.
    virtual bool create(IWindow& window) = 0;
    // Releases the context (nothing when there is none); the window must still exist.
    virtual void destroy() = 0;
    // True on failure (no context).
    virtual bool makeCurrent() = 0;
    // Shows the back buffer.
    virtual void swapBuffers() = 0;
    // 0 presents at once, 1 waits for the display's refresh. True when the driver refuses the interval.
    virtual bool setSwapInterval(int interval) = 0;
    // The entry point of a GL function, or null when the context does not offer it.
    virtual void* getProcAddress(const char* name) = 0;
    // Size in pixels of what the context draws into; larger than the window's client size on displays that
    // scale windows up.
    virtual void getDrawableSize(int& width, int& height) const = 0;
};

}  // namespace velmora
