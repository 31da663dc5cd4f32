#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "app/CWindow.h"
#include "platform/IWindowSystem.h"

namespace velmora::testing {

// Input as the desktop delivers it: events pushed into SDL's queue for the window with id, which the
// window system then reads like any other. Buttons come with the pointer's last position.
class CSdlEventPusher {
public:
    void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

    void windowEvent(uint8_t what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        e.window.windowID = id;
        push(e);
    }

    void key(SDL_Scancode scancode, bool down, uint16_t mod = KMOD_NONE) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = id;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
        e.key.keysym.mod = mod;
        push(e);
    }
    // Down and up.
    void keyPress(SDL_Scancode scancode) {
        key(scancode, true);
        key(scancode, false);
    }

    void type(const char* text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = id;
        std::strncpy(e.text.text, text, sizeof e.text.text - 1);
        push(e);
    }
    // The input method's composition, with the cursor at byte cursor.
    void compose(const char* text, int cursor) {
        SDL_Event e{};
        e.type = SDL_TEXTEDITING;
        e.edit.windowID = id;
        std::strncpy(e.edit.text, text, sizeof e.edit.text - 1);
        e.edit.start = cursor;
        e.edit.length = 0;
        push(e);
    }

    void motion(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = id;
        e.motion.x = mouseX = x;
        e.motion.y = mouseY = y;
        push(e);
    }
    void button(uint8_t which, bool down, uint32_t mouse = 0) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = id;
        e.button.which = mouse;
        e.button.button = which;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = mouseX;
        e.button.y = mouseY;
        push(e);
    }
    void leftButton(bool down) { button(SDL_BUTTON_LEFT, down); }
    void wheel(float notches) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = id;
        e.wheel.y = static_cast<Sint32>(notches);
        e.wheel.preciseY = notches;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        push(e);
    }
    void finger(uint32_t type, int64_t fingerId, float x, float y) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.touchId = 1;
        e.tfinger.fingerId = fingerId;
        e.tfinger.x = x;
        e.tfinger.y = y;
        e.tfinger.pressure = 1.0f;
        e.tfinger.windowID = id;
        push(e);
    }

    // Hands every waiting message to its window, as the engine's loop does (an end request excepted).
    static void pump(IWindowSystem& windows) {
        SMessage m;
        while (windows.peekMessage(m)) {
            if (m.message != EMessage::Quit) {
                CWindow::dispatchMessage(m);
            }
        }
    }

    uint32_t id = 0;
    int mouseX = 0;
    int mouseY = 0;
};

}  // namespace velmora::testing
