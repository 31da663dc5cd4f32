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
    virtual bool isFullscreen() const { return fullscreen; }
    virtual bool isFixedAspectRatio() const { return fixedAspectRatio; }
    virtual void setFixedAspectRatio(bool on) { fixedAspectRatio = on; }

protected:
    // Keeps the proposed outer rectangle of a frame drag at the window's aspect ratio.
    void correctSizing(SMessage& message);

    bool fullscreen = false;
    bool fixedAspectRatio = false;
    bool sizingByHeight = false;
    // The outer rectangle before the current drag step: the window system reports drags after the fact,
    // so the window remembers where the frame was.
    SRectEdges lastOuterRect;
};

}  // namespace velmora
