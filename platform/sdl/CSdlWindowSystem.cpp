#include "platform/sdl/CSdlWindowSystem.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/QuitSignals.h"
#include "platform/sdl/CSdlMessageBox.h"
#include "platform/sdl/CSdlWindow.h"
#include "platform/sdl/SdlKeyMap.h"
#include "platform/sdl/SdlWindowTitle.h"
#include "platform/sdl/X11DisplayAnswer.h"
#include "platform/sdl/X11WindowErrors.h"

namespace velmora {

namespace {

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool canShowMessageBoxes() {
    // Set to anything but "" or "0", it turns them off.
    const char* off = std::getenv("VELMORA_NO_MESSAGE_BOXES");
    return !isHeadlessVideoDriver() && (off == nullptr || off[0] == '\0' || std::strcmp(off, "0") == 0);
}

bool isHeadlessVideoDriver() {
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    if (driver == nullptr) {
        driver = std::getenv("SDL_VIDEODRIVER");
    }
    return driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

CSdlWindowSystem::~CSdlWindowSystem() {
    shutdown();
    endQuitWatch();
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
    tolerateGoneWindows();
    initialized = true;
    return false;
}

void CSdlWindowSystem::shutdown() {
    // A display that broke or a window destroyed by another program leaves SDL's connection with requests
    // that can only fail (and Xlib's own handler, which SDL puts back as it closes the connection, would end
    // the process on the first failure): the connection is left to the end of the process.
    if (initialized && (isDisplayLost() || windowDestroyed)) {
        initialized = false;
    }
    if (initialized) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        initialized = false;
    }
    // The end is over: its bounds no longer hold (a process that runs the engine again starts afresh).
    endQuitWatch();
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
        window = SDL_CreateWindow(sdlWindowTitle(info.title), x, y, info.clientWidth, info.clientHeight,
                                  flags | SDL_WINDOW_OPENGL);
    }
    if (window == nullptr) {
        window =
            SDL_CreateWindow(sdlWindowTitle(info.title), x, y, info.clientWidth, info.clientHeight, flags);
    }
    if (window == nullptr) {
        std::fprintf(stderr, "velmora: cannot create a window: %s\n", SDL_GetError());
        return nullptr;
    }
    surviveLostDisplay(window);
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
        // A window manager that frames windows as it maps them has said so by now: the creator learns
        // the frame at once (whether a window that fills the screen still fits with it).
        SDL_PumpEvents();
        refreshFrame();
    }
    notePlace(id);
    return result;
}

void CSdlWindowSystem::forgetWindow(uint32_t id) {
    windows.erase(id);
    ownMinimize.erase(id);
    places.erase(id);
    pendingMoves.erase(id);
    ownChanges.erase(id);
    drags.erase(id);
    offeredDrags.erase(id);
    if (firstWindow == id) {
        firstWindow = 0;
    }
}

void CSdlWindowSystem::notePlace(uint32_t id) {
    SDL_Window* window = SDL_GetWindowFromID(id);
    if (window == nullptr || windows.count(id) == 0) {
        return;
    }
    auto known = places.find(id);
    SPlace place;
    SDL_GetWindowPosition(window, &place.x, &place.y);
    SDL_GetWindowSize(window, &place.width, &place.height);
    if (known != places.end() && !(known->second == place)) {
        // The window manager answers a move and a size separately, in either order.
        ownChanges[id] = SOwnChange{known->second, place};
    }
    places[id] = place;
    pendingMoves.erase(id);
}

bool CSdlWindowSystem::isOwnChange(uint32_t id, const SPlace& place) {
    auto own = ownChanges.find(id);
    if (own == ownChanges.end()) {
        return false;
    }
    const SPlace from = own->second.from;
    const SPlace to = own->second.to;
    const bool complete = place == to;
    const bool sizeFirst = place == SPlace{from.x, from.y, to.width, to.height};
    const bool moveFirst = place == SPlace{to.x, to.y, from.width, from.height};
    if (complete || (!sizeFirst && !moveFirst)) {
        ownChanges.erase(own);
    }
    return complete || sizeFirst || moveFirst;
}

