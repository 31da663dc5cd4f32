// "lyc", "lydel", "lyrename", "lyprop" and "lyshader" in a running game: the layers they make and the
// histories a restored game replays.
#include <gtest/gtest.h>

#include "graphics/CSurfaceManager.h"
#include "tests/graphics/tags/LayerTagTestSupport.h"

namespace velmora {
namespace {

using testing::historyOf;
using testing::layerAt;
using testing::layerGame;

const char kFileUnusable[] = "指定されたファイルは見つからないか、非対応形式です。";
const char kLayerNotFound[] = "指定されたレイヤーが見つかりません。";

TEST(LayerTags, ColourLayersTakeTheirFormatFromTheColourText) {
    struct {
        const char* color;
        ESurfaceType type;
        uint32_t pixel;
    } cases[] = {
        {"FF0000", kSurfaceRgb, 0xFFFF0000u},
        {"0x00FF00", kSurfaceRgb, 0xFF00FF00u},
        {"80FF0000", kSurfaceArgb, 0x80FF0000u},
        {"0x80FF0000", kSurfaceArgb, 0x80FF0000u},
        {"red", kSurfaceArgb, 0u},
    };
    for (const auto& c : cases) {
        auto game = layerGame(std::string("[lyc id=a width=4 height=3 color=") + c.color + "]");
        auto layer = layerAt(*game, "a");
        ASSERT_NE(layer, nullptr) << c.color;
        auto surface = layer->getBackProperties()->getSurface();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->getType(), c.type) << c.color;
        EXPECT_EQ(surface->getPixel({1, 1}) | (c.type == kSurfaceRgb ? 0xFF000000u : 0u), c.pixel) << c.color;
        EXPECT_EQ(layer->getBackProperties()->getAnchorX(), 2.0f);
    }
}

TEST(LayerTags, LycReplacesTheLayerWithItsSubtreeAndStartsANewHistory) {
    auto game = layerGame(
        "[lyc id=a.b.c file=red.png]\n[lyprop id=a.b left=5]\n[lyc id=a.b width=2 height=2 color=FFFFFF]");
    EXPECT_EQ(layerAt(*game, "a.b.c"), nullptr);
    EXPECT_EQ(historyOf(*game, "a.b.c"), "(none)");
    EXPECT_EQ(historyOf(*game, "a.b"), "[lyc color=\"FFFFFF\" height=\"2\" id=\"a.b\" width=\"2\"]");
    EXPECT_EQ(layerAt(*game, "a.b")->getBackProperties()->getLeft(), 0.0f);
}

TEST(LayerTags, ABadMaskLeavesTheOldLayerAndGivesTheImagesBack) {
    auto game = layerGame("[lyc id=a width=2 height=2 color=FFFFFF]\n[lyc id=a file=red.png mask=red.png]");
    EXPECT_TRUE(game->logContains(kFileUnusable));
    ASSERT_NE(layerAt(*game, "a"), nullptr);
    EXPECT_EQ(layerAt(*game, "a")->getBackProperties()->getWidth(), 2.0f);
    CSurfaceManager& cache = *game->engine().getStage().getSurfaceManager();
    EXPECT_TRUE(cache.surfacesInUse().empty()) << "the image and the mask went back";
}

TEST(LayerTags, BadSizesAndMissingImagesChangeNothing) {
    auto game = layerGame(
        "[lyc id=a file=missing.png]\n[lyc id=b width=100000 height=100000 color=FF0000]\n"
        "[lyc id=c width=10 height=10]\n[lydel id=nothing]");
    EXPECT_EQ(layerAt(*game, "a"), nullptr);
    EXPECT_EQ(layerAt(*game, "b"), nullptr);
    EXPECT_EQ(layerAt(*game, "c"), nullptr);
    EXPECT_TRUE(game->logContains("不正なパラメータです。"));
    EXPECT_TRUE(game->logContains(kFileUnusable));
    EXPECT_TRUE(game->engine().getSaveData().tagHistory.empty());
}

TEST(LayerTags, LyrenameOntoAnExistingIdReplacesItAndMovesEveryHistory) {
    auto game = layerGame(
        "[lyc id=a.b.x file=red.png]\n[lyprop id=a.b left=7]\n[lyc id=c.d.old file=red.png]\n"
        "[lyrename id=a.b to=c.d]\n[lyrename id=nothing to=e]");
    EXPECT_EQ(layerAt(*game, "a.b"), nullptr);
    ASSERT_NE(layerAt(*game, "c.d.x"), nullptr);
    EXPECT_EQ(layerAt(*game, "c.d.old"), nullptr);
    EXPECT_EQ(layerAt(*game, "c.d")->getBackProperties()->getLeft(), 7.0f);
    EXPECT_EQ(historyOf(*game, "c.d"), "[lyprop id=\"c.d\" left=\"7\"]");
    EXPECT_EQ(historyOf(*game, "c.d.x"), "[lyc file=\"red.png\" id=\"c.d.x\"]");
    EXPECT_EQ(historyOf(*game, "c.d.old"), "(none)");
    EXPECT_EQ(historyOf(*game, "a.b"), "(none)");
    EXPECT_EQ(historyOf(*game, "a.b.x"), "(none)");
    EXPECT_TRUE(game->logContains(kLayerNotFound));
}

TEST(LayerTags, LypropMergesItsRecordsAndReachesTheRootAndMessageLayers) {
    auto game = layerGame(
        "[lyc id=a file=red.png]\n[lyprop id=a left=1 top=2]\n[lyprop id=a left=3 dragarea=10,20,109,219]\n"
        "[lyprop id=a dragarea=1,2,3]\n[lyprop id=! top=9]\n[lyprop id=~nosuchlayer left=1]\n"
        "[lyprop id=nothing left=1]");
    EXPECT_EQ(historyOf(*game, "a"),
              "[lyc file=\"red.png\" id=\"a\"] [lyprop dragarea=\"1,2,3\" id=\"a\" left=\"3\" top=\"2\"]");
    const TRect<float> area = layerAt(*game, "a")->getBackProperties()->getDragArea();
    EXPECT_EQ(area.getLeft(), 10.0f);
    EXPECT_EQ(area.getTop(), 20.0f);
    EXPECT_EQ(area.getWidth(), 100.0f);
    EXPECT_EQ(area.getHeight(), 200.0f);
    EXPECT_EQ(game->engine().getStage().getRoot()->getBackProperties()->getTop(), 9.0f);
    int missing = 0;
    for (const std::string& line : game->log()) {
        missing += line.find(kLayerNotFound) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(missing, 2);
}

TEST(LayerTags, ANewMaskGivesTheOldOneBack) {
    auto game = layerGame(
        "[lyc id=g.a file=red.png]\n[lyprop id=g intermediate_render=1 intermediate_render_mask=gray.png]\n"
        "[lyprop id=g intermediate_render_mask=red.png]");
    CSurfaceManager& cache = *game->engine().getStage().getSurfaceManager();
    auto inUse = cache.surfacesInUse();
    EXPECT_EQ(inUse.count("gray.png"), 0u) << "the replaced mask was given back";
    ASSERT_EQ(inUse.count("red.png"), 1u);
    EXPECT_EQ(cache.getUseCount(inUse["red.png"].get()), 2) << "the layer's image and the group's mask";
    game->engine().getStage().deleteLayer("g");
    EXPECT_TRUE(cache.surfacesInUse().empty());
}

TEST(LayerTags, EffectsOnTheSoftwareRendererAreReportedAndTheLayerKeepsDrawing) {
    auto game =
        layerGame("[lyshader file=missing.glsl id=fx]\n[lyc id=a file=red.png]\n[lyprop id=a shader=fx]");
    EXPECT_TRUE(game->logContains("指定されたファイルが見つかりません。"));
    game->writeFile("fx.glsl", "void main() {}\n");
    game->engine().executeTag(false, CScriptBlock("lyshader", "file", "fx.glsl", 0));
    EXPECT_TRUE(game->logContains("シェーダーのコンパイルに失敗しました。"));
    EXPECT_NE(layerAt(*game, "a"), nullptr);
}

}  // namespace
}  // namespace velmora
