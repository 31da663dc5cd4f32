/*
 * Runs CVelmoraTouch end to end. Touch messages dispatched to a null window become gestures.
 * Gestures press pseudo-keys on CVelmoraInput, and CVelmoraKeyConfig maps those keys to roles.
 * Because touch.update runs before input.update in every frame, a gesture recognised in a frame
 * reaches the roles in that frame. The tests cover a tap that decides on release, flicks and long
 * presses that are not taps, the two-finger right click, cancelling, disabled gestures, which
 * messages are consumed and registration.
 */
#include "app/CVelmoraTouch.h"

#include <gtest/gtest.h>

#include <vector>

#include "KeyConfigTestSupport.h"
#include "app/CVelmoraInput.h"
#include "app/CVelmoraKeyConfig.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/null/CNullWindowSystem.h"

namespace velmora {
namespace {

// A window, the engine's input with its touch and roles, and a clock the test turns: touches arrive as the
// window's messages, and each frame runs the touch update and then the input update.
class CVelmoraTouchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // create returns false on success, and the window must exist before send can address
        // messages to it by handle id.
        ASSERT_FALSE(window.create(0, 0, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr));
        // The mouse cursor is parked away from every touch point, so the test can tell whether the
        // pointer comes from the touch or from the mouse.
        device.cursorX = 700;
        device.cursorY = 500;
        touch.setLongPressEnabled(true);
        // One frame runs before each test, so the tests start from a settled, untouched state.
        frame();
    }

    void send(EMessage kind, int id, int x, int y) {
        SMessage m;
        m.window = window.getHandle()->getId();
        m.message = kind;
        m.wParam = static_cast<uint64_t>(id);
        // The finger id travels in wParam and the point is packed into lParam.
        m.lParam = makePointParam(x, y);
        CWindow::dispatchMessage(m);
    }

    void frame(uint32_t ms = 16) {
        // The clock advances before touch.update, so a long press measures the elapsed time of
        // this frame.
        clock.advance(ms);
        touch.update();
        input.update(clock.getMilliseconds());
    }

    std::vector<int> decidedRoles() { return testing::decidedRoles(config); }

    CNullWindowSystem system;
    CWindow window{system};
    CManualClock clock{10000};
    CNullInputDevice device;
    CVelmoraInput input{device, 1};
    // Members are built in declaration order, and touch takes window, input and clock, so it must
    // be declared after them.
    CVelmoraTouch touch{window, input, clock};
    CVelmoraKeyConfig config{input};
};

TEST_F(CVelmoraTouchTest, AOneFingerTapAdvancesOnItsRelease) {
    send(EMessage::TouchDown, 5, 320, 240);
    frame();
    EXPECT_EQ(input.getTouchState(), kTouchDown);
    EXPECT_TRUE(input.isDown(kKeyTouch1));
    // Nothing is decided yet on the press; the roles follow on the frame of the release.
    EXPECT_TRUE(input.isDownEdge(kVkLButton));  // through the touch, the mouse was not touched
    EXPECT_EQ(input.getPointerInt(), TPoint<int>(320, 240));
    EXPECT_TRUE(decidedRoles().empty());

    send(EMessage::TouchMove, 5, 322, 241);
    frame();
    EXPECT_EQ(input.getPointerInt(), TPoint<int>(322, 241));
    send(EMessage::TouchUp, 5, 322, 241);
    frame();
    EXPECT_EQ(decidedRoles(), (std::vector<int>{kRoleAdvance, kRoleShow, kRoleAutoOff, kRoleSkipOff}));
    EXPECT_TRUE(input.isDecide(kVkLButton));

    // Two more frames pass before the state reaches kTouchOver and the pointer resets to (-1, -1).
    frame();
    frame();
    EXPECT_EQ(input.getTouchState(), kTouchOver);
    EXPECT_EQ(input.getPointerInt(), TPoint<int>(-1, -1));
    device.cursorX = 10;  // the mouse moves: the pointer is the mouse's again
    frame();
    // Only the cursor's x changed, so y still comes from the parked mouse at 500.
    EXPECT_EQ(input.getPointerInt(), TPoint<int>(10, 500));
}

TEST_F(CVelmoraTouchTest, AFlickClicksItsKeyAndIsNoTap) {
    send(EMessage::TouchDown, 1, 400, 300);
    frame();
    send(EMessage::TouchMove, 1, 370, 300);
    // Both moves arrive within one frame and cover 70 px to the left, above the 40 px default seen
    // in the base test, so the release is a flick.
    send(EMessage::TouchMove, 1, 330, 302);
    frame();
    send(EMessage::TouchUp, 1, 330, 302);
    std::vector<std::vector<int>> perFrame;
    bool touchReleased = false;
    for (int i = 0; i < 4; ++i) {
        frame();
        perFrame.push_back(decidedRoles());
        // If kKeyTouch1 ever showed an up edge, the flick would also have counted as a tap.
        touchReleased = touchReleased || input.isUpEdge(kKeyTouch1);
    }
    EXPECT_FALSE(touchReleased);
    EXPECT_EQ(perFrame[0], std::vector<int>{});  // 154 pressed
    EXPECT_EQ(perFrame[1], (std::vector<int>{kRoleHide, kRoleShow, kRoleAutoOff, kRoleAutoOffNoClick,
                                             kRoleSkipOff}));
    EXPECT_EQ(perFrame[2], std::vector<int>{});
}

