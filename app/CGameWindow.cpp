/*
 * Adds fullscreen switching, shrinking to a screen that is too small, and aspect-locked frame
 * dragging to the base window. create and fitToScreen both size through computeFit. Both keep the
 * reduced bounds in x, y, clientWidth and clientHeight, which toggleFullscreen restores when
 * leaving fullscreen. correctSizing runs on each drag step while the aspect ratio is fixed.
 */
#include "app/CGameWindow.h"

#include <cmath>

namespace velmora {

CGameWindow::CGameWindow(IWindowSystem& system) : CWindow(system) {}

bool CGameWindow::create(int newX, int newY, int width, int height, const SIcon* icon, const char* newClassName,
                         const char* title, uint32_t newStyle, int newShowCommand, CWindow* newParent) {
    bool failed = CWindow::create(newX, newY, width, height, icon, newClassName, title, newStyle, newShowCommand,
                                  newParent);
    // A true result from the base create means failure. With a non-zero asked size, a second
    // attempt is made at the largest bounds of the same ratio that fit.
    if (failed && width != 0 && height != 0) {
        int fitWidth = 0, fitHeight = 0, fitX = 0, fitY = 0;
        if (!computeFit(width, height, fitX, fitY, fitWidth, fitHeight)) {
            return true;  // no screen to fit on
        }
        failed = CWindow::create(fitX, fitY, fitWidth, fitHeight, icon, newClassName, title, newStyle,
                                 newShowCommand, newParent);
    }
    return failed;
}

bool CGameWindow::computeFit(int width, int height, int& fitX, int& fitY, int& fitWidth,
                             int& fitHeight) const {
    // Example: 1280 by 720 on a 1024 by 768 screen with a 16 by 39 frame leaves 1008 by 729 free.
    // That is narrower than 1.78, so the width fills, the height rounds to 567, and fitY = (768 -
    // 567) / 2 = 100.
    float a = static_cast<float>(width) / static_cast<float>(height);
    int freeWidth = screenWidth - frameExtraWidth;
    int freeHeight = screenHeight - frameExtraHeight;
    fitWidth = fitHeight = fitX = fitY = 0;
    if (freeWidth > 0 && freeHeight > 0) {
        if (static_cast<float>(freeWidth) / static_cast<float>(freeHeight) > a) {
            fitWidth = static_cast<int>(std::floor(static_cast<float>(freeHeight) * a + 0.5f));
            fitHeight = freeHeight;
            fitX = (screenWidth - fitWidth) / 2;
        } else {
            fitWidth = freeWidth;
            fitHeight = static_cast<int>(std::floor(static_cast<float>(freeWidth) / a + 0.5f));
            fitY = (screenHeight - fitHeight) / 2;
        }
    }
    return fitWidth > 0 && fitHeight > 0;
}

bool CGameWindow::fitToScreen() {
    if (!handle || parent != nullptr) {
        return false;
    }
    // The frame size is refreshed before the early returns, so computeFit sees the current frame.
    system.getFrameExtra(style, frameExtraWidth, frameExtraHeight);
    if (fullscreen || handle->isMaximized() || handle->isMinimized()) {
        return false;
    }
    int width = 0, height = 0;
    handle->getClientSize(width, height);
    // Only a window that is wider or taller than the screen, frame included, is shrunk.
    if (width <= 0 || height <= 0 ||
        (width + frameExtraWidth <= screenWidth && height + frameExtraHeight <= screenHeight)) {
        return false;
    }
    int fitX = 0, fitY = 0, fitWidth = 0, fitHeight = 0;
    if (!computeFit(width, height, fitX, fitY, fitWidth, fitHeight)) {
        return false;
    }
    // As after a fallback at creation, the stored place and size are the reduced ones.
    x = fitX;
    y = fitY;
    clientWidth = fitWidth;
    clientHeight = fitHeight;
    handle->setStyleAndBounds(style, fitX, fitY, fitWidth, fitHeight);
    return true;
}

bool CGameWindow::onMessage(SMessage& message, int64_t*) {
    if (message.message == EMessage::Sizing && fixedAspectRatio) {
        correctSizing(message);
    }
    return true;
}

void CGameWindow::correctSizing(SMessage& message) {
    int fx = 0, fy = 0;
    system.getFrameExtra(style, fx, fy);
    const SRectEdges w = message.previousRect;
    SRectEdges& r = message.rect;
    const auto edge = static_cast<uint32_t>(message.wParam);

    bool widthDrives;
    // The driving axis is sticky. While height drives, it keeps driving until a step leaves both
    // top and bottom unchanged. Otherwise width drives when left or right moved, so a corner drag
    // stays with one axis.
    if (!sizingByHeight) {
        widthDrives = !(r.left == w.left && r.right == w.right);
    } else {
        widthDrives = r.top == w.top && r.bottom == w.bottom;
    }
    if (widthDrives) {
        // aspectRatio is client width over client height. Example: an outer width of 816, a frame
        // of 16 by 39 and a ratio of 16/9 give a client of 800 by 450 and an outer height of 489.
        int c = (r.right - r.left) - fx;
        auto n = static_cast<int>(static_cast<float>(c) / aspectRatio);
        // Side and bottom drags keep the top edge and move the bottom. Top corners keep the bottom
        // and move the top.
        if (edge == kEdgeLeft || edge == kEdgeRight || edge == kEdgeBottomLeft || edge == kEdgeBottomRight) {
            r.bottom = r.top + n + fy;
        } else if (edge == kEdgeTopLeft || edge == kEdgeTopRight) {
            r.top = r.bottom - n - fy;
        }
        sizingByHeight = false;
    } else {
        int c = (r.bottom - r.top) - fy;
        auto n = static_cast<int>(static_cast<float>(c) * aspectRatio);
        if (edge == kEdgeTop || edge == kEdgeTopRight || edge == kEdgeBottom || edge == kEdgeBottomRight) {
            r.right = r.left + n + fx;
        } else if (edge == kEdgeTopLeft || edge == kEdgeBottomLeft) {
            r.left = r.right - n - fx;
        }
        sizingByHeight = true;
    }
}

void CGameWindow::toggleFullscreen() {
    if (!handle) {
        return;
    }
    if (handle->isMinimized()) {
        handle->restore();
    }
    if (!fullscreen) {
        fullscreen = true;
        handle->setFullscreen(true);
        handle->setAlwaysOnTop(true);
    } else {
        fullscreen = false;
        handle->hide();
        handle->setFullscreen(false);
        handle->setAlwaysOnTop(false);
        // Back to the position and size of creation, not to where the user last moved the window.
        handle->setStyleAndBounds(style, x, y, clientWidth, clientHeight);
    }
}

}  // namespace velmora
