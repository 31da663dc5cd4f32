/*
 * Tests pointer input on layers. The fixture's watch attaches handlers that append "name:event "
 * to a shared log. place puts a layer into a group and flips it so it is shown. frames clears the
 * log, runs whole scene frames and returns what fired. Pointer position and button state are set
 * on the scene's input before a frame, and each frame turns them into click, rollover, rollout and
 * drag events. The tests cover the edge columns of hit tests, the alpha threshold, scaled and
 * clipped views, the order among overlapping layers, dragging inside an area, and handlers that
 * edit the tree.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/graphics/layer/LayerTestSupport.h"

namespace velmora {
namespace {

// Button number handed to the scene input for both clicks and presses.
constexpr int kLeftButton = 1;

// Layers with every handler recording its event into one log, run frame by frame through a tree.
class CLayerInputTest : public ::testing::Test {
protected:
    // Every event of the layer (or those from type first on) writes "name:event " into the log.
    void watch(const std::shared_ptr<ILayer>& layer, const std::string& name, int first = 0) {
        // Indexed by event type, so this order must match ILayer's event type numbers up to
        // kEventTypeCount.
        static const char* const kNames[] = {"click", "rollover", "rollout", "dragin", "drag", "dragout"};
        for (int type = first; type < ILayer::kEventTypeCount; ++type) {
            // The lambda copies name and type, so each handler logs its own pair after watch
            // returns. It also captures this, so the handlers rely on the fixture outliving the
            // events.
            layer->setEventHandler(type, [this, name, type] { log += name + ":" + kNames[type] + " "; });
        }
    }

    // Puts the layer into the tree and shows it.
    void place(CLayerSet& root, const std::string& id, const std::shared_ptr<ILayer>& layer) {
        root.setChild(id, scene.leaf(layer));
        // Without the flip the child would stay on the back page, so it would neither be drawn nor
        // be hit.
        root.flip();
    }

    void pointAt(int x, int y) { scene.input.setPointer(TPoint<int>(x, y)); }

    std::string frames(IDisplayObject& root, int count = 1) {
        // Clearing first means the result holds only the events of these frames.
        log.clear();
        for (int i = 0; i < count; ++i) {
            scene.frame(root);
        }
        return log;
    }

    testing::CLayerScene scene;
    std::string log;
};

TEST_F(CLayerInputTest, ClickRolloverAndRolloutFollowThePointer) {
    auto root = scene.group();
    // A 10 x 10 layer at (5, 5), so columns 5 to 14 hit.
    auto button = scene.layer(10, 10, kSurfaceRgb, 0, 5, 5);
    watch(button, "b");
    place(*root, "b", button);
    pointAt(30, 30);
    EXPECT_EQ(frames(*root), "");
    pointAt(7, 7);
    EXPECT_EQ(frames(*root), "b:rollover ");
    scene.input.injectClick(kLeftButton);
    EXPECT_EQ(frames(*root), "b:click ");
    // A click lasts one frame. While the pointer rests, rollover does not fire again either.
    EXPECT_EQ(frames(*root, 2), "") << "one click is one event";
    pointAt(15, 7);  // the column right of the last one
    EXPECT_EQ(frames(*root), "b:rollout ");
}

TEST_F(CLayerInputTest, TheLastColumnHitsAndTheNextDoesNot) {
    auto layer = scene.layer(100, 4, kSurfaceRgb, 0);
    // The update places the layer, and the hit tests below use that placement.
    layer->update(CMatrix2D(), 1.0f);
    // Width 100 covers x from 0 to 99, so both 100 and -1 fall outside.
    pointAt(99, 1);
    EXPECT_TRUE(layer->hitTestMouse());
    pointAt(100, 1);
    EXPECT_FALSE(layer->hitTestMouse());
    pointAt(-1, 1);
    EXPECT_FALSE(layer->hitTestMouse());
}

TEST_F(CLayerInputTest, TheClickableThresholdTestsThePixelsAlpha) {
    auto layer = scene.layer(2, 1, kSurfaceArgb, 0);
    // Locked so the row can be written through getLine directly.
    layer->getSurface()->lock();
    auto* row = reinterpret_cast<uint32_t*>(layer->getSurface()->getLine(0));
    // Alpha 0x7F (127) is just under the threshold of 128 and 0x80 meets it, so a pixel whose
    // alpha equals the threshold counts as a hit.
    row[0] = 0x7F000000;
    row[1] = 0x80000000;
    layer->setClickableThreshold(128);
    layer->update(CMatrix2D(), 1.0f);
    pointAt(0, 0);
    EXPECT_FALSE(layer->hitTestMouse());
    pointAt(1, 0);
    EXPECT_TRUE(layer->hitTestMouse());
    layer->setClickableThreshold(0);
    pointAt(0, 0);
    EXPECT_TRUE(layer->hitTestMouse()) << "threshold 0: the whole rectangle";
}

TEST_F(CLayerInputTest, HitTestsFollowTheViewAndTheClip) {
    auto layer = scene.layer(20, 20, kSurfaceRgb, 0, 4, 4);
    layer->setClipRect(TRect<float>(10, 10, 5, 5));
    // The view doubles: window pixels (8..17) show the layer's 5 x 5 clip.
    layer->update(CMatrix2D(2, 0, 0, 0, 2, 0), 1.0f);
    pointAt(8, 8);
    EXPECT_TRUE(layer->hitTestMouse());
    pointAt(17, 17);
    EXPECT_TRUE(layer->hitTestMouse());
    // One past the doubled clip's right edge misses, even though the 20 x 20 surface still covers
    // that window pixel.
    pointAt(18, 8);
    EXPECT_FALSE(layer->hitTestMouse());
}

TEST_F(CLayerInputTest, OnlyTheTopmostOfOverlappingLayersSeesThePointerFirst) {
    auto root = scene.group();
    auto lower = scene.layer(10, 10, kSurfaceRgb, 0);
    auto upper = scene.layer(10, 10, kSurfaceRgb, 0);
    watch(lower, "9");
    watch(upper, "10");
    place(*root, "9", lower);
    place(*root, "10", upper);  // id 10 lies above id 9
    pointAt(5, 5);
    scene.input.injectClick(kLeftButton);
    // Both layers get the click and the rollover. The upper layer's events come first, and within
    // each layer the click comes before the rollover.
    EXPECT_EQ(frames(*root), "10:click 10:rollover 9:click 9:rollover ");
}

TEST_F(CLayerInputTest, ADraggableLayerFollowsThePointerWithinItsAreaAndNeverClicks) {
    auto root = scene.group();
    auto knob = scene.layer(10, 10, kSurfaceRgb, 0, 20, 20);
    // Watches only dragin, drag and dragout. Click gets its own handler so that a stray click
    // would show in the log.
    watch(knob, "k", ILayer::DragIn);
    knob->setEventHandler(ILayer::Click, [this] { log += "k:click "; });
    knob->setDraggable(true);
    place(*root, "k", knob);
    pointAt(25, 25);
    // One frame first so the pointer is already known to be over the knob before the press.
    frames(*root);
    scene.input.injectKey(kLeftButton, true);
    EXPECT_EQ(frames(*root), "k:dragin ");
    EXPECT_TRUE(knob->isDragging());
    pointAt(35, 28);
    EXPECT_EQ(frames(*root), "k:drag ");
    // The pointer moved by (10, 3) from the press at (25, 25), so the knob at (20, 20) goes to
    // (30, 23). The grab offset of (5, 5) is kept.
    EXPECT_EQ(knob->getLeft(), 30.0f);
    EXPECT_EQ(knob->getTop(), 23.0f);
    TRect<float> area;
    area.setLeft(50);  // only the left set: the right edge 0 pins x to 0
    knob->setDragArea(area);
    pointAt(90, 90);
    frames(*root);
    EXPECT_EQ(knob->getLeft(), 0.0f);
    knob->setDragArea(TRect<float>(0, 0, 40, 40));
    pointAt(26, 25);
    frames(*root);
    // The grab offset of (5, 5) still holds after the clamp: 26 - 5 = 21 and 25 - 5 = 20.
    EXPECT_EQ(knob->getLeft(), 21.0f);
    EXPECT_EQ(knob->getTop(), 20.0f);
    scene.input.injectKey(kLeftButton, false);
    pointAt(30, 30);
    EXPECT_EQ(frames(*root), "k:dragout ") << "the frame of the release drops the layer";
    EXPECT_FALSE(knob->isDragging());
    // 30 - 5 = 25, so the release frame still applies the move before dropping the layer.
    EXPECT_EQ(knob->getLeft(), 25.0f) << "where the pointer left it";
    scene.input.injectClick(kLeftButton);
    EXPECT_EQ(frames(*root), "k:dragin ") << "a press starts a drag, never a click";
}

TEST_F(CLayerInputTest, ALayerShownUnderARestingPointerReportsNoRollout) {
    auto layer = scene.layer(10, 10, kSurfaceRgb, 0);
    auto root = scene.group();
    place(*root, "a", layer);
    frames(*root);  // places the layer
    pointAt(5, 5);
    // The pointer moves in while the layer is hidden, so the layer first meets the pointer when it
    // is shown.
    layer->setVisible(false);
    watch(layer, "a");
    layer->setVisible(true);
    EXPECT_EQ(frames(*root), "") << "already over it when shown: neither rollover nor rollout";
    pointAt(30, 30);
    EXPECT_EQ(frames(*root), "a:rollout ");
}

TEST_F(CLayerInputTest, ARolloverHandlerAddedUnderThePointerFiresOnTheNextStep) {
    auto layer = scene.layer(10, 10, kSurfaceRgb, 0);
    auto root = scene.group();
    place(*root, "a", layer);
    pointAt(5, 5);
    frames(*root);
    // Set after the pointer was already over the layer, yet the next frame still reports rollover
    // to this new handler.
    layer->setEventHandler(ILayer::Rollover, [this] { log += "over "; });
    EXPECT_EQ(frames(*root), "over ");
}

TEST_F(CLayerInputTest, DisabledEventsDoNotFireAndInvisibleLayersKeepTheirState) {
    auto root = scene.group();
    auto layer = scene.layer(10, 10, kSurfaceRgb, 0);
    watch(layer, "a");
    // Only rollover is switched off; the other handlers stay active.
    layer->setEventEnabled(ILayer::Rollover, false);
    place(*root, "a", layer);
    pointAt(5, 5);
    EXPECT_EQ(frames(*root), "");
    layer->setVisible(false);
    pointAt(30, 30);
    EXPECT_EQ(frames(*root), "") << "an invisible layer is not processed";
    // Hidden layers skip the pass, so the over state from before hiding remains after the pointer
    // has left.
    EXPECT_TRUE(layer->isMouseOver());
}

TEST_F(CLayerInputTest, AHandlerMayRemoveItsOwnLayerFromTheTree) {
    auto root = scene.group();
    auto layer = scene.layer(10, 10, kSurfaceRgb, 0);
    std::weak_ptr<CLayer> watched = layer;
    // Captures root by reference and drops the layer's own node from inside the event pass.
    layer->setEventHandler(ILayer::Click, [&root] {
        root->setChild("a", nullptr);
        root->flip();
    });
    place(*root, "a", layer);
    // After this, the tree holds the only reference, so the weak pointer shows when the removal
    // frees the layer.
    layer.reset();
    pointAt(5, 5);
    scene.input.injectClick(kLeftButton);
    frames(*root);
    EXPECT_TRUE(root->getForeChildren().empty());
    EXPECT_TRUE(watched.expired()) << "released once the pass is over";
}

}  // namespace
}  // namespace velmora
