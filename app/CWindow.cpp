/*
 * Keeps native windows and routes their messages. Create registers the object under its platform
 * id, and dispatchMessage looks the id up and runs windowProc. windowProc passes the message
 * through the handler table, then onMessage, then the default processing. Two process-wide tables
 * hold the shared state: the id map, which detach clears before the handle is released, and the
 * list of top-level windows in creation order, which the destructor prunes.
 */
#include "app/CWindow.h"

#include <algorithm>
#include <unordered_map>

namespace velmora {

namespace {

std::deque<CWindow*>& topLevelWindows() {
    static std::deque<CWindow*> windows;
    return windows;
}

// Platform window id -> the object that handles its messages (the window property of the procedure).
std::unordered_map<uint32_t, CWindow*>& windowsById() {
    static std::unordered_map<uint32_t, CWindow*> windows;
    return windows;
}

}  // namespace

CWindow::CWindow(IWindowSystem& system) : system(system) {}

CWindow::~CWindow() {
    destroyWindow();
    auto& list = topLevelWindows();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

const std::deque<CWindow*>& CWindow::getTopLevelWindows() { return topLevelWindows(); }

void CWindow::attach() { windowsById()[handle->getId()] = this; }

void CWindow::detach() {
    if (handle) {
        windowsById().erase(handle->getId());
    }
}

bool CWindow::create(int newX, int newY, int width, int height, const SIcon* icon, const char* newClassName,
                     const char* title, uint32_t newStyle, int newShowCommand, CWindow* newParent) {
    destroyWindow();
    // Every window gets the clip-children style, whatever the caller asked for.
    style = newStyle | kStyleClipChildren;
    className = newClassName != nullptr ? newClassName : "";
    showCommand = newShowCommand;
    parent = newParent;
    system.getScreenSize(screenWidth, screenHeight);

    int outerWidth = screenWidth;
    int outerHeight = screenHeight;
    // With a zero width or height the outer size stays the screen size, and the frame extra is
    // measured after creation instead.
    if (width != 0 && height != 0) {
        system.getFrameExtra(style, frameExtraWidth, frameExtraHeight);
        outerWidth = width + frameExtraWidth;
        outerHeight = height + frameExtraHeight;
    }
    // Returning true means failure. For example, a 1280 x 720 client with a 16 x 39 frame extra on
    // a 1280 x 800 screen needs 1296 pixels across and is refused before any window exists.
    if (outerWidth > screenWidth || outerHeight > screenHeight) {
        return true;
    }
    // Centring uses the outer size: a 1296-wide window on a 1920-wide screen starts at (1920 -
    // 1296) / 2 = 312.
    x = newX == kCentered ? (screenWidth - outerWidth) / 2 : newX;
    y = newY == kCentered ? (screenHeight - outerHeight) / 2 : newY;
    clientWidth = width;
    clientHeight = height;
    aspectRatio = static_cast<float>(clientWidth) / static_cast<float>(clientHeight);

    SWindowCreateInfo info;
    info.x = x;
    info.y = y;
    bool screenSized = width == 0 || height == 0;
    info.clientWidth = screenSized ? outerWidth : width;
    info.clientHeight = screenSized ? outerHeight : height;
    info.style = style;
    info.title = title != nullptr ? title : "";
    info.icon = icon;
    info.visible = showCommand != 0;
    // A parent without a handle is passed as id 0, the same as no parent.
    info.parent = parent != nullptr && parent->getHandle() != nullptr ? parent->getHandle()->getId() : 0;
    info.openGl = openGl;
    handle = system.createWindow(info);
    if (!handle) {
        return true;
    }
    attach();
    if (screenSized) {
        int actualWidth = 0, actualHeight = 0;
        handle->getClientSize(actualWidth, actualHeight);
        // The frame extra is the screen size minus the client size the system actually gave.
        frameExtraWidth = outerWidth - actualWidth;
        frameExtraHeight = outerHeight - actualHeight;
    }
    // Only top-level windows join the list; the destructor's removal does nothing for a child.
    if (parent == nullptr) {
        topLevelWindows().push_back(this);
    }
    return false;
}

void CWindow::resize(int newX, int newY, int width, int height, uint32_t newStyle) {
    system.getFrameExtra(newStyle, frameExtraWidth, frameExtraHeight);
    if (handle) {
        handle->setStyleAndBounds(newStyle, newX, newY, width, height);
    }
}

void CWindow::destroyWindow() {
    if (!handle) {
        className.clear();
        return;
    }
    // Detached first, so the window's last messages no longer reach this object.
    detach();
    handle.reset();
    className.clear();
}

void CWindow::addMessageHandler(const void* key, MessageHandler handler) { handlers[key] = std::move(handler); }

void CWindow::removeMessageHandler(const void* key) { handlers.erase(key); }

bool CWindow::onMessage(SMessage&, int64_t*) { return true; }

void CWindow::postMessage(EMessage message, uint64_t wParam, int64_t lParam) {
    if (!handle) {
        return;
    }
    SMessage m;
    m.window = handle->getId();
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    system.postMessage(m);
}

int64_t CWindow::windowProc(SMessage& message) {
    if (message.message == EMessage::DisplayChange) {
        // The screen size is refreshed before any handler sees the display change.
        system.getScreenSize(screenWidth, screenHeight);
    }
    // Kept so that a Sizing rectangle changed by a handler or by onMessage is applied to the
    // window, even when the message was consumed.
    const SRectEdges proposed = message.rect;
    int64_t result = 0;
    bool passed = true;
    // Handlers may add or remove handlers (or destroy the window); walk a copy of the table.
    auto table = handlers;
    for (auto& entry : table) {
        // The first handler that returns false stops the walk and also skips onMessage and the
        // default processing; the result keeps whatever that handler wrote.
        if (!entry.second(message, &result)) {
            passed = false;
            break;
        }
    }
    if (passed) {
        passed = onMessage(message, &result);
    }
    if (message.message == EMessage::Sizing && handle && !(message.rect == proposed)) {
        handle->setOuterRect(message.rect);
    }
    if (passed) {
        defaultProcessing(message);
    }
    return result;
}

void CWindow::defaultProcessing(SMessage& message) {
    if (message.message == EMessage::Close && handle) {
        // Closing destroys the window, and the window hears of its own destruction first.
        SMessage destroy;
        destroy.window = handle->getId();
        destroy.message = EMessage::Destroy;
        // Destroy goes through the full procedure (handlers and onMessage) before the handle is
        // released; its own default processing does nothing.
        windowProc(destroy);
        destroyWindow();
    }
}

void CWindow::dispatchMessage(SMessage& message) {
    auto& windows = windowsById();
    auto it = windows.find(message.window);
    // An id missing from the map (a window already destroyed or never attached) drops the message.
    if (it == windows.end()) {
        return;
    }
    it->second->windowProc(message);
}

}  // namespace velmora
