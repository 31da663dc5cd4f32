// The engine's input on a real X window: events are pushed into SDL's own queue, as the desktop would
// deliver them, and travel through the window system, the main window, the input device, the input, the
// touch input and the key roles. Skipped when no X display can be opened.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/CMainWindow.h"
#include "app/CVelmoraInput.h"
#include "app/CVelmoraKeyConfig.h"
#include "app/CVelmoraTouch.h"
#include "foundation/CDynamicVariables.h"
#include "platform/CPlatformFactory.h"
#include "platform/null/CManualClock.h"
#include "tests/acceptance/SdlEventPusher.h"

namespace velmora {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class CWindowInputTest : public ::testing::Test, protected testing::CSdlEventPusher {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        windows = CPlatformFactory::createWindowSystem();
        if (windows->initialize()) {
            windows.reset();
            GTEST_SKIP() << "no X display";
        }
        mainWindow = std::make_unique<CMainWindow>(*windows, clock);
        ASSERT_FALSE(mainWindow->create(kCentered, kCentered, kWidth, kHeight, nullptr, "Velmora",
                                        "input test", kStyleFixedWindow, 1, nullptr));
        id = mainWindow->getHandle()->getId();
        device = CPlatformFactory::createInputDevice();
        input = std::make_unique<CVelmoraInput>(*device, id);
        touch = std::make_unique<CVelmoraTouch>(*mainWindow, *input, clock);
        roles = std::make_unique<CVelmoraKeyConfig>(*input);
        // Let the window appear, then give it the keyboard focus as a window manager would.
        for (int i = 0; i < 10; ++i) {
            SDL_Delay(10);
            pump();
        }
        windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
        frame();
    }

    void TearDown() override {
        roles.reset();
        touch.reset();
        input.reset();
        device.reset();
        mainWindow.reset();
        if (windows) {
            windows->shutdown();
        }
        CDynamicVariables::destroyInstance();
    }

    void pump() { CSdlEventPusher::pump(*windows); }

    // One frame of the engine: waiting messages first, then the touch and the input.
    void frame(uint32_t ms = 16) {
        pump();
        clock.advance(ms);
        touch->update();
        input->update(clock.getMilliseconds());
    }

    std::vector<int> decidedRoles() {
        std::vector<int> decided;
        for (int role = 0; role < kRoleCount; ++role) {
            if (roles->isRoleDecided(role)) {
                decided.push_back(role);
            }
        }
        return decided;
    }

    CManualClock clock{100000};
    std::unique_ptr<IWindowSystem> windows;
    std::unique_ptr<CMainWindow> mainWindow;
    std::unique_ptr<IInputDevice> device;
    std::unique_ptr<CVelmoraInput> input;
    std::unique_ptr<CVelmoraTouch> touch;
    std::unique_ptr<CVelmoraKeyConfig> roles;
};