void CSdlWindowSystem::commitMove(uint32_t id) {
    auto move = pendingMoves.find(id);
    if (move == pendingMoves.end()) {
        return;
    }
    if (auto known = places.find(id); known != places.end()) {
        known->second.x = move->second.x;
        known->second.y = move->second.y;
    }
    // A window manager that frames the window may report a step of a drag as the new size at the old place,
    // then the frame's new place alone: that move is the drag's too.
    if (auto drag = drags.find(id); drag != drags.end()) {
        drag->second.latest.x = move->second.x;
        drag->second.latest.y = move->second.y;
        drag->second.lastChange = SDL_GetTicks();
    }
    pendingMoves.erase(move);
}

SRectEdges CSdlWindowSystem::outerRectOf(SDL_Window* window, const SPlace& place) {
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right);
    return SRectEdges{place.x - left, place.y - top, place.x + place.width + right,
                      place.y + place.height + bottom};
}

bool CSdlWindowSystem::isInNormalState(uint32_t id) {
    SDL_Window* window = SDL_GetWindowFromID(id);
    const Uint32 otherStates = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_MAXIMIZED |
                               SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN;
    return window != nullptr && (SDL_GetWindowFlags(window) & otherStates) == 0;
}

void CSdlWindowSystem::offerRestingDrags() {
    // A button still held may still be the window manager's drag, which would take back a correction.
    if (drags.empty() || SDL_GetGlobalMouseState(nullptr, nullptr) != 0) {
        return;
    }
    const Uint32 now = SDL_GetTicks();
    for (auto it = drags.begin(); it != drags.end();) {
        if (static_cast<Uint32>(now - it->second.lastChange) < kDragRestMilliseconds) {
            ++it;
            continue;
        }
        SDL_Window* window = SDL_GetWindowFromID(it->first);
        if (window != nullptr && isInNormalState(it->first) && !(it->second.start == it->second.latest)) {
            SMessage m;
            m.window = it->first;
            m.message = EMessage::Sizing;
            m.rect = outerRectOf(window, it->second.latest);
            m.previousRect = outerRectOf(window, it->second.start);
            m.wParam = sizingEdgeOf(m.previousRect, m.rect);
            queue.push_back(std::move(m));
            offeredDrags[it->first] = it->second;
        }
        it = drags.erase(it);
    }
}

