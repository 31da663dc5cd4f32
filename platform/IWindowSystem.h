#pragma once

#include <memory>
#include <string>

#include "platform/IWindow.h"
#include "platform/WindowTypes.h"

namespace velmora {

// The desktop: windows, the message queue, message boxes and the cursor. One per process, made by the
// platform factory; the application's loop drains its queue.
class IWindowSystem {
public:
    virtual ~IWindowSystem() = default;

    // True on failure.
    virtual bool initialize() = 0;
    virtual void shutdown() = 0;

    // Whether a touch screen (a device touched where it shows) is attached; touchpads do not count.
    virtual bool hasTouchScreen() = 0;

    // Size of the primary display in pixels.
    virtual void getScreenSize(int& width, int& height) = 0;
    // How much wider and taller than its client area a window of this style is.
    virtual void getFrameExtra(uint32_t style, int& extraWidth, int& extraHeight) = 0;

    // Null on failure. The window is shown unless info.visible is false.
    virtual std::unique_ptr<IWindow> createWindow(const SWindowCreateInfo& info) = 0;

    // Takes the next waiting message without blocking; false when none waits.
    virtual bool peekMessage(SMessage& out) = 0;
    // Queues a message behind those already waiting.
    virtual void postMessage(const SMessage& message) = 0;
    // Queues Quit with the exit code.
    virtual void postQuit(int exitCode) = 0;

    // The desktop's requests to end (signals, the session's end) reach the first window as EndSession.
    // The game runs from now on (its boot, then its frames): a request the main loop has not taken within
    // about a second ends the process, whatever holds it (a call that hangs, a plug-in, a program waited for),
    // so that nothing keeps the process deaf. Only a write of the player's files
    // (ISystemServices::writePlayerFiles) is waited for: cutting it would lose the player's data.
    virtual void watchEndRequests() = 0;
    // The orderly end has begun (what closing saves is saved, then the loop ends): requests to end that
    // come now do not cut it; the end as a whole is bounded instead.
    virtual void beginOrderlyEnd() = 0;
    // The orderly end has written the player's files: what is left of the end (the engine's teardown, the
    // window, the display connection) is cut when it has not finished within about a second, so that a
    // display that no longer answers cannot hold the process; the process then ends with exitCode, the orderly
    // end's own.
    virtual void endPlayerFiles(int exitCode) = 0;

    // Shows a modal message box (texts in UTF-8); its text goes to standard error too. Backends without a
    // display return at once, so unattended runs never block, and no backend waits for a click that cannot
    // come: after the desktop asked the process to end (a signal, the session's end), with the display lost
    // or not answering, or once the end has written the player's files. A box that waits closes when a
    // request to end comes, and before the orderly end's bound.
    virtual void showMessageBox(const std::string& text, const std::string& caption, uint32_t icon,
                                IWindow* owner) = 0;

    // Counted show/hide of the mouse cursor over the game's windows; returns the new display count
    // (the cursor shows while it is 0 or more).
    virtual int showCursor(bool show) = 0;

    // Puts UTF-8 text on the desktop's clipboard; true on failure.
    virtual bool setClipboardText(const std::string& utf8) = 0;
    // The clipboard's text in UTF-8; true when it holds none.
    virtual bool getClipboardText(std::string& utf8) = 0;

    // Typed text and the input method's composition reach the windows as TextInput and TextEditing
    // messages while text input is on. The rectangle (client pixels of the window) is where the text being
    // composed shows, so that the input method puts its own windows beside it.
    virtual void startTextInput() = 0;
    virtual void stopTextInput() = 0;
    virtual void setTextInputRect(uint32_t window, int x, int y, int width, int height) = 0;
};

}  // namespace velmora
