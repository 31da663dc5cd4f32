/*
 * Runs CMainWindow's message loop against a CNullWindowSystem and a manual clock, with
 * CCountingWindow doing the frame work. Its update posts a quit with code 3 once stopAfter frames
 * have run. So run returns 3 when the frame count ended the loop, and 0 when a close, Alt+F4 or
 * the screen saver's end did. Each test posts messages into the null system's queue and then runs
 * the loop.
 */
#include "app/CMainWindow.h"

#include <gtest/gtest.h>

#include "app/CInput.h"
#include "app/VirtualKeys.h"
#include "foundation/CDynamicVariables.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/null/CNullWindowSystem.h"

namespace velmora {
namespace {

// Counts frames and ends the loop after a given number.
class CCountingWindow : public CMainWindow {
public:
    using CMainWindow::CMainWindow;
    void update() override {
        ++updates;
        if (updates == stopAfter) {
            // Posted before onUpdate runs, so a Quit is already queued whenever a test's hook
            // looks at the queue on that frame.
            windowSystem.postQuit(3);
        }
        if (onUpdate) {
            onUpdate();
        }
    }
    void draw() override { ++draws; }
    int updates = 0;
    int draws = 0;
    int stopAfter = 1000;
    std::function<void()> onUpdate;
};

class CMainWindowTest : public ::testing::Test {
protected:
    // The screen-saver test sets a variable on the CDynamicVariables instance; destroying it here
    // keeps that setting out of later tests.
    void TearDown() override { CDynamicVariables::destroyInstance(); }

    void send(EMessage kind, uint64_t wParam = 0, int64_t lParam = 0) {
        SMessage m;
        m.window = window.getHandle()->getId();
        m.message = kind;
        m.wParam = wParam;
        m.lParam = lParam;
        system.postMessage(m);
    }

    CNullWindowSystem system;
    CManualClock clock;
    CCountingWindow window{system, clock};
};

TEST_F(CMainWindowTest, ClosingTheWindowEndsTheLoop) {
    ASSERT_FALSE(window.create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr));
    window.onUpdate = [&] {
        if (window.updates == 3) {
            send(EMessage::Close);
        }
    };
    EXPECT_EQ(window.run(), 0);
    EXPECT_EQ(window.updates, 3);
    EXPECT_EQ(window.getHandle(), nullptr);
}

TEST_F(CMainWindowTest, WaitingMessagesAreHandledBeforeTheNextFrame) {
    ASSERT_FALSE(window.create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr));
    for (int i = 0; i < 50; ++i) {
        send(EMessage::Paint);
    }
    window.stopAfter = 1;
    // All 50 Paint messages must be handled before the first frame; the only thing left may be the
    // Quit this frame's update has just posted.
    window.onUpdate = [&] { EXPECT_TRUE(system.queue.empty() || system.queue.front().message == EMessage::Quit); };
    EXPECT_EQ(window.run(), 3);
    EXPECT_EQ(window.updates, 1);
}

TEST_F(CMainWindowTest, LateFramesSkipTheirDraw) {
    ASSERT_FALSE(window.create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr));
    window.stopAfter = 5;
    window.onUpdate = [&] {
        if (window.updates == 1) {
            // One 40 ms frame pushes frames 2 and 3 past their time, so the loop runs their
            // updates but not their draws: 5 updates, 3 draws.
            clock.advance(40);  // one slow frame
        }
    };
    window.run();
    EXPECT_EQ(window.updates, 5);
    EXPECT_EQ(window.draws, 3);  // frames 2 and 3 are late and not drawn
}

TEST_F(CMainWindowTest, AltEnterTogglesFullScreenAndAltF4Closes) {
    ASSERT_FALSE(window.create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr));
    send(EMessage::SysKeyDown, kVkReturn);
    window.stopAfter = 1;
    window.run();
    EXPECT_TRUE(window.isFullscreen());
    send(EMessage::SysKeyDown, kVkF4);
    // updates never equals -1, so only the Alt+F4 close can end this run.
    window.stopAfter = -1;
    EXPECT_EQ(window.run(), 0);
}

TEST_F(CMainWindowTest, ScreenSaverEndsOnMovementAwayFromTheFirstPosition) {
    CDynamicVariables::getInstance()->setBool("ini.ScreenSaver", true);
    ASSERT_FALSE(window.create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr));
    ASSERT_TRUE(window.isScreenSaverMode());
    send(EMessage::MouseMove, 0, makePointParam(10, 20));
    send(EMessage::MouseMove, 0, makePointParam(10, 20));
    window.stopAfter = 1;
    // Returning 3 shows the frame limit ended the loop, not the screen saver.
    EXPECT_EQ(window.run(), 3);  // the same position twice does not end it
    send(EMessage::MouseMove, 0, makePointParam(11, 20));
    window.stopAfter = -1;
    EXPECT_EQ(window.run(), 0);
}

TEST_F(CMainWindowTest, WheelMessagesReachTheInputAsWholeNotches) {
    ASSERT_FALSE(window.create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr));
    CNullInputDevice device;
    CInput input(device, window.getHandle()->getId());
    ASSERT_EQ(CInput::getInstance(), &input);
    // The delta sits in the top 16 bits of wParam; casting to uint16_t keeps a negative delta as
    // its 16-bit two's complement.
    auto wheel = [&](int delta) { send(EMessage::MouseWheel, uint64_t{static_cast<uint16_t>(delta)} << 16); };
    wheel(240);  // two notches in one message
    wheel(-60);  // half a notch the other way
    wheel(-60);
    window.stopAfter = 1;
    window.run();
    input.update(2000);
    int up = 0, down = 0;
    while (input.isDown(kKeyWheelUp)) {
        ++up;
    }
    while (input.isDown(kKeyWheelDown)) {
        ++down;
    }
    EXPECT_EQ(up, 2);
    // 240 gives two up notches; the two -60 halves add up to one down notch.
    EXPECT_EQ(down, 1);
}

}  // namespace
}  // namespace velmora
