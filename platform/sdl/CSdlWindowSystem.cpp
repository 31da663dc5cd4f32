#include "platform/sdl/CSdlWindowSystem.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/QuitSignals.h"
#include "platform/sdl/CSdlWindow.h"
#include "platform/sdl/SdlKeyMap.h"

namespace velmora {

bool isHeadlessVideoDriver() {
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    if (driver == nullptr) {
        driver = std::getenv("SDL_VIDEODRIVER");
    }
    return driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

CSdlWindowSystem::~CSdlWindowSystem() {
    shutdown();
}

bool CSdlWindowSystem::initialize() {
    if (initialized) {
        return false;
    }
    // Pixels presented to a window go straight to the display's shared memory image, not through a GL
    // texture that SDL would otherwise make for the window surface.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Closing the last window is the close button only; SDL_QUIT then means the session ends.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "velmora: cannot open the display: %s\n", SDL_GetError());
        return true;
    }
    initialized = true;
    return false;
}

void CSdlWindowSystem::shutdown() {
    if (initialized) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        initialized = false;
    }
}

bool CSdlWindowSystem::hasTouchScreen() {
    if (!initialized) {
        return false;
    }
    for (int i = 0, count = SDL_GetNumTouchDevices(); i < count; ++i) {
        if (SDL_GetTouchDeviceType(SDL_GetTouchDevice(i)) == SDL_TOUCH_DEVICE_DIRECT) {
            return true;
        }
    }
    return false;
}

void CSdlWindowSystem::getScreenSize(int& width, int& height) {
    SDL_Rect bounds{0, 0, 0, 0};
    if (!initialized || SDL_GetDisplayBounds(0, &bounds) != 0) {
        width = 0;
        height = 0;
        return;
    }
    width = bounds.w;
    height = bounds.h;
}

void CSdlWindowSystem::getFrameExtra(uint32_t style, int& extraWidth, int& extraHeight) {
    // The window manager decides the frame, and tells its size only once a framed window exists.
    if (style & kStylePopup) {
        extraWidth = 0;
        extraHeight = 0;
        return;
    }
    extraWidth = borderWidth;
    extraHeight = borderHeight;
}

std::unique_ptr<IWindow> CSdlWindowSystem::createWindow(const SWindowCreateInfo& info) {
    if (!initialized || info.clientWidth <= 0 || info.clientHeight <= 0) {
        return nullptr;
    }
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (info.style & kStylePopup) {
        flags |= SDL_WINDOW_BORDERLESS;
    }
    if (info.style & kStyleThickFrame) {
        flags |= SDL_WINDOW_RESIZABLE;
    }
    int x = info.x == kCentered ? static_cast<int>(SDL_WINDOWPOS_CENTERED) : info.x;
    int y = info.y == kCentered ? static_cast<int>(SDL_WINDOWPOS_CENTERED) : info.y;
    // The GPU renderer draws with OpenGL; drivers without it still get a window.
    SDL_Window* window = nullptr;
    if (info.openGl) {
        window = SDL_CreateWindow(info.title.c_str(), x, y, info.clientWidth, info.clientHeight,
                                  flags | SDL_WINDOW_OPENGL);
    }
    if (window == nullptr) {
        window = SDL_CreateWindow(info.title.c_str(), x, y, info.clientWidth, info.clientHeight, flags);
    }
    if (window == nullptr) {
        std::fprintf(stderr, "velmora: cannot create a window: %s\n", SDL_GetError());
        return nullptr;
    }
    auto result = std::make_unique<CSdlWindow>(*this, window, info.style);
    if (info.icon != nullptr) {
        result->setIcon(*info.icon);
    }
    uint32_t id = result->getId();
    windows.insert(id);
    if (firstWindow == 0 && info.parent == 0) {
        firstWindow = id;
    }
    if (info.visible) {
        SDL_ShowWindow(window);
    }
    return result;
}

