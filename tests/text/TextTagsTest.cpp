// The text tags on a whole engine: what they put into the current message layer, what they log, what
// they queue and record, and a page brought back by a slot load.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../script/EngineHarness.h"
#include "app/CVelmoraKeyConfig.h"
#include "graphics/CStage.h"
#include "save/CSaveData.h"
#include "text/CLinkableTextLayer.h"

namespace velmora {
namespace {

const char kIni[] = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n";
const char kStyle[] =
    "[fontdefault face=mono.ttf rubyface=mono.ttf size=20 width=240 height=100][chgmsg id=msg]";
const char kMonoFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SGame {
    explicit SGame(const std::string& script)
        : harness({{"main.iet", std::string(kStyle) + script}, {"mono.ttf", readFile(kMonoFont)}}, kIni) {
        EXPECT_FALSE(harness.boot());
        harness.step(2);
    }
    CTextLayer& layer() {
        auto* text = dynamic_cast<CTextLayer*>(harness.engine().getStage().getCurrentMessageLayer().get());
        EXPECT_NE(text, nullptr);
        return *text;
    }
    // Base-text characters on the page.
    int chars() {
        int n = 0;
        for (const auto& line : layer().getLines()) {
            for (const auto& block : line->blocks) {
                n += static_cast<int>(block->textChars.size());
            }
        }
        return n;
    }
    std::vector<std::string> history() {
        std::vector<std::string> names;
        for (const CScriptBlock& block : harness.engine().getSaveData().textHistory["msg"]) {
            names.push_back(block.name + (block.hasParam("data") ? ":" + block.getParam("data") : ""));
        }
        return names;
    }
    void click() {
        harness.pressRole(kRoleAdvance);
        harness.step(2);
    }
    CEngineHarness harness;
};

TEST(TextTags, PlainTextPrintsIntoTheCurrentLayerAndIsRecorded) {
    SGame game("Hello[rt]World@[stop]");
    EXPECT_EQ(game.harness.status(), CVelmora::ClickWait);
    EXPECT_EQ(game.chars(), 10);
    EXPECT_EQ(game.layer().getLines().size(), 2u);
    EXPECT_EQ(game.history(), (std::vector<std::string>{"print:Hello", "rt", "print:World"}));
    game.click();
    EXPECT_EQ(game.harness.status(), CVelmora::Stopped);
}

TEST(TextTags, OverflowWaitsTurnsThePageAndRecordsOnlyWhatWasPrinted) {
    // One line of 20 cells fits the 40-pixel area.
    SGame game("[font height=40]AAAAAAAAA BBBBBBBBB CCCCCC[stop]");
    EXPECT_TRUE(game.harness.logContains("メッセージレイヤーがあふれました。(CCCCCC)"));
    EXPECT_EQ(game.harness.variable("s.overflowed"), "1");
    EXPECT_EQ(game.harness.status(), CVelmora::ClickWait);
    EXPECT_EQ(game.history().back(), "print:AAAAAAAAA BBBBBBBBB ");
    game.click();
    EXPECT_EQ(game.chars(), 6) << "the rest on a new page";
    EXPECT_EQ(game.history(), (std::vector<std::string>{"print:CCCCCC"}));
}

TEST(TextTags, OverflowSettingsAndUnitsThatNeverFit) {
    // A non-zero overflow drops the rest, and a later font without "overflow" keeps that setting.
    SGame dropped("[font height=40 overflow=1][font color=00FF00]AAAAAAAAA BBBBBBBBB CCCCCC[stop]");
    EXPECT_EQ(dropped.harness.status(), CVelmora::Stopped);
    EXPECT_EQ(dropped.chars(), 20);

    // A unit taller than the whole area is reported and dropped instead of turning pages forever.
    SGame tall("[font size=200 height=40 width=2000]AB[font size=20]C[stop]");
    EXPECT_TRUE(tall.harness.logContains("メッセージレイヤーがあふれました。(AB)"));
    EXPECT_EQ(tall.harness.status(), CVelmora::Stopped);
    EXPECT_EQ(tall.chars(), 1);

    // Too wide: reported, the printed part is kept for the save.
    SGame wide("AB CCCCCCCCCCCCCCCCCCCCCCCCCCCCCC[stop]");
    EXPECT_TRUE(wide.harness.logContains("このシナリオブロックは単体で一行に収まらないため無視されます。"));
    EXPECT_EQ(wide.history(), (std::vector<std::string>{"print:AB "}));
}

TEST(TextTags, FontStackAndItsPairs) {
    SGame game("[font size=30][font size=40 stack=0][/font][/font][stop]");
    EXPECT_TRUE(game.harness.logContains("対になるfontタグが見つかりません。"));
    EXPECT_EQ(game.layer().property.size, 20) << "the one pop went back to the default";
    EXPECT_EQ(game.harness.engine().fontStacks["msg"].size(), 1u);
    EXPECT_EQ(game.history(), (std::vector<std::string>{"font", "font", "/font"}));
}

TEST(TextTags, RubyCollectsItsBaseIntoOneBlock) {
    SGame game("[ruby text=abc]Ba[/ruby]se[ruby text=x][ruby text=y]q[/ruby][/ruby][stop]");
    const auto& blocks = game.layer().getLines()[0]->blocks;
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]->textChars.size(), 2u);
    EXPECT_EQ(blocks[0]->rubyChars.size(), 3u);
    EXPECT_TRUE(game.harness.logContains("rubyタグは二重にできません。"));
    EXPECT_TRUE(game.harness.logContains("対になるrubyタグが見つかりません。"));
}

