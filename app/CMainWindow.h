#pragma once

#include "app/CGameApplication.h"
#include "app/CGameWindow.h"
#include "foundation/TPoint.h"

namespace velmora {

// The one game window: both the application (its loop runs the frames) and the window that turns
// window events (close, Alt+Enter, screen-saver input) into engine calls.
class CMainWindow : public CGameApplication, public CGameWindow {
public:
    CMainWindow(IWindowSystem& system, IClock& clock);
    ~CMainWindow() override;

    bool create(int x, int y, int clientWidth, int clientHeight, const SIcon* icon, const char* className,
                const char* title, uint32_t style, int showCommand, CWindow* parent) override;
    void update() override;
    void draw() override;
    bool onMessage(SMessage& message, int64_t* result) override;

    bool isScreenSaverMode() const { return screenSaverMode; }

private:
    // Asks the window to end: Destroy is posted, which leads to Quit.
    void postDestroy();

    bool togglingFullscreen = false;
    bool screenSaverMode = false;
    TPoint<int> screenSaverMouseStart;
};

}  // namespace velmora
