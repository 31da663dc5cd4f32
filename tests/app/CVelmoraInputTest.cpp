/*
 * Checks CVelmoraInput's per-key overrides, the left button that also answers for a one-finger
 * touch, and global capture in the background. It uses a null device and a fixture whose frame()
 * advances 16 ms before each update. overrideKey returns false when it accepts a code and true
 * when it rejects one. An accepted override answers every query of its key until the next update
 * clears it.
 */
#include "app/CVelmoraInput.h"

#include <gtest/gtest.h>

#include "platform/null/CNullInputDevice.h"

namespace velmora {
namespace {

class CVelmoraInputTest : public ::testing::Test {
protected:
    CNullInputDevice device;
    CVelmoraInput input{device, 3};
    uint32_t now = 1000;

    // Time always advances before update, so consecutive frames never share a timestamp.
    void frame() {
        now += 16;
        input.update(now);
    }
};

TEST_F(CVelmoraInputTest, AnOverrideAnswersEveryTestOfItsKeyForOneFrame) {
    device.press(kVkReturn);
    frame();
    // Return is physically pressed, yet only the down edge reports true, because the override
    // replaces the device state for every query.
    ASSERT_FALSE(input.overrideKey(kVkReturn, 0x08));  // down edge only
    EXPECT_TRUE(input.isDownEdge(kVkReturn));
    EXPECT_FALSE(input.isDown(kVkReturn));
    EXPECT_FALSE(input.isPush(kVkReturn));
    EXPECT_FALSE(input.isUpEdge(kVkReturn));
    EXPECT_FALSE(input.isDecide(kVkReturn));
    EXPECT_EQ(input.getOverride(kVkReturn), 0x09);
    frame();
    // One update later the override is gone and the physical press shows again.
    EXPECT_EQ(input.getOverride(kVkReturn), 0);
    EXPECT_TRUE(input.isDown(kVkReturn));
}

TEST_F(CVelmoraInputTest, OverridesCoverJoystickCodesAllCodesAndCanBeRemoved) {
    // 319 is accepted while 320 is rejected (next test), so 319 is the highest code that can be
    // overridden.
    EXPECT_FALSE(input.overrideKey(319, 0x3E));
    EXPECT_TRUE(input.isDecide(319));
    // A value of -1 removes the override.
    EXPECT_FALSE(input.overrideKey(319, -1));
    EXPECT_FALSE(input.isDecide(319));
    // A code of -1 overrides every code at once, wheel pseudo-keys included; -2 is rejected.
    EXPECT_FALSE(input.overrideKey(-1, 0x04));
    EXPECT_TRUE(input.isDown(0));
    EXPECT_TRUE(input.isDown(kKeyWheelUp));
    EXPECT_TRUE(input.isDown(kKeyWheelUp));  // an override consumes no notch
    EXPECT_FALSE(input.overrideKey(-1, -1));
    EXPECT_FALSE(input.isDown(0));
}

TEST_F(CVelmoraInputTest, OverridingABadCodeChangesNothing) {
    EXPECT_TRUE(input.overrideKey(320, 0x3E));
    EXPECT_TRUE(input.overrideKey(-2, 0x3E));
    // A rejected call leaves every slot at zero rather than clamping to a nearby code.
    for (int code = 0; code < kKeyCodeCount; ++code) {
        ASSERT_EQ(input.getOverride(code), 0);
    }
    EXPECT_FALSE(input.isDown(320));
}

TEST_F(CVelmoraInputTest, TheLeftButtonAlsoAnswersForAOneFingerTouch) {
    // Registering kKeyTouch1 as decide-on-release also delays the left button's decision until the
    // release.
    input.setDecideOnReleaseKeys({kKeyTouch1});
    input.injectKey(kKeyTouch1, true);
    frame();
    EXPECT_TRUE(input.isDownEdge(kVkLButton));
    EXPECT_TRUE(input.isDown(kVkLButton));
    EXPECT_FALSE(input.isDecide(kVkLButton));  // the touch decides on its release
    input.injectKey(kKeyTouch1, false);
    frame();
    EXPECT_TRUE(input.isUpEdge(kVkLButton));
    EXPECT_TRUE(input.isDecide(kVkLButton));
}

TEST_F(CVelmoraInputTest, TheTouchFallbackHonoursTheTouchKeysOverride) {
    // The override set on kKeyTouch1 shows through kVkLButton, and removing it with -1 clears it
    // there too.
    input.overrideKey(kKeyTouch1, 0x04);
    EXPECT_TRUE(input.isDown(kVkLButton));
    input.overrideKey(kKeyTouch1, -1);
    EXPECT_FALSE(input.isDown(kVkLButton));
}

TEST_F(CVelmoraInputTest, GlobalCaptureKeepsKeysWorkingInTheBackground) {
    device.press(kVkSpace);
    device.foreground = false;
    frame();
    EXPECT_FALSE(input.isDown(kVkSpace));
    // Takes effect without another frame, and isForeground then reports true even though the
    // device still says background.
    input.setUseGlobalCapture(true);
    EXPECT_TRUE(input.isDown(kVkSpace));
    EXPECT_TRUE(input.isForeground());
}

}  // namespace
}  // namespace velmora
