/*
 * Checks CTweenQueue, which takes the tweens added to it and runs them one after another; update
 * returns true once none is left. finish applies each remaining final value in queue order, and
 * stop ends the queue without values. The queue also survives being finished or stopped through
 * the registry from inside its own update.
 */
#include <gtest/gtest.h>

#include "graphics/tween/CTweenQueue.h"
#include "tests/graphics/tween/TweenTestSupport.h"

namespace velmora {
namespace {

class CTweenQueueTest : public CTweenRegistryFixture {};

TEST_F(CTweenQueueTest, NextTweenStartsInTheFrameInWhichTheFirstEnds) {
    Log log;
    CTweenQueue queue;
    queue.add(CLoggedTween(log, "a", 0, 10, 100).tween);
    // The last argument is b's delay: b starts in the frame in which a ends, shows its from at
    // once, and its 100 ms pass runs from 1150 to 1250.
    queue.add(CLoggedTween(log, "b", 20, 30, 100, 50).tween);
    EXPECT_FALSE(queue.update(1000));
    EXPECT_FALSE(queue.update(1100));
    EXPECT_EQ(log, (Log{"a=0", "a=10", "a done", "b=20"}));
    EXPECT_FALSE(queue.update(1150));  // b's delay
    EXPECT_FALSE(queue.update(1200));
    EXPECT_TRUE(queue.update(1250));
    EXPECT_EQ(log, (Log{"a=0", "a=10", "a done", "b=20", "b=20", "b=25", "b=30", "b done"}));
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(CTweenQueueTest, EmptyQueueHasEnded) {
    CTweenQueue queue;
    // With only nullptr added there is nothing to run, so the first update already reports the
    // end.
    queue.add(nullptr);
    EXPECT_TRUE(queue.update(1000));
}

TEST_F(CTweenQueueTest, FinishAppliesEveryFinalValueInQueueOrder) {
    Log log;
    CTweenQueue queue;
    CLoggedTween a(log, "a", 0, 10, 100);
    CLoggedTween b(log, "b", 0, 20, 100);
    b.tween->yoyo = 1;
    queue.add(a.tween);
    queue.add(b.tween);
    queue.update(1000);
    // b never ran, yet finish still gives its final value; with yoyo 1 its last pass runs
    // backwards, so that value is its from, 0.
    queue.finish();
    EXPECT_EQ(log, (Log{"a=0", "a=10", "a done", "b=0", "b done"}));
    EXPECT_TRUE(a.isDestroyed());
    EXPECT_TRUE(b.isDestroyed());
    EXPECT_TRUE(queue.update(1050));
}

TEST_F(CTweenQueueTest, StopEndsEveryTweenSilentlyAndDestroyingDoesNotCallThem) {
    Log log;
    {
        CTweenQueue queue;
        CLoggedTween a(log, "a", 0, 10, 100);
        queue.add(a.tween);
        queue.stop();
        EXPECT_TRUE(a.isDestroyed());
        EXPECT_TRUE(queue.update(1000));
    }
    CLoggedTween kept(log, "kept", 0, 10, 100);
    {
        CTweenQueue queue;
        // Destroying the queue deletes the tweens it still holds, with no values and no finish
        // calls.
        queue.add(kept.tween);
    }
    EXPECT_TRUE(kept.isDestroyed());
    EXPECT_TRUE(log.empty());
}

TEST_F(CTweenQueueTest, QueuedTweenWhoseEndFinishesItsOwnQueue) {
    // Like a tween in a set whose end handler ends the tweens of its layer: the queue is finished from
    // inside its own update.
    Log log;
    auto* queue = new CTweenQueue;
    CLoggedTween a(log, "a", 0, 10, 0);
    CLoggedTween b(log, "b", 0, 20, 100);
    CLoggedTween c(log, "c", 0, 30, 100);
    int id = 0;
    a.tween->setOnFinish([&] {
        log.push_back("a done");
        // This finishes the queue while its update is still ending a: b and c get their final
        // values, and a is not finished a second time.
        finishTween(id);
    });
    queue->add(a.tween);
    queue->add(b.tween);
    queue->add(c.tween);
    id = registerTween(queue);
    updateTweens(1000);
    updateTweens(1016);
    EXPECT_EQ(log, (Log{"a=0", "a=10", "a done", "b=20", "b done", "c=30", "c done"}));
    EXPECT_EQ(findTween(id), nullptr);
    EXPECT_TRUE(a.isDestroyed());
    EXPECT_TRUE(c.isDestroyed());
}

TEST_F(CTweenQueueTest, QueuedTweenWhoseSetterStopsItsQueue) {
    Log log;
    auto* queue = new CTweenQueue;
    int id = 0;
    auto* a = new TTween<float>(
        [&](float v) {
            log.push_back("a=" + std::to_string(static_cast<int>(v)));
            if (v > 0) {
                // Stopping at a=5 ends the queue at 1050: b never sets a value, and the registry
                // drops the queue.
                findTween(id)->stop();
            }
        },
        0, 10, 100, 0);
    queue->add(a);
    queue->add(CLoggedTween(log, "b", 0, 20, 100).tween);
    id = registerTween(queue);
    updateTweens(1000);
    updateTweens(1050);
    updateTweens(1100);
    EXPECT_EQ(log, (Log{"a=0", "a=5"}));
    EXPECT_EQ(findTween(id), nullptr);
}

}  // namespace
}  // namespace velmora
