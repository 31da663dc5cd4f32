// "lyc", "lydel", "lyrename", "lyprop" and "lyshader" in a running game: the layers they make and the
// histories a restored game replays.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "graphics/CSurfaceManager.h"
#include "graphics/layer/LayerCount.h"
#include "lua/CLua.h"
#include "tests/graphics/ImageTestSupport.h"
#include "tests/graphics/SurfaceLimit.h"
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

// A rectangle without area replaces a picture, or a group with its children, by an empty layer, silently:
// nothing shows there and the history starts again. A side past the largest is still refused.
TEST(LayerTags, ARectangleWithoutAreaReplacesTheLayerWithAnEmptyOne) {
    const struct {
        const char* width;
        const char* height;
    } sizes[] = {{"0", "64"}, {"64", "0"}, {"-3", "-3"}, {"x", "9"}};
    for (const auto& size : sizes) {
        const auto lyc = [&size](const char* id) {
            return std::string("[lyc color=\"00FF00\" height=\"") + size.height + "\" id=\"" + id +
                   "\" width=\"" + size.width + "\"]";
        };
        SCOPED_TRACE(lyc("a"));
        auto game =
            layerGame("[lyc id=a file=red.png]\n[lyc id=g.b file=red.png]\n" + lyc("a") + "\n" + lyc("g"));
        for (const char* id : {"a", "g"}) {
            auto layer = layerAt(*game, id);
            ASSERT_NE(layer, nullptr) << id;
            EXPECT_TRUE(layer->isWrapper()) << id;
            EXPECT_EQ(layer->getBackProperties()->getSurface(), nullptr) << id;
            EXPECT_EQ(layer->getBackProperties()->getWidth(), 0.0f) << id;
            EXPECT_EQ(historyOf(*game, id), lyc(id));
        }
        EXPECT_EQ(layerAt(*game, "g.b"), nullptr);
        EXPECT_EQ(historyOf(*game, "g.b"), "(none)");
        EXPECT_FALSE(game->logContains("不正なパラメータです。"));
        EXPECT_TRUE(game->engine().getStage().getSurfaceManager()->surfacesInUse().empty())
            << "the old pictures went back";
    }
    auto game = layerGame("[lyc id=a file=red.png]\n[lyc id=a width=8193 height=0 color=00FF00]");
    EXPECT_TRUE(game->logContains("不正なパラメータです。"));
    ASSERT_NE(layerAt(*game, "a"), nullptr);
    EXPECT_NE(layerAt(*game, "a")->getBackProperties()->getSurface(), nullptr) << "the old layer stays";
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

// Lines of the log that hold text.
int countLinesWith(CEngineHarness& game, const std::string& text) {
    int count = 0;
    for (const std::string& line : game.log()) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// A script that asks for layer after layer of large colour surfaces: those past the bytes surfaces may hold
// are refused with a logged error naming the limit, the memory stays within it, the game goes on, and a
// layer deleted gives its room back.
TEST(LayerTags, ColourLayersPastTheSurfaceLimitAreRefusedAndTheGameGoesOn) {
    const int64_t room = int64_t{40} << 20;
    testing::CSurfaceLimit limit(room);
    const int64_t ceiling = getSurfaceBytes() + room;
    // 16 MiB each: two fit beside the engine's own surfaces.
    auto game = layerGame(
        "[lua]\nfunction many(self)\n  for i = 1, 100 do\n"
        "    self:tag{'lyc', id = 'big' .. i, width = 2048, height = 2048, color = 'FF0000'}\n  end\nend\n"
        "[/lua]\n[calllua function=many]\n[var name=after data=1]");
    int made = 0;
    for (int i = 1; i <= 100; ++i) {
        made += layerAt(*game, "big" + std::to_string(i)) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(made, 2);
    EXPECT_LE(getSurfaceBytes(), ceiling);
    const std::string refused = "画像のメモリーが多すぎます（2048 MiB まで）。";
    EXPECT_EQ(countLinesWith(*game, refused), 100 - made);
    EXPECT_EQ(historyOf(*game, "big100"), "(none)");
    EXPECT_EQ(game->variable("after"), "1");
    game->step(2);
    EXPECT_EQ(countLinesWith(*game, refused), 100 - made) << "each refusal is logged once";

    game->engine().executeTag(false, CScriptBlock("lydel", "id", "big1", 1));
    game->engine().getStage().flip();
    CScriptBlock again("lyc", "id", "again", 2);
    again.params.insert_or_assign("width", "2048");
    again.params.insert_or_assign("height", "2048");
    again.params.insert_or_assign("color", "00FF00");
    game->engine().executeTag(false, again);
    EXPECT_NE(layerAt(*game, "again"), nullptr) << "the deleted layer's room is free again";
    EXPECT_LE(getSurfaceBytes(), ceiling);
}

// An image that does not fit beside the surfaces there are is refused where the tag that asked for it
// stands, each time it asks, with the limit's message instead of the one of a missing file.
TEST(LayerTags, APictureRefusedForTheSurfaceLimitNamesTheLimitAtItsTag) {
    const std::string big = testing::solidPng(1024, 1024, kSurfaceArgb, 0xFF0000FFu);
    CEngineHarness game(
        {{"main.iet", "*top\n[lyc id=a file=big.png]\n[wait time=10]\n[jump label=top]\n"}, {"big.png", big}},
        "[WINDOWS]\nWIDTH=32\nHEIGHT=24\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
    ASSERT_FALSE(game.boot());
    testing::CSurfaceLimit limit(int64_t{1} << 20);
    game.step(6);
    EXPECT_EQ(layerAt(game, "a"), nullptr);
    EXPECT_EQ(countLinesWith(game, kFileUnusable), 0);
    const std::string refused = "画像のメモリーが多すぎます（2048 MiB まで）。";
    EXPECT_GE(countLinesWith(game, refused), 3);
    EXPECT_EQ(countLinesWith(game, "main.iet(2): [lyc file=\"big.png\" id=\"a\"] " + refused),
              countLinesWith(game, refused));
    EXPECT_EQ(game.status(), CVelmora::TimedWait);
}

// A picture file whose header declares more pixels than a picture may have is refused at once where its
// tag stands, naming the picture limit rather than a missing file; the game goes on.
TEST(LayerTags, APicturePastThePixelLimitNamesTheLimitAtItsTag) {
    CEngineHarness game({{"main.iet", "[lyc id=a file=huge.png]\n[stop]\n"},
                         {"huge.png", testing::pngDeclaring(16384, 16384, 1100000)}});
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(layerAt(game, "a"), nullptr);
    EXPECT_EQ(countLinesWith(game, kFileUnusable), 0);
    EXPECT_EQ(countLinesWith(game,
                             "main.iet(1): [lyc file=\"huge.png\" id=\"a\"] "
                             "画像が大きすぎます（64 メガピクセルまで）。"),
              1);
    EXPECT_EQ(game.status(), CVelmora::Stopped);
}

// A background load refused frame after frame, which no tag waits for, is reported by the frames once.
TEST(LayerTags, ABackgroundLoadRefusedFrameAfterFrameIsReportedOnce) {
    const std::string big = testing::solidPng(1024, 1024, kSurfaceArgb, 0xFF0000FFu);
    CEngineHarness game({{"main.iet", "[stop]\n"}, {"big.png", big}},
                        "[WINDOWS]\nWIDTH=32\nHEIGHT=24\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
    ASSERT_FALSE(game.boot());
    testing::CSurfaceLimit limit(int64_t{1} << 20);
    CSurfaceManager& cache = *game.engine().getStage().getSurfaceManager();
    for (int frame = 0; frame < 4; ++frame) {
        EXPECT_EQ(cache.getSurface("big.png", CSurfaceManager::kLoadInBackground), nullptr);
        while (cache.hasPendingRequests()) {
            std::this_thread::yield();
        }
        game.step();
    }
    EXPECT_TRUE(cache.surfacesInUse().empty());
    EXPECT_EQ(countLinesWith(game, "画像のメモリーが多すぎます（2048 MiB まで）。"), 1);
}

// With no budget for the image cache ("SURFACE_CACHE_SIZE=-1") it keeps every picture a script has shown,
// until they would take the surfaces past their limit: then it gives up the oldest, and pictures shown one
// at a time all load, and so does a colour layer.
TEST(LayerTags, PicturesShownOneAtATimeAllLoadWhatTheUnboundedCacheKeeps) {
    constexpr int kPictures = 30;
    std::string script;
    for (int i = 0; i < kPictures; ++i) {
        script += "[lyc id=p file=p" + std::to_string(i) + ".png]\n[flip]\n";
    }
    script += "[lyc id=c width=256 height=256 color=00FF00]\n[stop]\n";
    CEngineHarness game({{"main.iet", script}},
                        "[WINDOWS]\nWIDTH=32\nHEIGHT=24\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n"
                        "SURFACE_CACHE_SIZE=-1\n");
    for (int i = 0; i < kPictures; ++i) {
        game.writeFile("p" + std::to_string(i) + ".png",
                       testing::solidPng(256, 256, kSurfaceArgb, 0xFF000000u + static_cast<uint32_t>(i)));
    }
    ASSERT_FALSE(game.boot());
    // 256 KiB each: eight fit beside the engine's own surfaces.
    testing::CSurfaceLimit limit(int64_t{2} << 20);
    game.step(2);
    ASSERT_EQ(game.status(), CVelmora::Stopped);
    EXPECT_TRUE(game.log().empty()) << game.log().front();
    const std::shared_ptr<CVelmoraLayer> shown = layerAt(game, "p");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->getSurface()->getPixel({0, 0}), 0xFF000000u + kPictures - 1);
    EXPECT_NE(layerAt(game, "c"), nullptr);
    const CSurfaceManager::SurfaceMap retained =
        game.engine().getStage().getSurfaceManager()->retainedSurfaces();
    EXPECT_GT(retained.size(), 2u);
    EXPECT_LT(retained.size(), static_cast<size_t>(kPictures - 1));
    EXPECT_EQ(retained.count("p" + std::to_string(kPictures - 2) + ".png"), 1u) << "the newest stay";
    EXPECT_LE(getSurfaceBytes(), getSurfaceByteLimit());
}

// Layers past kMaxLayers (the tree's nodes and the animations' frames together) are refused with a logged
// error, and the game goes on; a layer deleted makes room for another.
TEST(LayerTags, LayersPastTheirLimitAreRefused) {
    // Errors only in the log, and the loop outside a frame: tens of thousands of tags take their time.
    CEngineHarness game(
        {{"main.iet", "[lua]\nfunction many(self)\n  for i = 1, " + std::to_string(kMaxLayers + 10) +
                          " do self:tag{'lyc', id = 'l' .. i, file = 'red.png'} end\nend\n"
                          "[/lua]\n[anime id=an mode=init file=red.png]\n[stop]\n"}},
        "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
    game.writeFile("red.png", testing::solidPng(16, 8, kSurfaceArgb, 0xFFFF0000u));
    ASSERT_FALSE(game.boot());
    game.step();
    ASSERT_FALSE(game.engine().getLua().callFunction("many"));
    EXPECT_EQ(getLayerCount(), kMaxLayers);
    const std::string refused = "レイヤーが多すぎます（65536 枚まで）。";
    const std::string last = "l" + std::to_string(kMaxLayers + 10);
    EXPECT_EQ(layerAt(game, last), nullptr);
    EXPECT_EQ(historyOf(game, last), "(none)");
    EXPECT_GE(countLinesWith(game, refused), 10);
    EXPECT_NE(historyOf(game, "l1"), "(none)");
    const int before = countLinesWith(game, refused);
    CScriptBlock frame("anime", "id", "an", 2);
    frame.params.insert_or_assign("mode", "add");
    frame.params.insert_or_assign("file", "red.png");
    frame.params.insert_or_assign("time", "100");
    game.engine().executeTag(false, frame);
    EXPECT_EQ(countLinesWith(game, refused), before + 1) << "a frame is a layer too";
    game.step(2);
    EXPECT_EQ(game.status(), CVelmora::Stopped) << "the game goes on";

    game.engine().executeTag(false, CScriptBlock("lydel", "id", "l1", 3));
    game.engine().getStage().flip();
    CScriptBlock again("lyc", "id", last, 4);
    again.params.insert_or_assign("file", "red.png");
    game.engine().executeTag(false, again);
    EXPECT_NE(layerAt(game, last), nullptr) << "a deleted layer makes room";
    EXPECT_EQ(getLayerCount(), kMaxLayers);
}

// Every maker of layers keeps to kMaxLayers where it makes them: the groups a path needs, message layers in
// the tree, frames and moves, not only the tags that checked it themselves. A refusal changes nothing and is
// logged with the limit where the tag stands.
TEST(LayerTags, EveryMakerOfLayersKeepsToTheirLimit) {
    auto game = layerGame(
        "[lyc id=kept file=red.png]\n[anime id=an mode=init file=red.png]\n[chgmsg id=m layered=1]");
    game->takeLog();
    // All but three layers taken.
    CLayerCount taken(kMaxLayers - getLayerCount() - 3);
    const std::string refused = "レイヤーが多すぎます（65536 枚まで）。";
    struct {
        std::vector<std::pair<std::string, std::string>> params;
        const char* name;
        bool made;
    } steps[] = {
        {{{"id", "a.b.c.d"}, {"file", "red.png"}}, "lyc", false},  // three groups and the layer: four
        {{{"id", "a.b"}, {"file", "red.png"}}, "lyc", true},       // a group and the layer: two
        {{{"id", "n"}, {"layered", "1"}}, "chgmsg", true},
        {{{"id", "o"}, {"layered", "1"}}, "chgmsg", false},
        {{{"id", "an"}, {"mode", "add"}, {"file", "red.png"}, {"time", "100"}}, "anime", false},
        {{{"id", "kept"}, {"to", "x.y"}}, "lyrename", false},  // a group for "x"
        {{{"id", "kept"}, {"to", "a.z"}}, "lyrename", true},
    };
    int line = 10;
    for (const auto& step : steps) {
        CScriptBlock block(step.name, line);
        for (const auto& [key, value] : step.params) {
            block.params.insert_or_assign(key, value);
        }
        SCOPED_TRACE(block.toText());
        game->engine().executeTag(false, block);
        EXPECT_EQ(countLinesWith(*game,
                                 "main.iet(" + std::to_string(line) + "): " + block.toText() + " " + refused),
                  step.made ? 0 : 1);
        EXPECT_LE(getLayerCount(), kMaxLayers);
        ++line;
    }
    EXPECT_EQ(countLinesWith(*game, "メッセージレイヤーが多すぎます"), 0);
    EXPECT_EQ(game->engine().getStage().getRoot()->findChild("a.b.c"), nullptr);
    EXPECT_EQ(game->variable("s.current_message_layer"), "n");
    EXPECT_EQ(layerAt(*game, "a.z")->getBackProperties()->getWidth(), 16.0f);
    EXPECT_EQ(historyOf(*game, "a.b"), "[lyc file=\"red.png\" id=\"a.b\"]");
    EXPECT_EQ(layerAt(*game, "x"), nullptr);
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

// A layer that shows a picture (or frames, a movie, text) holds no children: a tag that would put one below
// it, however deep, is refused with one logged line naming that layer, and changes and records nothing; a
// refused move keeps the layer where it was.
TEST(LayerTags, NothingGoesBelowAPictureLayer) {
    auto game = layerGame(
        "[lyc id=pic file=red.png]\n[lyc id=other file=red.png]\n[lyc id=g.a file=red.png]\n"
        "[lyc id=pic.child file=red.png]\n[lyc id=pic.a.b width=2 height=2 color=FF0000]\n"
        "[lyrename id=other to=pic.moved]\n[anime mode=init id=pic.frames file=red.png]\n"
        "[chgmsg id=pic.msg layered=1]\n[lyc id=g.b file=red.png]");
    EXPECT_EQ(countLinesWith(*game, "このレイヤーの下にはレイヤーを置けません。(pic)"), 5);
    for (const char* id : {"pic.child", "pic.a", "pic.a.b", "pic.moved", "pic.frames", "pic.msg"}) {
        EXPECT_EQ(historyOf(*game, id), "(none)") << id;
    }
    EXPECT_EQ(historyOf(*game, "pic"), "[lyc file=\"red.png\" id=\"pic\"]");
    ASSERT_NE(layerAt(*game, "other"), nullptr) << "the refused move keeps the layer";
    EXPECT_EQ(historyOf(*game, "other"), "[lyc file=\"red.png\" id=\"other\"]");
    EXPECT_EQ(game->engine().getStage().messageLayers.count("pic.msg"), 0u);
    EXPECT_EQ(game->variable("s.current_message_layer"), "") << "the current message layer stays";
    EXPECT_NE(layerAt(*game, "g.b"), nullptr) << "a group takes children";
}

// A grey picture decodes to one 8-bit channel, the coverage that masks and rules are made of. The first tag
// that makes one what a layer shows tells it, naming the file: once per file, however many tags show it and
// however its name is spelled; used as a mask it is what it should be.
TEST(LayerTags, AGreyPictureShownByALayerIsToldOncePerFile) {
    CEngineHarness game({{"main.iet",
                          "[lyc id=a file=gray.png]\n[lyc id=b file=red.png]\n"
                          "[lyc id=c width=16 height=8 color=FF0000 mask=gray.png]\n"
                          "[lyprop id=b intermediate_render_mask=gray.png]\n"
                          "[anime mode=init id=d file=gray.png][anime mode=add id=d file=red.png time=100]"
                          "[anime mode=add id=d file=GRAY.png time=200]\n"
                          "[slider id=s x=0 y=0 width=16 background_path=./gray.png controller_path=red.png "
                          "var_name=t.v var_min=0 var_max=9]\n[lyc id=a file=gray.png]\n"
                          "[anime mode=init id=e file=dark.png]\n[lyc id=f file=dark.png]\n"
                          "[slider id=s2 x=0 y=0 width=16 background_path=red.png controller_path=dark.png "
                          "var_name=t.v var_min=0 var_max=9]\n[stop]\n"},
                         {"red.png", testing::solidPng(16, 8, kSurfaceArgb, 0xFFFF0000u)},
                         {"gray.png", testing::solidPng(16, 8, kSurfaceAlpha8, 0x80)},
                         {"dark.png", testing::solidPng(16, 8, kSurfaceAlpha8, 0x20)}},
                        "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n");
    ASSERT_FALSE(game.boot());
    game.step();
    ASSERT_TRUE(game.logContains("[slider background_path=\"red.png\"")) << "the script ran to its end";
    const char kGrey[] = "グレースケールの画像はマスク用の 8 ビット画像になり、レイヤーには正しく表示されません。";
    EXPECT_EQ(countLinesWith(game, kGrey), 2);
    EXPECT_EQ(countLinesWith(game, "(gray.png)"), 1);
    EXPECT_EQ(countLinesWith(game, std::string("[lyc file=\"gray.png\" id=\"a\"] ") + kGrey), 1);
    EXPECT_EQ(countLinesWith(game, "(dark.png)"), 1);
    EXPECT_EQ(countLinesWith(game, std::string("[anime file=\"dark.png\" id=\"e\" mode=\"init\"] ") + kGrey),
              1);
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

// A name "lyprop" cannot resolve is told at the tag, as the tags that make layers tell theirs: a shader
// texture's layer that does not exist and a mask picture the game lacks. The names that resolve still apply,
// and an empty mask (none) says nothing.
TEST(LayerTags, LypropTellsALayerOrPictureItCannotFind) {
    auto game = layerGame(
        "[lyc id=a file=red.png]\n[lyc id=b file=red.png]\n"
        "[lyprop id=a shadertexture=t0,t1 t0=b t1=nosuchlayer]\n"
        "[lyprop id=a intermediate_render_mask=nosuchpicture.png]\n"
        "[lyprop id=a intermediate_render_mask=\"\"]");
    EXPECT_EQ(countLinesWith(*game, "t1=\"nosuchlayer\"] " + std::string(kLayerNotFound)), 1);
    EXPECT_EQ(countLinesWith(*game, kLayerNotFound), 1);
    EXPECT_EQ(countLinesWith(*game, "nosuchpicture.png\"] " + std::string(kFileUnusable)), 1);
    EXPECT_EQ(countLinesWith(*game, kFileUnusable), 1);
    const auto layer = layerAt(*game, "a");
    ASSERT_NE(layer, nullptr);
    const ILayer::ShaderTextures textures = layer->getShaderTextures();
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0].first, "t0");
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

// A picture layer holds one use of the mask it shows: the same mask set again, a mask the layer does not take
// (a 32-bit picture; a grey one of another size) and the old mask it keeps then all go back to the image
// cache with the layer.
TEST(LayerTags, AMaskAPictureLayerDoesNotTakeGoesBack) {
    auto game = layerGame(
        "[lyc id=a file=red.png]\n[lyprop id=a intermediate_render_mask=gray.png]\n"
        "[lyprop id=a intermediate_render_mask=gray.png]\n[lyprop id=a intermediate_render_mask=red.png]\n"
        "[lyc id=b width=4 height=4 color=FF0000 mask=gray.png]");
    CSurfaceManager& cache = *game->engine().getStage().getSurfaceManager();
    auto inUse = cache.surfacesInUse();
    ASSERT_NE(layerAt(*game, "a"), nullptr);
    EXPECT_EQ(layerAt(*game, "a")->getBackProperties()->getMask(), inUse["gray.png"])
        << "the grey mask stays";
    EXPECT_EQ(cache.getUseCount(inUse["gray.png"].get()), 1);
    EXPECT_EQ(cache.getUseCount(inUse["red.png"].get()), 1) << "only the layer's picture";
    EXPECT_EQ(layerAt(*game, "b")->getBackProperties()->getMask(), nullptr) << "a mask of another size";
    game->engine().getStage().deleteLayer("a");
    game->engine().getStage().deleteLayer("b");
    EXPECT_TRUE(cache.surfacesInUse().empty());
}

// The software renderer has no script effects: "lyshader" compiles nothing there and blames no program,
// whatever the program holds; a missing file is still told, and a layer that names an effect draws as it is.
TEST(LayerTags, EffectsOnTheSoftwareRendererCompileNothingAndTheLayerKeepsDrawing) {
    auto game =
        layerGame("[lyshader file=missing.glsl id=fx]\n[lyc id=a file=red.png]\n[lyprop id=a shader=fx]");
    EXPECT_TRUE(game->logContains("指定されたファイルが見つかりません。"));
    for (const char* program : {"out vec4 c;\nvoid main() { c = vec4(1.0); }\n", "not a program at all\n"}) {
        game->writeFile("fx.glsl", program);
        game->engine().executeTag(false, CScriptBlock("lyshader", "file", "fx.glsl", 0));
    }
    game->step();
    EXPECT_FALSE(game->logContains("シェーダーのコンパイルに失敗しました。"));
    ASSERT_NE(layerAt(*game, "a"), nullptr);
    EXPECT_EQ(layerAt(*game, "a")->getBackProperties()->getSurface()->getWidth(), 16);
}

}  // namespace
}  // namespace velmora
