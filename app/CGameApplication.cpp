/*
 * Runs the application's message loop: all queued messages are dispatched before any frame runs,
 * and each frame waits on the limiter, updates, then draws.
 */
#include "app/CGameApplication.h"

#include "app/CWindow.h"

namespace velmora {

CGameApplication::CGameApplication(IWindowSystem& system, IClock& clock)
    : windowSystem(system), frameLimiter(std::make_shared<CFps>(clock)) {}

int CGameApplication::run() {
    for (;;) {
        SMessage message;
        if (windowSystem.peekMessage(message)) {
            if (message.message == EMessage::Quit) {
                return static_cast<int>(message.wParam);
            }
            CWindow::dispatchMessage(message);
            continue;
        }
        frameLimiter->wait();
        update();
        // A late frame still updates, so the game logic keeps the schedule.
        if (!frameLimiter->isLate()) {
            draw();
        }
    }
}

}  // namespace velmora
