// "lytween", "lytweendel", "tweenset" ... "/tweenset" and "anime" in a running game with the clock turned by
// hand: where the layers stand, what the script waits for, and what the histories keep for a load.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "graphics/CSurfaceManager.h"
#include "graphics/layer/CAnimationLayer.h"
#include "graphics/tags/LayerTagSupport.h"
#include "graphics/tween/TweenRegistry.h"
#include "tests/graphics/tags/LayerTagTestSupport.h"

namespace velmora {
namespace {

using testing::historyOf;
using testing::layerAt;
using testing::layerGame;

float leftOf(CEngineHarness& game, const std::string& id) {
    return layerAt(game, id)->getBackProperties()->getLeft();
}

CScriptBlock frameTag(const char* mode, size_t time) {
    CScriptBlock block("anime", "mode", mode, 0);
    block.params["time"] = std::to_string(time);
    return block;
}

TEST(TweenTags, ATweenJumpsToItsStartAndRecordsItsEnd) {
    auto game = layerGame("[lyc id=a file=red.png]\n[lytween id=a param=alpha from=0 to=255 time=500]");
    EXPECT_EQ(layerAt(*game, "a")->getBackProperties()->getAlpha(), 0.0f);
    EXPECT_EQ(historyOf(*game, "a"), "[lyc file=\"red.png\" id=\"a\"] [lyprop alpha=\"255\" id=\"a\"]");
    game->step(40);
    EXPECT_EQ(layerAt(*game, "a")->getBackProperties()->getAlpha(), 1.0f);
}

TEST(TweenTags, WhatATweenRecordsDependsOnItsCounts) {
    struct {
        const char* params;
        const char* recorded;
    } cases[] = {
        {"yoyo=1", "[lyprop id=\"a\" left=\"0\"]"},
        {"yoyo=2", "[lyprop id=\"a\" left=\"100\"]"},
        {"loop=2 yoyo=3", "[lyprop id=\"a\" left=\"100\"]"},
        {"loop=-1", "[lytween from=\"0\" id=\"a\" loop=\"-1\" param=\"left\" time=\"50\" to=\"100\"]"},
        // Every negative count is endless.
        {"yoyo=-7", "[lytween from=\"0\" id=\"a\" param=\"left\" time=\"50\" to=\"100\" yoyo=\"-7\"]"},
        {"delete=1", "[lytween delete=\"1\" from=\"0\" id=\"a\" param=\"left\" time=\"50\" to=\"100\"]"},
    };
    for (const auto& c : cases) {
        auto game = layerGame(
            std::string("[lyc id=a file=red.png]\n[lytween id=a param=left from=0 to=100 time=50 ") +
            c.params + "]");
        EXPECT_EQ(historyOf(*game, "a"), std::string("[lyc file=\"red.png\" id=\"a\"] ") + c.recorded)
            << c.params;
    }
}

TEST(TweenTags, AnEndlessNegativeCountKeepsRunning) {
    auto game = layerGame("[lyc id=a file=red.png]\n[lytween id=a param=left from=0 to=100 time=50 loop=-3]");
    game->step(200);
    EXPECT_FALSE(layerAt(*game, "a")->getTweenIds().empty()) << "the tween still runs after 64 passes";
}

TEST(TweenTags, ASyncTweenHoldsTheScriptUntilItsEndAndNeverDeletes) {
    auto game = layerGame(
        "[lyc id=a file=red.png]\n[lytween id=a param=left from=0 to=100 time=200 sync=1 delete=1]\n"
        "[var name=t.after data=1]");
    EXPECT_EQ(game->status(), CVelmora::TimedWait);
    game->step(5);
    EXPECT_EQ(game->variable("t.after"), "");
    game->step(20);
    EXPECT_EQ(game->variable("t.after"), "1");
    ASSERT_NE(layerAt(*game, "a"), nullptr);
    EXPECT_EQ(leftOf(*game, "a"), 100.0f);
    EXPECT_EQ(historyOf(*game, "a"), "[lyc file=\"red.png\" id=\"a\"] [lyprop id=\"a\" left=\"100\"]");
}

TEST(TweenTags, ASyncTweenEndingLateReleasesOnlyItsOwnWait) {
    // The tween's wait is ended by a click-wait tag's own: its end must not end the click wait that follows.
    auto game = layerGame(
        "[lyc id=a file=red.png]\n[lytween id=a param=left from=0 to=100 time=300 sync=1]\n"
        "[var name=t.after data=1]\n[@]\n[var name=t.clicked data=1]");
    game->engine().getCaret().status = CVelmora::Running;  // as a handler would move it on
    game->step(2);
    EXPECT_EQ(game->variable("t.after"), "1");
    EXPECT_EQ(game->status(), CVelmora::ClickWait);
    game->step(30);
    EXPECT_EQ(game->status(), CVelmora::ClickWait) << "the tween's end left the click wait alone";
    EXPECT_EQ(game->variable("t.clicked"), "");
}

TEST(TweenTags, LytweendelFinishesAndKeepsTheValueItEndedAt) {
    auto game = layerGame(
        "[lyc id=a file=red.png]\n[lytween id=a param=left from=0 to=100 time=1000 loop=-1]\n[lytweendel "
        "id=a]");
    EXPECT_EQ(leftOf(*game, "a"), 100.0f);
    EXPECT_TRUE(layerAt(*game, "a")->getTweenIds().empty());
    EXPECT_EQ(historyOf(*game, "a"), "[lyc file=\"red.png\" id=\"a\"] [lyprop id=\"a\" left=\"100\"]");
}

TEST(TweenTags, ATweenSetRunsItsTweensOneAfterTheOther) {
    auto game = layerGame(
        "[lyc id=a file=red.png]\n[lyc id=b file=red.png]\n[tweenset]\n"
        "[lytween id=a param=left from=10 to=20 time=100]\n[lytween id=b param=left from=30 to=40 time=100 "
        "sync=1]\n"
        "[var name=t.queued data=1]\n[/tweenset]\n[var name=t.after data=1]");
    EXPECT_EQ(game->variable("t.queued"), "1") << "a sync tween waits in the queue, not before it starts";
    EXPECT_EQ(game->status(), CVelmora::TimedWait);
    game->step(3);
    EXPECT_GT(leftOf(*game, "a"), 10.0f);
    EXPECT_EQ(leftOf(*game, "b"), 0.0f) << "the second waits for the first";
    game->step(10);
    EXPECT_EQ(leftOf(*game, "a"), 20.0f);
    EXPECT_GE(leftOf(*game, "b"), 30.0f);
    EXPECT_EQ(game->variable("t.after"), "");
    game->step(10);
    EXPECT_EQ(leftOf(*game, "b"), 40.0f);
    EXPECT_EQ(game->variable("t.after"), "1");
    EXPECT_EQ(layerAt(*game, "a")->getTweenIds(), layerAt(*game, "b")->getTweenIds());
}

TEST(TweenTags, ADeletingTweenReplayedByALoadErasesItsHistoryWhenItEnds) {
    auto game = layerGame("[lyc id=a file=red.png]");
    CScriptBlock tween("lytween");
    tween.params = {{"id", "a"}, {"param", "left"}, {"from", "0"},
                    {"to", "5"}, {"time", "50"},    {"delete", "1"}};
    game->engine().executeTag(true, tween);
    EXPECT_EQ(historyOf(*game, "a"), "[lyc file=\"red.png\" id=\"a\"]") << "a replay records nothing";
    game->step(10);
    EXPECT_EQ(layerAt(*game, "a"), nullptr);
    EXPECT_EQ(historyOf(*game, "a"), "(none)");
}

TEST(TweenTags, AnimeBuildsFramesAndGivesBackWhatAFailedTagTook) {
    auto game = layerGame(
        "[anime mode=init id=an file=red.png loop=2]\n[anime mode=add id=an file=red.png time=100]\n"
        "[anime mode=end id=an time=200]\n[anime mode=add id=nothing file=red.png time=100]\n"
        "[anime mode=add id=an file=red.png mask=missing.png time=150]\n[anime mode=other id=an]");
    auto animation = std::dynamic_pointer_cast<CAnimationLayer>(layerAt(*game, "an")->getBackProperties());
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->getLoop(), 2);
    EXPECT_EQ(animation->getFrames().size(), 3u);
    EXPECT_TRUE(game->logContains("指定されたアニメーションが見つかりません。"));
    EXPECT_TRUE(game->logContains("modeパラメータが不正です。"));
    CSurfaceManager& cache = *game->engine().getStage().getSurfaceManager();
    auto inUse = cache.surfacesInUse();
    ASSERT_EQ(inUse.count("red.png"), 1u);
    EXPECT_EQ(cache.getUseCount(inUse["red.png"].get()), 2) << "only the two frames hold the image";
    EXPECT_EQ(historyOf(*game, "an"),
              "[anime file=\"red.png\" id=\"an\" loop=\"2\" mode=\"init\"] "
              "[anime file=\"red.png\" id=\"an\" mode=\"add\" time=\"100\"] [anime id=\"an\" mode=\"end\" "
              "time=\"200\"]");
}

// Any picture makes a frame: a grey one of the frame's size is its alpha, one the renderer does not take as
// a mask (32-bit here) leaves the frame unmasked and goes back to the image cache.
TEST(TweenTags, AnyPictureServesAsAFramesMask) {
    auto game = layerGame(
        "[anime mode=init id=an file=red.png mask=red.png]\n"
        "[anime mode=add id=an file=red.png mask=gray.png time=100]");
    EXPECT_FALSE(game->logContains("指定されたファイルは見つからないか、非対応形式です。"));
    ASSERT_NE(layerAt(*game, "an"), nullptr);
    auto animation = std::dynamic_pointer_cast<CAnimationLayer>(layerAt(*game, "an")->getBackProperties());
    ASSERT_NE(animation, nullptr);
    const auto& frames = animation->getFrames();
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_NE(frames.begin()->second, nullptr);
    EXPECT_NE(frames.begin()->second->getSurface(), nullptr) << "the first frame shows";
    EXPECT_EQ(frames.begin()->second->getMask(), nullptr);
    ASSERT_NE(frames.rbegin()->second, nullptr);
    EXPECT_NE(frames.rbegin()->second->getMask(), nullptr) << "the grey picture is the second frame's alpha";
    CSurfaceManager& cache = *game->engine().getStage().getSurfaceManager();
    auto inUse = cache.surfacesInUse();
    ASSERT_EQ(inUse.count("red.png"), 1u);
    EXPECT_EQ(cache.getUseCount(inUse["red.png"].get()), 2) << "only the two frames hold the picture";
    ASSERT_EQ(inUse.count("gray.png"), 1u);
    EXPECT_EQ(cache.getUseCount(inUse["gray.png"].get()), 1);
    EXPECT_EQ(historyOf(*game, "an"),
              "[anime file=\"red.png\" id=\"an\" mask=\"red.png\" mode=\"init\"] "
              "[anime file=\"red.png\" id=\"an\" mask=\"gray.png\" mode=\"add\" time=\"100\"]");
}

size_t countLines(const CEngineHarness& game, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : game.log()) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

CScriptBlock tweenTag(const std::string& id, const std::string& time, const char* extra = nullptr) {
    CScriptBlock tween("lytween");
    tween.params = {{"id", id}, {"param", "left"}, {"from", "0"}, {"to", "100"}, {"time", time}};
    if (extra != nullptr) {
        tween.params[extra] = "-1";
    }
    return tween;
}

// "lytween" re-added without a wait keeps at most kMaxTagTweens tweens alive, those of an open tween set
// included: past them it is refused, told once until one is taken again, and the tweens that run end as
// they would.
TEST(TweenTags, LytweenKeepsAtMostItsLimitOfTweensAlive) {
    auto game = layerGame("[lyc id=a file=red.png]\n[lyc id=b file=red.png]");
    CVelmora& e = game->engine();
    const size_t before = getTagTweenCount();
    for (size_t i = before; i < kMaxTagTweens / 2; ++i) {
        e.executeTag(false, tweenTag("a", "100"));
    }
    e.executeTag(false, CScriptBlock("tweenset"));
    for (size_t i = 0; i < kMaxTagTweens; ++i) {
        e.executeTag(false, tweenTag("b", "100"));
    }
    e.executeTag(false, CScriptBlock("/tweenset"));
    EXPECT_EQ(getTagTweenCount(), kMaxTagTweens);
    e.executeTag(false, tweenTag("a", "100"));
    EXPECT_EQ(getTagTweenCount(), kMaxTagTweens);
    EXPECT_EQ(countLines(*game, "動いているトゥイーンが多すぎます（16384 個まで）。"), 1u);
    // The tweens of "a" end: new ones are taken again, and a later refusal is told again.
    game->step(10);
    EXPECT_EQ(leftOf(*game, "a"), 100.0f);
    EXPECT_LT(getTagTweenCount(), kMaxTagTweens);
    e.executeTag(false, tweenTag("a", "100"));
    EXPECT_EQ(leftOf(*game, "a"), 0.0f) << "taken: it starts from its beginning";
    while (getTagTweenCount() < kMaxTagTweens) {
        e.executeTag(false, tweenTag("a", "100"));
    }
    e.executeTag(false, tweenTag("a", "100"));
    EXPECT_EQ(countLines(*game, "動いているトゥイーンが多すぎます（16384 個まで）。"), 2u);
}

// A layer given tween after tween keeps the ids of the tweens that still run, not of every one it had.
TEST(TweenTags, ALayerKeepsTheIdsOfItsRunningTweensOnly) {
    auto game = layerGame("[lyc id=a file=red.png]\n[chgmsg id=m]");
    CVelmora& e = game->engine();
    for (int i = 0; i < 300; ++i) {
        e.executeTag(false, tweenTag("a", "16"));
        e.executeTag(false, tweenTag("~m", "16"));
        game->step(2);
    }
    e.executeTag(false, tweenTag("a", "100000"));
    e.executeTag(false, tweenTag("~m", "100000"));
    EXPECT_LE(layerAt(*game, "a")->getTweenIds().size(), 64u);
    EXPECT_LE(e.getStage().messageLayerTweens["m"].size(), 64u);
    // The running one is among them: deleting the layer's tweens ends it.
    e.executeTag(false, CScriptBlock("lytweendel", "id", "a", 0));
    EXPECT_EQ(leftOf(*game, "a"), 100.0f);
}

// The records a load of the layer's history starts again as tweens.
size_t recordedTweens(CEngineHarness& game, const std::string& id) {
    const std::vector<CScriptBlock>& history = game.engine().getSaveData().tagHistory[id];
    return static_cast<size_t>(std::count_if(
        history.begin(), history.end(), [](const CScriptBlock& block) { return block.name == "lytween"; }));
}

// A load starts each recorded tween of a layer again and keeps CSaveData::kMaxRestoredLayerTweens of them: a
// tween that would record one more (endless, or deleting its layer at its end) is refused at the tag, told
// once, so that a save never holds more than a load brings back. A tween with an end still runs.
TEST(TweenTags, ALayerRecordsNoMoreTweensThanALoadKeeps) {
    for (const char* kind : {"loop", "yoyo", "delete"}) {
        SCOPED_TRACE(kind);
        auto game = layerGame("[lyc id=a file=red.png]\n[lyc id=b file=red.png]");
        CVelmora& e = game->engine();
        for (size_t i = 0; i < CSaveData::kMaxRestoredLayerTweens + 44; ++i) {
            e.executeTag(false, tweenTag("a", "100000", kind));
        }
        e.executeTag(false, tweenTag("b", "100000", kind));
        EXPECT_EQ(recordedTweens(*game, "a"), CSaveData::kMaxRestoredLayerTweens);
        EXPECT_EQ(layerAt(*game, "a")->getTweenIds().size(), CSaveData::kMaxRestoredLayerTweens);
        EXPECT_EQ(recordedTweens(*game, "b"), 1u) << "each layer has its own";
        EXPECT_EQ(countLines(*game, "レイヤーのトゥイーンが多すぎます（256 個まで）。"), 1u);
        EXPECT_EQ(countLines(*game, "レイヤーの記録が多すぎます"), 0u);
        e.executeTag(false, tweenTag("a", "100"));
        EXPECT_EQ(layerAt(*game, "a")->getTweenIds().size(), CSaveData::kMaxRestoredLayerTweens + 1);
        EXPECT_EQ(recordedTweens(*game, "a"), CSaveData::kMaxRestoredLayerTweens);
    }
}

// A layer's history holds at most CSaveData::kMaxLayerHistory blocks: the edits, frames and endless tweens
// that would add to a full one are refused, told once.
TEST(TweenTags, TagsThatWouldPassTheLayerHistoryAreRefused) {
    struct {
        const char* what;
        std::function<CScriptBlock(size_t)> tag;
    } cases[] = {
        {"frames", [](size_t i) { return frameTag("add", i + 1); }},
        {"edits", [](size_t) { return CScriptBlock("lyedit", "mode", "negative", 0); }},
    };
    for (const auto& c : cases) {
        auto game = layerGame("[anime mode=init id=a file=red.png]");
        CVelmora& e = game->engine();
        for (size_t i = 0; i < CSaveData::kMaxLayerHistory + 10; ++i) {
            CScriptBlock tag = c.tag(i);
            tag.params["id"] = "a";
            tag.params["file"] = "red.png";
            e.executeTag(false, tag);
        }
        // An endless tween, within its own bound, meets the full history too.
        e.executeTag(false, tweenTag("a", "100", "loop"));
        EXPECT_EQ(e.getSaveData().tagHistory["a"].size(), CSaveData::kMaxLayerHistory) << c.what;
        EXPECT_EQ(countLines(*game, "レイヤーの記録が多すぎます（4096 個まで）。"), 1u) << c.what;
    }
}

// A frame added at the time of an earlier one replaces it in the animation and in the layer's history, so
// a script that sets a frame again and again never fills the history.
TEST(TweenTags, AFrameAddedAgainAtItsTimeReplacesItsRecord) {
    auto game = layerGame("[anime mode=init id=a file=red.png]\n[anime mode=add id=a file=red.png time=100]");
    CVelmora& e = game->engine();
    for (size_t i = 0; i < CSaveData::kMaxLayerHistory + 10; ++i) {
        CScriptBlock frame = frameTag("add", 200);
        frame.params["id"] = "a";
        frame.params["file"] = "red.png";
        frame.params["left"] = std::to_string(i);
        e.executeTag(false, frame);
    }
    CScriptBlock end = frameTag("end", 100);
    end.params["id"] = "a";
    e.executeTag(false, end);
    EXPECT_EQ(historyOf(*game, "a"),
              "[anime file=\"red.png\" id=\"a\" mode=\"init\"] [anime id=\"a\" mode=\"end\" time=\"100\"] "
              "[anime file=\"red.png\" id=\"a\" left=\"4105\" mode=\"add\" time=\"200\"]");
    EXPECT_EQ(countLines(*game, "レイヤーの記録が多すぎます"), 0u);
}

}  // namespace
}  // namespace velmora