void CSdlWindowSystem::pumpEvents() {
    if (!initialized) {
        return;
    }
    closeSeen = false;
    quitSeen = false;
    takeWaitingEvents();
    // A move with no new size after it in the same report was a move only.
    while (!pendingMoves.empty()) {
        commitMove(pendingMoves.begin()->first);
    }
    offerRestingDrags();
    refreshFrame();
    // SDL's own quit that echoes the last window's close button is that close, nothing more.
    const bool signalled = takeQuitSignal();
    // A display that broke, or the game's window destroyed by another program, ends the game as a request
    // does: nobody can close the window any more.
    const bool lost = !lossTaken && (isDisplayLost() || windowDestroyed);
    lossTaken = lossTaken || lost;
    const bool desktopEnds = (quitSeen && !closeSeen) || signalled || lost;
    endAskedByDesktop = endAskedByDesktop || desktopEnds;
    quitRequested = quitRequested || desktopEnds;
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
        case SDL_SYSWMEVENT:
            if (firstWindow != 0 && isDestroyOfWindow(event.syswm.msg, SDL_GetWindowFromID(firstWindow))) {
                windowDestroyed = true;
            }
            return;
        case SDL_WINDOWEVENT:
            m.window = event.window.windowID;
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    closeSeen = true;
                    m.message = EMessage::Close;
                    break;
                case SDL_WINDOWEVENT_MOVED:
                    // The move of a drag of the left or top edge comes just before its new size.
                    commitMove(m.window);
                    pendingMoves[m.window] = SPlace{event.window.data1, event.window.data2, 0, 0};
                    return;
                case SDL_WINDOWEVENT_RESIZED: {
                    // The window manager resized the window: a frame drag by the user, or the window
                    // manager's own doing.
                    auto known = places.find(m.window);
                    if (known == places.end()) {
                        return;  // not one of ours
                    }
                    const SPlace before = known->second;
                    SPlace after = before;
                    if (auto move = pendingMoves.find(m.window); move != pendingMoves.end()) {
                        after.x = move->second.x;
                        after.y = move->second.y;
                        pendingMoves.erase(move);
                    }
                    after.width = event.window.data1;
                    after.height = event.window.data2;
                    known->second = after;
                    // What the program asked for itself, or no change at all, is no drag.
                    if (after == before || isOwnChange(m.window, after) || !isInNormalState(m.window)) {
                        return;
                    }
                    // The window manager goes on resizing while the pointer moves and would undo a
                    // correction made meanwhile: the drag is offered for correction once it rests, from
                    // where it started.
                    auto drag = drags.find(m.window);
                    if (drag == drags.end()) {
                        // A window manager that ends its drag by putting back the place it had offered
                        // goes on with that same drag.
                        auto offered = offeredDrags.find(m.window);
                        const bool putBack = offered != offeredDrags.end() && offered->second.latest == after;
                        drag =
                            drags.emplace(m.window, SDrag{putBack ? offered->second.start : before, after, 0})
                                .first;
                    }
                    drag->second.latest = after;
                    drag->second.lastChange = SDL_GetTicks();
                    return;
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

void CSdlWindowSystem::watchEndRequests() {
    watchQuitSignals();
}

void CSdlWindowSystem::beginOrderlyEnd() {
    enterOrderlyEnd();
}

void CSdlWindowSystem::endPlayerFiles(int exitCode) {
    enterTeardown(exitCode);
}

void CSdlWindowSystem::showMessageBox(const std::string& text, const std::string& caption, uint32_t icon,
                                      IWindow* owner) {
    // The text always goes to standard error too: a box may show on a display that nobody looks at, or
    // on none at all.
    if (caption.empty()) {
        std::fprintf(stderr, "%s\n", text.c_str());
    } else {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
    std::fflush(stderr);
    if (!canShowMessageBoxes()) {
        return;
    }
    if (const char* why = whyNobodyClicks()) {
        std::fprintf(stderr, "velmora: no message box: %s\n", why);
        std::fflush(stderr);
        return;
    }
    // Start-up reports its failures before the window system may have started.
    const bool videoForTheBox = !initialized;
    if (videoForTheBox && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return;
    }
    SDL_Window* parent = owner != nullptr ? SDL_GetWindowFromID(owner->getId()) : nullptr;
    // A display that does not answer would hold the box's first request for ever; asked on a connection of
    // its own, it holds nothing. One that has gone answers nothing either: the box's requests on SDL's broken
    // connection would crash in Xlib before the loss is noticed.
    if (!doesDisplayAnswer(parent, kDisplayAnswerMilliseconds)) {
        std::fprintf(stderr, "velmora: no message box: the display does not answer within %d ms\n",
                     kDisplayAnswerMilliseconds);
        std::fflush(stderr);
        if (videoForTheBox) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        return;
    }
    const bool shown = !CSdlMessageBox::show(text, caption, icon, parent, [this] { takeWaitingEvents(); });
    if (!shown && !isDisplayLost() && isAscii(text) && isAscii(caption)) {
        // A desktop without outline fonts: SDL's own box, whose fonts show plain ASCII at least.
        Uint32 flags = icon == kMessageBoxError     ? SDL_MESSAGEBOX_ERROR
                       : icon == kMessageBoxWarning ? SDL_MESSAGEBOX_WARNING
                                                    : SDL_MESSAGEBOX_INFORMATION;
        SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(), parent);
    }
    if (videoForTheBox) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

const char* CSdlWindowSystem::whyNobodyClicks() const {
    if (isDisplayLost()) {
        return "the connection to the display is lost";
    }
    if (windowDestroyed) {
        return "the game's window was destroyed";
    }
    if (endAskedByDesktop || hasQuitSignalCome()) {
        return "the desktop asked the game to end";
    }
    if (isTearingDown()) {
        return "the player's files are written and the game ends";
    }
    return nullptr;
}

void CSdlWindowSystem::takeWaitingEvents() {
    if (!initialized) {
        return;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        translate(event);
    }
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
