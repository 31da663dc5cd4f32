/*
 * Checks the easing curves through easeValue(id, t, begin, change, duration), and easeOutBounce on
 * its own. It also covers the optional amplitude and period arguments, the fall back of ids
 * outside the table to linear, and the mapping between ids and script names. Every value is
 * compared with EXPECT_EQ, so the doubles must match to the last bit, with no tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "graphics/tween/EEaseType.h"

namespace velmora {
namespace {

// E(t, 5, 20, 1000) at t = 300 and t = 700 (both halves of the in-out curves), computed by
// easing_values.py from the curves' formulas. The engine must give the same doubles bit for bit.
const std::map<int, std::pair<double, double>> kExpected = {
    {0, {11.0, 19.0}},
    {1, {6.8, 14.799999999999999}},
    {2, {15.2, 23.2}},
    {3, {8.6, 21.4}},
    {4, {5.54, 11.86}},
    {5, {18.14, 24.46}},
    {6, {7.16, 22.839999999999996}},
    {7, {5.162, 9.802}},
    {8, {20.198, 24.838}},
    {9, {6.295999999999999, 23.703999999999997}},
    {10, {5.0486, 8.3614}},
    {11, {21.6386, 24.9514}},
    {12, {5.7776, 24.2224}},
    {13, {5.15625, 7.499999999999999}},
    {14, {22.5, 24.84375}},
    {15, {5.625, 24.375}},
    {16, {5.921215971661087, 10.717143142914301}},
    {17, {19.282856857085697, 24.078784028338912}},
    {18, {7.0, 23.0}},
    {19, {7.17986963529998, 15.92019055046894}},
    {20, {14.079810228473736, 22.82013076159113}},
    {21, {9.122147689254815, 20.877853018010324}},
    {22, {3.3960091400146486, 6.857354660034178}},
    {23, {23.14264533996582, 26.603990859985352}},
    {24, {3.4233302738732165, 26.57666972612678}},
    {25, {4.921875017710507, 7.499999999999998}},
    {26, {22.500000000000018, 25.07812497045975}},
    {27, {5.4787777677894685, 24.52122226733196}},
    {28, {6.387500759959185, 11.387500000000001}},
    {29, {18.612499999999997, 23.612499240040815}},
    {30, {5.899999642372112, 24.100000357627888}},
};

TEST(Easing, EveryCurveGivesTheValuesOfItsFormula) {
    // The table has a key for each id from 0 to 30, so kEaseTypeCount must be 31; a curve added
    // without an entry here fails this check first.
    ASSERT_EQ(kExpected.size(), static_cast<size_t>(kEaseTypeCount));
    for (const auto& [ease, values] : kExpected) {
        SCOPED_TRACE(ease);
        // Id 0 is linear: 5 + 20 * 0.3 = 11 and 5 + 20 * 0.7 = 19. The in-out quad, id 3, gives 5
        // + 20 * 2 * 0.3² = 8.6 and 5 + 20 * (1 - 2 * 0.3²) = 21.4.
        EXPECT_EQ(easeValue(ease, 300.0, 5.0, 20.0, 1000.0), values.first);
        EXPECT_EQ(easeValue(ease, 700.0, 5.0, 20.0, 1000.0), values.second);
    }
}

TEST(Easing, BounceTakesEachOfItsFourArcs) {
    // The four times, 0.2, 0.5, 0.85 and 0.95 of the duration, each lie on a different arc of the
    // bounce, so each branch of easeOutBounce is taken once.
    EXPECT_EQ(easeOutBounce(200.0, 5.0, 20.0, 1000.0), 11.05);
    EXPECT_EQ(easeOutBounce(500.0, 5.0, 20.0, 1000.0), 20.312500223517457);
    EXPECT_EQ(easeOutBounce(850.0, 5.0, 20.0, 1000.0), 23.903125052154067);
    EXPECT_EQ(easeOutBounce(950.0, 5.0, 20.0, 1000.0), 24.690624977648298);
}

TEST(Easing, AmplitudeAndPeriodReplaceTheDefaults) {
    // An amplitude at least as large as the change swings by the amplitude.
    EXPECT_EQ(easeValue(kEaseInBack, 300.0, 5.0, 20.0, 1000.0, 30.0, 200.0), -32.26);
    EXPECT_EQ(easeValue(kEaseInElastic, 300.0, 5.0, 20.0, 1000.0, 30.0, 200.0), 4.8437498930951115);
    EXPECT_EQ(easeValue(kEaseOutElastic, 300.0, 5.0, 20.0, 1000.0, 30.0, 200.0), 27.499999266937614);
    EXPECT_EQ(easeValue(kEaseInOutElastic, 300.0, 5.0, 20.0, 1000.0, 30.0, 200.0), 5.625000244354059);
}

TEST(Easing, IdsOutsideTheTableAreLinear) {
    for (int ease : {-1, 31, 1000}) {
        EXPECT_EQ(easeValue(ease, 300.0, 5.0, 20.0, 1000.0), 11.0);
    }
}

TEST(Easing, ScriptNamesMatchExactly) {
    const char* const names[] = {
        "easein_quad",     "easeout_quad",      "easeinout_quad", "easein_cubic",    "easeout_cubic",
        "easeinout_cubic", "easein_quart",      "easeout_quart",  "easeinout_quart", "easein_quint",
        "easeout_quint",   "easeinout_quint",   "easein_expo",    "easeout_expo",    "easeinout_expo",
        "easein_circ",     "easeout_circ",      "easeinout_circ", "easein_sine",     "easeout_sine",
        "easeinout_sine",  "easein_back",       "easeout_back",   "easeinout_back",  "easein_elastic",
        "easeout_elastic", "easeinout_elastic", "easein_bounce",  "easeout_bounce",  "easeinout_bounce",
    };
    for (int id = 1; id < kEaseTypeCount; ++id) {
        // names is indexed from id 1, since id 0, linear, has no script name, and easeTypeName
        // gives it "" as it does for 31.
        EXPECT_EQ(easeTypeFromName(names[id - 1]), id) << names[id - 1];
        EXPECT_STREQ(easeTypeName(id), names[id - 1]);
    }
    // Names match whole and with their case: a trailing space, a prefix, a suffix or "linear"
    // itself all fall back to kEaseLinear.
    for (const char* other : {"", "linear", "EaseIn_Quad", "easein_quad ", "easein", "easeinout_bounce2"}) {
        EXPECT_EQ(easeTypeFromName(other), kEaseLinear) << other;
    }
    EXPECT_STREQ(easeTypeName(0), "");
    EXPECT_STREQ(easeTypeName(31), "");
}

}  // namespace
}  // namespace velmora
