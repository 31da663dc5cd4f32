#pragma once

#include <functional>
#include <memory>

#include "app/CGameApplication.h"
#include "app/CGameWindow.h"
#include "app/IWindowEngine.h"
#include "foundation/TPoint.h"

namespace velmora {

// The one game window: both the application (its loop runs the frames) and the window that turns
// window events (close, maximise, Alt+Enter, wheel, screen-saver input) into engine calls. It owns the
// engine, which its creation makes and boots.
class CMainWindow : public CGameApplication, public CGameWindow {
public:
    // Makes the engine for a created window.
    using EngineFactory = std::function<std::unique_ptr<IWindowEngine>(CMainWindow& window)>;

    CMainWindow(IWindowSystem& system, IClock& clock, EngineFactory engineFactory = nullptr);
    ~CMainWindow() override;

    // True on failure: no window, or the engine could not boot (the window then exists).
    bool create(int x, int y, int clientWidth, int clientHeight, const SIcon* icon, const char* className,
                const char* title, uint32_t style, int showCommand, CWindow* parent) override;
    void update() override;
    void draw() override;
    bool onMessage(SMessage& message, int64_t* result) override;

    bool isScreenSaverMode() const { return screenSaverMode; }
    // The failed creation was a software-rendered window that does not fit the desktop, which the window
    // has told the player itself: no boot was tried.
    bool isRefusedByTheDesktop() const { return refusedByTheDesktop; }
    IWindowEngine* getEngine() const { return engine.get(); }

private:
    // Asks the window to end: Destroy is posted, which leads to Quit.
    void postDestroy();
    // Frames around a modal loop of the window system. Here the window system never blocks the main
    // thread while the window moves or resizes, so frames go on by themselves and these do nothing.
    void startModalLoop() {}
    void stopModalLoop() {}
    bool onSysKeyDown(SMessage& message, int64_t* result);
    // Minimise and maximise: asked of the script first (buttons 2 and 1), before or after the fact.
    bool onSysCommand(SMessage& message, int64_t* result);

    EngineFactory engineFactory;
    std::unique_ptr<IWindowEngine> engine;
    bool togglingFullscreen = false;
    bool screenSaverMode = false;
    bool refusedByTheDesktop = false;
    TPoint<int> screenSaverMouseStart;
};

}  // namespace velmora
