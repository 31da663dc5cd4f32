/*
 * Exercises the global tween registry. registerTween hands each tween an id and findTween looks it
 * up. Each updateTweens(now) pass updates the tweens registered before it, then destroys those
 * that have ended. Tweens come from CLoggedTween, so each case can read both the values a tween
 * wrote and whether it was destroyed. Most cases call the registry from inside a pass, in finish
 * functions and destructors, to pin down when new, finished, stopped and cleared tweens take
 * effect. The fixture resets the registry around each case, so ids start at 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>

#include "graphics/tween/CTweenQueue.h"
#include "graphics/tween/TweenRegistry.h"
#include "tests/graphics/tween/TweenTestSupport.h"

namespace velmora {
namespace {

class TweenRegistry : public CTweenRegistryFixture {};

TEST_F(TweenRegistry, IdsCountFromOneAndANullTweenGetsNone) {
    Log log;
    EXPECT_EQ(registerTween(CLoggedTween(log, "a", 0, 1, 10).tween), 1);
    EXPECT_EQ(registerTween(CLoggedTween(log, "b", 0, 1, 10).tween), 2);
    // A null tween is refused with -1 and uses up no id, which is why "c" still gets 3.
    EXPECT_EQ(registerTween(nullptr), -1);
    EXPECT_EQ(registerTween(CLoggedTween(log, "c", 0, 1, 10).tween), 3);
    // Neither 0 nor the refusal value -1 is an id here, so lookups of them find nothing.
    EXPECT_EQ(findTween(0), nullptr);
    EXPECT_EQ(findTween(-1), nullptr);
    EXPECT_NE(findTween(3), nullptr);
}

TEST_F(TweenRegistry, IdsAreNotReusedAfterAClearAndGoRoundAfterTheLargest) {
    Log log;
    registerTween(CLoggedTween(log, "a", 0, 1, 10).tween);
    // Clearing destroys the tweens but keeps the counter, so the next id is 2, not 1.
    clearTweenRegistries();
    EXPECT_EQ(registerTween(CLoggedTween(log, "b", 0, 1, 10).tween), 2);
    // Reset with an argument sets the next id to hand out: INT_MAX is issued once, and the id
    // after it goes round to 1 rather than to 0 or a negative number.
    resetTweenRegistries(INT_MAX);
    EXPECT_EQ(registerTween(CLoggedTween(log, "c", 0, 1, 10).tween), INT_MAX);
    EXPECT_EQ(registerTween(CLoggedTween(log, "d", 0, 1, 10).tween), 1);
}

TEST_F(TweenRegistry, PassUpdatesEveryTweenAndDestroysThoseThatEnd) {
    Log log;
    CLoggedTween a(log, "a", 0, 10, 0);
    CLoggedTween b(log, "b", 0, 10, 100);
    int ida = registerTween(a.tween);
    int idb = registerTween(b.tween);
    // The first pass writes each tween's from value. Progress is measured from there: at 1050 "b"
    // is 50 of its 100 in, halfway from 0 to 10, so it writes 5.
    updateTweens(1000);
    updateTweens(1050);
    EXPECT_EQ(findTween(ida), nullptr);
    EXPECT_TRUE(a.isDestroyed());
    EXPECT_EQ(findTween(idb), b.tween);
    updateTweens(1100);
    EXPECT_TRUE(b.isDestroyed());
    // A multiset, because nothing here fixes the order in which a pass visits the tweens.
    std::multiset<std::string> seen(log.begin(), log.end());
    EXPECT_EQ(seen, (std::multiset<std::string>{"a=0", "a=10", "a done", "b=0", "b=5", "b=10", "b done"}));
}

TEST_F(TweenRegistry, FinishedTweenStaysFoundUntilTheNextPass) {
    Log log;
    CLoggedTween a(log, "a", 0, 10, 1000);
    int id = registerTween(a.tween);
    updateTweens(1000);
    // Finishing jumps to the end value and runs the finish function. The second call finds the
    // tween already finished and writes nothing.
    finishTween(id);
    finishTween(id);
    EXPECT_EQ(log, (Log{"a=0", "a=10", "a done"}));
    // A finished tween stays registered until the next pass removes it.
    EXPECT_EQ(findTween(id), a.tween);
    updateTweens(1100);
    EXPECT_EQ(findTween(id), nullptr);
    EXPECT_TRUE(a.isDestroyed());
    EXPECT_EQ(log.size(), 3u);
    // The id is no longer registered, and finishing it again is expected to be harmless.
    finishTween(id);
}

TEST_F(TweenRegistry, TweenRegisteredDuringAPassWaitsForTheNextPassButIsFoundAtOnce) {
    Log log;
    CLoggedTween a(log, "a", 0, 10, 0);
    int later = 0;
    ITween* found = nullptr;
    // This finish function replaces the logging one, so the log never gets "a done".
    a.tween->setOnFinish([&] {
        // This runs inside the 1016 pass. The new tween gets id 2 at once, but the running pass
        // does not update it, so its start value 7 appears only at 1050.
        later = registerTween(CLoggedTween(log, "b", 7, 9, 100).tween);
        found = findTween(later);
    });
    registerTween(a.tween);
    updateTweens(1000);
    updateTweens(1016);
    EXPECT_EQ(later, 2);
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(log, (Log{"a=0", "a=10"}));
    updateTweens(1050);
    EXPECT_EQ(log, (Log{"a=0", "a=10", "b=7"}));
}

TEST_F(TweenRegistry, FinishFunctionsFinishingOtherTweensDuringAPassEndEachOnce) {
    // A chain: the end of each tween finishes the next one, whichever order the pass visits them in.
    Log log;
    constexpr int kCount = 64;
    std::vector<int> ids;
    for (int i = 0; i < kCount; ++i) {
        // Only tween 0 ends on its own at 1016. The others are 100000 long and end only because
        // the chain finishes them.
        CLoggedTween t(log, std::to_string(i), 0, 1, i == 0 ? 0 : 100000);
        t.tween->setOnFinish([&log, &ids, i] {
            log.push_back(std::to_string(i) + " done");
            finishTween(ids[static_cast<size_t>(i)]);  // itself: already finished
            if (i + 1 < kCount) {
                finishTween(ids[static_cast<size_t>(i + 1)]);
            }
            // A pass inside the pass does nothing.
            updateTweens(5000);
        });
        ids.push_back(registerTween(t.tween));
    }
    // The first pass writes "i=0" for all 64 tweens. The log is then cleared so that only the 1016
    // pass is counted.
    updateTweens(1000);
    log.clear();
    updateTweens(1016);
    // Tweens the pass reaches before they are finished still show their start first.
    auto ends = [&log] {
        return std::count_if(log.begin(), log.end(),
                             [](const std::string& line) { return !line.ends_with("=0"); });
    };
    for (int i = 0; i < kCount; ++i) {
        std::string name = std::to_string(i);
        EXPECT_EQ(std::count(log.begin(), log.end(), name + "=1"), 1) << name;
        EXPECT_EQ(std::count(log.begin(), log.end(), name + " done"), 1) << name;
    }
    EXPECT_EQ(ends(), 2 * kCount);
    size_t lines = log.size();
    // The pass after the chain destroys all 64 tweens without writing anything more.
    updateTweens(1032);
    for (int id : ids) {
        EXPECT_EQ(findTween(id), nullptr);
    }
    EXPECT_EQ(log.size(), lines);
}

// What a layer does when it goes: stops its own tweens, and may start something new.
struct SReleasedLayer {
    SReleasedLayer(int otherTween, int& registered) : otherTween(otherTween), registered(registered) {}
    // Runs when the last owner, a tween's update function, is destroyed during a pass, so both
    // registry calls below happen mid-pass.
    ~SReleasedLayer() {
        if (ITween* tween = findTween(otherTween)) {
            tween->stop();
        }
        // The new id is written back through the reference so the test can look the tween up.
        registered = registerTween(new TTween<float>([](float) {}, 0, 1, 10, 0));
    }
    int otherTween = 0;
    int& registered;
};

TEST_F(TweenRegistry, DestroyingATweenMayStopAndRegisterTweens) {
    Log log;
    CLoggedTween other(log, "other", 0, 10, 1000);
    int otherId = registerTween(other.tween);
    int registered = 0;
    // After the reset below, the lambda of the next tween is the layer's only owner.
    auto layer = std::make_shared<SReleasedLayer>(otherId, registered);
    // With duration 0 this tween ends in the second pass, and destroying it destroys the lambda
    // and, with it, the layer.
    registerTween(new TTween<float>([layer](float) {}, 0, 1, 0, 0));
    layer.reset();
    updateTweens(1000);
    updateTweens(1016);  // the first tween ends here and releases the layer
    EXPECT_GT(registered, 0);
    EXPECT_NE(findTween(registered), nullptr);
    // The stop from the destructor takes effect here: "other" is destroyed without writing its end
    // value or running its finish function.
    updateTweens(1100);
    EXPECT_TRUE(other.isDestroyed());
    // Stopped in the second pass, before or after its own update there: it never went on.
    EXPECT_EQ(std::count(log.begin(), log.end(), "other=0"), static_cast<long>(log.size()));
    // If the 1016 pass updated "other" before the stop, it wrote a second "other=0", since 16 of
    // 1000 from 0 to 10 truncates to 0.
    EXPECT_FALSE(log.empty());
}

TEST_F(TweenRegistry, ClearDestroysEveryTweenWithoutCallingIt) {
    Log log;
    CLoggedTween first(log, "first", 0, 10, 100);
    CLoggedTween second(log, "second", 0, 10, 100);
    int id = registerTween(first.tween);
    registerTween(second.tween);
    updateTweens(1000);
    log.clear();
    // Clearing destroys both tweens without ending them, so there is no end value and no finish
    // function.
    clearTweenRegistries();
    EXPECT_TRUE(first.isDestroyed());
    EXPECT_TRUE(second.isDestroyed());
    EXPECT_EQ(findTween(id), nullptr);
    // Nothing is left to update, so this pass writes nothing.
    updateTweens(1050);
    EXPECT_TRUE(log.empty());
}

TEST_F(TweenRegistry, ClearDuringAPassEndsThePassSafely) {
    // The queue of the clearing tween is inside its update when everything is destroyed.
    Log log;
    CLoggedTween other(log, "other", 0, 10, 100);
    CLoggedTween pending(log, "pending", 0, 10, 100);
    CLoggedTween clearing(log, "clearing", 0, 10, 0);
    clearing.tween->setOnFinish([&] {
        // "pending" is registered and then destroyed by the clear in the same call, before any
        // pass updates it.
        registerTween(pending.tween);
        clearTweenRegistries();
    });
    // The registry holds only the queue, so "clearing" ends, and clears everything, from inside
    // the queue's update.
    auto* queue = new CTweenQueue;
    queue->add(clearing.tween);
    registerTween(other.tween);
    registerTween(queue);
    updateTweens(1000);
    updateTweens(1016);
    EXPECT_TRUE(other.isDestroyed());
    EXPECT_TRUE(pending.isDestroyed());
    EXPECT_TRUE(clearing.isDestroyed());
    log.clear();
    updateTweens(1050);
    EXPECT_TRUE(log.empty());
    // Ids 1 to 3 went to "other", the queue and "pending". The clear keeps the counter, so the
    // next id is 4.
    EXPECT_EQ(registerTween(new TTween<float>([](float) {}, 0, 1, 10, 0)), 4);
}

TEST_F(TweenRegistry, EndingTheTweensOfASetEmptiesItButKeepsIdsAddedMeanwhile) {
    Log log;
    std::set<int> ids;
    CLoggedTween a(log, "a", 0, 10, 1000);
    CLoggedTween b(log, "b", 0, 20, 1000);
    // Registers id 3 while finishTweens is still going through the set.
    a.tween->setOnFinish([&] { ids.insert(registerTween(new TTween<float>([](float) {}, 0, 1, 10, 0))); });
    // 99 names no registered tween and is dropped like the others.
    ids = {registerTween(a.tween), registerTween(b.tween), 99};
    finishTweens(ids);
    // "a" has no "a=0" because finishing before any pass goes straight to the end value, and its
    // replaced finish function logs no done. The set is ordered, so id 1 is finished before id 2.
    EXPECT_EQ(log, (Log{"a=10", "b=20", "b done"}));
    EXPECT_EQ(ids, (std::set<int>{3}));
    // Stopping removes 3 from the set. The stopped tween is destroyed by the next pass.
    stopTweens(ids);
    EXPECT_TRUE(ids.empty());
    updateTweens(1000);
    EXPECT_EQ(findTween(3), nullptr);
}

}  // namespace
}  // namespace velmora