void CSdlWindowSystem::forgetWindow(uint32_t id) {
    windows.erase(id);
    ownMinimize.erase(id);
    if (firstWindow == id) {
        firstWindow = 0;
    }
}

void CSdlWindowSystem::pumpEvents() {
    if (!initialized) {
        return;
    }
    closeSeen = false;
    quitSeen = false;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        translate(event);
    }
    refreshFrame();
    // SDL's own quit that echoes the last window's close button is that close, nothing more.
    quitRequested = quitRequested || (quitSeen && !closeSeen) || takeQuitSignal();
    // A request to end is not the close button: the main window ends without asking the game. One that
    // came before there was a window waits for it.
    if (quitRequested && firstWindow != 0) {
        SMessage m;
        m.window = firstWindow;
        m.message = EMessage::EndSession;
        queue.push_back(m);
        quitRequested = false;
    }
}

void CSdlWindowSystem::refreshFrame() {
    SDL_Window* window = firstWindow != 0 && !bordersUnsupported ? SDL_GetWindowFromID(firstWindow) : nullptr;
    if (window == nullptr) {
        return;
    }
    // Only a framed window in its normal state shows the frame of the style: full screen, maximised and
    // hidden windows are framed differently or not at all.
    const Uint32 otherStates = SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP |
                               SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN;
    if ((SDL_GetWindowFlags(window) & otherStates) != 0) {
        return;
    }
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) {
        // Only a driver without the call fails it; it will not gain one later.
        bordersUnsupported = true;
        return;
    }
    if (left + right == borderWidth && top + bottom == borderHeight) {
        return;
    }
    borderWidth = left + right;
    borderHeight = top + bottom;
    SMessage m;
    m.window = firstWindow;
    m.message = EMessage::FrameChanged;
    queue.push_back(m);
}

namespace {

EMessage buttonMessage(uint8_t button, bool down) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            return down ? EMessage::LButtonDown : EMessage::LButtonUp;
        case SDL_BUTTON_RIGHT:
            return down ? EMessage::RButtonDown : EMessage::RButtonUp;
        case SDL_BUTTON_MIDDLE:
            return down ? EMessage::MButtonDown : EMessage::MButtonUp;
        default:
            return EMessage::None;
    }
}

}  // namespace

