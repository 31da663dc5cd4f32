/*
 * Tracks keyboard, mouse and joystick input: an SDL event watch feeds observe, which keeps held
 * scancodes and buttons, presses latched since the last read, the focused window and the last
 * known pointer, all under one mutex. readKeys, isForeground and getCursorPosition read that state
 * from the caller's thread. Presses are latched, so a key that goes down and up between two reads
 * is still reported once. The joystick is not event-driven: readJoystick polls the first one SDL
 * can open, and reopens after a device-list change or a disconnect. Windows are named by SDL
 * window IDs, with 0 as none; getCursorPosition, getClientSize and readJoystick return true on
 * failure.
 */
#include "platform/sdl/CSdlInputDevice.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "platform/sdl/SdlKeyMap.h"

namespace velmora {

// Scancodes index scancodesDown directly, so every SDL scancode must fit in the 512-entry table.
static_assert(SDL_NUM_SCANCODES <= 512, "scancode table too small");

CSdlInputDevice::CSdlInputDevice() {
    // Without the events subsystem nothing else is started and the destructor does nothing;
    // readKeys then reports no key held.
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "velmora: no input events: %s\n", SDL_GetError());
        return;
    }
    eventsStarted = true;
    // Like the keyboard's own events, the joystick keeps counting while another window has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // A missing joystick subsystem is not fatal; readJoystick then always fails.
    joystickStarted = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    // Seeds the focus from a window that already has it; otherwise isForeground would stay false
    // until the focus moves.
    if (SDL_Window* focus = SDL_GetKeyboardFocus()) {
        focusWindow = SDL_GetWindowID(focus);
    }
    // Registered last, once the state it writes is ready; the destructor removes it first, before
    // anything is shut down.
    SDL_AddEventWatch(&CSdlInputDevice::watchEvent, this);
}

CSdlInputDevice::~CSdlInputDevice() {
    if (!eventsStarted) {
        return;
    }
    SDL_DelEventWatch(&CSdlInputDevice::watchEvent, this);
    closeJoystick();
    if (joystickStarted) {
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// SDL ignores the return value of an event watch; the event stays in the queue either way.
int CSdlInputDevice::watchEvent(void* self, SDL_Event* event) {
    static_cast<CSdlInputDevice*>(self)->observe(*event);
    return 1;
}

void CSdlInputDevice::observe(const SDL_Event& event) {
    std::lock_guard<std::mutex> lock(mutex);
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            auto scancode = static_cast<size_t>(event.key.keysym.scancode);
            // Scancodes at or past the table size are dropped rather than indexed.
            if (scancode >= kScancodeCount) {
                return;
            }
            bool down = event.type == SDL_KEYDOWN;
            // Only the change to down latches, so auto-repeat KEYDOWN events of a held key add
            // nothing.
            if (down && !scancodesDown[scancode]) {
                latch(sdlScancodeToVirtualKey(static_cast<int>(scancode)));
                // A key pressed with Alt held is seen with Alt by the frame that reads it, even when Alt
                // went down in an earlier frame and comes up before this one reads (Alt+Enter is no Enter).
                bool altSeen = false;
                for (SDL_Scancode alt : {SDL_SCANCODE_LALT, SDL_SCANCODE_RALT}) {
                    if (scancodesDown[alt]) {
                        latch(sdlScancodeToVirtualKey(alt));
                        altSeen = true;
                    }
                }
                // The event's modifier state can report Alt without any Alt scancode seen down
                // here; the left Alt code then stands for it.
                if (!altSeen && (event.key.keysym.mod & KMOD_ALT) != 0) {
                    latch(sdlScancodeToVirtualKey(SDL_SCANCODE_LALT));
                }
            }
            scancodesDown[scancode] = down;
            return;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (event.button.which == SDL_TOUCH_MOUSEID) {
                return;  // touches reach the engine as finger events
            }
            uint8_t key = sdlMouseButtonToVirtualKey(event.button.button);
            if (key == 0) {
                return;
            }
            bool down = event.type == SDL_MOUSEBUTTONDOWN;
            if (down && !buttonsDown[key]) {
                latched[key] = true;
            }
            buttonsDown[key] = down;
            // A button event also carries the pointer position, so it refreshes the cursor just as
            // motion does.
            mouseWindow = event.button.windowID;
            mouseX = event.button.x;
            mouseY = event.button.y;
            mouseInside = true;
            return;
        }
        case SDL_MOUSEMOTION:
            if (event.motion.which == SDL_TOUCH_MOUSEID) {
                return;
            }
            mouseWindow = event.motion.windowID;
            mouseX = event.motion.x;
            mouseY = event.motion.y;
            mouseInside = true;
            return;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_FOCUS_GAINED: focusWindow = event.window.windowID; break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    if (focusWindow == event.window.windowID) {
                        focusWindow = 0;
                    }
                    break;
                // Entering only records the window; mouseInside is set by the next motion or
                // button event there.
                case SDL_WINDOWEVENT_ENTER:
                    mouseWindow = event.window.windowID;
                    break;
                case SDL_WINDOWEVENT_LEAVE:
                    // A LEAVE for a window other than the last recorded one, such as a late one
                    // after an ENTER elsewhere, does not clear mouseInside.
                    if (mouseWindow == event.window.windowID) {
                        mouseInside = false;
                    }
                    break;
                default: break;
            }
            return;
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED:
            // Only flags the change; readJoystick does the opening outside the watch.
            joystickListChanged = true;
            return;
        default:
            return;
    }
}

