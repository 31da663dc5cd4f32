// "flip" and "trans" in a running game with the clock turned by hand: what the script waits for, when the
// back pages show, and the rule image at the stage's size.
#include <gtest/gtest.h>

#include "app/CVelmoraKeyConfig.h"
#include "foundation/SystemServices.h"
#include "platform/CPlatformFactory.h"
#include "tests/graphics/tags/LayerTagTestSupport.h"
#include "text/CTextLayer.h"

namespace velmora {
namespace {

using testing::layerAt;
using testing::layerGame;
using testing::solidPng;

bool shown(CEngineHarness& game, const std::string& id) {
    return game.engine().getStage().getRoot()->getForeChildren().count(id) != 0;
}

TEST(TransitionTags, FlipShowsTheBackPageAndTransWithoutTypeDoesNothing) {
    auto game =
        layerGame("[lyc id=a file=red.png]\n[trans]\n[var name=t.a data=1]\n[flip]\n[lyc id=b file=red.png]");
    EXPECT_EQ(game->variable("t.a"), "1") << "no wait";
    EXPECT_TRUE(shown(*game, "a"));
    EXPECT_FALSE(shown(*game, "b"));
}

TEST(TransitionTags, ACrossFadeWaitsForItsEndThenFlips) {
    auto game =
        layerGame("[lyc id=a file=red.png]\n[trans type=1 time=320 input=0]\n[var name=t.after data=1]");
    EXPECT_EQ(game->status(), CVelmora::TimedWait);
    EXPECT_EQ(game->engine().getStage().getTransitionType(), 1);
    game->step(10);
    const float alpha = game->engine().getStage().getTransitionLayer()->getAlpha();
    EXPECT_GT(alpha, 0.2f);
    EXPECT_LT(alpha, 0.8f);
    game->pressRole(0);
    game->step(2);
    EXPECT_EQ(game->variable("t.after"), "") << "input 0 cannot be clicked away";
    game->step(15);
    EXPECT_EQ(game->variable("t.after"), "1");
    EXPECT_EQ(game->engine().getStage().getTransitionType(), 0);
    EXPECT_TRUE(shown(*game, "a"));
}

TEST(TransitionTags, ATypeOneTransitionWithoutTimeEndsAtTheNextUpdate) {
    auto game = layerGame("[lyc id=a file=red.png]\n[trans type=1]\n[var name=t.after data=1]");
    game->step(2);
    EXPECT_EQ(game->variable("t.after"), "1");
    EXPECT_TRUE(shown(*game, "a"));
}

TEST(TransitionTags, RuleImagesOfAnySizeCoverTheStage) {
    struct {
        int width, height;
    } sizes[] = {{160, 120}, {320, 240}, {500, 400}, {7, 3}};
    for (const auto& size : sizes) {
        auto game = layerGame("[trans type=2 rule=rule.png time=100 vague=16]");
        // The rule's left half dark, right half light: a test of the tiling at the stage's size.
        auto rule = std::make_shared<CSurface>();
        rule->create(size.width, size.height, kSurfaceAlpha8, 0);
        rule->lock();
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                rule->getLine(y)[x] = x < size.width / 2 ? 10 : 200;
            }
        }
        CPng::COutputBuffer out;
        CPng().save(rule, out, -1);
        game->writeFile("rule.png",
                        std::string(out.bytes.begin(), out.bytes.begin() + static_cast<long>(out.size)));
        game->engine().executeTag(false, [] {
            CScriptBlock trans("trans");
            trans.params = {{"type", "2"}, {"rule", "rule.png"}, {"time", "100"}, {"vague", "16"}};
            return trans;
        }());
        CStage& stage = game->engine().getStage();
        ASSERT_EQ(stage.getTransitionType(), 2) << size.width;
        EXPECT_EQ(stage.getTransitionStep(), -16);
        const std::shared_ptr<ISurface>& tiled = stage.getRuleSurface();
        ASSERT_EQ(tiled->getWidth(), 320);
        ASSERT_EQ(tiled->getHeight(), 240);
        for (int x : {0, 200, 319}) {
            const int source = x % size.width;
            EXPECT_EQ(tiled->getPixel({x, 239}), source < size.width / 2 ? 10u : 200u)
                << size.width << " at " << x;
        }
        game->step(20);
        EXPECT_EQ(stage.getTransitionType(), 0);
    }
}

// A vague at the end of the int range is taken as the widest band the transition uses: its step starts at
// minus that band and the transition runs to its end (the sanitizer build stops at an overflow).
TEST(TransitionTags, AHugeVagueIsClampedToTheWidestBand) {
    for (const char* vague : {"2147483647", "70000", "65536"}) {
        auto game =
            layerGame(std::string("[lyc id=a file=red.png]\n[trans type=2 rule=gray.png time=100 vague=") +
                      vague + "]\n[var name=t.after data=1]");
        CStage& stage = game->engine().getStage();
        ASSERT_EQ(stage.getTransitionType(), 2) << vague;
        EXPECT_EQ(stage.getTransitionStep(), -65536) << vague;
        game->step(3);
        EXPECT_GT(stage.getTransitionStep(), -65536) << vague;
        game->step(20);
        EXPECT_EQ(stage.getTransitionType(), 0) << vague;
        EXPECT_EQ(game->variable("t.after"), "1") << vague;
        EXPECT_TRUE(shown(*game, "a")) << vague;
    }
}

