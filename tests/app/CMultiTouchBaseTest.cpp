/*
 * Drives CMultiTouchBase with scripted finger events on a manual clock and checks the order of the
 * hooks it calls. CRecordingTouch turns each hook into a word. play builds a fresh recorder for
 * every case, sets long press, flick threshold and finger limit, and feeds each step at 5000 ms
 * plus the step's offset. It sets the clock first, so update() and the event timestamps agree. The
 * table covers taps, long-press timing, flicks and their thresholds, grouping of fingers, the
 * finger limit, unknown ids and cancelling. Two further tests check that a long press needs both
 * switches and that the position history is capped at 99 entries.
 */
#include "app/CMultiTouchBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/null/CManualClock.h"

namespace velmora {
namespace {

// Writes every hook down as a word, so a gesture reads as a sentence.
class CRecordingTouch : public CMultiTouchBase {
public:
    using CMultiTouchBase::CMultiTouchBase;
    // Every hook call is appended here in call order, and play returns a copy of this list.
    std::vector<std::string> hooks;

protected:
    void onTouchBegin() override { hooks.push_back("begin"); }
    // The finger count becomes part of the word, so "start2" means the gesture has grown to two
    // fingers.
    void onGestureStart(int fingers) override { hooks.push_back("start" + std::to_string(fingers)); }
    void onLongPress() override { hooks.push_back("long"); }
    void onGestureMove() override { hooks.push_back("move"); }
    void onTap(int fingers) override { hooks.push_back("tap" + std::to_string(fingers)); }
    // Only the direction is recorded and the point is dropped. The cases show 0 for up, 1 for
    // right, 2 for down and 3 for left.
    void onFlick(int direction, const TPoint<int>&) override { hooks.push_back("flick" + std::to_string(direction)); }
    void onCancel() override { hooks.push_back("cancel"); }
    void onTouchEnd() override { hooks.push_back("end"); }
};

// One step of a scripted gesture: at time t (ms after the start) a finger goes down, moves or goes up, or
// the frame update runs.
struct SStep {
    // play sends every letter other than 'd', 'm', 'u' and 'c' to update(), so 'f' only works
    // through that default branch.
    char what;  // 'd' down, 'm' move, 'u' up, 'f' frame update, 'c' cancel all
    // An offset from the 5000 ms base that play adds, so steps read as times since the gesture
    // began.
    uint32_t t;
    // Read only by the 'd', 'm' and 'u' steps; 'f' and 'c' steps leave id and position at zero.
    int id = 0;
    int x = 0;
    int y = 0;
};

struct SCase {
    std::string name;
    std::vector<SStep> steps;
    std::vector<std::string> hooks;
    // Passed to setFlickThreshold. With the default of 40, a 30 px swipe stays a tap and a 60 px
    // swipe flicks; the "flicks switched off" case passes -1.
    int flickThreshold = 40;
    // Passed straight to setMaxFingers; only the "limit of one finger" case changes it, to 1.
    int maxFingers = -1;
};

std::vector<std::string> play(const SCase& c) {
    CManualClock clock(5000);
    CRecordingTouch touch(clock);
    // Only long press is switched on here, yet the table still gets "long", so touch hold must
    // already be on by default (the LongPressesNeedBothSwitches test turns it off explicitly).
    touch.setLongPressEnabled(true);
    touch.setFlickThreshold(c.flickThreshold);
    touch.setMaxFingers(c.maxFingers);
    for (const SStep& s : c.steps) {
        uint32_t time = 5000 + s.t;
        // Set before the call, so the long-press check in update() measures against the same time
        // the events carry.
        clock.set(time);
        TPoint<int> p(s.x, s.y);
        switch (s.what) {
            case 'd': touch.onTouchDown(s.id, p, time); break;
            case 'm': touch.onTouchMove(s.id, p, time); break;
            case 'u': touch.onTouchUp(s.id, p, time); break;
            case 'c': touch.cancelAll(); break;
            // The 'f' steps land here and run the frame update that fires a long press.
            default: touch.update(); break;
        }
    }
    return touch.hooks;
}

using Hooks = std::vector<std::string>;

TEST(CMultiTouchBaseTest, GesturesFromScriptedFingers) {
    // The timing cases pin the limits. A hold of 1000 ms is still a tap and 1001 ms is a long
    // press, fired once. The same 60 px swipe flicks over 300 ms and is a tap over 600 ms. A
    // second finger joins 200 ms after the first but not 800 ms after it. A lone 15 px move leaves
    // only the start in the history, so the long press still fires; a second move puts the 15 px
    // point into the history and blocks it. The move carried by the up event never counts.
    const std::vector<SCase> cases = {
        {"tap", {{'d', 0, 1, 100, 100}, {'u', 80, 1, 100, 100}}, Hooks{"begin", "start1", "tap1", "end"}},
        {"held 1000 ms is no long press",
         {{'d', 0, 1, 100, 100}, {'f', 1000}, {'u', 1010, 1, 100, 100}},
         Hooks{"begin", "start1", "tap1", "end"}},
        {"held 1001 ms is a long press, once, and no tap",
         {{'d', 0, 1, 100, 100}, {'f', 1001}, {'f', 1100}, {'u', 1200, 1, 100, 100}},
         Hooks{"begin", "start1", "long", "end"}},
        {"one 15 px move then still: the history holds only the start",
         {{'d', 0, 1, 100, 100}, {'m', 100, 1, 115, 100}, {'f', 1001}, {'u', 1100, 1, 115, 100}},
         Hooks{"begin", "start1", "move", "long", "end"}},
        {"a second move puts the 15 px point into the history",
         {{'d', 0, 1, 100, 100}, {'m', 100, 1, 115, 100}, {'m', 200, 1, 115, 101}, {'f', 1001},
          {'u', 1100, 1, 115, 101}},
         Hooks{"begin", "start1", "move", "move", "tap1", "end"}},
        {"swipe 60 px left in 300 ms",
         {{'d', 0, 1, 200, 100}, {'m', 100, 1, 170, 100}, {'m', 200, 1, 140, 100}, {'u', 300, 1, 140, 100}},
         Hooks{"begin", "start1", "move", "move", "flick3", "end"}},
        {"the same swipe over 600 ms is a tap",
         {{'d', 0, 1, 200, 100}, {'m', 200, 1, 170, 100}, {'m', 400, 1, 140, 100}, {'u', 600, 1, 140, 100}},
         Hooks{"begin", "start1", "move", "move", "tap1", "end"}},
        {"30 px is below the threshold",
         {{'d', 0, 1, 200, 100}, {'m', 100, 1, 230, 100}, {'u', 200, 1, 230, 100}},
         Hooks{"begin", "start1", "move", "tap1", "end"}},
        {"swipes right, down and up",
         {{'d', 0, 1, 100, 100}, {'m', 50, 1, 150, 110}, {'u', 60, 1, 150, 110},
          {'d', 100, 2, 100, 100}, {'m', 150, 2, 90, 150}, {'u', 160, 2, 90, 150},
          {'d', 200, 3, 100, 100}, {'m', 250, 3, 100, 50}, {'u', 260, 3, 100, 50}},
         Hooks{"begin", "start1", "move", "flick1", "end", "begin", "start1", "move", "flick2", "end", "begin",
               "start1", "move", "flick0", "end"}},
        {"the up point itself does not count",
         {{'d', 0, 1, 200, 100}, {'m', 50, 1, 201, 100}, {'u', 100, 1, 300, 100}},
         Hooks{"begin", "start1", "move", "tap1", "end"}},
        {"flicks switched off", {{'d', 0, 1, 200, 100}, {'m', 50, 1, 100, 100}, {'u', 60, 1, 100, 100}},
         Hooks{"begin", "start1", "move", "tap1", "end"}, -1},
        {"two fingers 200 ms apart",
         {{'d', 0, 1, 100, 100}, {'d', 200, 2, 300, 100}, {'u', 300, 1, 100, 100}, {'u', 320, 2, 300, 100}},
         Hooks{"begin", "start1", "start2", "tap2", "end"}},
        {"a second finger 800 ms later leaves one finger",
         {{'d', 0, 1, 100, 100}, {'d', 800, 2, 300, 100}, {'u', 900, 2, 300, 100}, {'u', 950, 1, 100, 100}},
         Hooks{"begin", "start1", "tap1", "end"}},
        {"three fingers",
         {{'d', 0, 1, 10, 10}, {'d', 100, 2, 20, 10}, {'d', 200, 3, 30, 10}, {'u', 300, 1, 10, 10},
          {'u', 300, 2, 20, 10}, {'u', 300, 3, 30, 10}},
         Hooks{"begin", "start1", "start2", "start3", "tap3", "end"}},
        {"moves of one of two fingers are no gesture moves",
         {{'d', 0, 1, 10, 10}, {'d', 100, 2, 20, 10}, {'m', 150, 2, 25, 10}, {'u', 200, 1, 10, 10},
          {'u', 210, 2, 25, 10}},
         Hooks{"begin", "start1", "start2", "tap2", "end"}},
        {"a limit of one finger ignores the second",
         {{'d', 0, 1, 10, 10}, {'d', 100, 2, 20, 10}, {'u', 200, 2, 20, 10}, {'u', 300, 1, 10, 10}},
         Hooks{"begin", "start1", "tap1", "end"}, 40, 1},
        {"unknown fingers are ignored", {{'m', 0, 9, 1, 1}, {'u', 10, 9, 1, 1}}, Hooks{}},
        {"cancelling is no tap",
         {{'d', 0, 1, 100, 100}, {'d', 100, 2, 300, 100}, {'c', 200}},
         Hooks{"begin", "start1", "start2", "cancel", "end"}},
        {"cancelling a swipe is no flick",
         {{'d', 0, 1, 200, 100}, {'m', 100, 1, 100, 100}, {'c', 150}},
         Hooks{"begin", "start1", "move", "cancel", "end"}},
    };
    // Each case plays on its own recorder, and the case name is streamed into any failure message.
    for (const SCase& c : cases) {
        EXPECT_EQ(play(c), c.hooks) << c.name;
    }
}

// The finger goes down at 0 and the clock jumps to 2000 ms. The long press fires only on the first
// update after both switches are on, which shows the hold is measured from the down time and not
// from when the switches changed.
TEST(CMultiTouchBaseTest, LongPressesNeedBothSwitches) {
    CManualClock clock(0);
    CRecordingTouch touch(clock);
    touch.onTouchDown(1, TPoint<int>(5, 5), 0);
    clock.set(2000);
    touch.update();
    touch.setLongPressEnabled(true);
    // Turned off explicitly, because touch hold is on by default.
    touch.setTouchHold(false);
    touch.update();
    EXPECT_EQ(touch.hooks, (Hooks{"begin", "start1"}));
    touch.setTouchHold(true);
    touch.update();
    EXPECT_EQ(touch.hooks.back(), "long");
}

// The down point at 0 plus 150 moves gives 151 positions. The newest (150, 300) is held as
// current, and the history keeps the 99 before it, x = 51 to 149, so the down point and the first
// 50 moves are dropped.
TEST(CMultiTouchBaseTest, TheHistoryKeepsTheLast99Positions) {
    CManualClock clock(0);
    CRecordingTouch touch(clock);
    touch.onTouchDown(4, TPoint<int>(0, 0), 0);
    for (int i = 1; i <= 150; ++i) {
        touch.onTouchMove(4, TPoint<int>(i, 2 * i), static_cast<uint32_t>(i));
    }
    auto touches = touch.getTouches();
    ASSERT_EQ(touches.size(), 1u);
    // getTouches returns a map keyed by finger id, so the record is looked up under 4, the id
    // given to onTouchDown.
    const auto& record = touches.at(4);
    ASSERT_EQ(record.history.size(), 99u);
    EXPECT_EQ(record.history.front().x, 51);
    EXPECT_EQ(record.history.back().x, 149);
    EXPECT_EQ(record.current.y, 300);
    std::map<CMultiTouchBase::TouchId, TPoint<int>> points;
    // Fills a caller-supplied map with each finger's current point, not a point from its history.
    touch.getTouchPoints(points);
    EXPECT_EQ(points.at(4), TPoint<int>(150, 300));
    // With a single finger, the gesture point equals that finger's current position.
    EXPECT_EQ(touch.getGesturePoint(), TPoint<int>(150, 300));
}

}  // namespace
}  // namespace velmora
