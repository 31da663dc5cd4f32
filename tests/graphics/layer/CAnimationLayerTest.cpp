/*
 * Checks how CAnimationLayer picks its current frame from the process clock. Each test installs a
 * manual clock, builds three frames and steps time with after(), which advances the clock and runs
 * an update before reading the frame index. A null frame added with a time marks the end of the
 * cycle, and setLoop bounds the number of plays. Without an end, the last frame is held. The last
 * test drives drawing through the scene and checks that a due frame is reported as a content
 * change.
 */
#include <gtest/gtest.h>

#include "app/Clock.h"
#include "graphics/layer/CAnimationLayer.h"
#include "platform/null/CManualClock.h"
#include "tests/graphics/layer/LayerTestSupport.h"

namespace velmora {
namespace {

// Frames at 0, 100 and 200 ms and, unless told otherwise, the end of the cycle at 300 ms, on a clock the
// test turns.
class CAnimationLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed first so the layer reads this clock; TearDown clears it again because the
        // clock dies with the fixture.
        setProcessClock(&clock);
        animation = std::make_shared<CAnimationLayer>(scene.renderer);
        for (unsigned time : {0u, 100u, 200u}) {
            // The frame's start time goes into the colour's low bits, so a pixel read later shows
            // 0 or 100 for the frame that was drawn.
            frames.push_back(scene.layer(4, 4, kSurfaceRgb, 0xFF000000u | time));
        }
        animation->resetFrames(frames[0]);
        animation->addFrame(frames[1], 100);
        animation->addFrame(frames[2], 200);
    }
    void TearDown() override { setProcessClock(nullptr); }

    // The frame shown after the clock moved on by ms.
    unsigned after(unsigned ms) {
        clock.advance(ms);
        animation->update(CMatrix2D(), 1.0f);
        return animation->getCurrentFrame();
    }

    testing::CLayerScene scene;
    CManualClock clock{5000};
    std::shared_ptr<CAnimationLayer> animation;
    std::vector<std::shared_ptr<CLayer>> frames;
};

TEST_F(CAnimationLayerTest, AnEndlessCycleStartsOverWhereTheLastOneEnded) {
    animation->addFrame(nullptr, 300);
    EXPECT_EQ(after(0), 0u) << "the clock starts at the first step";
    EXPECT_EQ(after(150), 100u);
    EXPECT_EQ(after(100), 200u);
    // Trace: 0 + 150 + 100 = 250 ms still shows frame 200. Another 100 ms gives 350, which is 50
    // ms into the second cycle, so frame 0.
    EXPECT_EQ(after(100), 0u) << "350 ms: the second cycle";
    EXPECT_EQ(after(249), 200u) << "599 ms";
    EXPECT_EQ(after(1), 0u) << "the second cycle ends at 600 ms";
}

TEST_F(CAnimationLayerTest, ALongPauseSkipsWholeCycles) {
    animation->addFrame(nullptr, 300);
    after(0);
    // The whole jump is taken in one update: 901000 = 3003 * 300 + 100, which lands on frame 100
    // in a single step.
    EXPECT_EQ(after(1000 + 3 * 300 * 1000), 100u) << "901000 ms is 100 ms into a cycle of 300";
    // 99 ms and then 1 ms more reach exactly 200 ms into the cycle, so the skip kept the cycle's
    // phase.
    EXPECT_EQ(after(99), 100u);
    EXPECT_EQ(after(1), 200u);
}

TEST_F(CAnimationLayerTest, FiniteLoopsRestOnTheLastFrame) {
    animation->addFrame(nullptr, 300);
    animation->setLoop(1);
    after(0);
    // With one loop the cycle plays twice, and 450 ms is 150 ms into the second play. The loop
    // counter has already dropped to 0 by then.
    EXPECT_EQ(after(450), 100u) << "the second play";
    EXPECT_EQ(animation->getLoop(), 0);
    // Past 600 ms no play is left, so the last frame stays and no further frame is due.
    EXPECT_EQ(after(2000), 200u);
    EXPECT_FALSE(animation->hasNextFrame());
}

TEST_F(CAnimationLayerTest, WithoutAnEndTheLastFrameStays) {
    after(0);
    EXPECT_TRUE(animation->hasNextFrame());
    // Without the null end frame there is nothing to wrap to, so after 200 ms the last frame is
    // kept for good.
    EXPECT_EQ(after(5000), 200u);
    EXPECT_FALSE(animation->hasNextFrame());
}

TEST_F(CAnimationLayerTest, FrameTimeZeroIsOnlyGivenByReset) {
    // A zero time added after the reset does not take slot 0, which keeps the first frame and its
    // size.
    animation->addFrame(frames[2], 0);
    EXPECT_EQ(animation->getFrames().at(0), frames[0]);
    EXPECT_EQ(animation->getWidth(), 4.0f) << "the size is the first frame's";
}

TEST_F(CAnimationLayerTest, ADueFrameIsReportedAsAChangeAndDrawn) {
    animation->addFrame(nullptr, 300);
    scene.frame(*animation);
    EXPECT_EQ(scene.pixel(1, 1), 0u);
    // 120 ms puts frame 100 due without any update call having been made.
    clock.advance(120);
    EXPECT_NE(animation->getChangeFlags() & kChangeContent, 0u) << "asking steps the animation";
    scene.frame(*animation);
    EXPECT_EQ(scene.pixel(1, 1), 100u);
    EXPECT_EQ(animation->getChangeFlags(), 0u);
    EXPECT_EQ(frames[1]->getChangeFlags(), 0u) << "the frames' changes go with the animation's";
}

}  // namespace
}  // namespace velmora
