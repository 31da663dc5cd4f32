/*
 * Fakes a desktop for tests. CNullWindowSystem holds the screen size, frame size, message queue
 * and recorded requests. Each CNullWindow keeps a reference to its system and is listed in its
 * windows map by id while it lives, so the system must outlive its windows. Outer positions and
 * rectangles come from the client size plus the frame extra that getFrameExtra gives for the
 * window's style.
 */
#include "platform/null/CNullWindowSystem.h"

#include <cstdio>

namespace velmora {

CNullWindow::CNullWindow(CNullWindowSystem& system, uint32_t id, const SWindowCreateInfo& info)
    : system(system), id(id), style(info.style), x(info.x), y(info.y), clientWidth(info.clientWidth),
      clientHeight(info.clientHeight), title(info.title), visible(info.visible) {
    // The destructor erases this entry, so findWindow finds only live windows.
    system.windows[id] = this;
}

CNullWindow::~CNullWindow() { system.windows.erase(id); }

void CNullWindow::setStyleAndBounds(uint32_t newStyle, int newX, int newY, int width, int height) {
    style = newStyle;
    int extraWidth = 0, extraHeight = 0;
    system.getFrameExtra(style, extraWidth, extraHeight);
    // kCentered centres the outer size: a 1920 screen, 800 client and 16 frame give (1920 - 800 -
    // 16) / 2 = 552.
    x = newX == kCentered ? (system.screenWidth - width - extraWidth) / 2 : newX;
    y = newY == kCentered ? (system.screenHeight - height - extraHeight) / 2 : newY;
    clientWidth = width;
    clientHeight = height;
    // Setting bounds also shows the window.
    visible = true;
}

void CNullWindow::getClientSize(int& width, int& height) const {
    width = clientWidth;
    height = clientHeight;
}

SRectEdges CNullWindow::getOuterRect() const {
    int extraWidth = 0, extraHeight = 0;
    system.getFrameExtra(style, extraWidth, extraHeight);
    return SRectEdges{x, y, x + clientWidth + extraWidth, y + clientHeight + extraHeight};
}

void CNullWindow::setOuterRect(const SRectEdges& rect) {
    int extraWidth = 0, extraHeight = 0;
    system.getFrameExtra(style, extraWidth, extraHeight);
    x = rect.left;
    y = rect.top;
    // Inverse of getOuterRect: the frame is taken off to get the client size.
    clientWidth = rect.right - rect.left - extraWidth;
    clientHeight = rect.bottom - rect.top - extraHeight;
}

bool CNullWindow::presentPixels(const uint32_t* pixels, int pitch, int width, int height, int left, int top) {
    // Rejected input returns true, like input where nothing lands. pitch is in bytes, at least
    // four per pixel.
    if (pixels == nullptr || width <= 0 || height <= 0 || pitch < width * 4) {
        return true;
    }
    // A client size change since the last call clears the whole picture to 0.
    if (shownPixels.size() != static_cast<size_t>(clientWidth) * static_cast<size_t>(clientHeight)) {
        shownPixels.assign(static_cast<size_t>(clientWidth) * static_cast<size_t>(clientHeight), 0);
    }
    bool shown = false;
    for (int row = 0; row < height; ++row) {
        int y = top + row;
        // Rows and columns outside the client area are clipped, not wrapped.
        if (y < 0 || y >= clientHeight) {
            continue;
        }
        const auto* line = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) +
                                                             static_cast<size_t>(row) * pitch);
        for (int column = 0; column < width; ++column) {
            int x = left + column;
            if (x >= 0 && x < clientWidth) {
                shownPixels[static_cast<size_t>(y) * clientWidth + x] = line[column];
                shown = true;
            }
        }
    }
    // Counted whenever the input passes the checks, even when every pixel was clipped.
    ++presentCount;
    return !shown;
}

SRectEdges CNullWindow::getMonitorRect() const { return SRectEdges{0, 0, system.screenWidth, system.screenHeight}; }

void CNullWindowSystem::getScreenSize(int& width, int& height) {
    width = screenWidth;
    height = screenHeight;
}

void CNullWindowSystem::getFrameExtra(uint32_t style, int& extraWidth, int& extraHeight) {
    // Popup-styled windows have no frame; every other style gets the configured extra.
    bool framed = !(style & kStylePopup);
    extraWidth = framed ? frameExtraWidth : 0;
    extraHeight = framed ? frameExtraHeight : 0;
}

std::unique_ptr<IWindow> CNullWindowSystem::createWindow(const SWindowCreateInfo& info) {
    if (failCreate) {
        // A failed create is not added to created and takes no id.
        return nullptr;
    }
    SWindowCreateInfo placed = info;
    int extraWidth = 0, extraHeight = 0;
    getFrameExtra(info.style, extraWidth, extraHeight);
    if (placed.x == kCentered) {
        placed.x = (screenWidth - info.clientWidth - extraWidth) / 2;
    }
    if (placed.y == kCentered) {
        placed.y = (screenHeight - info.clientHeight - extraHeight) / 2;
    }
    created.push_back(placed);
    created.back().icon = nullptr;
    return std::make_unique<CNullWindow>(*this, nextId++, placed);
}

CNullWindow* CNullWindowSystem::findWindow(uint32_t id) const {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : it->second;
}

bool CNullWindowSystem::peekMessage(SMessage& out) {
    if (queue.empty()) {
        return false;
    }
    out = std::move(queue.front());
    queue.pop_front();
    return true;
}

void CNullWindowSystem::postQuit(int exitCode) {
    SMessage m;
    m.message = EMessage::Quit;
    // Goes through uint32_t, so -1 becomes 0xFFFFFFFF rather than a sign-extended 64-bit value.
    m.wParam = static_cast<uint64_t>(static_cast<uint32_t>(exitCode));
    queue.push_back(m);
}

void CNullWindowSystem::showMessageBox(const std::string& text, const std::string& caption, uint32_t icon,
                                       IWindow*) {
    messageBoxes.push_back(SMessageBox{text, caption, icon});
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    // Runs after the box is recorded, so the callback already sees it in messageBoxes.
    if (onMessageBox) {
        onMessageBox();
    }
}

}  // namespace velmora