TEST(TransitionTags, BadRuleImagesChangeNothing) {
    auto game = layerGame("[trans type=2 rule=missing.png time=100]\n[trans type=2 rule=red.png time=100]");
    EXPECT_TRUE(game->logContains("エクスターナルトランジション用のルール画像が読み込めません。"));
    EXPECT_TRUE(game->logContains(
        "エクスターナルトランジション用のルール画像のフォーマットがグレースケールではありません。"));
    EXPECT_EQ(game->engine().getStage().getTransitionType(), 0);
    EXPECT_EQ(game->status(), CVelmora::Stopped);
}

TEST(TransitionTags, ASecondTransitionFinishesTheFirstBeforeItStarts) {
    auto game = layerGame("[lyc id=a file=red.png]\n[trans type=1 time=1000]");
    EXPECT_EQ(game->status(), CVelmora::TransitionWait);
    // A second one, as a handler or Lua could start it while the first runs.
    game->engine().executeTag(false, CScriptBlock("lyc", "id", "b", 0));
    CScriptBlock second("trans");
    second.params = {{"type", "1"}, {"time", "1000"}};
    game->engine().executeTag(false, second);
    EXPECT_TRUE(shown(*game, "a")) << "the first flipped at its end";
    EXPECT_EQ(game->engine().getStage().getTransitionType(), 1);
    EXPECT_EQ(game->status(), CVelmora::TransitionWait);
    game->pressRole(0);
    game->step(2);
    EXPECT_EQ(game->status(), CVelmora::Stopped);
    EXPECT_EQ(game->engine().getStage().getTransitionType(), 0);
}

TEST(TransitionTags, SavessNeedsACaptureAndASize) {
    auto game =
        layerGame("[savess file=shot]\n[takess]\n[savess file=shot width=0]\n[savess file=shot width=9000]");
    EXPECT_TRUE(game->logContains("takessタグを実行せずにsavessタグが実行されました。"));
    int refused = 0;
    for (const std::string& line : game->log()) {
        refused += line.find("不正なパラメータです。") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(refused, 2);
}

// "takess" pictures the page as a load brings it back: a right-click script that takes it while the new
// page's characters still fade in and the old page still moves away finds them all at rest, and the old page
// gone.
TEST(TransitionTags, TakessPicturesThePageAtRest) {
    // The characters are drawn with the system's fonts.
    struct SSystemFonts {
        std::unique_ptr<ISystemServices> services = CPlatformFactory::createSystemServices();
        SSystemFonts() { setSystemServices(services.get()); }
        ~SSystemFonts() { setSystemServices(nullptr); }
    } fonts;
    CEngineHarness game(
        {{"main.iet",
          "[scetween mode=init type=in][scetween mode=add type=in param=alpha diff=-255 time=200 delay=30]\n"
          "[scetween mode=init type=out][scetween mode=add type=out param=left diff=40 time=250]\n"
          "\xE5\x8F\xA4\xE3\x81\x84\xE9\xA0\x81@\n[rp]\n\xE6\x96\xB0\xE3\x81\x97\xE3\x81\x84\xE9\xA0\x81"
          "@\n[stop]\n"},
         {"rclick.iet", "[takess]\n@\n"}});
    ASSERT_FALSE(game.boot());
    CVelmora& e = game.engine();
    game.step(60);
    ASSERT_EQ(game.status(), CVelmora::ClickWait);
    auto* text = dynamic_cast<CTextLayer*>(e.getStage().getCurrentMessageLayer().get());
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->isAppearTweenDone());
    game.pressRole(kRoleAdvance);
    game.step(2);
    ASSERT_EQ(game.status(), CVelmora::ClickWait);
    ASSERT_FALSE(text->isAppearTweenDone());
    ASSERT_FALSE(text->getFadingLines().empty());
    e.rclickRequested = true;
    game.step();
    ASSERT_TRUE(e.inRclick);
    ASSERT_NE(e.getStage().getCapture(), nullptr);
    EXPECT_TRUE(text->isAppearTweenDone());
    EXPECT_TRUE(text->isClearTweenDone());
    EXPECT_TRUE(text->getFadingLines().empty());
    int characters = 0;
    for (const auto& line : text->getLines()) {
        for (const auto& block : line->blocks) {
            for (const auto& character : block->textChars) {
                EXPECT_FLOAT_EQ(character->getAlpha(), 1.0f);
                ++characters;
            }
        }
    }
    EXPECT_EQ(characters, 4);
}

}  // namespace
}  // namespace velmora