// The handle that scripts and plug-ins get for the window is the X server's own window id: another X
// client finds the window by it.
TEST_F(CWindowInputTest, TheNativeHandleIsTheXWindowId) {
    const uint64_t handle = mainWindow->getHandle()->getNativeHandle();
    ASSERT_NE(handle, 0u);
    EXPECT_NE(handle, uint64_t{id});
    if (std::system("command -v xwininfo >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xwininfo is not installed";
    }
    FILE* pipe = popen(("xwininfo -id " + std::to_string(handle) + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string answer;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        answer += chunk;
    }
    pclose(pipe);
    EXPECT_NE(answer.find("\"input test\""), std::string::npos) << answer;
}

TEST_F(CWindowInputTest, AHeldKeyGoesThroughEveryStateAndAdvances) {
    key(SDL_SCANCODE_RETURN, true);
    frame();
    EXPECT_EQ(input->getState(kVkReturn), kKeyPressed);
    EXPECT_EQ(decidedRoles(), (std::vector<int>{kRoleAdvance, kRoleShow, kRoleAutoOff, kRoleSkipOff}));
    frame();
    EXPECT_EQ(input->getState(kVkReturn), kKeyHeld);
    EXPECT_FALSE(input->isPush(kVkReturn));
    frame(501);
    EXPECT_EQ(input->getState(kVkReturn), kKeyRepeating);
    EXPECT_TRUE(input->isPush(kVkReturn));
    key(SDL_SCANCODE_RETURN, false);
    frame();
    EXPECT_TRUE(input->isUpEdge(kVkReturn));
    frame();
    EXPECT_EQ(input->getState(kVkReturn), kKeyUp);
}

TEST_F(CWindowInputTest, ShiftAndControlCountFromEitherSide) {
    key(SDL_SCANCODE_RCTRL, true);
    frame();
    frame();
    EXPECT_TRUE(roles->isRoleDown(kRoleControlSkip));
    key(SDL_SCANCODE_RCTRL, false);
    key(SDL_SCANCODE_RSHIFT, true);
    frame();
    EXPECT_FALSE(roles->isRoleDown(kRoleControlSkip));
    EXPECT_TRUE(roles->isRoleDecided(kRoleSkipOn));
}

TEST_F(CWindowInputTest, AltEnterFiresNoRole) {
    key(SDL_SCANCODE_LALT, true, KMOD_LALT);
    frame();
    key(SDL_SCANCODE_RETURN, true, KMOD_LALT);
    frame();
    EXPECT_TRUE(input->isDownEdge(kVkReturn));
    EXPECT_TRUE(decidedRoles().empty());
    EXPECT_TRUE(mainWindow->isFullscreen());  // the window took it instead
}

TEST_F(CWindowInputTest, MouseButtonsAndThePointer) {
    input->setScale(2.0f);
    input->setOffset(50.0f, 10.0f);
    motion(100, 60);
    frame();
    EXPECT_EQ(input->getPointerInt(), TPoint<int>(100, 60));
    EXPECT_EQ(input->getPointer(), TPoint<float>(100.0f, 100.0f));

    button(SDL_BUTTON_LEFT, true);
    frame();
    EXPECT_TRUE(input->isDownEdge(kVkLButton));
    EXPECT_TRUE(roles->isRoleDecided(kRoleAdvance));
    button(SDL_BUTTON_LEFT, false);
    frame();
    EXPECT_TRUE(input->isUpEdge(kVkLButton));

    // A click shorter than a frame still counts once.
    button(SDL_BUTTON_RIGHT, true);
    button(SDL_BUTTON_RIGHT, false);
    frame();
    EXPECT_TRUE(roles->isRoleDecided(kRoleRightClick));
    frame();
    EXPECT_FALSE(input->isDown(kVkRButton));

    // The copies SDL makes of touches are not mouse input.
    button(SDL_BUTTON_LEFT, true, SDL_TOUCH_MOUSEID);
    frame();
    EXPECT_FALSE(input->isDown(kVkLButton));

    // Outside the client area the buttons do not count.
    motion(kWidth + 5, 10);
    button(SDL_BUTTON_LEFT, true);
    frame();
    EXPECT_FALSE(input->isDown(kVkLButton));
    EXPECT_FALSE(input->isPointerInClient());
    button(SDL_BUTTON_LEFT, false);
}

TEST_F(CWindowInputTest, MovingTheCursorMovesTheRealPointer) {
    input->setScale(0.5f);
    input->moveCursor(100.0f, 50.0f);  // window pixels 200, 100
    for (int i = 0; i < 5; ++i) {
        SDL_Delay(10);
        frame();
    }
    EXPECT_EQ(input->getPointerInt(), TPoint<int>(200, 100));
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 100);
}

TEST_F(CWindowInputTest, WheelNotchesReachTheRolesOnce) {
    wheel(1.0f);
    frame();
    EXPECT_TRUE(roles->isRoleDecided(kRoleBacklogOpen));
    EXPECT_FALSE(roles->isRoleDecided(kRoleBacklogBack));  // the notch is used up

    wheel(-0.5f);  // two halves make a notch
    wheel(-0.5f);
    frame();
    EXPECT_TRUE(roles->isRoleDecided(kRoleAdvance));

    wheel(-1.0f);
    frame();  // nobody reads it in its frame
    frame();
    EXPECT_FALSE(roles->isRoleDecided(kRoleAdvance));
}

TEST_F(CWindowInputTest, AVirtualJoystickDrivesCodes256To319) {
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 16, 1);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* stick = SDL_JoystickOpen(index);
    ASSERT_NE(stick, nullptr);
    SDL_JoystickSetVirtualButton(stick, 0, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(stick, 0, -20000);
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_RIGHTUP);
    frame();
    frame();
    EXPECT_TRUE(input->isDown(256));  // button 0
    EXPECT_TRUE(input->isDown(288));  // stick left
    EXPECT_TRUE(input->isDown(306));  // hat up-right counts as right
    EXPECT_FALSE(input->isDown(305));
    SDL_JoystickSetVirtualButton(stick, 0, SDL_RELEASED);
    frame();
    EXPECT_TRUE(input->isUpEdge(256));
    SDL_JoystickClose(stick);
    SDL_JoystickDetachVirtual(index);
    frame();
    EXPECT_FALSE(input->isDown(288));
}

TEST_F(CWindowInputTest, ATapAdvancesAndAFlickHides) {
    finger(SDL_FINGERDOWN, 7, 0.5f, 0.5f);
    frame();
    EXPECT_EQ(input->getTouchState(), kTouchDown);
    EXPECT_TRUE(input->isDown(kKeyTouch1));
    EXPECT_TRUE(input->isDownEdge(kVkLButton));
    EXPECT_EQ(input->getPointerInt(), TPoint<int>(kWidth / 2, kHeight / 2));
    finger(SDL_FINGERUP, 7, 0.5f, 0.5f);
    frame();
    EXPECT_TRUE(roles->isRoleDecided(kRoleAdvance));
    for (int i = 0; i < 3; ++i) {
        frame();
    }
    EXPECT_EQ(input->getPointerInt(), TPoint<int>(-1, -1));

    finger(SDL_FINGERDOWN, 8, 0.8f, 0.5f);
    frame();
    finger(SDL_FINGERMOTION, 8, 0.6f, 0.5f);
    finger(SDL_FINGERMOTION, 8, 0.4f, 0.5f);
    frame();
    finger(SDL_FINGERUP, 8, 0.4f, 0.5f);
    std::vector<int> hidden;
    for (int i = 0; i < 3; ++i) {
        frame();
        EXPECT_FALSE(roles->isRoleDecided(kRoleAdvance));
        if (roles->isRoleDecided(kRoleHide)) {
            hidden.push_back(i);
        }
    }
    EXPECT_EQ(hidden, std::vector<int>{1});  // flick left: pressed, then decided on its release
}

TEST_F(CWindowInputTest, InTheBackgroundOnlyGlobalCaptureKeepsKeys) {
    key(SDL_SCANCODE_SPACE, true);
    motion(20, 20);
    frame();
    ASSERT_TRUE(input->isDown(kVkSpace));
    windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    frame();
    EXPECT_FALSE(input->isDown(kVkSpace));
    EXPECT_EQ(input->getPointerInt(), TPoint<int>(-1, -1));
    input->setUseGlobalCapture(true);
    EXPECT_TRUE(input->isDown(kVkSpace));
    key(SDL_SCANCODE_SPACE, false);
}

}  // namespace
}  // namespace velmora