void CSdlInputDevice::latch(uint8_t key) {
    latched[key] = true;
    // Latches both the key's own code and the code sideLessVirtualKey gives for it, so a query by
    // either sees the press.
    latched[sideLessVirtualKey(key)] = true;
}

void CSdlInputDevice::readKeys(std::array<bool, 256>& down) {
    std::lock_guard<std::mutex> lock(mutex);
    // Copying and clearing the latch under one lock means each latched press is reported by
    // exactly one read.
    down = latched;
    latched.fill(false);
    for (size_t scancode = 0; scancode < kScancodeCount; ++scancode) {
        if (scancodesDown[scancode]) {
            uint8_t key = sdlScancodeToVirtualKey(static_cast<int>(scancode));
            down[key] = true;
            down[sideLessVirtualKey(key)] = true;
        }
    }
    // buttonsDown[0] is never set, because observe drops buttons that map to 0.
    for (size_t key = 1; key < buttonsDown.size(); ++key) {
        if (buttonsDown[key]) {
            down[key] = true;
        }
    }
    down[0] = false;  // scancodes without a virtual key land here
}

bool CSdlInputDevice::areMouseButtonsSwapped() {
    // The X server applies the user's button mapping before SDL sees the buttons.
    return false;
}

bool CSdlInputDevice::isForeground(uint32_t window) {
    std::lock_guard<std::mutex> lock(mutex);
    return window != 0 && focusWindow == window;
}

bool CSdlInputDevice::getCursorPosition(uint32_t window, int& x, int& y) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The pointer was last seen inside this window, so the event coordinates are already
        // client-relative.
        if (mouseInside && mouseWindow == window) {
            x = mouseX;
            y = mouseY;
            return false;
        }
    }
    // The pointer is elsewhere on the desktop: where exactly, relative to our client area.
    SDL_Window* sdlWindow = window != 0 ? SDL_GetWindowFromID(window) : nullptr;
    if (sdlWindow == nullptr) {
        return true;
    }
    // Fallback for a pointer outside the window: for example, global (1500, 300) with the client
    // at (1000, 200) gives (500, 100). Results may be negative or past the client size.
    int globalX = 0, globalY = 0, windowX = 0, windowY = 0;
    SDL_GetGlobalMouseState(&globalX, &globalY);
    SDL_GetWindowPosition(sdlWindow, &windowX, &windowY);
    x = globalX - windowX;
    y = globalY - windowY;
    return false;
}

bool CSdlInputDevice::getClientSize(uint32_t window, int& width, int& height) {
    SDL_Window* sdlWindow = window != 0 ? SDL_GetWindowFromID(window) : nullptr;
    if (sdlWindow == nullptr) {
        return true;
    }
    SDL_GetWindowSize(sdlWindow, &width, &height);
    return false;
}

