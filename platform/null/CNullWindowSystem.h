#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/IWindowSystem.h"

namespace velmora {

class CNullWindowSystem;

// A window that draws nowhere; it remembers what was asked of it so tests can look.
class CNullWindow : public IWindow {
public:
    CNullWindow(CNullWindowSystem& system, uint32_t id, const SWindowCreateInfo& info);
    ~CNullWindow() override;

    uint32_t getId() const override { return id; }
    uint64_t getNativeHandle() const override { return nativeHandle; }
    void setStyleAndBounds(uint32_t style, int x, int y, int clientWidth, int clientHeight) override;
    void getClientSize(int& width, int& height) const override;
    SRectEdges getOuterRect() const override;
    void setOuterRect(const SRectEdges& rect) override;
    SRectEdges getMonitorRect() const override;
    void setTitle(const std::string& utf8) override { title = utf8; }
    void setIcon(const SIcon& icon) override { iconWidth = icon.width; }
    void show() override { visible = true; }
    void hide() override { visible = false; }
    bool isMinimized() const override { return minimized; }
    bool isMaximized() const override { return maximized; }
    void restore() override { minimized = maximized = false; }
    void minimize() override { minimized = true; }
    void setFullscreen(bool on) override { fullscreen = on; }
    void setAlwaysOnTop(bool on) override { alwaysOnTop = on; }
    // Keeps the client area as pixels, so tests can look at what was shown.
    bool presentPixels(const uint32_t* pixels, int pitch, int width, int height, int x, int y) override;

    CNullWindowSystem& system;
    uint32_t id;
    // What the window system would call the window; tests set it.
    uint64_t nativeHandle = 0;
    uint32_t style;
    int x, y, clientWidth, clientHeight;
    std::string title;
    int iconWidth = 0;
    bool visible;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool alwaysOnTop = false;
    // What presentPixels showed: clientWidth x clientHeight words, rows top-down; 0 where nothing was shown.
    std::vector<uint32_t> shownPixels;
    int presentCount = 0;
};

// A desktop without a display: a fixed screen size, a message queue that tests fill, message boxes that
// are recorded (and written to standard error) instead of shown.
class CNullWindowSystem : public IWindowSystem {
public:
    struct SMessageBox {
        std::string text;
        std::string caption;
        uint32_t icon;
    };

    bool initialize() override { return failInitialize; }
    void shutdown() override {}
    bool hasTouchScreen() override { return touchScreen; }
    void getScreenSize(int& width, int& height) override;
    void getFrameExtra(uint32_t style, int& extraWidth, int& extraHeight) override;
    std::unique_ptr<IWindow> createWindow(const SWindowCreateInfo& info) override;
    bool peekMessage(SMessage& out) override;
    void postMessage(const SMessage& message) override { queue.push_back(message); }
    void postQuit(int exitCode) override;
    void watchEndRequests() override { endRequestsWatched = true; }
    void beginOrderlyEnd() override { orderlyEndBegun = true; }
    void endPlayerFiles(int exitCode) override {
        playerFilesEnded = true;
        endExitCode = exitCode;
    }
    void showMessageBox(const std::string& text, const std::string& caption, uint32_t icon,
                        IWindow* owner) override;
    int showCursor(bool show) override { return cursorCount += show ? 1 : -1; }
    bool setClipboardText(const std::string& utf8) override {
        clipboard = utf8;
        return false;
    }
    bool getClipboardText(std::string& utf8) override {
        utf8 = clipboard;
        return clipboard.empty();
    }
    void startTextInput() override { textInputOn = true; }
    void stopTextInput() override { textInputOn = false; }
    void setTextInputRect(uint32_t window, int x, int y, int width, int height) override {
        textInputWindow = window;
        textInputRect = SRectEdges{x, y, x + width, y + height};
    }

    CNullWindow* findWindow(uint32_t id) const;

    int screenWidth = 1920;
    int screenHeight = 1080;
    int frameExtraWidth = 0;   // frame of a framed (not popup) window
    int frameExtraHeight = 0;
    bool touchScreen = false;
    bool failInitialize = false;
    bool failCreate = false;
    int cursorCount = 0;
    std::string clipboard;
    bool textInputOn = false;
    // What the application said of its end requests and its end.
    bool endRequestsWatched = false;
    bool orderlyEndBegun = false;
    bool playerFilesEnded = false;
    int endExitCode = 0;
    uint32_t textInputWindow = 0;
    SRectEdges textInputRect;  // the last rectangle asked for (right and bottom exclusive)
    std::deque<SMessage> queue;
    std::vector<SMessageBox> messageBoxes;
    // Called as each box shows, where a real one would wait for the player.
    std::function<void()> onMessageBox;
    std::vector<SWindowCreateInfo> created;  // every successful create, in order
    std::map<uint32_t, CNullWindow*> windows;

private:
    uint32_t nextId = 1;
};

}  // namespace velmora
