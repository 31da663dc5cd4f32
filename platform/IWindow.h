#pragma once

#include <cstdint>
#include <string>

#include "platform/WindowTypes.h"

namespace velmora {

// One native window. Positions and sizes are in desktop pixels; "outer" includes the frame the window
// system draws around the client area.
class IWindow {
public:
    virtual ~IWindow() = default;

    virtual uint32_t getId() const = 0;
    // The handle by which the window system itself (and other programs) knows the window: the X11 window
    // id; 0 where the window system gives none (Wayland, no display).
    virtual uint64_t getNativeHandle() const = 0;
    // Applies a new style and places the window so that its client area has the given size; x and y are
    // outer positions (kCentered allowed).
    virtual void setStyleAndBounds(uint32_t style, int x, int y, int clientWidth, int clientHeight) = 0;
    virtual void getClientSize(int& width, int& height) const = 0;
    virtual SRectEdges getOuterRect() const = 0;
    // Moves and sizes the window to this outer rectangle (a frame-drag correction).
    virtual void setOuterRect(const SRectEdges& rect) = 0;
    // Outer rectangle of the display that shows most of the window.
    virtual SRectEdges getMonitorRect() const = 0;
    virtual void setTitle(const std::string& utf8) = 0;
    virtual void setIcon(const SIcon& icon) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isMaximized() const = 0;
    virtual void restore() = 0;
    virtual void minimize() = 0;
    // Borderless, covering the window's display, above other windows; false returns to a framed window.
    virtual void setFullscreen(bool on) = 0;
    virtual void setAlwaysOnTop(bool on) = 0;
    // Shows a block of 32-bit pixels (0xAARRGGBB words, alpha ignored) in the client area with its top-left
    // corner at (x, y); pitch is the number of bytes from one row of the block to the next, and the parts
    // outside the client area are cut off. The software renderer presents its frames through this; a
    // window that carries a GL context cannot show pixels this way. True when nothing could be shown.
    virtual bool presentPixels(const uint32_t* pixels, int pitch, int width, int height, int x, int y) = 0;
};

}  // namespace velmora
