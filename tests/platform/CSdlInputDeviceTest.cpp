/*
 * Tests CSdlInputDevice's reading of keys, mouse buttons, focus, pointer and joysticks, and the
 * SDL-to-virtual-key maps. The helpers build bare SDL events and push them into SDL's queue, where
 * the device sees them. read() returns a fresh 256-entry table of what is down, indexed by
 * virtual-key code. Events that no test reads are flushed after each test so they cannot reach the
 * next one.
 */
#include "platform/sdl/CSdlInputDevice.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/sdl/SdlKeyMap.h"

namespace velmora {
namespace {

// The device sees events as they enter SDL's queue, so these tests push events the way the desktop would.
class CSdlInputDeviceTest : public ::testing::Test {
protected:
    // The queue belongs to the process, so events left from one test would otherwise appear in the
    // next.
    void TearDown() override { SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); }

    // Only the type, state and scancode are filled; the device maps scancodes, not key symbols, to
    // virtual keys.
    static void key(SDL_Scancode scancode, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = scancode;
        SDL_PushEvent(&e);
    }

    // Every button event names window 42; SDL_TOUCH_MOUSEID as the mouse marks a copy SDL makes of
    // a touch.
    static void button(uint8_t which, bool down, uint32_t mouse = 0) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = which;
        e.button.which = mouse;
        e.button.windowID = 42;
        SDL_PushEvent(&e);
    }

    static void windowEvent(uint8_t what, uint32_t window) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        e.window.windowID = window;
        SDL_PushEvent(&e);
    }

    // Each call hands readKeys a cleared table; for example, Enter reads at 0x0D and A at 0x41.
    std::array<bool, 256> read() {
        std::array<bool, 256> down{};
        device.readKeys(down);
        return down;
    }

    CSdlInputDevice device;
};

TEST_F(CSdlInputDeviceTest, KeysAreDownFromPressToRelease) {
    key(SDL_SCANCODE_RETURN, true);
    EXPECT_TRUE(read()[0x0D]);
    // Reading does not consume a held key: it stays down until its release.
    EXPECT_TRUE(read()[0x0D]);
    key(SDL_SCANCODE_RETURN, false);
    EXPECT_FALSE(read()[0x0D]);
}

TEST_F(CSdlInputDeviceTest, APressAndReleaseBetweenTwoReadsIsSeenOnce) {
    key(SDL_SCANCODE_A, true);
    key(SDL_SCANCODE_A, false);
    EXPECT_TRUE(read()[0x41]);
    // A press and release that both come before one read are latched and seen down by that read
    // only.
    EXPECT_FALSE(read()[0x41]);
}

TEST_F(CSdlInputDeviceTest, ModifiersAreDownWithAndWithoutTheirSide) {
    key(SDL_SCANCODE_RSHIFT, true);
    key(SDL_SCANCODE_LCTRL, true);
    key(SDL_SCANCODE_RALT, true);
    auto down = read();
    // Right Shift sets both the side-less 0x10 and 0xA1, but not the left Shift's 0xA0.
    EXPECT_TRUE(down[0x10] && down[0xA1]);
    EXPECT_FALSE(down[0xA0]);
    EXPECT_TRUE(down[0x11] && down[0xA2]);
    EXPECT_TRUE(down[0x12] && down[0xA5]);
    key(SDL_SCANCODE_LSHIFT, true);
    key(SDL_SCANCODE_RSHIFT, false);
    down = read();
    // The side-less Shift stays down across the swap because left Shift is now held.
    EXPECT_TRUE(down[0x10] && down[0xA0]);
    EXPECT_FALSE(down[0xA1]);
    // Index 0 is what unknown scancodes map to, so nothing may set it.
    EXPECT_FALSE(down[0]);
    key(SDL_SCANCODE_LSHIFT, false);
    key(SDL_SCANCODE_LCTRL, false);
    key(SDL_SCANCODE_RALT, false);
    EXPECT_FALSE(read()[0x10]);
}

// Alt+Enter typed fast: Alt went down in an earlier frame, and Enter's press and release and Alt's release
// all come before the next read. That read sees Enter with Alt, as it came.
TEST_F(CSdlInputDeviceTest, AKeyPressedWithAltIsReadWithAlt) {
    key(SDL_SCANCODE_LALT, true);
    EXPECT_TRUE(read()[0x12]);
    key(SDL_SCANCODE_RETURN, true);
    key(SDL_SCANCODE_RETURN, false);
    key(SDL_SCANCODE_LALT, false);
    auto down = read();
    EXPECT_TRUE(down[0x0D]);
    // Alt was still down when Enter was pressed, so this read reports Alt together with Enter,
    // though Alt was released before the read.
    EXPECT_TRUE(down[0x12] && down[0xA4]);
    EXPECT_FALSE(read()[0x12]);
    // Enter alone after Alt's release is Enter without Alt.
    key(SDL_SCANCODE_RETURN, true);
    key(SDL_SCANCODE_RETURN, false);
    down = read();
    EXPECT_TRUE(down[0x0D]);
    EXPECT_FALSE(down[0x12]);
}