void CSdlInputDevice::moveCursor(uint32_t window, int x, int y) {
    SDL_Window* sdlWindow = window != 0 ? SDL_GetWindowFromID(window) : nullptr;
    if (sdlWindow == nullptr) {
        return;
    }
    SDL_WarpMouseInWindow(sdlWindow, x, y);
    // The size is read before locking, because SDL calls may queue events and re-enter the watch,
    // which takes the same mutex.
    int width = 0, height = 0;
    SDL_GetWindowSize(sdlWindow, &width, &height);
    // The warp's own motion event arrives later; until then the cursor is where we put it.
    std::lock_guard<std::mutex> lock(mutex);
    mouseWindow = window;
    mouseX = x;
    mouseY = y;
    // For example, a warp to (-5, 10) records the position but marks the pointer outside, so
    // getCursorPosition uses the global query.
    mouseInside = x >= 0 && y >= 0 && x < width && y < height;
}

void CSdlInputDevice::openFirstJoystick() {
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        // The first device that opens wins; if none does, joystick stays null until the next list
        // change retries.
        SDL_Joystick* candidate = SDL_JoystickOpen(i);
        if (candidate != nullptr) {
            joystick = candidate;
            return;
        }
    }
}

void CSdlInputDevice::closeJoystick() {
    if (joystick != nullptr) {
        SDL_JoystickClose(joystick);
        joystick = nullptr;
    }
}

bool CSdlInputDevice::readJoystick(SJoystickState& out) {
    if (!joystickStarted) {
        return true;
    }
    bool listChanged = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag is read and cleared under the lock, which is released before SDL calls that may
        // re-enter the watch.
        listChanged = joystickListChanged;
        joystickListChanged = false;
    }
    // Opening is tried only after the device list changed, not on every frame while no joystick is
    // present.
    if (joystick == nullptr && listChanged) {
        openFirstJoystick();
    }
    if (joystick == nullptr) {
        return true;
    }
    // Joystick state is polled, so SDL must update it before the reads below.
    SDL_JoystickUpdate();
    if (!SDL_JoystickGetAttached(joystick)) {
        // Lost: skip this frame and take whichever joystick is first on a later one.
        closeJoystick();
        std::lock_guard<std::mutex> lock(mutex);
        joystickListChanged = true;
        return true;
    }
    // Reset to the default state, so entries beyond the device's counts keep no older values.
    out = SJoystickState();
    int axes = std::min(SDL_JoystickNumAxes(joystick), static_cast<int>(out.axes.size()));
    for (int i = 0; i < axes; ++i) {
        // Scales SDL's -32768..32767 range to -1000..1000: 16384 gives 16384000 / 32767 = 500, and
        // -32768 gives -1000 after truncation. The clamp only guards the range.
        int value = SDL_JoystickGetAxis(joystick, i) * 1000 / 32767;
        out.axes[static_cast<size_t>(i)] = std::clamp(value, -1000, 1000);
    }
    int hats = std::min(SDL_JoystickNumHats(joystick), static_cast<int>(out.hats.size()));
    for (int i = 0; i < hats; ++i) {
        uint32_t angle = SJoystickState::kHatCentered;
        // Hat directions map to angles clockwise from up in steps of 4500; any other value,
        // centered included, keeps kHatCentered.
        switch (SDL_JoystickGetHat(joystick, i)) {
            case SDL_HAT_UP: angle = 0; break;
            case SDL_HAT_RIGHTUP: angle = 4500; break;
            case SDL_HAT_RIGHT: angle = 9000; break;
            case SDL_HAT_RIGHTDOWN: angle = 13500; break;
            case SDL_HAT_DOWN: angle = 18000; break;
            case SDL_HAT_LEFTDOWN: angle = 22500; break;
            case SDL_HAT_LEFT: angle = 27000; break;
            case SDL_HAT_LEFTUP: angle = 31500; break;
            default: break;
        }
        out.hats[static_cast<size_t>(i)] = angle;
    }
    int buttons = std::min(SDL_JoystickNumButtons(joystick), static_cast<int>(out.buttons.size()));
    for (int i = 0; i < buttons; ++i) {
        out.buttons[static_cast<size_t>(i)] = SDL_JoystickGetButton(joystick, i) != 0;
    }
    return false;
}

}  // namespace velmora
