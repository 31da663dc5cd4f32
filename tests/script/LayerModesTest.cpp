// The engine's play modes and layer events on a real layer tree: mode layers fading with tweens, the
// avoid picture over everything, the click-wait glyph, and layer events limited to one non-penetrating
// click per frame.
#include <gtest/gtest.h>

#include "EngineHarness.h"
#include "app/CVelmoraKeyConfig.h"
#include "foundation/FilePaths.h"
#include "foundation/TextEncoding.h"
#include "graphics/CStage.h"
#include "graphics/CSurface.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/codec/CPng.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "media/CSoundManager.h"

namespace velmora {
namespace {

constexpr int kLeftButton = 1;

// A visible layer at a path of the stage's tree (shown at once) with a solid image.
std::shared_ptr<CVelmoraLayer> showLayer(CVelmora& engine, const std::string& path, int x, int y, int w, int h) {
    CStage& stage = engine.getStage();
    auto image = stage.getRenderer()->createSurface();
    EXPECT_FALSE(image->create(w, h, kSurfaceRgb, 0));
    image->lock();
    image->fill(0xFF808080);
    auto layer = stage.getRenderer()->createLayer();
    layer->setSurface(image);
    layer->setLeft(static_cast<float>(x));
    layer->setTop(static_cast<float>(y));
    auto node = std::make_shared<CVelmoraLayer>(stage.getRenderer(), stage.getSurfaceManager(), layer);
    stage.getRoot()->setChild(path, node);
    stage.flip();
    return node;
}

const char kScript[] =
    "[stop]\n"
    "*top\n[debugprint data=hit-top]\n[stop]\n"
    "*low\n[debugprint data=hit-low]\n[stop]\n";

CScriptBlock jumpTarget(const std::string& label) {
    CScriptBlock target("setonclick");
    target.params["file"] = "main.iet";
    target.params["label"] = label;
    return target;
}

TEST(LayerModes, FadesRunOnTheLayersTweensAndLeaveThemVisible) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    ASSERT_FALSE(game.boot());
    CVelmora& engine = game.engine();
    auto node = showLayer(engine, "ui.menu", 0, 0, 4, 4);
    engine.fadeOutLayer("ui.menu");
    game.step(31);  // about half of the second
    EXPECT_GT(node->getAlpha(), 0.3f);
    EXPECT_LT(node->getAlpha(), 0.7f);
    game.step(40);
    EXPECT_EQ(node->getAlpha(), 0.0f);
    EXPECT_TRUE(node->isVisible()) << "faded, not hidden";
    node->restoreAlpha = 0.5f;
    engine.fadeInLayer("ui.menu");
    EXPECT_EQ(node->getAlpha(), 0.0f);
    game.step(10);
    // A second fade while the first runs completes the first: the layer jumps to its restore alpha first.
    engine.fadeOutLayer("ui.menu");
    EXPECT_EQ(node->getAlpha(), 0.5f);
    EXPECT_EQ(node->getTweenIds().size(), 1u);
    game.step(3);
    EXPECT_LT(node->getAlpha(), 0.5f);
    EXPECT_GT(node->getAlpha(), 0.45f);
    engine.fadeOutLayer("no.such.layer");  // nothing to fade
}

TEST(LayerModes, HideModeFadesItsLayersAndSuspendsDragging) {
    CEngineHarness game({{"main.iet", "[@]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    CVelmora& engine = game.engine();
    auto hidden = showLayer(engine, "win", 0, 0, 4, 4);
    auto knob = showLayer(engine, "knob", 10, 10, 4, 4);
    knob->setDraggable(true);
    engine.hideAllowed = true;
    engine.hideLayers = {"win"};
    game.step();
    ASSERT_EQ(game.status(), CVelmora::ClickWait);
    game.pressRole(kRoleHide);
    game.step();
    ASSERT_EQ(game.status(), CVelmora::HideMode);
    EXPECT_FALSE(knob->isDraggable());
    game.step(70);
    EXPECT_EQ(hidden->getAlpha(), 0.0f);
    game.pressRole(kRoleShow);
    game.step();
    EXPECT_EQ(game.status(), CVelmora::ClickWait);
    EXPECT_TRUE(knob->isDraggable());
    game.step(70);
    EXPECT_EQ(hidden->getAlpha(), 1.0f);
}

TEST(LayerModes, AvoidModeCoversTheScreenWithItsPictureOnce) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    auto picture = makeSurface();
    ASSERT_FALSE(picture->create(8, 6, kSurfaceRgb, 0));
    picture->fill(0xFF204080);
    ASSERT_FALSE(CPng().saveToFile(picture, "avoid.png", kEncodingUtf8, EFileBase::Game));
    ASSERT_FALSE(game.boot());
    CVelmora& engine = game.engine();
    auto knob = showLayer(engine, "knob", 10, 10, 4, 4);
    knob->setDraggable(true);
    engine.avoidFile = "avoid.png";
    engine.setAvoid(true);
    const auto cover = engine.getStage().getOverlay();
    ASSERT_NE(cover, nullptr);
    ASSERT_NE(cover->getSurface(), nullptr);
    EXPECT_EQ(cover->getSurface()->getWidth(), 8);
    EXPECT_FALSE(knob->isDraggable());
    EXPECT_TRUE(engine.getBgmManager().isMuted());
    engine.setAvoid(true);
    EXPECT_EQ(engine.getStage().getOverlay(), cover) << "entering twice builds one overlay";
    engine.setAvoid(false);
    EXPECT_EQ(engine.getStage().getOverlay(), nullptr);
    EXPECT_TRUE(knob->isDraggable());
    EXPECT_FALSE(engine.getSeManager().isMuted());
    EXPECT_EQ(game.variable("s.status.avoid"), "0");
    EXPECT_EQ(engine.getStage().getSurfaceManager()->surfacesInUse().count("avoid.png"), 0u)
        << "the picture's use ended with the overlay";
}

// A picture the game lacks, named by the script or a slot, is told when avoid mode begins, as the tags that
// show a picture tell one; the mode still begins and ends as usual.
TEST(LayerModes, AvoidModeTellsAPictureTheGameLacks) {
    CEngineHarness game({{"main.iet", "[avoid file=nosuch.png]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    CVelmora& engine = game.engine();
    ASSERT_EQ(engine.avoidFile, "nosuch.png");
    engine.setAvoid(true);
    EXPECT_EQ(game.logCount("[avoid file=\"nosuch.png\"] 指定されたファイルは見つからないか、非対応形式です。"),
              1u);
    EXPECT_EQ(game.variable("s.status.avoid"), "1");
    engine.setAvoid(false);
    EXPECT_EQ(engine.getStage().getOverlay(), nullptr);
}

TEST(LayerModes, TheClickWaitGlyphShowsOnlyWhileTheScriptWaits) {
    CEngineHarness game({{"main.iet", "[@]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    CVelmora& engine = game.engine();
    auto glyph = showLayer(engine, "glyph", 0, 0, 2, 2);
    glyph->setVisible(false);
    engine.glyphInfos[""].hasLineGlyph = true;
    engine.glyphInfos[""].lineLayer = "glyph";
    game.step(2);
    ASSERT_EQ(game.status(), CVelmora::ClickWait);
    EXPECT_TRUE(glyph->isVisible());
    game.pressRole(kRoleAdvance);
    game.step();
    EXPECT_FALSE(glyph->isVisible());
}

// The automode indicator of the current message layer shows while automode runs: switched on by its key
// at a click wait, the script goes on by itself (up to a wait that has a time of its own) and the
// indicator stays until automode is switched off.
TEST(LayerModes, TheAutomodeIndicatorShowsWhileAutomodeRuns) {
    CEngineHarness game({{"main.iet",
                          "[var name=s.automodewait data=100][automode layer=icon]@[debugprint data=went-on]"
                          "[wait time=100000 input=1][chgmsg id=other]@[/chgmsg][automode]@[stop]\n"}});
    ASSERT_FALSE(game.boot());
    CVelmora& engine = game.engine();
    auto icon = showLayer(engine, "icon", 0, 0, 2, 2);
    icon->setVisible(false);
    game.step(3);
    ASSERT_EQ(game.status(), CVelmora::ClickWait);
    EXPECT_FALSE(icon->isVisible());
    game.pressRole(kRoleAutoOn);
    game.step(2);
    EXPECT_TRUE(engine.autoMode);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(game.variable("s.status.automode"), "1");
    game.step(20);
    EXPECT_TRUE(game.logContains("went-on")) << "automode ended the wait by itself";
    EXPECT_TRUE(icon->isVisible());
    game.pressRole(kRoleAutoOff);
    game.step(2);
    EXPECT_FALSE(engine.autoMode);
    EXPECT_FALSE(icon->isVisible());

    // Another message layer has no indicator: automode runs without showing one.
    game.pressRole(kRoleAdvance);
    game.step(3);
    ASSERT_EQ(engine.currentMessageLayer, "other");
    engine.setAutoMode(true, false);
    EXPECT_FALSE(icon->isVisible());
    engine.setAutoMode(false, false);

    // "automode" without a layer switches the indicator off, but switching automode off still hides it.
    game.pressRole(kRoleAdvance);
    game.step(3);
    ASSERT_EQ(engine.currentMessageLayer, "");
    ASSERT_FALSE(engine.automodeIcons[""].flag);
    engine.setAutoMode(true, false);
    EXPECT_FALSE(icon->isVisible());
    icon->setVisible(true);
    engine.setAutoMode(false, false);
    EXPECT_FALSE(icon->isVisible());
}

class LayerEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(game.boot());
        game.step();
        ASSERT_EQ(game.status(), CVelmora::Stopped);
        CVelmora& engine = game.engine();
        upper = showLayer(engine, "2", 0, 0, 20, 20);
        lower = showLayer(engine, "1", 0, 0, 20, 20);
        game.inputDevice().cursorX = 5;
        game.inputDevice().cursorY = 5;
        game.step();
    }

    void onClick(const std::shared_ptr<CVelmoraLayer>& layer, bool penetration, const std::string& label) {
        CVelmora* engine = &game.engine();
        const CScriptBlock target = jumpTarget(label);
        layer->setEventHandler(ILayer::Click,
                               [engine, penetration, target] { engine->onLayerEvent(0, penetration, target); });
    }

    CEngineHarness game{{{"main.iet", kScript}}};
    std::shared_ptr<CVelmoraLayer> upper;
    std::shared_ptr<CVelmoraLayer> lower;
};

TEST_F(LayerEvents, OfTwoOverlappingButtonsOnlyTheTopmostGetsTheClick) {
    onClick(upper, false, "top");
    onClick(lower, false, "low");
    game.takeLog();
    game.tapKey(kLeftButton);
    game.step();
    EXPECT_TRUE(game.logContains("hit-top"));
    EXPECT_FALSE(game.logContains("hit-low"));
    game.step();  // the release
    game.takeLog();
    game.tapKey(kLeftButton);
    game.step();
    EXPECT_TRUE(game.logContains("hit-top")) << "every frame has its one click";
    EXPECT_FALSE(game.logContains("hit-low"));
}

TEST_F(LayerEvents, APenetratingClickReachesTheLayerBelowToo) {
    onClick(upper, false, "top");
    onClick(lower, true, "low");
    game.tapKey(kLeftButton);
    game.step();
    // Both were delivered; the later jump is where the script went.
    EXPECT_TRUE(game.logContains("hit-low"));
}

TEST_F(LayerEvents, NoLayerEventIsDeliveredWhileAvoiding) {
    onClick(upper, false, "top");
    game.engine().setAvoid(true);
    game.tapKey(kLeftButton);
    game.step(2);  // the click and its release
    EXPECT_FALSE(game.logContains("hit-top"));
    game.engine().setAvoid(false);
    game.tapKey(kLeftButton);
    game.step();
    EXPECT_TRUE(game.logContains("hit-top"));
}

}  // namespace
}  // namespace velmora
