// Requests that act as if the player had used a key ("exec").
#include "app/CGameWindow.h"
#include "app/CVelmoraTouch.h"
#include "app/Clock.h"
#include "script/CVelmora.h"

namespace velmora {

void CVelmora::registerModeTags() { addTag("exec", &CVelmora::tagExec); }

void CVelmora::tagExec(CScriptBlock& block, bool) {
    const std::string& command = block.getParam("command");
    bool* request = command == "rclick"    ? &rclickRequested
                    : command == "hide"    ? &hideRequested
                    : command == "backlog" ? &backlogRequested
                                           : nullptr;
    if (request != nullptr) {
        *request = true;
        if (caret.status != Dead) {
            // A wait of one frame: the frame update serves the request like the key it stands for.
            caret.setStatusDirect(TimedWait);
            touch->setLongPressEnabled(false);
            // The wait must have an end time, or no frame would end it.
            caret.waitUntil = getMilliseconds();
        }
    } else if (command == "automode") {
        setAutoMode(block.isParamOn("mode", true), true);
    } else if (command == "skip") {
        setCommandSkip(block.isParamOn("mode", !commandSkip), true);
    } else if (command == "fullscreen") {
        toggleFullscreen(false);
    } else if (command == "minimize" && window != nullptr && window->getHandle() != nullptr) {
        if (window->getHandle()->isMinimized()) {
            window->getHandle()->restore();
        } else {
            window->getHandle()->minimize();
        }
    }
}

}  // namespace velmora
