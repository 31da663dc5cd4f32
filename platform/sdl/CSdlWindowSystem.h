#pragma once

#include <deque>
#include <set>

#include "platform/IWindowSystem.h"

union SDL_Event;

namespace velmora {

class CSdlWindowSystem : public IWindowSystem {
public:
    ~CSdlWindowSystem() override;

    bool initialize() override;
    void shutdown() override;
    bool hasTouchScreen() override;
    void getScreenSize(int& width, int& height) override;
    void getFrameExtra(uint32_t style, int& extraWidth, int& extraHeight) override;
    std::unique_ptr<IWindow> createWindow(const SWindowCreateInfo& info) override;
    bool peekMessage(SMessage& out) override;
    void postMessage(const SMessage& message) override;
    void postQuit(int exitCode) override;
    void showMessageBox(const std::string& text, const std::string& caption, uint32_t icon,
                        IWindow* owner) override;
    int showCursor(bool show) override;
    bool setClipboardText(const std::string& utf8) override;
    bool getClipboardText(std::string& utf8) override;
    void startTextInput() override;
    void stopTextInput() override;
    void setTextInputRect(uint32_t window, int x, int y, int width, int height) override;

    void forgetWindow(uint32_t id);
    // The program minimises the window itself: the window manager's report of it is no button press.
    void expectOwnMinimize(uint32_t id) { ownMinimize.insert(id); }

private:
    void pumpEvents();
    // Reads the main window's frame again; a change is posted as FrameChanged.
    void refreshFrame();
    void translate(const SDL_Event& event);

    bool initialized = false;
    std::deque<SMessage> queue;
    std::set<uint32_t> windows;      // ids of the windows we made, in creation order of their ids
    std::set<uint32_t> ownMinimize;  // windows the program itself is minimising
    uint32_t firstWindow = 0;
    bool closeSeen = false;  // in the current pump
    bool quitSeen = false;   // in the current pump
    bool quitRequested = false;
    int cursorCount = 0;
    // The window manager's frame around the main window (left + right, top + bottom), as it last reported
    // it: a window manager frames a window only some time after it is shown, and may change the frame.
    int borderWidth = 0;
    int borderHeight = 0;
    // The video driver has no frame sizes to give (offscreen, some Wayland ones): asking again every frame
    // would only format its error.
    bool bordersUnsupported = false;
};

// True when the environment names a video driver without a display (offscreen or dummy).
bool isHeadlessVideoDriver();

}  // namespace velmora