void CSdlWindowSystem::translate(const SDL_Event& event) {
    SMessage m;
    switch (event.type) {
        case SDL_QUIT:
            // The desktop session asks us to end: answered after the pump, with the signals.
            quitSeen = true;
            return;
        case SDL_WINDOWEVENT:
            m.window = event.window.windowID;
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    closeSeen = true;
                    m.message = EMessage::Close;
                    break;
                case SDL_WINDOWEVENT_RESIZED: {
                    // A frame drag by the user: offer the new rectangle for correction first.
                    SDL_Window* window = SDL_GetWindowFromID(m.window);
                    if (window == nullptr) {
                        return;
                    }
                    int x = 0, y = 0, top = 0, left = 0, bottom = 0, right = 0;
                    SDL_GetWindowPosition(window, &x, &y);
                    SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right);
                    m.message = EMessage::Sizing;
                    m.rect = SRectEdges{x - left, y - top, x + event.window.data1 + right,
                                        y + event.window.data2 + bottom};
                    m.wParam = kEdgeBottomRight;
                    // SDL reports the new size (SIZE_CHANGED) before the outside change that caused it:
                    // the correction must come first, or the window would take the new size for the
                    // old one.
                    if (!queue.empty() && queue.back().window == m.window &&
                        queue.back().message == EMessage::Size && queue.back().wParam == kSizeRestored) {
                        queue.insert(queue.end() - 1, std::move(m));
                        return;
                    }
                    break;
                }
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    m.message = EMessage::Size;
                    m.wParam = kSizeRestored;
                    m.lParam = makePointParam(event.window.data1, event.window.data2);
                    break;
                case SDL_WINDOWEVENT_MAXIMIZED:
                case SDL_WINDOWEVENT_MINIMIZED:
                    if (event.window.event == SDL_WINDOWEVENT_MINIMIZED && ownMinimize.erase(m.window) != 0) {
                        m.message = EMessage::Size;
                        m.wParam = kSizeMinimized;
                        break;
                    }
                    // The window manager's buttons act before anyone is asked: the window hears of the
                    // change afterwards and may undo it.
                    m.message = EMessage::SysCommand;
                    m.wParam = event.window.event == SDL_WINDOWEVENT_MAXIMIZED ? kSysCommandMaximize
                                                                               : kSysCommandMinimize;
                    m.lParam = kSysCommandDone;
                    break;
                case SDL_WINDOWEVENT_RESTORED: {
                    ownMinimize.erase(m.window);
                    m.message = EMessage::Size;
                    m.wParam = kSizeRestored;
                    SDL_Window* window = SDL_GetWindowFromID(m.window);
                    int w = 0, h = 0;
                    if (window != nullptr) {
                        SDL_GetWindowSize(window, &w, &h);
                    }
                    m.lParam = makePointParam(w, h);
                    break;
                }
                case SDL_WINDOWEVENT_EXPOSED:
                    m.message = EMessage::Paint;
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    m.message = EMessage::FocusGained;
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    m.message = EMessage::FocusLost;
                    break;
                default:
                    return;
            }
            break;
        case SDL_DISPLAYEVENT:
            m.window = firstWindow;
            m.message = EMessage::DisplayChange;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool down = event.type == SDL_KEYDOWN;
            m.window = event.key.windowID;
            m.wParam = sideLessVirtualKey(sdlScancodeToVirtualKey(event.key.keysym.scancode));
            bool alt =
                (event.key.keysym.mod & KMOD_ALT) != 0 || event.key.keysym.scancode == SDL_SCANCODE_F10;
            m.message = alt ? (down ? EMessage::SysKeyDown : EMessage::SysKeyUp)
                            : (down ? EMessage::KeyDown : EMessage::KeyUp);
            // Bit 30: the key was already down (auto-repeat), as the engine's key handling expects.
            m.lParam = event.key.repeat ? (int64_t{1} << 30) : 0;
            break;
        }
        case SDL_TEXTINPUT:
            m.window = event.text.windowID;
            m.message = EMessage::TextInput;
            m.text = event.text.text;
            break;
        case SDL_TEXTEDITING:
            m.window = event.edit.windowID;
            m.message = EMessage::TextEditing;
            m.text = event.edit.text;
            m.wParam = static_cast<uint64_t>(std::max(0, event.edit.start));
            m.lParam = std::max(0, event.edit.length);
            break;
        case SDL_MOUSEMOTION:
            if (event.motion.which == SDL_TOUCH_MOUSEID) {
                return;  // touch input arrives as finger events; the copies as mouse events are ignored
            }
            m.window = event.motion.windowID;
            m.message = EMessage::MouseMove;
            m.lParam = makePointParam(event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.button.which == SDL_TOUCH_MOUSEID) {
                return;
            }
            m.window = event.button.windowID;
            m.message = buttonMessage(event.button.button, event.type == SDL_MOUSEBUTTONDOWN);
            if (m.message == EMessage::None) {
                return;
            }
            m.lParam = makePointParam(event.button.x, event.button.y);
            break;
        case SDL_MOUSEWHEEL: {
            if (event.wheel.which == SDL_TOUCH_MOUSEID) {
                return;
            }
            float notches = event.wheel.preciseY;
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                notches = -notches;
            }
            // The message carries a signed 16-bit delta.
            auto delta = static_cast<int>(std::lround(std::clamp(notches * 120.0f, -32768.0f, 32767.0f)));
            if (delta == 0) {
                return;
            }
            m.window = event.wheel.windowID;
            m.message = EMessage::MouseWheel;
            m.wParam = (static_cast<uint64_t>(static_cast<uint16_t>(delta))) << 16;
            break;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            // Fingers arrive in coordinates normalised to the window; the engine tracks client pixels.
            m.window = event.tfinger.windowID != 0 ? event.tfinger.windowID : firstWindow;
            SDL_Window* window = SDL_GetWindowFromID(m.window);
            if (window == nullptr) {
                return;
            }
            int w = 0, h = 0;
            SDL_GetWindowSize(window, &w, &h);
            m.message = event.type == SDL_FINGERDOWN ? EMessage::TouchDown
                        : event.type == SDL_FINGERUP ? EMessage::TouchUp
                                                     : EMessage::TouchMove;
            m.wParam = static_cast<uint64_t>(event.tfinger.fingerId);
            m.lParam = makePointParam(static_cast<int>(std::floor(event.tfinger.x * static_cast<float>(w))),
                                      static_cast<int>(std::floor(event.tfinger.y * static_cast<float>(h))));
            break;
        }
        default:
            return;
    }
    queue.push_back(std::move(m));
}