TEST_F(CVelmoraTouchTest, ALongPressTurnsOnAutomaticModeAndIsNoTap) {
    send(EMessage::TouchDown, 1, 400, 300);
    std::vector<int> decided;
    // 70 frames of 16 ms is 1120 ms, past the 1000 ms that the base test still treats as a tap.
    for (int i = 0; i < 70; ++i) {  // about 1.1 s
        frame();
        for (int role : decidedRoles()) {
            decided.push_back(role);
        }
    }
    send(EMessage::TouchUp, 1, 400, 300);
    for (int i = 0; i < 3; ++i) {
        frame();
        for (int role : decidedRoles()) {
            decided.push_back(role);
        }
    }
    // The sequence contains no kRoleAdvance, so releasing after the long press does not tap.
    EXPECT_EQ(decided, (std::vector<int>{kRoleShow, kRoleAutoOn, kRoleAutoOff, kRoleAutoOffNoClick,
                                         kRoleSkipOff}));
}

TEST_F(CVelmoraTouchTest, TwoFingersAreTheRightClick) {
    send(EMessage::TouchDown, 1, 100, 100);
    // The second finger comes 100 ms after the first, inside the window in which fingers join one
    // gesture.
    clock.advance(100);
    send(EMessage::TouchDown, 2, 200, 100);
    frame();
    // Once the gesture has two fingers, only kKeyTouch2 is held and kKeyTouch1 is not.
    EXPECT_FALSE(input.isDown(kKeyTouch1));
    EXPECT_TRUE(input.isDown(kKeyTouch2));
    send(EMessage::TouchUp, 1, 100, 100);
    send(EMessage::TouchUp, 2, 200, 100);
    frame();
    EXPECT_TRUE(config.isRoleDecided(kRoleRightClick));
    EXPECT_FALSE(config.isRoleDecided(kRoleAdvance));
}

TEST_F(CVelmoraTouchTest, CancelledTouchesDecideNothing) {
    send(EMessage::TouchDown, 1, 100, 100);
    frame();
    touch.cancelAll();
    for (int i = 0; i < 4; ++i) {
        frame();
        EXPECT_TRUE(decidedRoles().empty());
        EXPECT_FALSE(input.isDown(kKeyTouch1));
    }
    EXPECT_EQ(touch.getTouchCount(), 0);
    // After cancelling, no finger is left and the state is no longer kTouchDown.
    EXPECT_NE(input.getTouchState(), kTouchDown);
}

TEST_F(CVelmoraTouchTest, WithGesturesDisabledATouchOnlyHidesTheMouse) {
    touch.setGesturesDisabled(true);
    send(EMessage::TouchDown, 1, 100, 100);
    frame();
    // With gestures disabled the touch state is still tracked, but no role is decided.
    EXPECT_EQ(input.getTouchState(), kTouchDown);
    send(EMessage::TouchUp, 1, 100, 100);
    frame();
    EXPECT_TRUE(decidedRoles().empty());
    EXPECT_EQ(input.getTouchState(), kTouchOver);
}

TEST_F(CVelmoraTouchTest, TouchMessagesAreConsumedAndOthersPassOn) {
    // m.window is left at its default because onWindowMessage is called directly rather than
    // through dispatch.
    SMessage m;
    m.message = EMessage::TouchDown;
    m.lParam = makePointParam(-5, 20);
    int64_t result = 9;
    // A consumed touch message returns false and writes 0 to the result; other messages return
    // true and pass on.
    EXPECT_FALSE(touch.onWindowMessage(m, &result));
    EXPECT_EQ(result, 0);
    std::map<CMultiTouchBase::TouchId, TPoint<int>> points;
    touch.getTouchPoints(points);
    // The default wParam of 0 becomes finger id 0, and the negative x is stored as given.
    EXPECT_EQ(points.at(0), TPoint<int>(-5, 20));
    m.message = EMessage::MouseMove;
    EXPECT_TRUE(touch.onWindowMessage(m, &result));
}

// Games ask whether touch input exists ("s.windowstouch"): only a touch screen counts, also one attached
// after the start.
TEST_F(CVelmoraTouchTest, RegisteredOnlyWhereTheDesktopHasATouchScreen) {
    // The touch-screen flag is read when isRegistered is called, so flipping it afterwards changes
    // the answer.
    EXPECT_FALSE(touch.isRegistered());
    system.touchScreen = true;
    EXPECT_TRUE(touch.isRegistered());
}

}  // namespace
}  // namespace velmora
