// The text tags on a whole engine: what they put into the current message layer, what they log, what
// they queue and record, and a page brought back by a slot load.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "../script/EngineHarness.h"
#include "app/CVelmoraKeyConfig.h"
#include "foundation/SystemServices.h"
#include "graphics/CStage.h"
#include "graphics/ISurface.h"
#include "graphics/layer/CLayerSet.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "platform/CPlatformFactory.h"
#include "save/CSaveData.h"
#include "text/CBackLog.h"
#include "text/CLinkableTextLayer.h"
#include "text/CSystemFont.h"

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

CScriptBlock SGameTag(const std::string& name,
                      std::initializer_list<std::pair<const std::string, std::string>> params) {
    CScriptBlock block(name);
    for (const auto& [key, value] : params) {
        block.params[key] = value;
    }
    return block;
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

    // A word wider than the area goes on over the lines it needs, and is recorded whole.
    const std::string word(30, 'C');
    SGame wide("AB " + word + " D[stop]");
    EXPECT_EQ(wide.chars(), 35);
    EXPECT_EQ(wide.layer().getLines().size(), 3u);
    EXPECT_EQ(wide.history(), (std::vector<std::string>{"print:AB " + word + " D"}));

    // One line of 24 cells to a page: each page holds a line's piece of the word, and the rest after it.
    SGame paged("[font height=40]AB " + word + " D@[stop]");
    const int pieces[] = {3, 24, 6 + 2};
    for (int chars : pieces) {
        EXPECT_EQ(paged.harness.status(), CVelmora::ClickWait);
        EXPECT_EQ(paged.chars(), chars);
        paged.click();
    }
    EXPECT_EQ(paged.harness.status(), CVelmora::Stopped);
    EXPECT_EQ(paged.history(), (std::vector<std::string>{"print:" + word.substr(24) + " D"}));
}

