/*
 * Checks TTween<T>, which on each update(now) calls its setter with a value eased from from to to,
 * and returns true once it has ended. Its first pass is timed from the first update plus the
 * delay, and repeat adds forward passes before yoyo adds reversed ones, with loopDelay between
 * passes. A count of -1 runs until finish, which jumps to the final value and calls the finish
 * function once; stop ends it silently. Times are unsigned milliseconds that may wrap.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "graphics/tween/EEaseType.h"
#include "graphics/tween/TTween.h"

namespace velmora {
namespace {

// A float tween whose setter records what it receives, and which counts its finish function's runs.
struct SFloatTween {
    // The lambdas capture this, so an SFloatTween must stay where it was built; values and the
    // counters are declared before tween, so they exist when tween is made.
    SFloatTween(float from, float to, unsigned duration, unsigned delay)
        : tween([this](float v) { values.push_back(v); }, from, to, duration, delay) {
        tween.setOnFinish([this] { ++finishes; });
    }
    // The value shown after an update at now, or NAN when the setter was not called.
    float at(unsigned now) {
        size_t before = values.size();
        done = tween.update(now);
        // NAN marks an update that set nothing, which no recorded value equals, so tests check it
        // with isnan.
        return values.size() > before ? values.back() : NAN;
    }

    std::vector<float> values;
    int finishes = 0;
    bool done = false;
    TTween<float> tween;
};

TEST(TTween, ZeroLengthTweenShowsFromThenFinishesAtTo) {
    SFloatTween t(3.0f, 9.0f, 0, 0);
    EXPECT_EQ(t.at(1000), 3.0f);
    EXPECT_FALSE(t.done);
    // A zero-length tween needs a later frame to end: a second update at its starting time only
    // shows from again.
    EXPECT_EQ(t.at(1000), 3.0f);  // still the frame in which it began
    EXPECT_EQ(t.at(1016), 9.0f);
    EXPECT_TRUE(t.done);
    EXPECT_EQ(t.finishes, 1);
    // Finished: nothing more is set.
    EXPECT_TRUE(std::isnan(t.at(2000)));
    EXPECT_TRUE(t.done);
    EXPECT_EQ(t.finishes, 1);
}

TEST(TTween, DelayShowsFromUntilThePassBegins) {
    SFloatTween t(0.0f, 100.0f, 1000, 500);
    EXPECT_EQ(t.at(1000), 0.0f);  // starts at 1500
    EXPECT_EQ(t.at(1500), 0.0f);
    EXPECT_EQ(t.at(1750), 25.0f);
    // The pass began at 1500, so 2499 is 999 of its 1000 ms, giving 99.9; only 2500 itself gives
    // 100 and ends the tween.
    EXPECT_EQ(t.at(2499), 99.9f);
    EXPECT_EQ(t.at(2500), 100.0f);
    EXPECT_TRUE(t.done);
    EXPECT_EQ(t.tween.start, 1500u);
    EXPECT_EQ(t.tween.end, 2500u);
}

TEST(TTween, EasingShapesTheValues) {
    SFloatTween t(5.0f, 25.0f, 1000, 0);
    t.tween.ease = kEaseInOutQuad;
    t.at(1000);
    EXPECT_EQ(t.at(1300), 8.6f);
    EXPECT_EQ(t.at(1700), 21.4f);
}

TEST(TTween, IntTweenTruncatesTowardZero) {
    std::vector<int> values;
    TTween<int> up([&](int v) { values.push_back(v); }, 0, 255, 1000, 0);
    TTween<int> down([&](int v) { values.push_back(v); }, 0, -255, 1000, 0);
    up.update(1000);
    up.update(1501);  // 127.755
    down.update(1000);
    down.update(1501);  // -127.755
    // Both values are truncated toward zero, so -127.755 gives -127, not the floor -128.
    EXPECT_EQ(values, (std::vector<int>{0, 127, 0, -127}));
}

TEST(TTween, IntValuesBeyondTheIntRangeAreClamped) {
    // Converting a double outside the int range to int is undefined in C++, so convert clamps:
    // -2147483648.9, a fraction below INT_MIN, still gives INT_MIN.
    EXPECT_EQ(TTween<int>::convert(3e10), INT_MAX);
    EXPECT_EQ(TTween<int>::convert(-3e10), INT_MIN);
    EXPECT_EQ(TTween<int>::convert(-2147483648.9), INT_MIN);
    EXPECT_EQ(TTween<int>::convert(NAN), 0);
    // A back curve overshoots below its start: from INT_MIN it leaves the int range.
    std::vector<int> values;
    TTween<int> t([&](int v) { values.push_back(v); }, INT_MIN, 0, 1000, 0);
    t.ease = kEaseInBack;
    t.update(1000);
    t.update(1300);
    EXPECT_EQ(values, (std::vector<int>{INT_MIN, INT_MIN}));
}

TEST(TTween, RepeatRunsFurtherPassesFromTheBeginning) {
    SFloatTween t(0.0f, 100.0f, 1000, 0);
    t.tween.repeat = 2;
    EXPECT_EQ(t.at(1000), 0.0f);
    EXPECT_EQ(t.at(1500), 50.0f);
    // repeat 2 means three passes, 1000 to 4000, and each new pass shows from at its start.
    EXPECT_EQ(t.at(2000), 0.0f);  // second pass begins
    EXPECT_EQ(t.at(2500), 50.0f);
    EXPECT_EQ(t.at(3250), 25.0f);  // third pass, a late frame made up for
    EXPECT_FALSE(t.done);
    EXPECT_EQ(t.at(4000), 100.0f);
    EXPECT_TRUE(t.done);
    EXPECT_EQ(t.finishes, 1);
}

TEST(TTween, YoyoRunsBackAndForthAndEndsWhereTheLastPassEnds) {
    struct SCase {
        int yoyo;
        float last;
    };
    for (SCase c : {SCase{1, 0.0f}, SCase{2, 100.0f}}) {
        SCOPED_TRACE(c.yoyo);
        SFloatTween t(0.0f, 100.0f, 1000, 0);
        t.tween.yoyo = c.yoyo;
        t.at(1000);
        EXPECT_EQ(t.at(1250), 25.0f);
        EXPECT_EQ(t.at(2250), 75.0f);  // back from 100
        if (c.yoyo == 2) {
            EXPECT_EQ(t.at(3250), 25.0f);
        }
        // There are yoyo + 1 passes of 1000 ms: yoyo 1 ends on a reversed pass at 0, and yoyo 2
        // ends on a forward pass at 100.
        EXPECT_EQ(t.at(1000 + 1000 * static_cast<unsigned>(c.yoyo + 1)), c.last);
        EXPECT_TRUE(t.done);
    }
}

TEST(TTween, RepeatPassesComeBeforeTheReversedOnes) {
    SFloatTween t(0.0f, 100.0f, 1000, 0);
    t.tween.repeat = 1;
    t.tween.yoyo = 1;
    t.at(1000);
    EXPECT_EQ(t.at(1250), 25.0f);
    EXPECT_EQ(t.at(2250), 25.0f);  // the repeat
    EXPECT_EQ(t.at(3250), 75.0f);  // the reversed pass
    EXPECT_EQ(t.at(4000), 0.0f);
    EXPECT_TRUE(t.done);
}

TEST(TTween, LoopDelayShowsTheNextPassesStartBetweenPasses) {
    SFloatTween t(0.0f, 100.0f, 1000, 0);
    t.tween.yoyo = 1;
    t.tween.loopDelay = 500;
    t.at(1000);
    EXPECT_EQ(t.at(2000), 100.0f);  // pass over: the swapped from
    EXPECT_EQ(t.at(2400), 100.0f);
    EXPECT_EQ(t.at(2500), 100.0f);
    // The reversed pass runs from 2500 to 3500, so 250 ms into it shows 100 - 25 = 75.
    EXPECT_EQ(t.at(2750), 75.0f);
    EXPECT_EQ(t.at(3500), 0.0f);
    EXPECT_TRUE(t.done);
}

TEST(TTween, FrameLaterThanAWholePassRestartsThePassCleanly) {
    SFloatTween t(0.0f, 100.0f, 1000, 0);
    t.tween.repeat = -1;
    t.at(1000);
    // 200 ms behind: the next pass has run 200 ms.
    EXPECT_EQ(t.at(2200), 20.0f);
    EXPECT_EQ(t.tween.start, 2000u);
    // 1500 ms behind (more than a pass): the next pass begins now.
    EXPECT_EQ(t.at(4500), 0.0f);
    // The pass due at 3000 would already be over by 4500, so the new pass starts at the frame
    // itself.
    EXPECT_EQ(t.tween.start, 4500u);
    EXPECT_EQ(t.at(4600), 10.0f);
}

TEST(TTween, EndlessTweensOnlyEndByFinish) {
    for (bool endlessYoyo : {false, true}) {
        SFloatTween t(0.0f, 100.0f, 100, 0);
        (endlessYoyo ? t.tween.yoyo : t.tween.repeat) = -1;
        for (unsigned now = 1000; now < 100000; now += 16) {
            t.at(now);
            ASSERT_FALSE(t.done);
        }
        // finish sets to as it stands at that moment; the second finish sets nothing and does not
        // run the finish function again.
        float last = static_cast<float>(t.tween.to);
        t.tween.finish();
        t.tween.finish();
        EXPECT_EQ(t.values.back(), last);
        EXPECT_EQ(t.finishes, 1);
        EXPECT_TRUE(std::isnan(t.at(200000)));
        EXPECT_TRUE(t.done);
    }
}

TEST(TTween, FinishDuringAnOddYoyoEndsAtTheStart) {
    SFloatTween t(0.0f, 100.0f, 1000, 0);
    t.tween.yoyo = 1;
    t.at(1000);
    t.at(1300);
    size_t before = t.values.size();
    t.tween.finish();
    ASSERT_EQ(t.values.size(), before + 1);
    // finish gives the end of the last pass; with yoyo 1 that pass runs back to from, so 0 is set
    // although the forward pass stood at 30.
    EXPECT_EQ(t.values.back(), 0.0f);
    EXPECT_EQ(t.finishes, 1);
}

TEST(TTween, StopEndsWithoutValueOrFinishFunction) {
    SFloatTween t(0.0f, 100.0f, 1000, 0);
    t.at(1000);
    t.tween.stop();
    size_t before = t.values.size();
    EXPECT_TRUE(t.tween.update(1500));
    t.tween.finish();
    EXPECT_EQ(t.values.size(), before);
    EXPECT_EQ(t.finishes, 0);
}

TEST(TTween, RunsAcrossTheWrapOfTheFrameClock) {
    SFloatTween t(0.0f, 100.0f, 1000, 0);
    unsigned begin = 0xFFFFFF00u;
    EXPECT_EQ(t.at(begin), 0.0f);
    // begin + 500 lies past the wrap, yet the elapsed time is still 500 ms, which unsigned
    // subtraction gives, so the value is half way.
    EXPECT_EQ(t.at(begin + 500), 50.0f);  // past the wrap
    EXPECT_FALSE(t.done);
    EXPECT_EQ(t.at(begin + 1000), 100.0f);
    EXPECT_TRUE(t.done);
}

TEST(TTween, PassThatWouldBeginAtTimeZeroStillCountsAsStarted) {
    SFloatTween t(0.0f, 100.0f, 1000, 0x100);
    EXPECT_EQ(t.at(0xFFFFFF00u), 0.0f);
    // 0xFFFFFF00 + 0x100 wraps to exactly 0, yet start must differ from 0; 50 at 501 means the
    // pass runs from 1: (501 - 1) / 1000 * 100 = 50.
    EXPECT_NE(t.tween.start, 0u);
    EXPECT_EQ(t.at(501), 50.0f);
}

TEST(TTween, FinishFunctionMayDestroyItsTween) {
    auto* tween = new TTween<float>([](float) {}, 0.0f, 1.0f, 10, 0);
    bool ran = false;
    tween->setOnFinish([&] {
        delete tween;
        ran = true;
    });
    // The finish function deletes the tween, so finish must not touch it once that function has
    // run.
    tween->finish();
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velmora
