// The bounds of an exchange with a server, with small limits on a clock the test turns: silence ends one that
// stops, the floor one that still moves but crawls, and one that moves faster runs on however long.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/Clock.h"
#include "net/CSilenceClock.h"
#include "platform/null/CManualClock.h"

namespace velmora {
namespace {

// A span of 100 ms, in which at least 10 bytes must move.
constexpr uint32_t kSpan = 100;
constexpr uint64_t kFloor = 10;

struct SPace {
    uint32_t untilMs;  // the pace holds until this time (from the start)
    uint32_t everyMs;  // a piece moves every so many milliseconds (0: nothing moves)
    uint64_t bytes;    // the size of each piece
};

struct SClockCase {
    const char* name;
    std::vector<SPace> paces;
    CSilenceClock::EPassed expected;
    // When it passes, the earliest and latest time from the start; not passing, it runs to the last pace's end.
    uint32_t earliest;
    uint32_t latest;
};

class CSilenceClockTest : public ::testing::TestWithParam<SClockCase> {
protected:
    void SetUp() override { setProcessClock(&clock); }
    void TearDown() override { setProcessClock(nullptr); }
    CManualClock clock;
};

TEST_P(CSilenceClockTest, EndsWhatStopsOrCrawlsAndNothingElse) {
    const SClockCase& c = GetParam();
    const uint32_t start = getMilliseconds();
    CSilenceClock bound(kSpan, kFloor);
    uint64_t moved = 0;
    CSilenceClock::EPassed passed = CSilenceClock::EPassed::No;
    uint32_t at = 0;
    // A millisecond a look, as the exchange polls.
    for (const SPace& pace : c.paces) {
        while (at < pace.untilMs && passed == CSilenceClock::EPassed::No) {
            clock.advance(1);
            ++at;
            if (pace.everyMs != 0 && at % pace.everyMs == 0) {
                moved += pace.bytes;
            }
            bound.note(moved);
            passed = bound.passed();
        }
    }
    EXPECT_EQ(passed, c.expected);
    if (c.expected != CSilenceClock::EPassed::No) {
        EXPECT_GE(getMilliseconds() - start, c.earliest);
        EXPECT_LE(getMilliseconds() - start, c.latest);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CSilenceClockTest,
    ::testing::Values(
        SClockCase{"nothing moves", {{1000, 0, 0}}, CSilenceClock::EPassed::Silence, kSpan, kSpan},
        // 5 bytes a span, from the start: judged once a whole span has gone.
        SClockCase{"a crawl from the start", {{1000, 20, 1}}, CSilenceClock::EPassed::Floor, kSpan, kSpan + 20},
        // 20 bytes a span, long past many spans.
        SClockCase{"just above the floor", {{2000, 5, 1}}, CSilenceClock::EPassed::No, 0, 0},
        SClockCase{"a steady flow", {{2000, 1, 100}}, CSilenceClock::EPassed::No, 0, 0},
        // A burst, then nothing: a stop, which silence ends a span after the last byte, not the floor.
        SClockCase{"a burst, then nothing", {{10, 10, 50}, {1000, 0, 0}}, CSilenceClock::EPassed::Silence,
                   10 + kSpan, 10 + kSpan},
        SClockCase{"a few bytes, then nothing", {{30, 10, 1}, {1000, 0, 0}}, CSilenceClock::EPassed::Silence,
                   30 + kSpan, 30 + kSpan},
        // Fast for a while, then a byte every 30 ms: ended within a span (and the gap) of the slowdown.
        SClockCase{"fast, then a crawl", {{300, 1, 10}, {2000, 30, 1}}, CSilenceClock::EPassed::Floor, 300,
                   300 + kSpan + 30 + kSpan / 16},
        // A byte just before each silence would pass: never silent, and still ended.
        SClockCase{"a byte just within each silence", {{2000, 99, 1}}, CSilenceClock::EPassed::Floor, kSpan,
                   2 * kSpan},
        // Still moving (its last byte younger than a quarter of the span) when the first span is whole: ended
        // then, not at the next byte.
        SClockCase{"a byte every 85 ms", {{2000, 85, 1}}, CSilenceClock::EPassed::Floor, kSpan, kSpan}),
    [](const ::testing::TestParamInfo<SClockCase>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

}  // namespace
}  // namespace velmora