bool CSdlWindowSystem::peekMessage(SMessage& out) {
    if (queue.empty()) {
        pumpEvents();
    }
    if (queue.empty()) {
        return false;
    }
    out = std::move(queue.front());
    queue.pop_front();
    return true;
}

void CSdlWindowSystem::postMessage(const SMessage& message) {
    queue.push_back(message);
}

void CSdlWindowSystem::postQuit(int exitCode) {
    SMessage m;
    m.message = EMessage::Quit;
    m.wParam = static_cast<uint64_t>(static_cast<uint32_t>(exitCode));
    queue.push_back(m);
}

void CSdlWindowSystem::showMessageBox(const std::string& text, const std::string& caption, uint32_t icon,
                                      IWindow* owner) {
    if (!isHeadlessVideoDriver()) {
        Uint32 flags = icon == kMessageBoxError     ? SDL_MESSAGEBOX_ERROR
                       : icon == kMessageBoxWarning ? SDL_MESSAGEBOX_WARNING
                                                    : SDL_MESSAGEBOX_INFORMATION;
        SDL_Window* parent = nullptr;
        if (owner != nullptr) {
            parent = SDL_GetWindowFromID(owner->getId());
        }
        if (SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(), parent) == 0) {
            return;
        }
    }
    // No display to show it on: the text goes to standard error so that it is never lost.
    if (caption.empty()) {
        std::fprintf(stderr, "%s\n", text.c_str());
    } else {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
    std::fflush(stderr);
}

int CSdlWindowSystem::showCursor(bool show) {
    cursorCount += show ? 1 : -1;
    if (initialized) {
        SDL_ShowCursor(cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
    }
    return cursorCount;
}

bool CSdlWindowSystem::setClipboardText(const std::string& utf8) {
    // The clipboard belongs to the video subsystem; SDL copies the text, so nothing of ours is kept.
    return !initialized || SDL_SetClipboardText(utf8.c_str()) != 0;
}

bool CSdlWindowSystem::getClipboardText(std::string& utf8) {
    utf8.clear();
    if (!initialized || SDL_HasClipboardText() != SDL_TRUE) {
        return true;
    }
    char* text = SDL_GetClipboardText();
    if (text == nullptr) {
        return true;
    }
    utf8 = text;
    SDL_free(text);
    return utf8.empty();
}

void CSdlWindowSystem::startTextInput() {
    if (initialized) {
        SDL_StartTextInput();
    }
}

void CSdlWindowSystem::stopTextInput() {
    if (initialized) {
        SDL_StopTextInput();
    }
}

void CSdlWindowSystem::setTextInputRect(uint32_t, int x, int y, int width, int height) {
    // SDL places the input method by the window that has the keyboard focus.
    if (!initialized) {
        return;
    }
    SDL_Rect rect{x, y, std::max(1, width), std::max(1, height)};
    SDL_SetTextInputRect(&rect);
}

}  // namespace velmora
