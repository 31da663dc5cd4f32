#include "app/CMainWindow.h"

#include "app/CInput.h"
#include "app/VirtualKeys.h"
#include "foundation/CDynamicVariables.h"

namespace velmora {

CMainWindow::CMainWindow(IWindowSystem& system, IClock& clock) : CGameApplication(system, clock), CGameWindow(system) {}

CMainWindow::~CMainWindow() = default;

bool CMainWindow::create(int newX, int newY, int width, int height, const SIcon* icon, const char* newClassName,
                         const char* title, uint32_t newStyle, int newShowCommand, CWindow* newParent) {
    if (CGameWindow::create(newX, newY, width, height, icon, newClassName, title, newStyle, newShowCommand,
                            newParent)) {
        return true;
    }
    CDynamicVariables& store = *CDynamicVariables::getInstance();
    fixedAspectRatio = store.getBool("ini.FixedAspectRatio");
    screenSaverMode = store.getBool("ini.ScreenSaver");
    return false;
}

void CMainWindow::update() {}

void CMainWindow::draw() {}

void CMainWindow::postDestroy() { postMessage(EMessage::Destroy); }

bool CMainWindow::onMessage(SMessage& message, int64_t* result) {
    CGameWindow::onMessage(message, result);
    switch (message.message) {
        case EMessage::Destroy:
            windowSystem.postQuit(0);
            return true;
        case EMessage::Close:
            postDestroy();
            return true;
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
            if (screenSaverMode) {
                postDestroy();
            }
            switch (message.wParam) {
                case kVkReturn:
                    togglingFullscreen = true;
                    toggleFullscreen();
                    togglingFullscreen = false;
                    return true;
                case kVkMenu:
                case kVkF10:
                    *result = 0;
                    return false;  // no menu activation
                case kVkF4:
                    postDestroy();
                    return true;
                default:
                    return true;
            }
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
            return true;
        default:
            return true;
    }
}

}  // namespace velmora