TEST(TextTags, ScetweenFillsTheListsOfTheCurrentLayer) {
    SGame game(
        "[scetween mode=add type=in param=alpha diff=255 time=300 msec=500]"
        "[scetween mode=add type=out param=entirexscale diff=50 ease=nosuch]"
        "[scetween mode=add type=show param=left ease=easeout_quad randomdelay=1 delay=20]"
        "[scetween mode=add type=nosuch param=left][stop]");
    CVelmora& e = game.harness.engine();
    ASSERT_EQ(e.textAppearTweens["msg"].size(), 1u);
    const CTextTweenInfo& in = e.textAppearTweens["msg"][0];
    EXPECT_EQ(in.param, 2);
    EXPECT_FLOAT_EQ(in.diff, 1.0f);
    EXPECT_EQ(in.time, 300);
    EXPECT_FALSE(in.out);
    const CTextTweenInfo& out = e.textClearTweens["msg"][0];
    EXPECT_TRUE(out.entire);
    EXPECT_FLOAT_EQ(out.diff, 0.5f);
    EXPECT_EQ(out.ease, 31);
    EXPECT_TRUE(out.out);
    const CTextTweenInfo& show = e.sceneInTweens["msg"][0];
    EXPECT_EQ(show.ease, 2);
    EXPECT_TRUE(show.randomdelay);
    EXPECT_EQ(show.delay, 20);
}

TEST(TextTags, MessageLayersSwitchAndComeBack) {
    SGame game("[chgmsg id=other]X[/chgmsg][stop]");
    CVelmora& e = game.harness.engine();
    EXPECT_EQ(e.currentMessageLayer, "msg");
    EXPECT_EQ(game.harness.variable("s.current_message_layer"), "msg");
    EXPECT_EQ(game.chars(), 0) << "the text went into the other layer";
    EXPECT_EQ(e.getSaveData().textHistory["other"].size(), 1u);
    e.executeTag(false, CScriptBlock("/chgmsg"));
    e.executeTag(false, CScriptBlock("/chgmsg"));
    EXPECT_TRUE(game.harness.logContains("対になるchgmsgタグが見つかりません。"));
}

TEST(TextTags, LinksClickThroughTheLayerAndStayDisabledUntilReset) {
    SGame game("[link label=chosen]Go[/link]@[stop]\n*chosen\n[var name=picked data=1][stop]");
    CLinkableTextLayer& layer = dynamic_cast<CLinkableTextLayer&>(game.layer());
    ASSERT_EQ(layer.getLinks().size(), 1u);
    auto link = layer.getLinks()[0];
    ASSERT_EQ(link->chars.size(), 2u);
    link->chars[0]->markClicked();
    game.harness.step(2);
    EXPECT_EQ(game.harness.variable("picked"), "1");
    EXPECT_EQ(link->chars[0]->highlight->getEventHandler(ILayer::Click), nullptr);
    game.harness.engine().executeTag(false, CScriptBlock("linkreset"));
    EXPECT_NE(link->chars[0]->highlight->getEventHandler(ILayer::Click), nullptr);
}

TEST(TextTags, ASavedPageComesBackAfterTheGameWentOn) {
    SGame game("[font size=30 height=200]Page one[rt]second line@Next part@[rp]Other page@[stop]");
    ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
    CVelmora& e = game.harness.engine();
    e.getSaveData().save(true, true, "slot.dat");
    const std::vector<int> before = {game.chars(), static_cast<int>(game.layer().getLines().size()),
                                     game.layer().property.size};
    game.click();
    game.click();
    ASSERT_EQ(game.chars(), 10) << "the game went on to another page";
    // The load starts the engine over and rebuilds the page from what was recorded.
    ASSERT_FALSE(e.getSaveData().load("slot.dat", true));
    game.harness.step(2);
    EXPECT_EQ((std::vector<int>{game.chars(), static_cast<int>(game.layer().getLines().size()),
                                game.layer().property.size}),
              before);
    game.click();
    EXPECT_EQ(game.chars(), before[0] + 9) << "and it plays on";
}

}  // namespace
}  // namespace velmora
