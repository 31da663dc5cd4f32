#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/IWindow.h"
#include "platform/IWindowSystem.h"

namespace velmora {

// A native window with its own message-handler table. Every message for the window runs through the
// handlers in ascending key order, then through onMessage, then the default processing (closing destroys
// the window). Creation is by client size, centred on request, and refused when the window would not fit
// on the screen.
class CWindow {
public:
    // Returns true to let the message go on; false consumes it with *result.
    using MessageHandler = std::function<bool(SMessage& message, int64_t* result)>;

    explicit CWindow(IWindowSystem& system);
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;
    virtual ~CWindow();

    // True on failure. x or y kCentered centres that axis on the primary display; a client size of 0 x 0
    // makes a window of the screen's size. showCommand 0 creates the window hidden.
    virtual bool create(int x, int y, int clientWidth, int clientHeight, const SIcon* icon, const char* className,
                        const char* title, uint32_t style, int showCommand, CWindow* parent);
    // Whether the next create makes a window that can carry a GL context (the default).
    void setOpenGl(bool value) { openGl = value; }
    // Applies a new style and outer size; the stored position, size and style stay as created.
    virtual void resize(int x, int y, int clientWidth, int clientHeight, uint32_t style);
    // Destroys the window without sending it Destroy.
    virtual void destroyWindow();

    virtual int getX() const { return x; }
    virtual int getY() const { return y; }
    virtual int getWidth() const { return clientWidth; }
    virtual int getHeight() const { return clientHeight; }
    virtual float getAspectRatio() const { return aspectRatio; }
    virtual std::string getClassName() const { return className; }
    virtual uint32_t getStyle() const { return style; }
    virtual int getShowCommand() const { return showCommand; }
    virtual CWindow* getParent() const { return parent; }
    virtual int getScreenWidth() const { return screenWidth; }
    virtual int getScreenHeight() const { return screenHeight; }
    virtual IWindow* getHandle() const { return handle.get(); }

    virtual void addMessageHandler(const void* key, MessageHandler handler);
    virtual void removeMessageHandler(const void* key);
    // The base lets every message go on.
    virtual bool onMessage(SMessage& message, int64_t* result);

    // Runs one message through the window's procedure; returns its result.
    int64_t windowProc(SMessage& message);
    // Hands a message taken from the queue to the window it names; messages for windows that no longer
    // exist are dropped.
    static void dispatchMessage(SMessage& message);
    // Queues a message for this window behind those already waiting.
    void postMessage(EMessage message, uint64_t wParam = 0, int64_t lParam = 0);

    IWindowSystem& getWindowSystem() const { return system; }
    int getFrameExtraWidth() const { return frameExtraWidth; }
    int getFrameExtraHeight() const { return frameExtraHeight; }

    // Top-level windows in creation order; the first is the application's main window.
    static const std::deque<CWindow*>& getTopLevelWindows();

protected:
    IWindowSystem& system;
    int x = 0;
    int y = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    float aspectRatio = 1.0f;
    std::string className;
    uint32_t style = 0;
    int showCommand = 0;
    CWindow* parent = nullptr;
    int screenWidth = 0;
    int screenHeight = 0;
    int frameExtraWidth = 0;
    int frameExtraHeight = 0;
    std::unique_ptr<IWindow> handle;
    std::map<const void*, MessageHandler> handlers;
    bool openGl = true;

private:
    void attach();
    void detach();
    // What the window system does with a message nobody consumed.
    void defaultProcessing(SMessage& message);
};

}  // namespace velmora
