/*
 * Wraps one SDL_Window for the engine's window interface. It translates between the engine's
 * outer-frame rectangles and SDL's client-area positions using the border sizes SDL reports. It
 * tells its CSdlWindowSystem when the window is placed, minimized by the program or destroyed.
 * Other objects, keyed by an address, can register listeners that run before the SDL window goes
 * away.
 */
#include "platform/sdl/CSdlWindow.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/sdl/CSdlWindowSystem.h"
#include "platform/sdl/SdlWindowTitle.h"

namespace velmora {

CSdlWindow::CSdlWindow(CSdlWindowSystem& system, SDL_Window* window, uint32_t style)
    : system(system), window(window), style(style) {}

CSdlWindow::~CSdlWindow() {
    // Listeners are moved out before running, so one that adds or removes listeners does not
    // change the map being walked; clear leaves the moved-from map empty.
    auto listeners = std::move(destroyListeners);
    destroyListeners.clear();
    for (auto& entry : listeners) {
        // Listeners run while the SDL window still exists, so a GL context can be released before
        // its window.
        entry.second();
    }
    system.forgetWindow(getId());
    SDL_DestroyWindow(window);
}

// A non-empty function replaces any listener under the same key; an empty one removes it.
void CSdlWindow::setDestroyListener(const void* key, std::function<void()> listener) {
    if (listener) {
        destroyListeners[key] = std::move(listener);
    } else {
        destroyListeners.erase(key);
    }
}

uint32_t CSdlWindow::getId() const { return SDL_GetWindowID(window); }

uint64_t CSdlWindow::getNativeHandle() const {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // Returns 0 when SDL cannot describe the window, or when the window is not an X11 one.
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) {
        return 0;
    }
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) {
        return static_cast<uint64_t>(info.info.x11.window);
    }
#endif
    return 0;
}

void CSdlWindow::applyStyle(uint32_t newStyle) {
    style = newStyle;
    // A popup style has no border, and only a thick frame lets the user resize.
    SDL_SetWindowBordered(window, (style & kStylePopup) ? SDL_FALSE : SDL_TRUE);
    SDL_SetWindowResizable(window, (style & kStyleThickFrame) ? SDL_TRUE : SDL_FALSE);
}

void CSdlWindow::setStyleAndBounds(uint32_t newStyle, int x, int y, int clientWidth, int clientHeight) {
    applyStyle(newStyle);
    SDL_SetWindowSize(window, clientWidth, clientHeight);
    int extraWidth = 0;
    int extraHeight = 0;
    system.getFrameExtra(style, extraWidth, extraHeight);
    int screenWidth = 0;
    int screenHeight = 0;
    system.getScreenSize(screenWidth, screenHeight);
    int left = 0, top = 0, right = 0, bottom = 0;
    SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right);
    // Positions are given for the outer frame; SDL places the client area.
    int outerX = x == kCentered ? (screenWidth - (clientWidth + extraWidth)) / 2 : x;
    int outerY = y == kCentered ? (screenHeight - (clientHeight + extraHeight)) / 2 : y;
    SDL_SetWindowPosition(window, outerX + left, outerY + top);
    SDL_ShowWindow(window);
    system.notePlace(getId());
}

void CSdlWindow::getClientSize(int& width, int& height) const { SDL_GetWindowSize(window, &width, &height); }

SRectEdges CSdlWindow::getOuterRect() const {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right);
    // The outer edges are the client rectangle grown by the borders; right and bottom are left
    // plus width and top plus height.
    return SRectEdges{x - left, y - top, x + w + right, y + h + bottom};
}

void CSdlWindow::setOuterRect(const SRectEdges& rect) {
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right);
    int clientWidth = rect.right - rect.left - left - right;
    int clientHeight = rect.bottom - rect.top - top - bottom;
    // A rectangle no larger than the borders keeps the current size and only moves the window.
    if (clientWidth > 0 && clientHeight > 0) {
        SDL_SetWindowSize(window, clientWidth, clientHeight);
    }
    SDL_SetWindowPosition(window, rect.left + left, rect.top + top);
    system.notePlace(getId());
}

SRectEdges CSdlWindow::getMonitorRect() const {
    int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect bounds{0, 0, 0, 0};
    // Falls back to display 0 when the window's display or its bounds cannot be found.
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) {
        SDL_GetDisplayBounds(0, &bounds);
    }
    return SRectEdges{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
}

void CSdlWindow::setTitle(const std::string& utf8) {
    SDL_SetWindowTitle(window, sdlWindowTitle(utf8));
}

void CSdlWindow::setIcon(const SIcon& icon) {
    // Icons with no size, or with fewer pixels than width times height, are ignored.
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.pixels.size() < static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height)) {
        return;
    }
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint32_t*>(icon.pixels.data()), icon.width, icon.height, 32, icon.width * 4,
        SDL_PIXELFORMAT_ARGB8888);
    if (surface != nullptr) {
        SDL_SetWindowIcon(window, surface);
        // The wrapping surface is freed once the icon is set; the pixel data stays owned by icon.
        SDL_FreeSurface(surface);
    }
}

void CSdlWindow::show() { SDL_ShowWindow(window); }

void CSdlWindow::hide() { SDL_HideWindow(window); }

bool CSdlWindow::isMinimized() const { return (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0; }

bool CSdlWindow::isMaximized() const { return (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0; }

void CSdlWindow::restore() { SDL_RestoreWindow(window); }

void CSdlWindow::minimize() {
    // Noted with the window system before SDL_MinimizeWindow is called, so the note exists when
    // SDL reports the window minimized.
    system.expectOwnMinimize(getId());
    SDL_MinimizeWindow(window);
}

void CSdlWindow::setFullscreen(bool on) {
    // Fullscreen takes the desktop's mode rather than changing it, and the window system is told
    // the window was placed.
    SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    system.notePlace(getId());
}

void CSdlWindow::setAlwaysOnTop(bool on) { SDL_SetWindowAlwaysOnTop(window, on ? SDL_TRUE : SDL_FALSE); }

bool CSdlWindow::presentPixels(const uint32_t* pixels, int pitch, int width, int height, int x, int y) {
    // Fails for no pixels, an empty area, or a pitch shorter than one row; for example, width 100
    // needs a pitch of at least 400.
    if (pixels == nullptr || width <= 0 || height <= 0 || pitch < width * 4) {
        return true;
    }
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (target == nullptr) {
        return true;
    }
    // SDL only reads through the wrapper; the cast is what its signature wants.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32,
                                                             pitch, SDL_PIXELFORMAT_ARGB8888);
    if (source == nullptr) {
        return true;
    }
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    SDL_Rect area{x, y, width, height};
    // The blit clips to the window surface and writes the clipped rectangle back into area, so
    // only that part is updated.
    bool failed = SDL_BlitSurface(source, nullptr, target, &area) != 0;
    SDL_FreeSurface(source);
    // An area wholly outside the surface clips to nothing and counts as a failure.
    if (failed || area.w <= 0 || area.h <= 0) {
        return true;
    }
    return SDL_UpdateWindowSurfaceRects(window, &area, 1) != 0;
}

}  // namespace velmora
