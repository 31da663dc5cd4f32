/*
 * Drives CStage end to end on null windows, checking what reaches the window after frames of
 * update followed by draw. makeStage stores the logical screen size and side-cut flag in the
 * CDynamicVariables singleton before building the stage, and TearDown destroys that singleton so
 * no setting leaks into the next test. put hangs solid-colour leaves on the root, which show only
 * after flip. The tests cover fitting the logical screen into the window with black bars, page
 * order and overlays, power saving and still frames, clearing, cross-fade and rule transitions,
 * input held back during transitions, layer deletion, captures, message layers and the choice of
 * the GPU renderer.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/CGameWindow.h"
#include "app/CInputBase.h"
#include "foundation/CDynamicVariables.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/CStage.h"
#include "graphics/CSurface.h"
#include "graphics/gl/CGpuRenderer.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "platform/CPlatformFactory.h"
#include "platform/null/CNullWindowSystem.h"
#include "tests/support/GlDriverResident.h"

namespace velmora {
namespace {

// Surfaces that cannot become render targets, on a renderer that (as the GPU one does) keeps drawing onto
// the screen when asked to draw into one.
class CNoTargetSurface : public CSurface {
public:
    // A request with the render-target flag reports failure (true) and creates nothing; any other
    // request goes to CSurface::create.
    bool create(int width, int height, ESurfaceType type, int flags) override {
        return (flags & kSurfaceRenderTarget) != 0 || CSurface::create(width, height, type, flags);
    }
};

class CNoTargetRenderer : public CSoftwareRenderer {
public:
    // Every surface this renderer makes is a CNoTargetSurface.
    std::shared_ptr<ISurface> createSurface() override { return std::make_shared<CNoTargetSurface>(); }
    // Only a surface carrying the render-target flag is accepted; any other, or null, sends
    // drawing back to the screen.
    void setRenderTarget(ISurface* surface) override {
        const bool target = surface != nullptr && (surface->getFlags() & kSurfaceRenderTarget) != 0;
        CSoftwareRenderer::setRenderTarget(target ? surface : nullptr);
    }
};

class CStageTest : public ::testing::Test {
protected:
    void TearDown() override { CDynamicVariables::destroyInstance(); }

    // A fixed-style window centred on the screen; create reports failure as true.
    std::unique_ptr<CGameWindow> openWindow(IWindowSystem& windows, int width = 32, int height = 24) {
        auto window = std::make_unique<CGameWindow>(windows);
        EXPECT_FALSE(window->create(kCentered, kCentered, width, height, nullptr, "Velmora", "",
                                    kStyleFixedWindow, 1, nullptr));
        return window;
    }

    // A stage on a null window of the given size for a logical screen of the given size.
    std::unique_ptr<CStage> makeStage(int windowWidth, int windowHeight, int logicalWidth, int logicalHeight,
                                      bool sideCut = false) {
        // The settings go into the store before the stage is built and updateViewport runs, so
        // both see the logical size and side-cut choice.
        CDynamicVariables& store = *CDynamicVariables::getInstance();
        store.setInt("ini.Width", logicalWidth);
        store.setInt("ini.Height", logicalHeight);
        store.setBool("ini.SideCut", sideCut);
        // A screen large enough that no window is shrunk to fit it.
        windows.screenWidth = 4096;
        windows.screenHeight = 4096;
        window = openWindow(windows, windowWidth, windowHeight);
        auto stage = std::make_unique<CStage>(window.get());
        // The stage passes its view scale and offset on to this input, as the fitting test checks.
        stage->setInput(&input);
        stage->updateViewport();
        return stage;
    }

    // A leaf at a path of the stage's back page showing a solid colour.
    std::shared_ptr<CVelmoraLayer> put(CStage& stage, const std::string& path, int w, int h, uint32_t colour,
                                       float x = 0, float y = 0) {
        // Image, layer and wrapper are made through the stage's own renderer and surface manager;
        // a dotted path such as "a.b" nests under "a", as the deletion test shows.
        auto image = stage.getRenderer()->createSurface();
        EXPECT_FALSE(image->create(w, h, kSurfaceRgb, 0));
        image->lock();
        image->fill(colour);
        auto layer = stage.getRenderer()->createLayer();
        layer->setSurface(image);
        layer->setLeft(x);
        layer->setTop(y);
        auto node = std::make_shared<CVelmoraLayer>(stage.getRenderer(), stage.getSurfaceManager(), layer);
        // This edits the back page: nothing shows until the next flip.
        stage.getRoot()->setChild(path, node);
        return node;
    }

    CNullWindow& shown() { return *windows.findWindow(window->getHandle()->getId()); }
    // Indexes with a row length of 32, so it is only meaningful for 32-pixel-wide windows; the
    // alpha byte is masked off.
    uint32_t shownPixel(int x, int y) {
        CNullWindow& w = shown();
        return w.shownPixels[static_cast<size_t>(y * 32 + x)] & 0xFFFFFF;
    }
    // dynamic_cast on a reference throws std::bad_cast if the stage's renderer is not a software
    // one.
    CSoftwareRenderer& backBuffer(CStage& stage) {
        return dynamic_cast<CSoftwareRenderer&>(*stage.getRenderer());
    }

    void frame(CStage& stage) {
        stage.update();
        stage.draw();
    }

    CNullWindowSystem windows;
    std::unique_ptr<CGameWindow> window;
    CInputBase input;
};

TEST_F(CStageTest, ALogicalScreenIsFittedIntoTheWindow) {
    struct SCase {
        int windowWidth, windowHeight;
        bool sideCut;
        float scale, offsetX, offsetY, inputScale;
        int barWidth, barHeight;  // 0: no bars
        float secondBarX, secondBarY;
    };
    // Logical screen 1280 x 720 throughout. For 1920 x 1200 the scale is min(1920 / 1280, 1200 /
    // 720) = 1.5, giving a 1920 x 1080 picture and (1200 - 1080) / 2 = 60 rows of bar above and
    // below, the second bar at 60 + 1080 = 1140. Side cut scales by height, 1200 / 720, and
    // centres the too-wide picture at a negative x. For 2560 x 720 the scale is 1, with 640-column
    // bars at 0 and 640 + 1280 = 1920. The input gets the inverse scale.
    const SCase cases[] = {
        {1920, 1200, false, 1.5f, 0.0f, 60.0f, 1280.0f / 1920.0f, 1920, 60, 0.0f, 1140.0f},
        {1920, 1200, true, 1200.0f / 720.0f, (1920.0f - 1280.0f * (1200.0f / 720.0f)) * 0.5f, 0.0f, 0.6f, 0,
         0, 0, 0},
        {1280, 720, false, 1.0f, 0.0f, 0.0f, 1.0f, 0, 0, 0, 0},
        {2560, 720, false, 1.0f, 640.0f, 0.0f, 720.0f / 720.0f, 640, 720, 1920.0f, 0.0f},
        {640, 360, false, 0.5f, 0.0f, 0.0f, 2.0f, 0, 0, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.windowWidth) + "x" + std::to_string(c.windowHeight) +
                     (c.sideCut ? " side cut" : ""));
        auto stage = makeStage(c.windowWidth, c.windowHeight, 1280, 720, c.sideCut);
        EXPECT_FLOAT_EQ(stage->getViewScale(), c.scale);
        EXPECT_NEAR(stage->getViewOffsetX(), c.offsetX, 1e-3);
        EXPECT_NEAR(stage->getViewOffsetY(), c.offsetY, 1e-3);
        EXPECT_FLOAT_EQ(input.getScale(), c.inputScale);
        EXPECT_NEAR(input.getOffsetX(), c.offsetX, 1e-3);
        EXPECT_NEAR(input.getOffsetY(), c.offsetY, 1e-3);
        float x = 0, y = 0;
        stage->getViewMatrix().transformPoint(1280, 720, x, y);
        EXPECT_NEAR(x, 1280 * c.scale + c.offsetX, 1e-2) << "window position = logical x scale + offset";
        EXPECT_NEAR(y, 720 * c.scale + c.offsetY, 1e-2);
        const auto& first = stage->getBarLayer(0);
        const auto& second = stage->getBarLayer(1);
        EXPECT_EQ(first->isVisible(), c.barWidth != 0);
        EXPECT_EQ(second->isVisible(), c.barWidth != 0);
        if (c.barWidth != 0) {
            EXPECT_EQ(first->getSurface()->getWidth(), c.barWidth);
            EXPECT_EQ(first->getSurface()->getHeight(), c.barHeight);
            EXPECT_EQ(first->getSurface(), second->getSurface());
            EXPECT_EQ(first->getLeft(), 0.0f);
            EXPECT_EQ(second->getLeft(), c.secondBarX);
            EXPECT_EQ(second->getTop(), c.secondBarY);
        }
    }
}

TEST_F(CStageTest, TheBarsAreBlackAndThePictureIsScaledBetweenThem) {
    // A 16 x 8 logical screen in a 32 x 24 window: scale 2, a 32 x 16 picture on rows 4..19.
    auto stage = makeStage(32, 24, 16, 8);  // scale 2, bars of 4 rows above and below
    put(*stage, "0", 16, 8, 0xFFFF8000);
    stage->flip();
    frame(*stage);
    EXPECT_EQ(shownPixel(0, 0), 0u);
    EXPECT_EQ(shownPixel(31, 3), 0u);
    // A scaled opaque image is resampled with alpha 255, which the blend brings within one level.
    EXPECT_EQ(shownPixel(2, 6), 0xFE7F00u);
    EXPECT_EQ(shownPixel(31, 19), 0xFE7F00u);
    EXPECT_EQ(shownPixel(16, 20), 0u);
}

// The 8 x 8 green of "10" lands over the 16 x 16 red of "9", so "9" is drawn first by id even
// though "10" sorts first as text.
TEST_F(CStageTest, FramesShowTheForePageInIdOrderWithTheOverlayOnTop) {
    auto stage = makeStage(32, 24, 32, 24);
    put(*stage, "10", 8, 8, 0xFF00FF00, 0, 0);
    put(*stage, "9", 16, 16, 0xFFFF0000, 0, 0);
    frame(*stage);
    EXPECT_EQ(shownPixel(2, 2), 0u) << "edits wait for the flip";
    stage->flip();
    frame(*stage);
    EXPECT_EQ(shownPixel(2, 2), 0x00FF00u);
    EXPECT_EQ(shownPixel(12, 12), 0xFF0000u);
    auto cover = stage->getRenderer()->createLayer();
    auto picture = stage->getRenderer()->createSurface();
    picture->create(4, 4, kSurfaceRgb, 0);
    picture->fill(0xFF0000FF);
    cover->setSurface(picture);
    // The overlay, a 4 x 4 blue layer at the origin, is drawn over the whole tree; removing it
    // brings the green back.
    stage->setOverlay(cover);
    frame(*stage);
    EXPECT_EQ(shownPixel(2, 2), 0x0000FFu);
    stage->setOverlay(nullptr);
    frame(*stage);
    EXPECT_EQ(shownPixel(2, 2), 0x00FF00u);
}

// powerSavingMode 1 presents only frames in which something changed; flip raises it to 2, which
// draws one full frame and drops back to 1; 0 turns power saving off.
TEST_F(CStageTest, PowerSavingDrawsOnlyChangedFramesAndOneAfterAFlip) {
    auto stage = makeStage(32, 24, 32, 24);
    auto node = put(*stage, "a", 4, 4, 0xFFFFFFFF);
    stage->flip();
    stage->powerSavingMode = 1;
    frame(*stage);
    EXPECT_EQ(shown().presentCount, 1) << "a new tree is drawn once";
    frame(*stage);
    frame(*stage);
    EXPECT_EQ(shown().presentCount, 1) << "nothing changed";
    node->setLeft(3);
    frame(*stage);
    EXPECT_EQ(shown().presentCount, 2);
    EXPECT_EQ(shownPixel(3, 0), 0xFFFFFFu);
    stage->flip();
    EXPECT_EQ(stage->powerSavingMode, 2);
    frame(*stage);
    frame(*stage);
    EXPECT_EQ(shown().presentCount, 3) << "the flip's full redraw, then rest";
    EXPECT_EQ(stage->powerSavingMode, 1);
    stage->powerSavingMode = 0;
    node->setLeft(5);
    frame(*stage);
    EXPECT_EQ(shown().presentCount, 4) << "without power saving a changed frame is drawn at once";
}

// Without power saving a frame in which nothing changed leaves the last one on the screen: nothing is
// composed or presented until a layer, the pixels of a surface, the tree or the window change.
TEST_F(CStageTest, AStillFrameLeavesTheLastOneShown) {
    auto stage = makeStage(32, 24, 32, 24);
    auto node = put(*stage, "a", 4, 4, 0xFF00FF00);
    stage->flip();
    for (int i = 0; i < 3; ++i) {
        frame(*stage);
    }
    // Three warm-up frames settle the new tree; the next five change nothing and must neither
    // compose nor present.
    const int presents = shown().presentCount;
    const uint64_t composed = stage->getComposedFrames();
    for (int i = 0; i < 5; ++i) {
        frame(*stage);
    }
    EXPECT_EQ(shown().presentCount, presents);
    EXPECT_EQ(stage->getComposedFrames(), composed);
    EXPECT_EQ(shownPixel(1, 1), 0x00FF00u) << "the last frame stays shown";

    // Moving the 4 x 4 layer to y = 10 puts its pixel (1, 1) at (1, 11).
    node->setTop(10);
    frame(*stage);
    EXPECT_EQ(shownPixel(1, 11), 0x00FF00u) << "a move is drawn";

    // New pixels behind the same surface, without any flag: the surface's write shows.
    auto surface = node->getBackProperties()->getSurface();
    ASSERT_NE(surface, nullptr);
    surface->lock();
    surface->fill(0xFFFF0000);
    frame(*stage);
    EXPECT_EQ(shownPixel(1, 11), 0xFF0000u);

    const int before = shown().presentCount;
    // requestRedraw forces one present of an otherwise unchanged frame.
    stage->requestRedraw();
    frame(*stage);
    EXPECT_EQ(shown().presentCount, before + 1) << "a window that lost its contents is drawn again";
}

// After a flip the first two frames clear the back buffer before drawing, so the 0x123456 filled
// in at (20, 20), outside the 4 x 4 layer, is gone; the third frame keeps it. Flipping to an empty
// tree clears once more.
TEST_F(CStageTest, TheFirstTwoFramesAreClearedThenOnlyAnEmptyTree) {
    auto stage = makeStage(32, 24, 32, 24);
    put(*stage, "a", 4, 4, 0xFFFFFFFF);
    stage->flip();
    CSoftwareRenderer& buffer = backBuffer(*stage);
    for (int i = 0; i < 3; ++i) {
        buffer.fill(0xFF123456);
        frame(*stage);
        EXPECT_EQ(shownPixel(20, 20), i < 2 ? 0u : 0x123456u) << "frame " << i;
    }
    stage->getRoot()->setChild("a", nullptr);
    stage->flip();
    buffer.fill(0xFF123456);
    frame(*stage);
    EXPECT_EQ(shownPixel(20, 20), 0u);
}

TEST_F(CStageTest, ACrossFadeShowsTheBackPageOverTheForePageThroughTheTransitionLayer) {
    auto stage = makeStage(32, 24, 32, 24);
    put(*stage, "a", 32, 24, 0xFF000000);
    stage->flip();
    put(*stage, "a", 32, 24, 0xFFC8C8C8);  // the new scene, on the back page
    // Type 1 is the cross-fade: the back page is blended over the fore page with the transition
    // layer's alpha.
    stage->setTransitionType(1);
    stage->getTransitionLayer()->setAlpha(0.5f);
    frame(*stage);
    // 0 + (128 (200 - 0)) >> 8
    EXPECT_EQ(shownPixel(5, 5), 0x646464u);
    stage->getTransitionLayer()->setAlpha(1.0f);
    frame(*stage);
    EXPECT_EQ(shownPixel(5, 5), 0xC8C8C8u);
    stage->flip();
    // flip ends the transition, resetting its type to 0.
    EXPECT_EQ(stage->getTransitionType(), 0);
    frame(*stage);
    EXPECT_EQ(shownPixel(5, 5), 0xC8C8C8u);
}

// With CNoTargetRenderer the back page cannot be drawn into a surface, so the transition layer's
// surface stays empty (width 0). Neither transition type may then put anything of the back page on
// the screen; only flip brings the new scene.
TEST_F(CStageTest, ABackPageWithNoSurfaceToDrawIntoStaysOffTheScreen) {
    CDynamicVariables& store = *CDynamicVariables::getInstance();
    store.setInt("ini.Width", 32);
    store.setInt("ini.Height", 24);
    windows.screenWidth = 4096;
    windows.screenHeight = 4096;
    window = openWindow(windows, 32, 24);
    auto renderer = std::make_shared<CNoTargetRenderer>();
    ASSERT_FALSE(renderer->initialize(window->getHandle()));
    renderer->setDeferredComposition(true);
    auto stage = std::make_unique<CStage>(window.get(), renderer);
    stage->setInput(&input);
    stage->updateViewport();
    EXPECT_EQ(stage->getTransitionLayer()->getSurface()->getWidth(), 0);

    put(*stage, "a", 32, 24, 0xFF204060);
    stage->flip();
    // Type 2 also needs a rule, so a cleared 32 x 24 alpha rule is set first.
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        if (type == 2) {
            auto rule = renderer->createSurface();
            ASSERT_FALSE(rule->create(32, 24, kSurfaceAlpha8, 0));
            rule->lock();
            rule->clear();
            stage->setRuleSurface(rule);
        }
        put(*stage, "a", 32, 24, 0xFFC8C8C8);  // the new scene, on the back page, drawn at the next frame
        stage->setTransitionType(type);
        stage->getTransitionLayer()->setAlpha(1.0f);
        // Two frames each, so both the first frame of the transition and a following one are
        // checked.
        for (int i = 0; i < 2; ++i) {
            frame(*stage);
            // The fore page, with nothing of the back page over it.
            EXPECT_EQ(shownPixel(5, 5), 0x204060u);
            EXPECT_EQ(shownPixel(31, 23), 0x204060u);
        }
    }
    stage->flip();
    frame(*stage);
    EXPECT_EQ(shownPixel(5, 5), 0xC8C8C8u);
}

// The rule is 0 on the left half and 255 on the right. With no soft edge and step 128, the left (0
// <= 128) shows the white back page through a full mask, and the right (255 > 128) keeps the black
// fore page.
TEST_F(CStageTest, ARuleTransitionShowsTheBackPageWhereTheRuleIsDarkFirst) {
    auto stage = makeStage(32, 24, 32, 24);
    put(*stage, "a", 32, 24, 0xFF000000);
    stage->flip();
    put(*stage, "a", 32, 24, 0xFFFFFFFF);
    auto rule = stage->getRenderer()->createSurface();
    ASSERT_FALSE(rule->create(32, 24, kSurfaceAlpha8, 0));
    rule->lock();
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 32; ++x) {
            rule->getLine(y)[x] = static_cast<uint8_t>(x < 16 ? 0 : 255);
        }
    }
    stage->setRuleSurface(rule);
    stage->setTransitionType(2);
    stage->setTransitionVague(0);
    stage->setTransitionStep(128);
    frame(*stage);
    // Masked pixels blend with their alpha: full coverage lands within one level of white.
    EXPECT_EQ(shownPixel(4, 4), 0xFEFEFEu);
    EXPECT_EQ(shownPixel(24, 4), 0u);
    // flip drops the transition's mask and resets the mask transition to -1; the page then draws
    // unmasked, so white comes through as full 0xFFFFFF.
    stage->flip();
    EXPECT_EQ(stage->getTransitionLayer()->getMask(), nullptr);
    EXPECT_EQ(stage->getTransitionLayer()->getMaskTransition().first, -1);
    frame(*stage);
    EXPECT_EQ(shownPixel(24, 4), 0xFFFFFFu);
}

// A click over the 8 x 8 layer is injected while a cross-fade runs, and three input and stage
// updates must not deliver it. After flip ends the transition, a new click on the next update
// reaches the handler.
TEST_F(CStageTest, NothingIsUpdatedWhileATransitionRuns) {
    auto stage = makeStage(32, 24, 32, 24);
    auto node = put(*stage, "a", 8, 8, 0xFFFFFFFF);
    stage->flip();
    int clicks = 0;
    node->setEventHandler(ILayer::Click, [&clicks] { ++clicks; });
    // The click is read through the fore-page layer, which is handed the fixture's CInputBase.
    auto layer = std::dynamic_pointer_cast<CLayer>(node->getForeProperties());
    layer->setInput(&input);
    input.setPointer(TPoint<int>(2, 2));
    stage->setTransitionType(1);
    input.injectClick(1);
    // Timestamps increase with every input update.
    for (uint32_t now : {16u, 32u, 48u}) {
        input.update(now);
        stage->update();
    }
    EXPECT_EQ(clicks, 0);
    stage->flip();
    input.injectClick(1);
    input.update(64);
    stage->update();
    EXPECT_EQ(clicks, 1);
}

// Deleting "a" reports "a" and every descendant, parents before children, including "a.c", which
// put created only on the way to "a.c.d"; "e" survives. An unknown path reports nothing.
TEST_F(CStageTest, DeletingALayerNamesEveryPathItTakesAway) {
    auto stage = makeStage(32, 24, 32, 24);
    put(*stage, "a.b", 2, 2, 0xFFFFFFFF);
    put(*stage, "a.c.d", 2, 2, 0xFFFFFFFF);
    put(*stage, "e", 2, 2, 0xFFFFFFFF);
    std::vector<std::string> removed;
    stage->deleteLayer("a", &removed);
    EXPECT_EQ(removed, (std::vector<std::string>{"a", "a.b", "a.c", "a.c.d"}));
    EXPECT_EQ(stage->getRoot()->findChild("a"), nullptr);
    EXPECT_NE(stage->getRoot()->findChild("e"), nullptr);
    removed.clear();
    stage->deleteLayer("missing", &removed);
    EXPECT_TRUE(removed.empty());
}

TEST_F(CStageTest, TheCapturedImageLeavesTheBarsOutAndIsScaled) {
    // A 32 x 16 logical screen in a 32 x 24 window: scale 1, four rows of bar above and below.
    auto stage = makeStage(32, 24, 32, 16);  // bars of 4 rows above and below
    EXPECT_EQ(stage->getCapturedImage(16, 8), nullptr) << "nothing captured yet";
    put(*stage, "a", 32, 16, 0xFF00FF00);
    stage->flip();
    frame(*stage);
    // captureScreen keeps the whole window, bars included; getCapturedImage then scales only the
    // 32 x 16 picture down to 16 x 8.
    stage->captureScreen();
    EXPECT_EQ(stage->getCapture()->getHeight(), 24) << "the whole window";
    auto image = stage->getCapturedImage(16, 8);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getWidth(), 16);
    EXPECT_EQ(image->getHeight(), 8);
    // The scaler's 16.16 steps reach a hair into the row above the picture: a level of the bar at most.
    for (TPoint<int> p : {TPoint<int>(0, 0), TPoint<int>(15, 7), TPoint<int>(8, 4)}) {
        const uint32_t colour = image->getPixel(p) & 0xFFFFFF;
        EXPECT_EQ(colour & 0xFF00FF, 0u) << p.x << "," << p.y;
        EXPECT_GE(colour >> 8, 0xFEu) << p.x << "," << p.y;
    }
}

// messageLayers maps an id to a pair whose second part tells whether the layer is in the tree. A
// maker is needed to create a layer for a new id. Selecting with 1 again clones the layer under a
// new wrapper instead of making another, 0 only selects it, and -1 takes it out of the tree. reset
// leaves the default message layer, id "", and "backlog".
TEST_F(CStageTest, MessageLayersAreMadeOnceAndMovedInAndOutOfTheTree) {
    auto stage = makeStage(32, 24, 32, 24);
    stage->selectMessageLayer("m", 1);
    EXPECT_EQ(stage->getCurrentMessageLayer(), nullptr) << "no maker: a new id makes nothing";
    int made = 0;
    stage->setMessageLayerMaker([&made](CStage& owner) {
        ++made;
        return owner.getRenderer()->createLayer();
    });
    stage->selectMessageLayer("m", 1);
    const auto first = stage->getCurrentMessageLayer();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(stage->messageLayers.at("m").second);
    const auto wrapper = stage->getRoot()->findChild("m");
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->getForeProperties(), first);
    stage->selectMessageLayer("m", 1);
    EXPECT_EQ(made, 1);
    EXPECT_NE(stage->getCurrentMessageLayer(), first) << "a clone, free of the old wrapper";
    EXPECT_NE(stage->getRoot()->findChild("m"), wrapper);
    const auto second = stage->getCurrentMessageLayer();
    stage->selectMessageLayer("m", 0);
    EXPECT_EQ(stage->getCurrentMessageLayer(), second) << "layered 0 only selects";
    stage->selectMessageLayer("m", -1);
    EXPECT_FALSE(stage->messageLayers.at("m").second);
    EXPECT_EQ(stage->getRoot()->findChild("m"), nullptr);
    stage->reset();
    EXPECT_EQ(stage->messageLayers.size(), 2u) << "the backlog and the default message layer";
    EXPECT_EQ(stage->messageLayers.count(""), 1u);
    EXPECT_EQ(stage->messageLayers.count("backlog"), 1u);
}

// The offscreen SDL video driver is requested without overriding a value already set. The test
// skips when the window system or an OpenGL 3.3 core context is unavailable.
TEST_F(CStageTest, TheGpuRendererIsChosenUnlessTheSoftwareOneIsAskedFor) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto system = CPlatformFactory::createWindowSystem();
    if (system->initialize()) {
        GTEST_SKIP() << "no display backend";
    }
    {
        // This scope destroys the stages and the window before the window system shuts down.
        auto gameWindow = openWindow(*system);
        testing::keepGlDriverLoaded();
        CStage stage(gameWindow.get());
        if (stage.isSoftwareRenderer()) {
            GTEST_SKIP() << "no OpenGL 3.3 core context here";
        }
        EXPECT_NE(dynamic_cast<CGpuRenderer*>(stage.getRenderer().get()), nullptr);
        put(stage, "a", 8, 8, 0xFF3366CC);
        stage.flip();
        stage.update();
        // The frame as draw makes it, read back before it is presented.
        stage.getRenderer()->beginScene();
        stage.getRenderer()->clear();
        stage.drawLayers(stage.getViewMatrix());
        auto captured = makeSurface();
        stage.getRenderer()->captureScreen(captured);
        EXPECT_EQ(captured->getPixel({31, 23}) & 0xFFFFFF, 0u);
        const uint32_t inside = captured->getPixel({3, 3}) & 0xFFFFFF;
        EXPECT_NEAR(static_cast<int>(inside >> 16), 0x33, 2);
        EXPECT_NEAR(static_cast<int>(inside & 0xFF), 0xCC, 2);

        // The "fsr" application argument forces the software renderer; so does
        // ini.ForceSoftwareRender once the argument is gone.
        CDynamicVariables::getInstance()->setStringMap("ApplicationArguments", {{"fsr", ""}});
        CStage forced(gameWindow.get());
        EXPECT_TRUE(forced.isSoftwareRenderer());
        CDynamicVariables::getInstance()->setStringMap("ApplicationArguments", {});
        CDynamicVariables::getInstance()->setBool("ini.ForceSoftwareRender", true);
        CStage set(gameWindow.get());
        EXPECT_TRUE(set.isSoftwareRenderer());
    }
    system->shutdown();
}

}  // namespace
}  // namespace velmora
