#include "app/CFps.h"

#include <gtest/gtest.h>

#include "platform/null/CManualClock.h"

namespace velmora {
namespace {

// A clock whose sleeps overshoot by a fixed amount, as real sleeps do.
class COvershootClock : public CManualClock {
public:
    COvershootClock(uint32_t start, uint64_t overshootUs) : CManualClock(start), overshoot(overshootUs) {}
    void sleepMicroseconds(uint64_t us) override { CManualClock::sleepMicroseconds(us + overshoot); }
    uint64_t overshoot;
};

TEST(CFps, FirstWaitStartsTheScheduleWithoutSleeping) {
    CManualClock clock(500);
    CFps fps(clock);
    fps.wait();
    EXPECT_EQ(fps.getNow(), 500u);
    EXPECT_FALSE(fps.isLate());
    EXPECT_EQ(clock.getSleepCalls(), 0u);
}

// The sleep ends at the slot; what it overshoots is owed and shortens the next wait.
TEST(CFps, SleepsToTheSlotAndCarriesTheOvershoot) {
    COvershootClock clock(1000, 300);
    CFps fps(clock);
    fps.wait();  // schedule starts at 1000
    clock.set(1010);
    fps.wait();  // budget 6.667: wakes at 1016.967
    EXPECT_EQ(fps.getNow(), 1016u);
    EXPECT_NEAR(fps.getCarry(), -0.3f, 0.002f);
    clock.overshoot = 0;
    clock.setMicroseconds(1030000);
    fps.wait();  // budget 16.667 - 0.3 - 13.033 = 3.333
    EXPECT_EQ(clock.getMicroseconds(), 1033333u);
    EXPECT_NEAR(fps.getCarry(), 0.0f, 0.002f);
    EXPECT_FALSE(fps.isLate());
}

// A frame of 40 ms makes the next two frames late; the third sleeps again.
TEST(CFps, CatchesUpBySkippingDraws) {
    CManualClock clock(1000);
    CFps fps(clock);
    fps.wait();
    clock.set(1040);
    fps.wait();
    EXPECT_TRUE(fps.isLate());
    EXPECT_NEAR(fps.getCarry(), 16.667f, 0.001f);
    clock.set(1042);
    fps.wait();
    EXPECT_TRUE(fps.isLate());
    EXPECT_NEAR(fps.getCarry(), 33.333f, 0.001f);
    clock.set(1044);
    unsigned sleepsBefore = clock.getSleepCalls();
    fps.wait();
    EXPECT_FALSE(fps.isLate());
    EXPECT_EQ(clock.getSleepCalls(), sleepsBefore + 1);
    EXPECT_EQ(fps.getNow(), 1050u);
    EXPECT_EQ(clock.getMicroseconds(), 1050000u);
}

TEST(CFps, BudgetUnderOneMillisecondTakesTheSlotWithoutSleeping) {
    CManualClock clock(1000);
    CFps fps(clock);
    fps.wait();
    clock.set(1016);
    fps.wait();
    EXPECT_EQ(clock.getSleepCalls(), 0u);
    EXPECT_NEAR(fps.getCarry(), 0.667f, 0.001f);
}

TEST(CFps, SkippingRunsFramesBackToBackAndRestartsTheSchedule) {
    CManualClock clock(1000);
    CFps fps(clock);
    fps.wait();
    fps.setNoWait(true);
    for (int i = 0; i < 5; ++i) {
        fps.wait();
        EXPECT_FALSE(fps.isLate());
    }
    EXPECT_EQ(clock.getSleepCalls(), 0u);
    fps.setNoWait(false);
    clock.advance(3);
    fps.wait();  // only restarts the schedule
    EXPECT_EQ(clock.getSleepCalls(), 0u);
    clock.advance(2);
    fps.wait();
    EXPECT_EQ(clock.getSleepCalls(), 1u);
}

TEST(CFps, LongPauseResynchronisesWithoutSleepOrLateness) {
    CManualClock clock(1000);
    CFps fps(clock);
    fps.wait();
    clock.set(1040);
    fps.wait();  // late, owes a frame
    clock.set(2540);
    fps.wait();
    EXPECT_FALSE(fps.isLate());
    EXPECT_EQ(fps.getCarry(), 0.0f);
    EXPECT_EQ(clock.getSleepCalls(), 0u);
}

// A frame cut short for having worked kMaxFrameWorkMilliseconds is no lag to catch up by skipping draws (the
// next would be as long): the schedule starts afresh and the next frame is drawn, so the window keeps
// showing what the game does. A shorter long frame is caught up as before.
TEST(CFps, AFrameThatWorkedItsWholeTimeIsAPause) {
    CManualClock clock(1000);
    CFps fps(clock);
    fps.wait();
    for (int frame = 0; frame < 3; ++frame) {
        clock.advance(kMaxFrameWorkMilliseconds);
        fps.wait();
        EXPECT_FALSE(fps.isLate()) << frame;
        EXPECT_EQ(fps.getCarry(), 0.0f);
    }
    EXPECT_EQ(clock.getSleepCalls(), 0u);
    clock.advance(kMaxFrameWorkMilliseconds - 20);
    fps.wait();
    EXPECT_TRUE(fps.isLate());
}

// The 32-bit tick wraps after 49.7 days; the schedule underneath does not notice.
TEST(CFps, SurvivesTheTickWrapping) {
    CManualClock clock;
    clock.setMicroseconds(uint64_t{0xFFFFFFF0u} * 1000u);
    CFps fps(clock);
    fps.wait();
    clock.advance(20);
    fps.wait();
    EXPECT_TRUE(fps.isLate());
    EXPECT_EQ(fps.getNow(), 4u);
}

// Over many frames the average rate is exactly 60 per second: fractions are carried, not lost.
TEST(CFps, LongRunAverageIsExactlySixtyPerSecond) {
    CManualClock clock(1000);
    CFps fps(clock);
    fps.wait();
    uint32_t start = fps.getNow();
    for (int i = 0; i < 600; ++i) {
        clock.advance(2);  // the frame's own work
        fps.wait();
    }
    EXPECT_NEAR(static_cast<double>(fps.getNow() - start), 10000.0, 1.0);
}

}  // namespace
}  // namespace velmora
