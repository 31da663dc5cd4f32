#pragma once

#include <functional>
#include <map>

#include "platform/IWindow.h"

struct SDL_Window;

namespace velmora {

class CSdlWindowSystem;

class CSdlWindow : public IWindow {
public:
    CSdlWindow(CSdlWindowSystem& system, SDL_Window* window, uint32_t style);
    ~CSdlWindow() override;

    uint32_t getId() const override;
    uint64_t getNativeHandle() const override;
    void setStyleAndBounds(uint32_t style, int x, int y, int clientWidth, int clientHeight) override;
    void getClientSize(int& width, int& height) const override;
    SRectEdges getOuterRect() const override;
    void setOuterRect(const SRectEdges& rect) override;
    SRectEdges getMonitorRect() const override;
    void setTitle(const std::string& utf8) override;
    void setIcon(const SIcon& icon) override;
    void show() override;
    void hide() override;
    bool isMinimized() const override;
    bool isMaximized() const override;
    void restore() override;
    void minimize() override;
    void setFullscreen(bool on) override;
    void setAlwaysOnTop(bool on) override;
    bool presentPixels(const uint32_t* pixels, int pitch, int width, int height, int x, int y) override;

    SDL_Window* getSdlWindow() const { return window; }
    // Called just before the native window goes away, so that what draws into it (a GL context) can let go
    // first. An empty function removes the listener of that key.
    void setDestroyListener(const void* key, std::function<void()> listener);

private:
    void applyStyle(uint32_t newStyle);

    CSdlWindowSystem& system;
    SDL_Window* window;
    uint32_t style;
    std::map<const void*, std::function<void()>> destroyListeners;
};

}  // namespace velmora