TEST_F(CSdlInputDeviceTest, MouseButtonsButNotTheCopiesOfTouches) {
    button(SDL_BUTTON_LEFT, true, SDL_TOUCH_MOUSEID);
    // The touch copy of a left press leaves index 1 clear.
    EXPECT_FALSE(read()[1]);
    button(SDL_BUTTON_RIGHT, true);
    button(SDL_BUTTON_MIDDLE, true);
    button(SDL_BUTTON_X2, true);
    auto down = read();
    EXPECT_FALSE(down[1]);
    // Right, middle and X2 read at 2, 4 and 6.
    EXPECT_TRUE(down[2] && down[4] && down[6]);
    button(SDL_BUTTON_RIGHT, false);
    button(SDL_BUTTON_MIDDLE, false);
    button(SDL_BUTTON_X2, false);
    down = read();
    EXPECT_FALSE(down[2] || down[4] || down[6]);
}

TEST_F(CSdlInputDeviceTest, FocusAndPointerFollowTheWindowEvents) {
    windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED, 42);
    EXPECT_TRUE(device.isForeground(42));
    EXPECT_FALSE(device.isForeground(43));
    windowEvent(SDL_WINDOWEVENT_FOCUS_LOST, 42);
    EXPECT_FALSE(device.isForeground(42));

    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = 42;
    e.motion.x = 120;
    e.motion.y = 80;
    SDL_PushEvent(&e);
    int x = 0, y = 0;
    // getCursorPosition returns false on success, giving the last motion's coordinates for that
    // window.
    ASSERT_FALSE(device.getCursorPosition(42, x, y));
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 80);
    // Once it has left, the pointer is somewhere on the desktop, measured from a window that must exist.
    windowEvent(SDL_WINDOWEVENT_LEAVE, 42);
    EXPECT_TRUE(device.getCursorPosition(42, x, y));
}

TEST_F(CSdlInputDeviceTest, AVirtualJoystickIsFoundAndRead) {
    // 8 axes, 16 buttons and 2 hats; a negative index means SDL cannot make virtual joysticks
    // here.
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 8, 16, 2);
    if (index < 0) {
        GTEST_SKIP() << "no virtual joysticks: " << SDL_GetError();
    }
    SDL_Joystick* stick = SDL_JoystickOpen(index);
    ASSERT_NE(stick, nullptr);
    SDL_JoystickSetVirtualButton(stick, 3, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(stick, 0, -32768);
    SDL_JoystickSetVirtualAxis(stick, 1, 16384);
    SDL_JoystickSetVirtualHat(stick, 1, SDL_HAT_LEFTUP);
    SJoystickState state;
    // The device finds the opened stick by itself; false is success.
    ASSERT_FALSE(device.readJoystick(state));
    EXPECT_TRUE(state.buttons[3]);
    EXPECT_FALSE(state.buttons[2]);
    EXPECT_EQ(state.axes[0], -1000);
    // Axes are rescaled: SDL's full -32768 reads -1000, and 16384 reads 500.
    EXPECT_EQ(state.axes[1], 500);
    EXPECT_EQ(state.hats[0], SJoystickState::kHatCentered);
    // Hat 0 was never set and reads as centered, while left-up on hat 1 reads 31500.
    EXPECT_EQ(state.hats[1], 31500u);

    SDL_JoystickClose(stick);
    SDL_JoystickDetachVirtual(index);
    // With the only stick detached, there is none to read, so the call reports failure.
    EXPECT_TRUE(device.readJoystick(state));
}

TEST(SdlKeyMapTest, KeysMapToTheirVirtualKeys) {
    // Keypad Enter shares the main Enter's 0x0D.
    EXPECT_EQ(sdlScancodeToVirtualKey(SDL_SCANCODE_KP_ENTER), 0x0D);
    EXPECT_EQ(sdlScancodeToVirtualKey(SDL_SCANCODE_F10), 0x79);
    EXPECT_EQ(sdlScancodeToVirtualKey(SDL_SCANCODE_UNKNOWN), 0);
    // Scancodes that are unknown, negative or past the table's end all map to 0.
    EXPECT_EQ(sdlScancodeToVirtualKey(-1), 0);
    EXPECT_EQ(sdlScancodeToVirtualKey(100000), 0);
    // 0xA5, which right Alt sets above, loses its side and becomes 0x12; keys without a side pass
    // through.
    EXPECT_EQ(sideLessVirtualKey(0xA5), 0x12);
    EXPECT_EQ(sideLessVirtualKey(0x41), 0x41);
    EXPECT_EQ(sdlMouseButtonToVirtualKey(SDL_BUTTON_X1), 5);
    // Button numbers past X2 map to 0.
    EXPECT_EQ(sdlMouseButtonToVirtualKey(9), 0);
}

}  // namespace
}  // namespace velmora
