/*
 * Checks CInput, which samples a CNullInputDevice on each update(now) and moves every key code
 * through the Pressed, Held, Repeating, Released and Up states. Tests set the device's keys,
 * cursor, foreground flag and joystick, or inject keys, wheel notches and touch flags, between
 * updates. The queries after an update report what that frame saw. An injected key overrides the
 * device for its code until it is released or cleared. Wheel notches wait for the next update and
 * are used up by reads, and joystick inputs land on codes 256 to 319.
 */
#include "app/CInput.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/null/CNullInputDevice.h"

namespace velmora {
namespace {

constexpr uint32_t kWindow = 7;

class CInputTest : public ::testing::Test {
protected:
    CNullInputDevice device;
    CInput input{device, kWindow};
    uint32_t now = 1000;

    // Advances the fixture clock by step milliseconds (16 by default) and runs one update, so a
    // test counts frames instead of times.
    void frame(uint32_t step = 16) {
        now += step;
        input.update(now);
    }
};

TEST_F(CInputTest, AHeldKeyIsPressedThenHeldThenRepeatsAfterTheDelay) {
    struct SStep {
        uint32_t time;
        bool down;
        EKeyState state;
        bool push;
    };
    // The times trace the repeat delay: the key goes down at 1000, is still Held at 1500 and is
    // Repeating at 1501, so repeating needs more than 500 ms of hold; isPush is true only on the
    // press and on repeating frames.
    const SStep steps[] = {
        {1000, true, kKeyPressed, true},    {1016, true, kKeyHeld, false},       {1500, true, kKeyHeld, false},
        {1501, true, kKeyRepeating, true},  {1517, true, kKeyRepeating, true},   {1533, false, kKeyReleased, false},
        {1549, false, kKeyUp, false},       {1565, true, kKeyPressed, true},
    };
    for (const SStep& step : steps) {
        // The device is set before each update because update is what samples it.
        device.keys[kVkReturn] = step.down;
        input.update(step.time);
        SCOPED_TRACE(step.time);
        EXPECT_EQ(input.getState(kVkReturn), step.state);
        EXPECT_EQ(input.isPush(kVkReturn), step.push);
        EXPECT_EQ(input.isDown(kVkReturn), step.state != kKeyUp && step.state != kKeyReleased);
        EXPECT_EQ(input.isDownEdge(kVkReturn), step.state == kKeyPressed);
        EXPECT_EQ(input.isUpEdge(kVkReturn), step.state == kKeyReleased);
    }
}

TEST_F(CInputTest, RepeatDelayWorksAcrossTheClockWrapping) {
    device.press(kVkSpace);
    // Starts 256 ms before the 32-bit clock wraps: 0xFFFFFF00 + 400 already wraps to 144 and + 501
    // to 245, yet the results show the elapsed time still counted as 400 and 501.
    input.update(0xFFFFFF00u);
    input.update(0xFFFFFF00u + 400u);
    EXPECT_EQ(input.getState(kVkSpace), kKeyHeld);
    input.update(0xFFFFFF00u + 501u);  // past the wrap
    EXPECT_EQ(input.getState(kVkSpace), kKeyRepeating);
}

TEST_F(CInputTest, APressShorterThanAFrameIsStillSeenOnce) {
    // tap presses and releases on the device before any update, yet the press still gives one down
    // edge and the release shows one frame later.
    device.tap(kVkLButton);
    frame();
    EXPECT_TRUE(input.isDownEdge(kVkLButton));
    frame();
    EXPECT_TRUE(input.isUpEdge(kVkLButton));
    frame();
    EXPECT_EQ(input.getState(kVkLButton), kKeyUp);
}

TEST_F(CInputTest, InjectionReplacesTheDeviceOneStatePerFrame) {
    struct SCase {
        std::string name;
        bool deviceDown;
        std::function<void(CInput&)> inject;
        std::vector<EKeyState> states;  // one per update, then the device takes over
    };
    // Each case sets the device's state for this code and then injects, so the expected states
    // show which side wins.
    const int code = kKeyLongPress;
    const std::vector<SCase> cases = {
        {"click", true, [&](CInput& in) { in.injectClick(code); }, {kKeyPressed, kKeyReleased, kKeyUp, kKeyPressed}},
        {"hold never repeats", true,
         [&](CInput& in) { in.injectKey(code, true); },
         {kKeyPressed, kKeyHeld, kKeyHeld, kKeyHeld, kKeyHeld, kKeyHeld}},
        {"down then up before a frame", false,
         [&](CInput& in) {
             // Both injections are kept: the down still yields one Pressed frame before the
             // Released one.
             in.injectKey(code, true);
             in.injectKey(code, false);
         },
         {kKeyPressed, kKeyReleased, kKeyUp, kKeyUp}},
        {"down twice", false,
         [&](CInput& in) {
             in.injectKey(code, true);
             in.injectKey(code, true);
         },
         {kKeyPressed, kKeyHeld, kKeyHeld}},
        {"clear gives the key back", true,
         [&](CInput& in) {
             // Clearing drops the injected hold before any frame, so the first update reports Up
             // and the held device key shows as Pressed only on the next one.
             in.injectKey(code, true);
             in.clearInjectedKey(code);
         },
         {kKeyUp, kKeyPressed, kKeyHeld}},
        {"up without down", false, [&](CInput& in) { in.injectKey(code, false); }, {kKeyUp, kKeyUp}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNullInputDevice dev;
        CInput in(dev, kWindow);
        dev.keys[code] = c.deviceDown;
        c.inject(in);
        uint32_t t = 1000;
        for (EKeyState expected : c.states) {
            t += 300;  // long frames: an injected hold must still not repeat
            in.update(t);
            EXPECT_EQ(static_cast<int>(in.getState(code)), static_cast<int>(expected)) << "at " << t;
        }
    }
}

TEST_F(CInputTest, AnInjectedHoldIsReleasedOnlyByInjection) {
    input.injectKey(kVkReturn, true);
    frame();
    frame();
    // A device press and release between frames would otherwise end in Released; the injected hold
    // keeps the key Held.
    device.press(kVkReturn);
    device.release(kVkReturn);
    frame();
    EXPECT_EQ(input.getState(kVkReturn), kKeyHeld);
    input.injectKey(kVkReturn, false);
    frame();
    EXPECT_EQ(input.getState(kVkReturn), kKeyReleased);
    frame();
    EXPECT_EQ(input.getState(kVkReturn), kKeyUp);
}

TEST_F(CInputTest, InjectionIgnoresCodesOutsideTheKeyboard) {
    // 300 falls in the joystick range (256 to 319, see the joystick test) and -1 is below zero, so
    // injection takes neither and the key stays Up.
    input.injectClick(300);
    input.injectKey(-1, true);
    frame();
    EXPECT_EQ(input.getState(300), kKeyUp);
}

TEST_F(CInputTest, EachWheelNotchIsReportedOnceInTheFrameAfterItArrived) {
    input.pushWheel(true);
    EXPECT_FALSE(input.isDownEdge(kKeyWheelUp));  // not before the frame
    frame();
    EXPECT_TRUE(input.isDownEdge(kKeyWheelUp));
    // Reads use up notches: the first isDownEdge takes the single notch, so the second call and
    // the following isDown find none.
    EXPECT_FALSE(input.isDownEdge(kKeyWheelUp));
    EXPECT_FALSE(input.isDown(kKeyWheelUp));
}

TEST_F(CInputTest, WheelNotchesNobodyReadsAreDropped) {
    input.pushWheel(false);
    // The notch is reported in the first frame and discarded by the second, even though nothing
    // read it.
    frame();
    frame();
    EXPECT_FALSE(input.isPush(kKeyWheelDown));
}

TEST_F(CInputTest, WheelDeltasAddUpToWholeNotches) {
    struct SCase {
        std::vector<int> deltas;
        int up;
        int down;
    };
    // A notch is 120 units. {60, -120} giving one down while {60, -60} gives none fits only a
    // total that drops its partial remainder when the sign flips; {-200, -40} gives two because
    // the -80 left after the first notch joins the -40.
    const SCase cases[] = {
        {{120}, 1, 0},         {{-120}, 0, 1},          {{240}, 2, 0},          {{60, 60}, 1, 0},
        {{30, 30, 30}, 0, 0},  {{60, -60}, 0, 0},       {{60, -120}, 0, 1},     {{-200, -40}, 0, 2},
        {{90, 90, 90, 90}, 3, 0}, {{0}, 0, 0},
    };
    for (const SCase& c : cases) {
        CNullInputDevice dev;
        CInput in(dev, kWindow);
        for (int d : c.deltas) {
            in.pushWheelDelta(d);
        }
        in.update(1000);
        int up = 0, down = 0;
        // Each isDown read uses up one queued notch, which is what lets these loops end and count.
        while (in.isDown(kKeyWheelUp)) {
            ++up;
        }
        while (in.isDown(kKeyWheelDown)) {
            ++down;
        }
        EXPECT_EQ(up, c.up) << ::testing::PrintToString(c.deltas);
        EXPECT_EQ(down, c.down) << ::testing::PrintToString(c.deltas);
    }
}

TEST_F(CInputTest, APartialNotchCarriesIntoTheNextFrame) {
    // 80 is under a notch and is kept; with 40 more the total reaches 120 and one notch is
    // reported.
    input.pushWheelDelta(80);
    frame();
    EXPECT_FALSE(input.isDown(kKeyWheelUp));
    input.pushWheelDelta(40);
    frame();
    EXPECT_TRUE(input.isDown(kKeyWheelUp));
}

TEST_F(CInputTest, InTheBackgroundEveryKeyTestIsFalseAndThereIsNoPointer) {
    device.press(kVkReturn);
    device.press(kVkLButton);
    device.cursorX = 10;
    device.cursorY = 10;
    device.foreground = false;
    frame();
    EXPECT_FALSE(input.isDown(kVkReturn));
    EXPECT_FALSE(input.isPush(kVkReturn));
    EXPECT_FALSE(input.isDownEdge(kVkLButton));
    EXPECT_FALSE(input.isDecide(kVkReturn));
    EXPECT_EQ(input.getPointerInt(), TPoint<int>(-1, -1));
    EXPECT_EQ(input.getPointer(), TPoint<float>(-1.0f, -1.0f));
}

TEST_F(CInputTest, MouseButtonsCountOnlyWithThePointerInTheClientArea) {
    struct SCase {
        int x, y;
        bool inside;
    };
    // The edges 0 and 800 by 600 count as inside; one pixel beyond any edge is outside, while
    // Escape, a keyboard key, stays down everywhere.
    const SCase cases[] = {{0, 0, true}, {800, 600, true}, {801, 10, false}, {10, -1, false}, {400, 601, false}};
    device.press(kVkLButton);
    device.press(kVkRButton);
    device.press(kVkEscape);
    for (const SCase& c : cases) {
        device.cursorX = c.x;
        device.cursorY = c.y;
        frame();
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(input.isDown(kVkLButton), c.inside);
        EXPECT_EQ(input.isDown(kVkRButton), c.inside);
        EXPECT_TRUE(input.isDown(kVkEscape));
    }
}

TEST_F(CInputTest, SwappedButtonsReportThePhysicalRightButtonAsCode1) {
    device.buttonsSwapped = true;
    // Constructed after buttonsSwapped is set, so the swap is seen at construction; the physical
    // right button then reports as kVkLButton.
    CInput swapped(device, kWindow);
    device.press(kVkRButton);
    swapped.update(1000);
    EXPECT_TRUE(swapped.isDown(kVkLButton));
    EXPECT_FALSE(swapped.isDown(kVkRButton));
}

TEST_F(CInputTest, ThePointerIsReadOncePerFrameAndMappedToLogicalCoordinates) {
    input.setScale(0.5f);
    input.setOffset(100.0f, 50.0f);
    device.cursorX = 300;
    device.cursorY = 250;
    frame();
    EXPECT_EQ(input.getPointerInt(), TPoint<int>(300, 250));
    // The logical point is (pixel - offset) * scale: (300 - 100) * 0.5 = 100 and (250 - 50) * 0.5
    // = 100.
    EXPECT_EQ(input.getPointer(), TPoint<float>(100.0f, 100.0f));
    device.cursorX = 0;
    // Changing the device cursor has no effect until the next update samples it.
    EXPECT_EQ(input.getPointerInt(), TPoint<int>(300, 250));
    frame();
    EXPECT_EQ(input.getPointerInt(), TPoint<int>(0, 250));
    // Cursor x 0 maps to (0 - 100) * 0.5 = -50, so a 1-unit rectangle from -50 contains it and one
    // from -49 does not.
    EXPECT_TRUE(input.isPointerInRect(TRect<float>(-50.0f, 100.0f, 1.0f, 1.0f)));
    EXPECT_FALSE(input.isPointerInRect(TRect<float>(-49.0f, 100.0f, 1.0f, 1.0f)));
}

TEST_F(CInputTest, MovingTheCursorTurnsLogicalIntoWindowPixels) {
    input.setScale(0.5f);
    input.setOffset(100.0f, 50.0f);
    // The inverse mapping, logical / scale + offset: 100 / 0.5 + 100 = 300 and 100.7 / 0.5 + 50 =
    // 251.4, recorded as 251.
    input.moveCursor(100.0f, 100.7f);
    ASSERT_EQ(device.moves.size(), 1u);
    EXPECT_EQ(device.moves[0].window, kWindow);
    EXPECT_EQ(device.moves[0].x, 300);
    EXPECT_EQ(device.moves[0].y, 251);
    // A zero scale makes moveCursor record no move.
    input.setScale(0.0f);
    input.moveCursor(1.0f, 1.0f);
    EXPECT_EQ(device.moves.size(), 1u);
}

TEST_F(CInputTest, JoystickButtonsAxesAndHatsBecomeCodes256To319) {
    struct SCase {
        std::string name;
        std::function<void(SJoystickState&)> set;
        std::vector<int> down;
    };
    // Buttons 0 to 31 map to 256 to 287. Axes come in pairs with four codes per pair from 288:
    // first axis negative, second negative, first positive, second positive, each firing at a
    // magnitude of 500. Hats follow from 304 with four codes each, in the order left, up, right,
    // down, and a diagonal lands on the next direction clockwise, as 4500 on right.
    const std::vector<SCase> cases = {
        {"nothing", [](SJoystickState&) {}, {}},
        {"button 0", [](SJoystickState& js) { js.buttons[0] = true; }, {256}},
        {"button 31", [](SJoystickState& js) { js.buttons[31] = true; }, {287}},
        {"x left", [](SJoystickState& js) { js.axes[0] = -500; }, {288}},
        {"x at threshold", [](SJoystickState& js) { js.axes[0] = -499; }, {}},
        {"y up", [](SJoystickState& js) { js.axes[1] = -1000; }, {289}},
        {"x right", [](SJoystickState& js) { js.axes[0] = 500; }, {290}},
        {"y down", [](SJoystickState& js) { js.axes[1] = 1000; }, {291}},
        {"z", [](SJoystickState& js) { js.axes[2] = -600; }, {292}},
        {"rx ry", [](SJoystickState& js) { js.axes[3] = 600; js.axes[4] = -600; }, {295, 296}},
        {"rz", [](SJoystickState& js) { js.axes[5] = 600; }, {299}},
        {"sliders", [](SJoystickState& js) { js.axes[6] = -600; js.axes[7] = 600; }, {300, 303}},
        {"hat up", [](SJoystickState& js) { js.hats[0] = 0; }, {305}},
        {"hat up-right", [](SJoystickState& js) { js.hats[0] = 4500; }, {306}},
        {"hat right", [](SJoystickState& js) { js.hats[0] = 9000; }, {306}},
        {"hat down-right", [](SJoystickState& js) { js.hats[0] = 13500; }, {307}},
        {"hat down-left", [](SJoystickState& js) { js.hats[0] = 22500; }, {304}},
        {"hat up-left", [](SJoystickState& js) { js.hats[0] = 31500; }, {305}},
        {"hat 3 left", [](SJoystickState& js) { js.hats[3] = 27000; }, {316}},
        {"hat centred", [](SJoystickState& js) { js.hats[0] = 0x0001FFFF; }, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNullInputDevice dev;
        CInput in(dev, kWindow);
        dev.joystickPresent = true;
        c.set(dev.joystick);
        in.update(1000);
        // Every code in the joystick range is checked, so a case also fails if any extra code is
        // down.
        for (int code = kKeyJoystickFirst; code < kKeyCodeCount; ++code) {
            bool expected = std::find(c.down.begin(), c.down.end(), code) != c.down.end();
            EXPECT_EQ(in.isDownEdge(code), expected) << code;
        }
        EXPECT_FALSE(in.isDown(kKeyCodeCount));
    }
}

TEST_F(CInputTest, AJoystickThatGoesAwayReleasesItsButtons) {
    device.joystickPresent = true;
    device.joystick.buttons[3] = true;
    frame();
    // 600 ms into the hold passes the repeat delay, so button 3 (code 259) is Repeating.
    frame(600);
    EXPECT_TRUE(input.isPush(259));  // repeating
    device.joystickPresent = false;
    frame();
    EXPECT_TRUE(input.isUpEdge(259));
    frame();
    EXPECT_FALSE(input.isDown(259));
}

TEST_F(CInputTest, AfterATouchThePointerStaysHiddenUntilTheMouseMoves) {
    device.cursorX = 50;
    device.cursorY = 60;
    frame();
    // While touch is down, the mouse button is ignored and the pointer comes from setPointer.
    input.setTouchDown(true);
    input.setPointer(TPoint<int>(200, 100));
    device.press(kVkLButton);  // touch screens also move the system's mouse
    frame();
    EXPECT_EQ(input.getState(kVkLButton), kKeyUp);
    EXPECT_EQ(input.getPointerInt(), TPoint<int>(200, 100));
    device.release(kVkLButton);

    // After the lift the touch state is kTouchOver; the touch pointer stays for this frame, then
    // reads (-1, -1) until the cursor leaves the position (50, 60) sampled earlier.
    input.setTouchDown(false);
    frame();
    EXPECT_EQ(input.getTouchState(), kTouchOver);
    EXPECT_EQ(input.getPointerInt(), TPoint<int>(200, 100));
    for (int i = 0; i < 3; ++i) {
        frame();
        EXPECT_EQ(input.getTouchState(), kTouchOver);
        EXPECT_EQ(input.getPointerInt(), TPoint<int>(-1, -1));
    }
    // Moving one pixel from (50, 60) ends the hidden state, and the pointer follows the device
    // again.
    device.cursorX = 51;
    frame();
    EXPECT_EQ(input.getTouchState(), kTouchNone);
    EXPECT_EQ(input.getPointerInt(), TPoint<int>(51, 60));
}

TEST_F(CInputTest, AMouseClickEndsTheHiddenPointerAtOnce) {
    input.setTouchDown(true);
    frame();
    input.setTouchDown(false);
    frame();
    frame();
    ASSERT_EQ(input.getTouchState(), kTouchOver);
    device.cursorX = 5;
    device.cursorY = 5;
    // The cursor has not moved since the lift was recorded, but a click brings the mouse back.
    device.press(kVkRButton);
    frame();
    EXPECT_EQ(input.getTouchState(), kTouchNone);
    EXPECT_TRUE(input.isDownEdge(kVkRButton));
}

TEST_F(CInputTest, TheLiftWaitsForTheKeysThatDecideOnRelease) {
    input.setDecideOnReleaseKeys({kKeyTouch1});
    input.setTouchDown(true);
    input.injectKey(kKeyTouch1, true);
    frame();
    input.injectKey(kKeyTouch1, false);
    input.setTouchDown(false);
    frame();
    EXPECT_EQ(input.getTouchState(), kTouchLifted);  // the release is still queued
    EXPECT_TRUE(input.isDecide(kKeyTouch1));
    // Once the queued release has been seen, the lift completes to kTouchOver.
    frame();
    EXPECT_EQ(input.getTouchState(), kTouchOver);
}

TEST_F(CInputTest, TheBaseAnswersFalseAboveTheKeyboardCodes) {
    // A CInputBase has no device: only injection changes keys, codes from 256 up and below 0 read
    // false, and the pointer counts as inside the client area.
    CInputBase base;
    base.injectKey(200, true);
    base.update(1000);
    EXPECT_TRUE(base.isDown(200));
    EXPECT_FALSE(base.isDown(256));
    EXPECT_FALSE(base.isDown(-1));
    EXPECT_TRUE(base.isPointerInClient());
}

TEST_F(CInputTest, ResetReleasesEverythingAndDropsHolds) {
    device.press(kVkSpace);
    input.injectKey(kVkReturn, true);
    input.pushWheel(true);
    frame();
    frame();
    // reset clears key states and queued wheel notches at once, without an update.
    input.reset();
    EXPECT_EQ(input.getState(kVkSpace), kKeyUp);
    EXPECT_FALSE(input.isDown(kKeyWheelUp));
    frame();
    EXPECT_EQ(input.getState(kVkSpace), kKeyPressed);  // the device is read again from scratch
    EXPECT_EQ(input.getState(kVkReturn), kKeyUp);      // no longer held by injection
}

TEST_F(CInputTest, TheFirstInputIsTheProcessWideOne) {
    EXPECT_EQ(CInput::getInstance(), &input);
    {
        // A second CInput neither replaces the instance nor clears it when destroyed.
        CInput second(device, kWindow);
        EXPECT_EQ(CInput::getInstance(), &input);
    }
    EXPECT_EQ(CInput::getInstance(), &input);
}

}  // namespace
}  // namespace velmora
