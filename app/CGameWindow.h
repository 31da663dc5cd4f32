#pragma once

#include "app/CWindow.h"

namespace velmora {

// A window that can cover its monitor and come back, shrinks itself to fit a screen that is too small for
// the asked client size, and can keep its client aspect ratio while the user drags the frame.
class CGameWindow : public CWindow {
public:
    explicit CGameWindow(IWindowSystem& system);

    bool create(int x, int y, int clientWidth, int clientHeight, const SIcon* icon, const char* className,
                const char* title, uint32_t style, int showCommand, CWindow* parent) override;
    int getX() const override { return fullscreen ? 0 : x; }
    int getY() const override { return fullscreen ? 0 : y; }
    bool onMessage(SMessage& message, int64_t* result) override;

    virtual void toggleFullscreen();
    // Shrinks a window whose client area and frame do not fit the screen to the largest client area of
    // the same aspect ratio that does (the frame is known only once the window manager has framed the
    // window). True when the window changed.
    bool fitToScreen();
    virtual bool isFullscreen() const { return fullscreen; }
    virtual bool isFixedAspectRatio() const { return fixedAspectRatio; }
    virtual void setFixedAspectRatio(bool on) { fixedAspectRatio = on; }

protected:
    // The largest client area with the aspect ratio width : height that fits the screen minus the frame,
    // and its outer position (centred on the axis with room to spare). False when there is no room.
    bool computeFit(int width, int height, int& fitX, int& fitY, int& fitWidth, int& fitHeight) const;
    // Keeps the proposed outer rectangle of a frame drag at the window's aspect ratio.
    void correctSizing(SMessage& message);

    bool fullscreen = false;
    bool fixedAspectRatio = false;
    bool sizingByHeight = false;
};

}  // namespace velmora