// "stop" reveals the text printed before it with the appear tweens, as a click wait does; a later "@"
// finds nothing new and does not fade the same text in again. While skipping it shows at once.
TEST(TextTags, StopRevealsThePendingTextWithItsAppearTweensOnce) {
    SGame game("[scetween mode=add type=in param=alpha diff=-255 time=300]Text[stop]");
    ASSERT_EQ(game.harness.status(), CVelmora::Stopped);
    const auto alphas = [&game] {
        std::vector<float> values;
        for (const auto& line : game.layer().getLines()) {
            for (const auto& block : line->blocks) {
                for (const auto& c : block->textChars) {
                    values.push_back(c->getAlpha());
                }
            }
        }
        return values;
    };
    ASSERT_EQ(alphas().size(), 4u);
    EXPECT_LT(alphas()[0], 0.5f) << "fading in";
    EXPECT_FALSE(game.layer().isAppearTweenDone());
    EXPECT_EQ(game.layer().getShownCount(), 4);
    game.harness.step(30);
    EXPECT_TRUE(game.layer().isAppearTweenDone());
    EXPECT_EQ(alphas(), std::vector<float>(4, 1.0f));
    game.harness.engine().executeTag(false, CScriptBlock("@"));
    EXPECT_EQ(alphas(), std::vector<float>(4, 1.0f)) << "no second fade";
    EXPECT_TRUE(game.layer().isAppearTweenDone());

    SGame skipping("[scetween mode=add type=in param=alpha diff=-255 time=300][skip allow=1]");
    CVelmora& e = skipping.harness.engine();
    e.setCommandSkip(true, true);
    ASSERT_TRUE(e.isSkipping());
    CScriptBlock print("print");
    print.params["data"] = "Now";
    e.executeTag(false, print);
    e.executeTag(false, CScriptBlock("stop"));
    EXPECT_TRUE(skipping.layer().isAppearTweenDone()) << "shown at once";
    EXPECT_EQ(skipping.layer().getShownCount(), 3);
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

// Each character of a page gets a tween per record of the list: a list keeps at most kMaxTextTweens
// records, and the records past them are refused with one logged error per list that overflows, for the
// message layers' lists and the backlog's alike.
TEST(TextTags, ScetweenKeepsAtMostTheLimitOfRecordsPerList) {
    std::string script;
    for (const char* type : {"in", "out", "show", "hide", "backlog_up_in"}) {
        for (size_t i = 0; i < kMaxTextTweens + 3; ++i) {
            script += std::string("[scetween mode=add type=") + type + " param=alpha diff=255 time=300]";
        }
    }
    SGame game(script + "[stop]");
    CVelmora& e = game.harness.engine();
    for (auto* lists : {&e.textAppearTweens, &e.textClearTweens, &e.sceneInTweens, &e.sceneOutTweens}) {
        EXPECT_EQ((*lists)["msg"].size(), kMaxTextTweens);
    }
    EXPECT_EQ(e.backLog->getScrollTweens(true, false).size(), kMaxTextTweens);
    size_t refused = 0;
    for (const std::string& line : game.harness.log()) {
        refused += line.find("テキストのトゥイーンが多すぎます（64 個まで）。") != std::string::npos;
    }
    EXPECT_EQ(refused, 5u) << "told once for the three records past each list's limit";
    // "init" empties a list, which then takes records again.
    CScriptBlock init = SGameTag("scetween", {{"mode", "init"}, {"type", "in"}});
    e.executeTag(false, init);
    CScriptBlock add = SGameTag("scetween", {{"mode", "add"}, {"type", "in"}, {"param", "alpha"}});
    e.executeTag(false, add);
    EXPECT_EQ(e.textAppearTweens["msg"].size(), 1u);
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

// A message layer that the tree would have to hold deeper than it allows is refused with the depth message;
// the text goes on into the layer that was current, which stays in the tree.
TEST(TextTags, MessageLayersTooDeepForTheTreeAreRefused) {
    std::string deep = "d";
    for (size_t i = 0; i < kMaxLayerDepth; ++i) {
        deep += ".d";
    }
    SGame game("[chgmsg id=shown layered=1][chgmsg id=" + deep + " layered=1]X[stop]");
    CVelmora& e = game.harness.engine();
    EXPECT_TRUE(game.harness.logContains("[chgmsg id=\"" + deep +
                                         "\" layered=\"1\"] レイヤーの階層が深すぎます（64 段まで）。"));
    EXPECT_EQ(e.currentMessageLayer, "shown");
    EXPECT_EQ(game.harness.variable("s.current_message_layer"), "shown");
    EXPECT_EQ(e.messageLayerStack, (std::deque<std::string>{"", "msg", "shown"}))
        << "the refused change stacked the layer it stayed in";
    EXPECT_EQ(game.chars(), 1) << "the text went into the layer that stayed current";
    EXPECT_NE(e.getStage().getRoot()->findChild("shown"), nullptr);
    // Its pair comes back to that layer, and the pair before it to the one before.
    e.executeTag(false, CScriptBlock("/chgmsg"));
    EXPECT_EQ(e.currentMessageLayer, "shown");
    e.executeTag(false, CScriptBlock("/chgmsg"));
    EXPECT_EQ(e.currentMessageLayer, "msg");
    // At the limit itself the layer is placed.
    const std::string deepest = deep.substr(2);
    e.executeTag(false, SGameTag("chgmsg", {{"id", deepest}, {"layered", "1"}}));
    EXPECT_EQ(e.currentMessageLayer, deepest);
    EXPECT_NE(e.getStage().getRoot()->findChild(deepest), nullptr);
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

TEST(TextTags, HideModeFadesTheTextOutAndBackWithoutReenablingDisabledLinks) {
    const std::string scene =
        "[hide allow=1][scetween mode=add type=hide param=alpha diff=-255 time=100]"
        "[scetween mode=add type=show param=alpha diff=-255 time=100]";
    for (const bool disabledFirst : {false, true}) {
        SGame game(scene + "[link label=x]Go[/link]on" + (disabledFirst ? "[linkdisable]" : "") +
                   "@[stop]\n*x\n[stop]");
        ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
        CLinkableTextLayer& layer = dynamic_cast<CLinkableTextLayer&>(game.layer());
        const auto alphas = [&layer] {
            std::vector<float> values;
            for (const auto& line : layer.getLines()) {
                for (const auto& block : line->blocks) {
                    for (const auto& c : block->textChars) {
                        values.push_back(c->getAlpha() * block->getAlpha());
                    }
                }
            }
            return values;
        };
        ASSERT_EQ(alphas().size(), 4u);
        EXPECT_EQ(layer.hasEnabledLinks(), !disabledFirst);

        game.harness.pressRole(kRoleHide);
        game.harness.step(12);
        EXPECT_EQ(game.harness.status(), CVelmora::HideMode);
        for (float alpha : alphas()) {
            EXPECT_FLOAT_EQ(alpha, 0.0f) << "the text went out with the hide tweens";
        }
        EXPECT_FALSE(layer.hasEnabledLinks()) << "no link answers while the window is hidden";

        game.harness.pressRole(kRoleShow);
        game.harness.step(12);
        EXPECT_EQ(game.harness.status(), CVelmora::ClickWait);
        for (float alpha : alphas()) {
            EXPECT_FLOAT_EQ(alpha, 1.0f) << "and came back with the show tweens";
        }
        EXPECT_EQ(layer.hasEnabledLinks(), !disabledFirst)
            << "links come back as they were, disabled ones stay disabled";
    }
}

TEST(TextTags, MeasureQueriesFollowTheLayoutRules) {
    // DejaVu Sans Mono advances 10 pixels at size 20 (a character height: its em is about 17 pixels). A
    // cell is the advance plus twice the outline plus the shadow, a character that and the kerning; a line
    // is as high as the ruby band, the spaces, the size, the shadow and twice the outline.
    const std::string measure =
        "[var name=w system=get_message_layer_width][var name=h system=get_message_layer_height]"
        "[var name=l system=get_message_layer_line_width][var name=n system=get_message_layer_indent_nest]";
    struct SCase {
        const char* script;
        const char* width;
        const char* height;
        const char* lastLine;
    };
    const SCase cases[] = {
        {"", "0", "0", "0"},
        {"Hello", "50", "28", "50"},
        {"Hello[rt]Hi", "50", "56", "20"},
        {"Hello[rt]", "50", "28", "0"},
        {"[font kerning=2 spacetop=1 spacebottom=3 rubysize=6 shadow=1 outline=2]Hello[rt]Hi", "85", "70",
         "34"},
        {"[font kerning=-1.5]Hello", "42", "28", "42"},
        // Twenty-four cells fill the 240-pixel area; the space and the next word wrap, the first line stays
        // widest.
        {"AAAAAAAAAAAAAAAAAAAAAAAA BB", "240", "56", "30"},
    };
    for (const SCase& c : cases) {
        SGame game(std::string(c.script) + measure + "[stop]");
        EXPECT_EQ(game.harness.variable("w"), c.width) << c.script;
        EXPECT_EQ(game.harness.variable("h"), c.height) << c.script;
        EXPECT_EQ(game.harness.variable("l"), c.lastLine) << c.script;
        EXPECT_EQ(game.harness.variable("n"), "0") << c.script;
    }
}

TEST(TextTags, MessageTagsQueryListsThePageRecordAndItsFonts) {
    SGame game(
        "Hello[rt]Wo,rld[var name=t system=get_message_tags id=msg]"
        "[var name=f system=get_message_tags id=msg allfont=1][var name=x system=get_message_tags "
        "id=nosuch][stop]");
    EXPECT_EQ(game.harness.variable("t.size"), "3");
    EXPECT_EQ(game.harness.variable("t.0"), "print,data,Hello");
    EXPECT_EQ(game.harness.variable("t.1"), "rt");
    EXPECT_EQ(game.harness.variable("t.2"), "print,data,Wo\\,rld");
    EXPECT_EQ(game.harness.variable("f.size"), "4") << "the page's font stack first";
    EXPECT_EQ(game.harness.variable("f.0"), game.harness.engine().fontStacks["msg"].front().toText());
    EXPECT_EQ(game.harness.variable("f.1"), "print,data,Hello");
    EXPECT_EQ(game.harness.variable("x.size"), "") << "a layer that never printed writes nothing";
}

TEST(TextTags, BadStylesAndUnclosedMarkupLoseNoTextAndSayWhy) {
    struct SCase {
        const char* script;
        int chars;        // base characters on the page at the click wait
        const char* log;  // a line the log must hold; empty for none
    };
    const SCase cases[] = {
        // An unknown face: the face that drew before goes on drawing; a layer that never drew takes the
        // default face's stand-in. Either way the face is named once.
        {"Hi[font face=NoSuchFaceAnywhere]AB[font size=22]CD", 6, "(NoSuchFaceAnywhere)"},
        {"[font face=NoSuchFaceAnywhere]AB", 2, "(NoSuchFaceAnywhere)"},
        // Absurd sizes: a unit taller than the whole area is reported and dropped, the text after it prints;
        // a character wider than the whole area stands alone on a line.
        {"[font size=2000000000]AB[font size=20]CD", 2, "メッセージレイヤーがあふれました。(AB"},
        {"[font size=-2147483648]AB[font size=20]CD", 2, "メッセージレイヤーがあふれました。(AB"},
        {"[font outline=100000 shadow=-7 rubysize=-3]AB[font outline=0]CD", 2, "(AB"},
        {"[font kerning=1e30]AB[font kerning=0]CD", 4, ""},
        // An area narrower than nothing: every character has a line of its own.
        {"[font width=-5]AB[font width=240]CD", 4, ""},
        // Glyph layers that do not exist: the click wait shows no glyph, says so, and nothing else changes.
        {"[glyph layer=nosuch rplayer=gone homing=1]AB", 2,
         "クリック待ちグリフのレイヤーが見つかりません。(nosuch)"},
        // A ruby left open shows with its base where the text must appear.
        {"[ruby text=rb]Base", 4, "対になる/rubyタグが見つかりません。"},
        // A link left open ends with the page's layout; its text stays.
        {"[link label=x]GoOn", 4, ""},
    };
    // The installed faces, for the default face's stand-in.
    const std::unique_ptr<ISystemServices> services = CPlatformFactory::createSystemServices();
    setSystemServices(services.get());
    for (const SCase& c : cases) {
        SGame game(std::string(c.script) + "@[stop]\n*x\n[stop]");
        EXPECT_EQ(game.harness.status(), CVelmora::ClickWait) << c.script;
        EXPECT_EQ(game.chars(), c.chars) << c.script;
        for (const auto& line : game.layer().getLines()) {
            for (const auto& block : line->blocks) {
                for (const auto& character : block->textChars) {
                    EXPECT_NE(character->layer, nullptr) << c.script << ": every character has its glyph";
                }
            }
        }
        if (*c.log != '\0') {
            EXPECT_TRUE(game.harness.logContains(c.log)) << c.script;
        }
        auto* layer = dynamic_cast<CLinkableTextLayer*>(&game.layer());
        ASSERT_NE(layer, nullptr);
        EXPECT_FALSE(layer->isLinkOpen()) << c.script;
        game.click();
        EXPECT_EQ(game.harness.status(), CVelmora::Stopped) << c.script;
    }
    setSystemServices(nullptr);
    resetSystemFonts();
}

// The layout-rule tags split their texts into the characters of the game's encoding and hand them to the
// current message layer; each is recorded, "prohibit", "indent" and "wordparts" also as the layer's
// current rule blocks.
TEST(TextTags, ProhibitHandsItsCharacterSetsToTheLayer) {
    SGame game("[stop]");
    const auto defaultHead = game.layer().getHeadProhibited();
    const auto defaultFoot = game.layer().getFootProhibited();
    CVelmora& e = game.harness.engine();
    e.executeTag(false, SGameTag("prohibit", {{"head", "#。"}, {"foot", "~「"}}));
    EXPECT_EQ(game.layer().getHeadProhibited(), (std::unordered_set<std::string>{"#", "。"}));
    EXPECT_EQ(game.layer().getFootProhibited(), (std::unordered_set<std::string>{"~", "「"}));
    EXPECT_EQ(game.history(), (std::vector<std::string>{"prohibit"}));
    EXPECT_EQ(e.getSaveData().currentProhibitBlocks["msg"].getParam("foot"), "~「");
    // A set left out takes the defaults again.
    e.executeTag(false, SGameTag("prohibit", {{"head", "#"}}));
    EXPECT_EQ(game.layer().getHeadProhibited(), (std::unordered_set<std::string>{"#"}));
    EXPECT_EQ(game.layer().getFootProhibited(), defaultFoot);
    EXPECT_EQ(e.getSaveData().currentProhibitBlocks["msg"].getParam("head"), "#");
    e.executeTag(false, SGameTag("prohibit", {}));
    EXPECT_EQ(game.layer().getHeadProhibited(), defaultHead);
}

TEST(TextTags, IndentIndentmodifyAndWordpartsShapeTheLayout) {
    struct Case {
        const char* script;
        int depth;
    };
    // A narrow area of about ten characters: "aaaaaaaa " fills most of the first line, "bbbb" wraps, and
    // "<" is then the fifth character of its line and the fourteenth of the logical line.
    const Case cases[] = {
        {"[indent pair=<>]ab<", 1},
        {"[indent pair=<> range=2]ab<", 0},
        {"[indent pair=<> range=3]ab<", 1},
        {"[indent pair=<>]<a<", 1},
        {"[indent pair=<> nest=1]<a<", 2},
        {"[indent pair=<> nest=0]<a<", 1},
        {"[indent pair=<>(]<(", 1},  // an unpaired last character opens nothing
        {"[font width=120][indent pair=<> range=6]aaaaaaaa bbbb<", 1},
        {"[font width=120][indent pair=<> range=6 logicalrange=1]aaaaaaaa bbbb<", 0},
        {"[font width=120][indent pair=<> range=6 logicalrange=0]aaaaaaaa bbbb<", 1},
        {"[indent pair=<> nest=1]<<<[indentmodify unindent=1]", 2},
        {"[indent pair=<> nest=1]<<<[indentmodify unindent=-1]", 0},
        {"[indent pair=<> nest=1]<<<[indentmodify]", 3},
        {"[indent pair=「」]「あ」", 0},
    };
    for (const Case& c : cases) {
        SGame game(std::string(c.script) + "[stop]");
        EXPECT_EQ(game.layer().getIndentDepth(), c.depth) << c.script;
    }

    SGame game("[indent pair=<>]A[indentmodify unindent=1][wordparts parts=、]abc、def[stop]");
    const auto& blocks = game.layer().getLines()[0]->blocks;
    EXPECT_EQ(blocks.size(), 8u) << "A, then one block per character of abc、def";
    EXPECT_EQ(game.history(),
              (std::vector<std::string>{"indent", "print:A", "indentmodify", "wordparts", "print:abc、def"}));
    // "indent" and "wordparts" are each the layer's current block of their kind.
    EXPECT_EQ(game.harness.engine().getSaveData().currentIndentBlocks["msg"].name, "indent");
    EXPECT_EQ(game.harness.engine().getSaveData().currentWordPartsBlocks["msg"].name, "wordparts");
    SGame whole("abc、def[stop]");
    EXPECT_EQ(whole.layer().getLines()[0]->blocks.size(), 3u);
}

// "rp" moves the current rule blocks to the page start; a load replays them before the page's text, so
// the rules of the page on screen come back.
TEST(TextTags, RpKeepsTheRuleBlocksThatALoadReplays) {
    SGame game("[prohibit head=#][indent pair=<> nest=1]A[rp][wordparts parts=-]B<@[stop]");
    ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
    CVelmora& e = game.harness.engine();
    CSaveData& save = e.getSaveData();
    EXPECT_EQ(save.pageStartProhibitBlocks["msg"].name, "prohibit");
    EXPECT_EQ(save.currentProhibitBlocks.count("msg"), 0u);
    EXPECT_EQ(save.pageStartIndentBlocks["msg"].name, "indent");
    EXPECT_EQ(save.currentIndentBlocks.count("msg"), 0u);
    EXPECT_EQ(save.currentWordPartsBlocks["msg"].name, "wordparts");
    EXPECT_EQ(game.history(), (std::vector<std::string>{"wordparts", "print:B<"}));
    save.save(true, true, "slot.dat");
    // The rules change after the save...
    e.executeTag(false, SGameTag("prohibit", {{"head", "%"}}));
    e.executeTag(false, SGameTag("indentmodify", {{"unindent", "-1"}}));
    ASSERT_FALSE(save.load("slot.dat", true));
    game.harness.step(2);
    // ...and the load brings back those of the page: the head set, the open indent of "<", the word parts.
    EXPECT_EQ(game.layer().getHeadProhibited(), (std::unordered_set<std::string>{"#"}));
    EXPECT_EQ(game.layer().getIndentDepth(), 1);
    EXPECT_EQ(game.layer().getLines()[0]->blocks.size(), 2u);
    e.executeTag(false, SGameTag("print", {{"data", "<ab"}}));
    EXPECT_EQ(game.layer().getIndentDepth(), 2) << "the indent's nest came back";
    EXPECT_EQ(game.layer().getLines()[0]->blocks.size(), 5u) << "the word parts cut \"ab\" in two";
}

// Where each block of the page stands: per line, the blocks' x and character counts.
std::string layoutOf(CTextLayer& layer) {
    std::string out;
    for (const auto& line : layer.getLines()) {
        for (const auto& block : line->blocks) {
            if (!block->textChars.empty()) {
                out += std::to_string(static_cast<int>(block->x)) + ":" + std::to_string(block->textChars.size()) +
                       " ";
            }
        }
        out += "|";
    }
    return out;
}

// "indent" and "wordparts" given before a page turn both rule the page a load brings back, whichever came
// last: a page printed after the load is laid out as it was before.
TEST(TextTags, ALoadKeepsBothIndentAndWordPartsOfThePage) {
    // Six cells of 10 pixels a line: "<" opens an indent, "---" is one unbreakable word.
    const std::string page = "<a---bcdefghi>";
    for (const std::string rules : {"[indent pair=<>][wordparts parts=-]", "[wordparts parts=-][indent pair=<>]"}) {
        SGame game("[font width=60]" + rules + "[rp][stop]");
        CVelmora& e = game.harness.engine();
        CSaveData& save = e.getSaveData();
        save.save(true, true, "slot.dat");
        auto printPage = [&] {
            e.executeTag(false, SGameTag("print", {{"data", page}}));
            game.harness.step(2);
            return layoutOf(game.layer());
        };
        const std::string before = printPage();
        // "<a---b", then the rest indented by the width of "<".
        EXPECT_EQ(before, "0:1 10:1 20:3 50:1 |10:1 20:1 30:1 40:1 50:1 |10:1 20:1 30:1 |") << rules;
        e.executeTag(false, SGameTag("rp", {}));
        ASSERT_FALSE(save.load("slot.dat", true)) << rules;
        game.harness.step(2);
        EXPECT_EQ(printPage(), before) << rules;
    }
}

// A slot written while "wordparts" took the indent's place (the later of the two) loads its one block as
// before, and the block then keeps to its own record.
TEST(TextTags, ASlotWithWordPartsInTheIndentsPlaceLoadsThem) {
    SGame game("[font width=60][indent pair=<>][wordparts parts=-][rp][stop]");
    CVelmora& e = game.harness.engine();
    CSaveData& save = e.getSaveData();
    save.pageStartIndentBlocks["msg"] = save.pageStartWordPartsBlocks["msg"];
    save.pageStartWordPartsBlocks.clear();
    save.save(true, true, "slot.dat");
    e.executeTag(false, SGameTag("wordparts", {{"parts", ""}}));
    ASSERT_FALSE(save.load("slot.dat", true));
    game.harness.step(2);
    EXPECT_EQ(save.pageStartIndentBlocks.count("msg"), 0u);
    EXPECT_EQ(save.pageStartWordPartsBlocks["msg"].getParam("parts"), "-");
    e.executeTag(false, SGameTag("print", {{"data", "a---b"}}));
    game.harness.step(2);
    EXPECT_EQ(layoutOf(game.layer()), "0:1 10:3 40:1 |") << "\"---\" is one word, the letters are not";
}

// "glyph" fills the click-wait glyph setting of the current message layer: the page glyph follows the line
// glyph unless it has its own layer, positions are kept when not given, homing only when given.
TEST(TextTags, GlyphSettingsFollowTheirParameters) {
    SGame game("[stop]");
    CVelmora& e = game.harness.engine();
    const CVelmora::CGlyphInfo& info = e.glyphInfos["msg"];
    struct Case {
        std::initializer_list<std::pair<const std::string, std::string>> params;
        bool line, page, homing;
        const char *lineLayer, *pageLayer;
        int lineX, lineY, pageX, pageY;
    };
    const Case cases[] = {
        {{{"layer", "g"}, {"left", "5"}, {"top", "6"}}, true, true, true, "g", "g", 5, 6, 5, 6},
        {{{"rplayer", "p"}, {"rpleft", "7"}, {"rptop", "8"}}, false, true, true, "", "p", 5, 6, 7, 8},
        {{{"layer", "g"}, {"rplayer", "p"}, {"rptop", "9"}}, true, true, true, "g", "p", 5, 6, 7, 9},
        {{{"homing", "0"}, {"rpleft", "1"}}, false, false, false, "", "", 5, 6, 5, 6},
        {{{"layer", "h"}, {"top", "2"}}, true, true, false, "h", "h", 5, 2, 5, 2},
    };
    e.executeTag(false, SGameTag("glyph", {{"homing", "1"}}));
    EXPECT_TRUE(info.homing);
    for (const Case& c : cases) {
        e.executeTag(false, SGameTag("glyph", c.params));
        const std::string at = "after glyph " + std::string(c.lineLayer) + "/" + c.pageLayer;
        EXPECT_EQ(info.hasLineGlyph, c.line) << at;
        EXPECT_EQ(info.hasPageGlyph, c.page) << at;
        EXPECT_EQ(info.homing, c.homing) << at;
        EXPECT_EQ(info.lineLayer, c.lineLayer) << at;
        EXPECT_EQ(info.pageLayer, c.pageLayer) << at;
        EXPECT_EQ(info.linePosition.getX(), c.lineX) << at;
        EXPECT_EQ(info.linePosition.getY(), c.lineY) << at;
        EXPECT_EQ(info.pagePosition.getX(), c.pageX) << at;
        EXPECT_EQ(info.pagePosition.getY(), c.pageY) << at;
    }
    EXPECT_TRUE(game.history().empty()) << "nothing recorded";
}

// A hidden 4 x 4 layer at path; shows receives the layer that shows the picture.
std::shared_ptr<CVelmoraLayer> glyphLayer(CVelmora& engine, const std::string& path,
                                          std::shared_ptr<ILayer>* shows = nullptr) {
    CStage& stage = engine.getStage();
    auto image = stage.getRenderer()->createSurface();
    EXPECT_FALSE(image->create(4, 4, kSurfaceRgb, 0));
    image->lock();
    image->fill(0xFF808080);
    auto layer = stage.getRenderer()->createLayer();
    layer->setSurface(image);
    if (shows != nullptr) {
        *shows = layer;
    }
    auto node = std::make_shared<CVelmoraLayer>(stage.getRenderer(), stage.getSurfaceManager(), layer);
    node->setVisible(false);
    stage.getRoot()->setChild(path, node);
    stage.flip();
    return node;
}

// At a click wait right before "rp" the page glyph shows, at any other the line glyph; each goes away when
// the wait ends.
TEST(TextTags, ThePageGlyphShowsBeforeRpAndTheLineGlyphElsewhere) {
    SGame game("[wait time=200][glyph layer=line rplayer=page]A@[rp]B@[stop]");
    CVelmora& e = game.harness.engine();
    auto line = glyphLayer(e, "line");
    auto page = glyphLayer(e, "page");
    game.harness.step(20);
    ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
    EXPECT_TRUE(page->isVisible());
    EXPECT_FALSE(line->isVisible());
    game.click();
    ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
    EXPECT_TRUE(line->isVisible());
    EXPECT_FALSE(page->isVisible());
    game.click();
    EXPECT_EQ(game.harness.status(), CVelmora::Stopped);
    EXPECT_FALSE(line->isVisible());
    EXPECT_FALSE(page->isVisible());
}

// A homing glyph leaves its place in the layer tree and stands behind the last character, moved by its
// position; at the next wait it stands behind the new last character. A glyph without homing stays where
// it is in the tree.
TEST(TextTags, AHomingGlyphFollowsTheText) {
    SGame game("[wait time=200][glyph layer=g left=3 top=4 homing=1]AB@CDE@[glyph layer=g homing=0]F@[stop]");
    CVelmora& e = game.harness.engine();
    std::shared_ptr<ILayer> picture;
    auto glyph = glyphLayer(e, "g", &picture);
    const auto* shown = dynamic_cast<const CDisplayObject*>(picture.get());
    ASSERT_NE(shown, nullptr);
    game.harness.step(20);
    ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
    EXPECT_EQ(e.getStage().getRoot()->findChild("g"), nullptr) << "out of the tree while it follows the text";
    const auto& blocks = game.layer().getLines()[0]->blocks;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_NE(blocks[0]->glyph, nullptr);
    EXPECT_TRUE(glyph->isVisible());
    EXPECT_EQ(glyph->getLeft(), 3);
    EXPECT_EQ(glyph->getTop(), 4);
    const float firstX = shown->getWorldMatrix().tx;
    const float ab = blocks[0]->width;
    EXPECT_NEAR(firstX, blocks[0]->textChars[0]->getWorldMatrix().tx - blocks[0]->textChars[0]->x + ab + 3,
                2.0f);

    game.click();
    ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0]->glyph, nullptr);
    EXPECT_NE(blocks[1]->glyph, nullptr);
    game.harness.step(1);  // the frame after the glyph moved lays it out
    EXPECT_NEAR(shown->getWorldMatrix().tx - firstX, blocks[1]->width, 0.01f) << "behind CDE now";

    game.click();
    ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
    EXPECT_EQ(e.getStage().getRoot()->findChild("g"), glyph) << "back in the tree";
    EXPECT_TRUE(glyph->isVisible());
    for (const auto& block : blocks) {
        EXPECT_EQ(block->glyph, nullptr);
    }
    game.click();
    EXPECT_FALSE(glyph->isVisible());
}

// A homing glyph's offset counts from just after the last character and, downwards, from the top of the
// ruby band above it (the band is there without ruby too): a top of 0 stands above the text by the band's
// height. In a line of mixed sizes that is the band of the last characters' own block, which stands on the
// line's bottom; on a new line, the band of that line.
TEST(TextTags, AHomingGlyphCountsItsTopFromTheRubyBand) {
    // The band: rubysize 10 + spacetop 4 + spacemiddle 3 above the text, whose lines are 39 high.
    const struct {
        const char* text;
        float x, y;  // the glyph's place with no offset
    } cases[] = {
        {"AB", 20, 0},
        {"[ruby text=xy]AB[/ruby]", 20, 0},
        {"[font size=40]Big[font size=20]ab", 80, 59 - 39},
        {"AB[rt]", 0, 39},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SGame game(std::string("[font rubysize=10 spacetop=4 spacemiddle=3 spacebottom=2][wait time=200]"
                               "[glyph layer=g left=2 top=5 homing=1]") +
                   c.text + "@[stop]");
        std::shared_ptr<ILayer> picture;
        glyphLayer(game.harness.engine(), "g", &picture);
        game.harness.step(20);
        ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
        const auto* shown = dynamic_cast<const CDisplayObject*>(picture.get());
        ASSERT_NE(shown, nullptr);
        EXPECT_FLOAT_EQ(shown->getWorldMatrix().tx, c.x + 2);
        EXPECT_FLOAT_EQ(shown->getWorldMatrix().ty, c.y + 5);
        EXPECT_FLOAT_EQ(game.layer().getLines()[0]->blocks.back()->textChars[0]->y, 17.0f)
            << "the text stands below the band";
    }
}

// A box link answers from the space above its text (spacemiddle) to the bottom of its line, not over the
// ruby band above it: there only a ruby character of the link answers, over its own advance.
TEST(TextTags, ABoxLinkAnswersBelowTheRubyBandAndItsRubyOverIt) {
    // The band is 0 to 13 (rubysize 10 + spacetop 4), the space above the text 14 to 16, the text from 17;
    // "AB" is the first link (x 0 to 19), "CD" with its ruby "xy" the second (x 20 to 39, the ruby
    // characters at 23.3 and 31.7, 5 wide).
    const char kLinks[] =
        "[font rubysize=10 spacetop=4 spacemiddle=3 spacebottom=2][link label=x]AB[/link]"
        "[link label=y][ruby text=xy]CD[/ruby][/link][stop]";
    SGame game(kLinks);
    CNullInputDevice& input = game.harness.inputDevice();
    input.clientWidth = 640;
    input.clientHeight = 480;
    auto& layer = dynamic_cast<CLinkableTextLayer&>(game.layer());
    ASSERT_EQ(layer.getLinks().size(), 2u);
    const auto hoveredAt = [&](int x, int y) {
        input.cursorX = x;
        input.cursorY = y;
        game.harness.step(2);
        for (size_t i = 0; i < layer.getLinks().size(); ++i) {
            if (layer.getLinks()[i]->hovered) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    const struct {
        int x, y, link;
    } points[] = {
        {5, 5, -1},  {5, 13, -1}, {5, 14, 0}, {5, 38, 0}, {5, 39, -1},  // over "A"
        {25, 5, 1},  {25, 14, 1},                                       // under the ruby "x"
        {30, 5, -1}, {30, 14, 1},                                       // between the ruby characters
    };
    for (const auto& p : points) {
        EXPECT_EQ(hoveredAt(p.x, p.y), p.link) << p.x << "," << p.y;
    }
}

// A glyph that cannot show at a click wait is reported once, by its layer's path: a layer that is not in
// the tree, or, for a glyph that stays in its place, one that only the back page holds. A new "glyph" tag
// reports its layers afresh; a glyph that shows reports nothing.
TEST(TextTags, AGlyphLayerThatCannotShowIsReportedOnce) {
    const char kMissing[] = "クリック待ちグリフのレイヤーが見つかりません。(nosuch)";
    const char kBackOnly[] =
        "クリック待ちグリフのレイヤーは裏ページにしかないため、表示されません。"
        "flipで表ページに出してください。(back)";
    struct SCase {
        const char* glyph;
        // The layer the script makes before the glyph tag, on the back page only.
        const char* backLayer;
        const char* report;
    };
    const SCase cases[] = {
        {"[glyph layer=nosuch]", "", kMissing},
        {"[glyph layer=nosuch homing=1]", "", kMissing},
        {"[glyph layer=back]", "[lyc id=back width=4 height=4 color=FF0000]", kBackOnly},
        // A homing glyph is taken from the back page and shown with the text.
        {"[glyph layer=back homing=1]", "[lyc id=back width=4 height=4 color=FF0000]", nullptr},
        {"[glyph layer=shown]", "", nullptr},
        {"[glyph layer=shown homing=1]", "", nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.glyph);
        SGame game(std::string("[wait time=200]") + c.backLayer + c.glyph + "A@B@" + c.glyph + "C@[stop]");
        glyphLayer(game.harness.engine(), "shown");
        auto count = [&] {
            int reports = 0;
            for (const std::string& line : game.harness.log()) {
                reports += line.find("クリック待ちグリフのレイヤー") != std::string::npos;
            }
            return reports;
        };
        game.harness.step(20);
        ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
        EXPECT_EQ(count(), c.report == nullptr ? 0 : 1);
        if (c.report != nullptr) {
            EXPECT_TRUE(game.harness.logContains(c.report));
        }
        game.click();
        ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
        EXPECT_EQ(count(), c.report == nullptr ? 0 : 1) << "the same glyph is reported once";
        game.click();
        ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
        EXPECT_EQ(count(), c.report == nullptr ? 0 : 2) << "a new glyph tag is reported again";
    }
}

// A page whose choices a menu disabled ("linkdisable" in the right-click script) and that was saved from
// that menu comes back from the slot with its choices answering the pointer and the click: the loaded game
// goes back to the page without the menu's way out, which would enable them again.
TEST(TextTags, ChoicesSavedUnderAMenuAnswerAfterTheLoad) {
    SGame game(
        "[chgmsg id=msg layered=1][flip][rclick allow=1]"
        "[link label=picked type=1 color=FFFFFF outlinecolor=FF8000]AB[/link][stop]\n"
        "*picked\n[debugprint data=picked]\n[stop]");
    game.harness.writeFile(
        "rclick.iet",
        "[linkdisable]\n[chgmsg id=uitext layered=1]\nXY\n[rp backlog=0]\n[/chgmsg]\n[flip]\n"
        "[var name=t.saving data=1]\n[save file=slot.dat]\n"
        "[if estimate=$t.saving!=1]\n[debugprint data=loaded]\n[return]\n[/if]\n"
        "[load file=slot.dat type=1 time=0]\n");
    CNullInputDevice& input = game.harness.inputDevice();
    input.clientWidth = 640;
    input.clientHeight = 480;
    ASSERT_EQ(game.harness.status(), CVelmora::Stopped);
    // The pointer over the link's first character.
    auto pointAtTheLink = [&] {
        auto& layer = dynamic_cast<CLinkableTextLayer&>(game.layer());
        ASSERT_EQ(layer.getLinks().size(), 1u);
        const CMatrix2D& at = layer.getLinks()[0]->chars[0]->getWorldMatrix();
        input.cursorX = static_cast<int>(at.tx) + 4;
        input.cursorY = static_cast<int>(at.ty) + 8;
        game.harness.step(2);
    };
    pointAtTheLink();
    EXPECT_TRUE(dynamic_cast<CLinkableTextLayer&>(game.layer()).getLinks()[0]->hovered) << "before the menu";
    input.cursorX = input.cursorY = 400;
    game.harness.pressRole(kRoleRightClick);
    for (int frame = 0; frame < 600 && !game.harness.logContains("loaded"); ++frame) {
        game.harness.step();
    }
    game.harness.step(4);
    ASSERT_TRUE(game.harness.logContains("loaded"));
    EXPECT_EQ(game.harness.status(), CVelmora::Stopped);
    pointAtTheLink();
    EXPECT_TRUE(dynamic_cast<CLinkableTextLayer&>(game.layer()).getLinks()[0]->hovered) << "after the load";
    game.harness.tapKey(1);
    game.harness.step(3);
    EXPECT_TRUE(game.harness.logContains("picked"));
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

// A style whose spacing lies past an int's reach, brought by a slot (outside input, any float) or given by
// the tag itself, lays its page out with the spacing held to its bound: base text, ruby and a link's boxes.
TEST(TextTags, AHugeKerningFromASlotOrATagLaysOutWithinItsBound) {
    const char kPage[] = "AB[ruby text=xy]C[/ruby][link label=x]D[/link]@[stop]";
    const auto expectBounded = [](CTextLayer& layer, float kerning, float rubykerning) {
        EXPECT_EQ(layer.property.kerning, kerning);
        EXPECT_EQ(layer.property.rubykerning, rubykerning);
        int chars = 0;
        for (const auto& line : layer.getLines()) {
            for (const auto& block : line->blocks) {
                for (const auto* list : {&block->textChars, &block->rubyChars}) {
                    for (const auto& c : *list) {
                        EXPECT_TRUE(std::isfinite(c->x) && std::fabs(c->x) < 1e8f) << c->x;
                        ++chars;
                    }
                }
            }
        }
        EXPECT_EQ(chars, 6);
    };
    const float big = CFontProperty::kMaxKerning;

    SGame saved(std::string("[font size=30 height=200]") + kPage);
    ASSERT_EQ(saved.harness.status(), CVelmora::ClickWait);
    CVelmora& e = saved.harness.engine();
    // The styles the page started with, which the slot brings back and the load lays the page out in.
    for (CFontProperty& style : e.getSaveData().pageFontStacks["msg"]) {
        style.kerning = 3e9f;
        style.rubykerning = -1e30f;
    }
    e.getSaveData().save(true, true, "slot.dat");
    ASSERT_FALSE(e.getSaveData().load("slot.dat", true));
    saved.harness.step(2);
    expectBounded(saved.layer(), big, -big);

    SGame tagged(std::string("[font size=30 height=200 kerning=3000000000 rubykerning=-1e39]") + kPage);
    ASSERT_EQ(tagged.harness.status(), CVelmora::ClickWait);
    expectBounded(tagged.layer(), big, -big);
}

// New message-layer ids past kMaxMessageLayers make no layer: "chgmsg" logs the limit and the text stays
// in the current message layer, which a layer made before can still replace.
TEST(TextTags, MessageLayersPastTheirLimitAreRefusedAndTheTextStaysWhereItWas) {
    SGame game("[stop]");
    CVelmora& e = game.harness.engine();
    CStage& stage = e.getStage();
    for (size_t i = 0; stage.messageLayers.size() < CStage::kMaxMessageLayers; ++i) {
        e.executeTag(false, SGameTag("chgmsg", {{"id", "m" + std::to_string(i)}, {"stack", "0"}}));
    }
    const std::string last = e.currentMessageLayer;
    const ILayer* lastLayer = stage.getCurrentMessageLayer().get();
    const size_t stacked = e.messageLayerStack.size();
    game.harness.takeLog();
    e.executeTag(false, SGameTag("chgmsg", {{"id", "one.more"}, {"layered", "1"}}));
    EXPECT_TRUE(game.harness.logContains("メッセージレイヤーが多すぎます（4096 個まで）。"));
    EXPECT_EQ(stage.messageLayers.size(), CStage::kMaxMessageLayers);
    EXPECT_EQ(stage.getRoot()->findChild("one"), nullptr);
    EXPECT_EQ(e.currentMessageLayer, last);
    EXPECT_EQ(stage.getCurrentMessageLayer().get(), lastLayer);
    EXPECT_EQ(game.harness.variable("s.current_message_layer"), last);
    EXPECT_EQ(e.messageLayerStack.size(), stacked + 1) << "the layer it stayed in, for its pair";
    e.executeTag(false, SGameTag("print", {{"data", "X"}}));
    EXPECT_EQ(game.chars(), 1);
    EXPECT_EQ(e.getSaveData().textHistory.count("one.more"), 0u);
    e.executeTag(false, CScriptBlock("/chgmsg"));
    EXPECT_EQ(e.currentMessageLayer, last);
    EXPECT_EQ(e.messageLayerStack.size(), stacked);
    e.executeTag(false, SGameTag("chgmsg", {{"id", "m0"}}));
    EXPECT_EQ(e.currentMessageLayer, "m0");
}

// Each "chgmsg" without an id makes a layer of its own until the stage holds kMaxMessageLayers: past them
// the refused ones still stack the layer they leave, so that every "/chgmsg" comes back to where its pair
// began, and the refusal is told once.
TEST(TextTags, ChgmsgPairsComeBackWhateverTheLayerLimitRefuses) {
    SGame game(
        "[var name=i data=0][loop estimate=$i<6000][chgmsg][/chgmsg][var name=i data=$i+1][/loop]"
        "[var name=done data=1][stop]");
    CVelmora& e = game.harness.engine();
    for (int frame = 0; frame < 100 && game.harness.variable("done") != "1"; ++frame) {
        game.harness.step();
    }
    ASSERT_EQ(game.harness.variable("done"), "1");
    ASSERT_EQ(e.getStage().messageLayers.size(), CStage::kMaxMessageLayers) << "the limit was reached";
    EXPECT_EQ(game.harness.variable("s.current_message_layer"), "msg");
    EXPECT_EQ(e.currentMessageLayer, "msg");
    EXPECT_EQ(e.messageLayerStack, (std::deque<std::string>{""})) << "only the pair of the style's chgmsg";
    EXPECT_FALSE(game.harness.logContains("対になるchgmsgタグが見つかりません。"));
    size_t refusals = 0;
    for (const std::string& line : game.harness.log()) {
        refusals += line.find("メッセージレイヤーが多すぎます（4096 個まで）。") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(refusals, 1u) << "told once";
}

size_t countLines(const CEngineHarness& harness, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : harness.log()) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// "chgmsg" without its "/chgmsg" stacks an id each time: past kMaxMessageLayerStack the oldest gives way,
// told once, and the newest pairs still come back.
TEST(TextTags, TheMessageLayerStackKeepsItsNewestIds) {
    SGame game("[stop]");
    CVelmora& e = game.harness.engine();
    const size_t extra = 10;
    for (size_t i = 0; i < CVelmora::kMaxMessageLayerStack + extra; ++i) {
        e.executeTag(false, SGameTag("chgmsg", {{"id", i % 2 == 0 ? "a" : "b"}}));
    }
    EXPECT_EQ(e.messageLayerStack.size(), CVelmora::kMaxMessageLayerStack);
    EXPECT_EQ(countLines(game.harness, "chgmsgタグの入れ子が深すぎます（4096 段まで）。"), 1u);
    EXPECT_EQ(e.currentMessageLayer, "b");
    e.executeTag(false, CScriptBlock("/chgmsg"));
    EXPECT_EQ(e.currentMessageLayer, "a");
    e.executeTag(false, CScriptBlock("/chgmsg"));
    EXPECT_EQ(e.currentMessageLayer, "b");
    EXPECT_EQ(e.messageLayerStack.front(), "b") << "\"msg\" and the first ids gave way";
}

// "font" without "/font" pushes a style each time: the stack keeps its newest kMaxFontStack, told once,
// and the newest style is in force.
TEST(TextTags, TheFontStackKeepsItsNewestStyles) {
    SGame game("[stop]");
    CVelmora& e = game.harness.engine();
    for (size_t i = 0; i < CVelmora::kMaxFontStack + 10; ++i) {
        e.executeTag(false, SGameTag("font", {{"size", std::to_string(10 + i % 40)}}));
        if (i % 512 == 511) {
            e.executeTag(false, CScriptBlock("rp"));  // a page of its own for every few hundred styles
        }
    }
    const std::deque<CFontProperty>& stack = e.fontStacks["msg"];
    EXPECT_EQ(stack.size(), CVelmora::kMaxFontStack);
    EXPECT_EQ(countLines(game.harness, "fontタグの入れ子が深すぎます（1024 段まで）。"), 1u);
    EXPECT_EQ(game.layer().property.size, 10 + (CVelmora::kMaxFontStack + 9) % 40);
    e.executeTag(false, CScriptBlock("/font"));
    EXPECT_EQ(game.layer().property.size, 10 + (CVelmora::kMaxFontStack + 8) % 40);
    EXPECT_EQ(e.getSaveData().pageFontStacks["msg"].size(), CVelmora::kMaxFontStack)
        << "a page starts with the stack as it is";
}

// A game may switch between its name box and its text with "chgmsg" and style its lines with "font"
// without ever closing them: the stacks keep their newest entries, and that is told once, as a warning,
// however the game goes on ("/chgmsg" and "/font" now and then included).
TEST(TextTags, StacksAGameNeverClosesAreToldOnceAsAWarning) {
    const std::string script =
        "[var name=i data=0][loop estimate=$i<2200][chgmsg id=name][rp]N[chgmsg id=msg][chgmsg id=name]"
        "[/chgmsg]T[font color=FF0000][font size=18][/font]x[rp][var name=i data=$i+1][/loop]"
        "[var name=done data=1][stop]";
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        CEngineHarness harness(
            {{"main.iet", std::string(kStyle) + script}, {"mono.ttf", readFile(kMonoFont)}},
            "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=" + std::to_string(level) + "\n");
        ASSERT_FALSE(harness.boot());
        for (int frame = 0; frame < 2000 && harness.variable("done") != "1"; ++frame) {
            harness.step();
        }
        ASSERT_EQ(harness.variable("done"), "1");
        CVelmora& e = harness.engine();
        // Full, less the pair each line closes last.
        ASSERT_EQ(e.messageLayerStack.size(), CVelmora::kMaxMessageLayerStack - 1);
        ASSERT_EQ(e.fontStacks["msg"].size(), CVelmora::kMaxFontStack - 1);
        EXPECT_EQ(e.currentMessageLayer, "msg");
        const size_t expected = level >= CVelmora::LogWarning ? 1 : 0;
        EXPECT_EQ(countLines(harness, "chgmsgタグの入れ子が深すぎます（4096 段まで）。"), expected);
        EXPECT_EQ(countLines(harness, "fontタグの入れ子が深すぎます（1024 段まで）。"), expected);
    }
}

// One page records at most kMaxPageBlocks text tags: past them a text tag is refused, told once, so that
// what the page holds and what a load rebuilds stay the same; the next page takes tags again.
TEST(TextTags, APageTakesAtMostItsLimitOfTextTags) {
    SGame game("[stop]");
    CVelmora& e = game.harness.engine();
    for (size_t i = 0; i < CSaveData::kMaxPageBlocks + 10; ++i) {
        e.executeTag(false, CScriptBlock(i % 2 == 0 ? "rt" : "scein"));
    }
    e.executeTag(false, SGameTag("link", {{"label", "x"}}));
    e.executeTag(false, SGameTag("print", {{"data", "X"}}));
    EXPECT_EQ(e.getSaveData().textHistory["msg"].size(), CSaveData::kMaxPageBlocks);
    EXPECT_EQ(game.layer().getLines().size(), CSaveData::kMaxPageBlocks / 2 + 1) << "no line past the limit";
    EXPECT_TRUE(dynamic_cast<CLinkableTextLayer&>(game.layer()).getLinks().empty());
    EXPECT_EQ(countLines(game.harness, "ページのタグが多すぎます（4096 個まで）。"), 1u);
    e.executeTag(false, CScriptBlock("rp"));
    e.executeTag(false, SGameTag("print", {{"data", "Y"}}));
    EXPECT_EQ(game.history(), (std::vector<std::string>{"print:Y"}));
    EXPECT_EQ(game.chars(), 1);
}

// The closing tags only take back what the page opened, so they pass a full page: a style, link or ruby
// opened by the page's last tags does not stay in force on the pages after it.
TEST(TextTags, ClosingTagsPassAFullPage) {
    SGame game("[stop]");
    CVelmora& e = game.harness.engine();
    const uint32_t plain = game.layer().property.color;
    for (size_t i = 0; i + 2 < CSaveData::kMaxPageBlocks; ++i) {
        e.executeTag(false, SGameTag("print", {{"data", ""}}));
    }
    e.executeTag(false, SGameTag("font", {{"color", "FF0000"}}));
    e.executeTag(false, SGameTag("print", {{"data", "x"}}));
    ASSERT_TRUE(e.isPageFull());
    e.executeTag(false, SGameTag("link", {{"label", "x"}}));
    e.executeTag(false, SGameTag("ruby", {{"text", "r"}}));
    e.executeTag(false, SGameTag("chgmsg", {{"id", "other"}}));
    e.executeTag(false, CScriptBlock("/chgmsg"));
    EXPECT_EQ(e.currentMessageLayer, "msg");
    e.executeTag(false, CScriptBlock("/font"));
    EXPECT_EQ(game.layer().property.color, plain);
    e.executeTag(false, CScriptBlock("/link"));
    e.executeTag(false, CScriptBlock("/ruby"));
    EXPECT_FALSE(e.rubyOpen) << "refused, so nothing to close";
    // The page holds the closing tag that took something back, and nothing that had nothing to undo.
    EXPECT_EQ(game.history().back(), "/font");
    EXPECT_EQ(e.getSaveData().textHistory["msg"].size(), CSaveData::kMaxPageBlocks + 1);
    e.executeTag(false, CScriptBlock("rp"));
    e.executeTag(false, SGameTag("print", {{"data", "next"}}));
    EXPECT_EQ(game.layer().property.color, plain) << "\"next\" is not red";
    EXPECT_EQ(game.chars(), 4);
}

// A link opened before the page filled is closed by its "/link" on the full page.
TEST(TextTags, ALinkOpenWhenThePageFillsIsClosedByItsEndTag) {
    SGame game("[stop]");
    CVelmora& e = game.harness.engine();
    for (size_t i = 0; i + 1 < CSaveData::kMaxPageBlocks; ++i) {
        e.executeTag(false, SGameTag("print", {{"data", ""}}));
    }
    e.executeTag(false, SGameTag("link", {{"label", "x"}}));
    ASSERT_TRUE(e.isPageFull());
    auto& layer = dynamic_cast<CLinkableTextLayer&>(game.layer());
    ASSERT_TRUE(layer.isLinkOpen());
    e.executeTag(false, CScriptBlock("/link"));
    EXPECT_FALSE(layer.isLinkOpen());
    EXPECT_EQ(game.history().back(), "/link");
    for (int i = 0; i < 3; ++i) {
        e.executeTag(false, CScriptBlock("/link"));
    }
    EXPECT_EQ(e.getSaveData().textHistory["msg"].size(), CSaveData::kMaxPageBlocks + 1);
}

// A link whose text overflows the layer goes on as the same link on the next page: the page turn's wait
// shows the page glyph as any wait before a page turn does, the warning says that the link goes on, and a
// click on the rest runs the link's target. So it does after a load of a save made at that wait. A ruby
// word inside the link that overflows turns the page the same way.
TEST(TextTags, ALinkCutByAnOverflowGoesOnOnTheNextPage) {
    const struct {
        const char* what;
        const char* text;
        const char* rest;
    } cases[] = {
        {"text", "AAAAAAAAA BBBBBBBBB CCCCCC", "CCCCCC"},
        {"a ruby word", "AAAAAAAAA BBBBBBBBB [ruby text=r]CCCCCC[/ruby]", "CCCCCC"},
    };
    for (const auto& c : cases) {
        for (bool loaded : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (loaded ? ", after a load" : ""));
            SGame game(std::string("[wait time=200][glyph rplayer=page][font height=40][link label=chosen]") +
                       c.text + "[/link]@[stop]\n*chosen\n[var name=chosen data=1][stop]");
            CVelmora& e = game.harness.engine();
            auto page = glyphLayer(e, "page");
            game.harness.step(20);
            ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
            EXPECT_TRUE(game.harness.logContains(
                std::string("メッセージレイヤーがあふれました。リンクは次のページに続きます。(") + c.rest + ")"));
            EXPECT_TRUE(page->isVisible()) << "the wait before the page turn shows the page glyph";
            if (loaded) {
                e.getSaveData().save(true, true, "slot.dat");
                ASSERT_FALSE(e.getSaveData().load("slot.dat", true));
                game.harness.step(2);
                ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
            }
            game.click();
            ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
            EXPECT_FALSE(page->isVisible());
            auto& layer = dynamic_cast<CLinkableTextLayer&>(game.layer());
            EXPECT_EQ(game.chars(), 6) << "the rest on a new page";
            ASSERT_EQ(layer.getLinks().size(), 1u) << "as a link";
            EXPECT_EQ(game.history().front(), "link") << "which a load of this page brings back";
            auto link = layer.getLinks()[0];
            ASSERT_FALSE(link->chars.empty());
            link->chars[0]->markClicked();
            game.harness.step(2);
            EXPECT_EQ(game.harness.variable("chosen"), "1");
        }
    }
}

// What a page shows, line by line: each block's base and ruby characters and its width, and the links.
std::string pageShape(CTextLayer& layer) {
    std::string shape;
    for (const auto& line : layer.getLines()) {
        for (const auto& block : line->blocks) {
            shape += std::to_string(block->textChars.size()) + "/" + std::to_string(block->rubyChars.size()) +
                     "@" + std::to_string(static_cast<int>(block->width)) + " ";
        }
        shape += "| ";
    }
    if (auto* linkable = dynamic_cast<CLinkableTextLayer*>(&layer)) {
        shape += "links " + std::to_string(linkable->getLinks().size());
    }
    return shape;
}

// Base and ruby characters on a page, "base/ruby".
std::string pageCount(CTextLayer& layer) {
    size_t text = 0;
    size_t ruby = 0;
    for (const auto& line : layer.getLines()) {
        for (const auto& block : line->blocks) {
            text += block->textChars.size();
            ruby += block->rubyChars.size();
        }
    }
    return std::to_string(text) + "/" + std::to_string(ruby);
}

// Text that a page turn cuts goes on on the new page, and a save made at any wait on the way, loaded, shows
// the same page: the part of a ruby word a page took, with its share of the ruby, and the rest of it on the
// next page; a word whose ruby alone does not fit; the style or link in force where the cut fell; and a rest
// that begins with "$", which is text and no expression.
TEST(TextTags, APageCutByAnOverflowComesBackWholeFromALoad) {
    const std::string wide(30, 'C');
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> pages;
        // The last page's record.
        std::vector<std::string> last;
    } cases[] = {
        {"a ruby word the page turn moves whole",
         "AAAAAAAAA BBBBBBBBB [ruby text=rr]CCCCCC[/ruby] D",
         {"20/0", "7/2"},
         {"ruby", "print:CCCCCC", "/ruby", "print:D"}},
        {"a ruby word wider than a line",
         "AB [ruby text=abcdefghijklmnopqrstuvwxyz0123]" + wide + "[/ruby] D",
         {"3/0", "24/24", "7/6"},
         {"ruby", "print:CCCCCC", "/ruby", "print:D"}},
        {"a word whose ruby alone does not fit",
         "AAAAAAAAAAA BBBBBBBBBB [ruby text=abcdefghij]C[/ruby] D",
         {"23/0", "2/10"},
         {"ruby", "print:C", "/ruby", "print:D"}},
        {"a ruby word in a link",
         "AAAAAAAAA BBBBBBBBB [link label=x][ruby text=rr]CCCCCC[/ruby][/link] D",
         {"20/0", "7/2"},
         {"link", "ruby", "print:CCCCCC", "/ruby", "/link", "print:D"}},
        {"a style opened before the cut",
         "[font size=16]AAAAAAAAA BBBBBBBBB CCCCCC DDDDDD EEE[/font]F",
         {"27/0", "11/0"},
         {"print:DDDDDD EEE", "/font", "print:F"}},
        {"a ruby word taller than the page",
         "[font size=60][ruby text=r]AB[/ruby][/font] C",
         {"1/0"},
         {"font", "font", "/font", "print:C"}},
        {"a rest that begins with $",
         "AAAAAAAAA BBBBBBBBB CCCC$5 'a' \\\\$b",
         {"24/0", "10/0"},
         {"print:$5 'a' \\$b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SGame game("[font height=40]" + c.text + "@[stop]");
        CVelmora& e = game.harness.engine();
        std::vector<std::string> pages;
        while (game.harness.status() == CVelmora::ClickWait && pages.size() < 10) {
            SCOPED_TRACE(pages.size());
            game.harness.step(20);
            const std::string shown = pageShape(game.layer());
            pages.push_back(pageCount(game.layer()));
            const std::vector<std::string> record = game.history();
            e.getSaveData().save(true, true, "slot.dat");
            ASSERT_FALSE(e.getSaveData().load("slot.dat", true));
            game.harness.step(20);
            ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
            EXPECT_EQ(pageShape(game.layer()), shown);
            EXPECT_FALSE(game.harness.logContains("rubyタグが見つかりません。"));
            EXPECT_EQ(game.history(), record);
            if (game.harness.engine().getCaret().pendingBlocks.empty()) {
                EXPECT_EQ(record, c.last);
            }
            game.click();
        }
        EXPECT_EQ(game.harness.status(), CVelmora::Stopped);
        EXPECT_EQ(pages, c.pages);
    }
}

// Where the layer's style drops the text that overflows, the warning says that it cut the link.
TEST(TextTags, AnOverflowThatDropsTheRestOfALinkSaysSo) {
    SGame game("[font height=40 overflow=1][link label=x]AAAAAAAAA BBBBBBBBB CCCCCC[/link][stop]");
    EXPECT_TRUE(game.harness.logContains("メッセージレイヤーがあふれました。リンクの途中で切れています。(CCCCCC)"));
    EXPECT_EQ(game.harness.status(), CVelmora::Stopped);
    EXPECT_TRUE(game.harness.engine().getCaret().pendingBlocks.empty());
}

}  // namespace
}  // namespace velmora
