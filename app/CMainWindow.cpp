#include "app/CMainWindow.h"

#include "app/CInput.h"
#include "app/VirtualKeys.h"
#include "foundation/CDynamicVariables.h"

namespace velmora {

namespace {

const char kDesktopTooSmall[] = "デスクトップ解像度が不足しているため起動できません。";

}  // namespace

CMainWindow::CMainWindow(IWindowSystem& system, IClock& clock, EngineFactory engineFactory)
    : CGameApplication(system, clock), CGameWindow(system), engineFactory(std::move(engineFactory)) {}

CMainWindow::~CMainWindow() {
    // The engine goes first; the window and the frame limiter after it.
    engine.reset();
}

bool CMainWindow::create(int newX, int newY, int width, int height, const SIcon* icon, const char* newClassName,
                         const char* title, uint32_t newStyle, int newShowCommand, CWindow* newParent) {
    if (CGameWindow::create(newX, newY, width, height, icon, newClassName, title, newStyle, newShowCommand,
                            newParent)) {
        return true;
    }
    CDynamicVariables& store = *CDynamicVariables::getInstance();
    fixedAspectRatio = store.getBool("ini.FixedAspectRatio");
    screenSaverMode = store.getBool("ini.ScreenSaver");
    if (!engineFactory) {
        return false;  // a bare window (tests of the shell)
    }
    engine = engineFactory(*this);
    if (engine->usesSoftwareRenderer()) {
        // The software renderer draws at the asked size only, in a window that cannot be resized: the
        // asked client area and its frame must fit the screen. The frame is the one the window manager put
        // around the window as it showed it (none known yet: the window alone must fit).
        windowSystem.getFrameExtra(style, frameExtraWidth, frameExtraHeight);
        if (clientWidth != width || clientHeight != height || width + frameExtraWidth > screenWidth ||
            height + frameExtraHeight > screenHeight) {
            windowSystem.showMessageBox(kDesktopTooSmall, "", kMessageBoxPlain, getHandle());
            refusedByTheDesktop = true;
            return true;
        }
        CWindow::resize(newX, newY, width, height, style & ~(kStyleThickFrame | kStyleMaximizeBox));
    }
    // The boot runs the game's own code (its start script, Lua sections) that may never return.
    windowSystem.watchEndRequests();
    return engine->bootEngine();
}

void CMainWindow::update() {
    if (!engine) {
        return;
    }
    engine->update(frameLimiter->getNow());
    if (engine->isExiting()) {
        // Posted again each frame until the resulting Quit ends the loop.
        postDestroy();
    }
    frameLimiter->setNoWait(engine->isSkipping());
}

void CMainWindow::draw() {
    if (engine) {
        engine->draw();
    }
}

void CMainWindow::postDestroy() { postMessage(EMessage::Destroy); }

bool CMainWindow::onSysKeyDown(SMessage& message, int64_t* result) {
    if (screenSaverMode) {
        postDestroy();
    }
    switch (message.wParam) {
        case kVkReturn:
            if (engine && engine->onWindowButton(1)) {
                *result = 0;
                return false;
            }
            togglingFullscreen = true;
            if (engine) {
                engine->toggleFullscreen(false);
            } else {
                toggleFullscreen();
            }
            togglingFullscreen = false;
            return true;
        case kVkMenu:
        case kVkF10:
            *result = 0;
            return false;  // no menu activation
        case kVkF4:
            if (engine && engine->onWindowButton(0)) {
                *result = 0;
                return false;
            }
            postDestroy();
            return true;
        default:
            return true;
    }
}

bool CMainWindow::onSysCommand(SMessage& message, int64_t* result) {
    const uint64_t command = message.wParam & 0xFFF0;
    if (command != kSysCommandMinimize && command != kSysCommandMaximize) {
        return true;
    }
    const bool done = message.lParam == kSysCommandDone;
    // Full screen and Alt+Enter change the window's state themselves; those changes are no button.
    if (done && (togglingFullscreen || isFullscreen())) {
        return true;
    }
    const bool maximize = command == kSysCommandMaximize;
    if (engine && engine->onWindowButton(maximize ? 1 : 2)) {
        if (done && getHandle() != nullptr) {
            // Refused after the fact: the window goes back to how it was.
            getHandle()->restore();
        }
        *result = 0;
        return false;
    }
    if (done && maximize && engine) {
        // What a maximised window becomes (full screen unless the script allows maximised windows).
        engine->toggleFullscreen(true);
    }
    return true;
}

bool CMainWindow::onMessage(SMessage& message, int64_t* result) {
    CGameWindow::onMessage(message, result);
    switch (message.message) {
        case EMessage::Destroy:
            // However it was asked for: the saves from here on are not cut by a further request.
            windowSystem.beginOrderlyEnd();
            if (engine && !engine->isExiting()) {
                engine->onWindowDestroyed(isFullscreen());
            }
            // Nothing of the player's is left to write: the rest of the end is bounded.
            windowSystem.endPlayerFiles(engine && engine->finishPlayerFiles() ? kExitPlayerFilesNotWritten : 0);
            windowSystem.postQuit(0);
            return true;
        case EMessage::Size:
            if (engine && !togglingFullscreen) {
                if (message.wParam == kSizeRestored) {
                    engine->onWindowResized();
                } else if (message.wParam == kSizeMaximized) {
                    // A maximised window becomes full screen unless the script allows maximised windows.
                    engine->toggleFullscreen(true);
                }
            }
            return true;
        case EMessage::FrameChanged:
            // The software renderer draws at the asked size only, so its window keeps it.
            if (!(engine && engine->usesSoftwareRenderer()) && fitToScreen() && engine) {
                engine->onWindowResized();
            }
            return true;
        case EMessage::Paint:
            if (engine) {
                engine->onPaint();
            }
            return true;
        case EMessage::Close:
            if (engine && engine->onWindowButton(0)) {
                *result = 0;
                return false;
            }
            postDestroy();
            return true;
        case EMessage::EndSession:
            // The session ends or the system asks the program to go: not the close button, so no script
            // may refuse it. What closing the window saves is saved by the destruction.
            postDestroy();
            return true;
        case EMessage::SysCommand:
            return onSysCommand(message, result);
        case EMessage::KeyDown:
        case EMessage::LButtonDown:
        case EMessage::RButtonDown:
        case EMessage::MButtonDown:
            if (screenSaverMode) {
                postDestroy();
            }
            return true;
        case EMessage::MouseWheel:
            if (screenSaverMode) {
                postDestroy();
            }
            // Fine-grained wheels and touchpads send parts of a notch, fast turns several at once: the
            // input adds them up into whole notches.
            if (CInput* input = CInput::getInstance()) {
                input->pushWheelDelta(static_cast<int16_t>(highWord(message.wParam)));
            }
            return true;
        case EMessage::SysKeyDown:
            return onSysKeyDown(message, result);
        case EMessage::EnterSizeMove:
            startModalLoop();
            return true;
        case EMessage::ExitSizeMove:
            stopModalLoop();
            if (engine) {
                if (getHandle() != nullptr && getHandle()->isMaximized()) {
                    engine->toggleFullscreen(true);
                } else {
                    engine->onWindowResized();
                }
            }
            return true;
        case EMessage::MouseMove:
            if (screenSaverMode) {
                TPoint<int> position(lowWord(static_cast<uint64_t>(message.lParam)),
                                     highWord(static_cast<uint64_t>(message.lParam)));
                if (screenSaverMouseStart == TPoint<int>()) {
                    screenSaverMouseStart = position;
                } else if (!(position == screenSaverMouseStart)) {
                    postDestroy();
                }
            }
            if (engine) {
                engine->onMouseMoved();
            }
            return true;
        default:
            return true;
    }
}

}  // namespace velmora
