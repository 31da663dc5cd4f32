#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "FontTestSupport.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/display/PictureChanges.h"
#include "graphics/layer/CLayerSet.h"
#include "graphics/tween/TweenRegistry.h"
#include "text/CLinkableTextLayer.h"

namespace velmora {
namespace {

using testing::CFakeFont;

// Every ASCII letter, digit and punctuation mark 10 px wide and 20 high; wide characters 20 x 20. The text
// area is 100 x 100 unless a test changes it; base text 20 px, ruby 10 px: a block is 30 px high.
class CTextLayerTest : public testing::FontTablesTest {
protected:
    void SetUp() override {
        FontTablesTest::SetUp();
        g_textEncoding = kEncodingUtf8;
        resetTweenRegistries();
        font = std::make_shared<CFakeFont>();
        for (int c = '!'; c <= '~'; ++c) {
            font->addSolid(c, 8, 16, 1, 2, 10);
        }
        font->addBlank(' ', 10);
        for (int c : {0x3001, 0x3002, 0x300C, 0x300D, 0x3042, 0x3044}) {  // 、 。 「 」 あ い
            font->addSolid(c, 18, 18, 1, 1, 20);
        }
        graphics = std::make_shared<CSoftwareRenderer>();
        layer = makeLayer();
    }
    void TearDown() override {
        layer.reset();
        resetTweenRegistries();
        FontTablesTest::TearDown();
    }

    std::shared_ptr<CLinkableTextLayer> makeLayer() {
        auto renderer = std::make_shared<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{font}, graphics);
        auto made = std::make_shared<CLinkableTextLayer>(renderer, graphics);
        made->property.face = made->property.rubyface = "fake";
        made->property.size = 20;
        made->property.rubysize = 10;
        made->property.width = 100;
        made->property.height = 100;
        return made;
    }

    // The base text of each line, blocks separated by "|".
    std::vector<std::string> lineTexts() const {
        std::vector<std::string> result;
        for (const auto& line : layer->getLines()) {
            std::string text;
            for (size_t i = 0; i < line->blocks.size(); ++i) {
                text += i == 0 ? "" : "|";
                text += std::to_string(line->blocks[i]->textChars.size());
            }
            result.push_back(text);
        }
        return result;
    }

    std::shared_ptr<CFakeFont> font;
    std::shared_ptr<IGraphicsRenderer> graphics;
    std::shared_ptr<CLinkableTextLayer> layer;
};

TEST_F(CTextLayerTest, NewLayerIsEmptyWithDefaultsOfItsEncoding) {
    EXPECT_EQ(layer->getLines().size(), 1u);
    EXPECT_EQ(layer->getMaxLineWidth(), 0);
    EXPECT_EQ(layer->getTextHeight(), 0);
    EXPECT_EQ(layer->getIndentDepth(), 0);
    EXPECT_TRUE(layer->getHeadProhibited().count("。"));
    EXPECT_TRUE(layer->getFootProhibited().count("「"));
    auto fresh = std::make_shared<CTextLayer>(nullptr, graphics);
    EXPECT_EQ(fresh->property.face, "ＭＳ ゴシック") << "the default face in the game's encoding";
}

// How print cuts text into blocks and breaks lines, as block sizes per line.
TEST_F(CTextLayerTest, PrintCutsUnitsAndBreaksLines) {
    struct Case {
        const char* text;
        bool hung;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Hello, world", true, {"5|1|1", "5"}},
        {"AAAA BBBBB", true, {"4|1|5"}},
        // A line-head character that does not fit hangs past the edge...
        {"AAAA BBBBB、", true, {"4|1|5|1"}},
        // ...or, without hanging, pulls the last block of the full line down with it.
        {"AAAA BBBBB、", false, {"4|1", "5|1"}},
        // A line-end character at the end of a line is carried to the next with what follows.
        {"AAAA BBB「C", true, {"4|1|3", "1|1"}},
    };
    for (const Case& c : cases) {
        layer = makeLayer();
        layer->property.hung = c.hung;
        EXPECT_GT(layer->printText(c.text), 0) << c.text;
        EXPECT_EQ(lineTexts(), c.lines) << c.text;
    }
}

// A unit wider than a line goes on over as many lines as it needs, broken at characters into blocks that
// each fill a line; what follows it goes on after its last piece, and units that fit are laid out as ever.
TEST_F(CTextLayerTest, UnitsWiderThanALineBreakAtCharacters) {
    struct Case {
        const char* text;
        float width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"AB CDEFGHIJKLM", 100, {"2|1", "10", "1"}},
        {"AB CDEFGHIJKLM NO", 100, {"2|1", "10", "1|1|2"}},
        {"ABCDEFGHIJKLMNOPQRSTUVWXY", 100, {"10", "10", "5"}},
        {"AAAAA BBBB", 100, {"5|1|4"}},
        // One character wider than a line stands alone on one; so does every character of a narrower area.
        {"あい", 15, {"1", "1"}},
        {"AB", -5, {"1", "1"}},
    };
    for (const Case& c : cases) {
        layer = makeLayer();
        layer->property.width = c.width;
        const std::string text = c.text;
        EXPECT_EQ(layer->printText(c.text), static_cast<int32_t>(layer->splitChars(text).size())) << c.text;
        EXPECT_EQ(lineTexts(), c.lines) << c.text;
    }
}

// The ruby of a word wider than a line is shared out over its pieces in proportion to their characters,
// and a piece is no wider than a line, ruby included.
TEST_F(CTextLayerTest, ARubyWordWiderThanALineSharesItsRubyOverItsPieces) {
    const auto rubyPerBlock = [this] {
        std::vector<size_t> counts;
        for (const auto& line : layer->getLines()) {
            for (const auto& block : line->blocks) {
                counts.push_back(block->rubyChars.size());
            }
        }
        return counts;
    };
    // The count covers the ruby's characters too.
    EXPECT_EQ(layer->addWord("ABCDEFGHIJKL", "abcdef"), 12 + 6);
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"10", "2"}));
    EXPECT_EQ(rubyPerBlock(), (std::vector<size_t>{5, 1}));

    layer = makeLayer();
    EXPECT_EQ(layer->addWord("ABCD", "abcdefghijklmnop"), 4 + 16);
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"2", "2"}));
    EXPECT_EQ(rubyPerBlock(), (std::vector<size_t>{8, 8}));
    EXPECT_LE(layer->getMaxLineWidth(), 100);

    // The area fills after the first piece: the rest of the word and of its ruby is what is not placed.
    layer = makeLayer();
    layer->property.height = 30;
    CTextLayer::SPlaced placed;
    EXPECT_EQ(layer->addWord("ABCDEFGHIJKL", "abcdef", &placed), -2);
    EXPECT_EQ(layer->getCharCount(), 10 + 5);
    EXPECT_EQ(placed.textBytes, 10u);
    EXPECT_EQ(placed.rubyBytes, 5u);
}

TEST_F(CTextLayerTest, OverflowReportsWhereItStopped) {
    const char* rest = nullptr;
    // The area fills inside a broken unit: the rest starts at the first piece not on the page.
    layer->property.height = 60;
    const std::string wide = "AB " + std::string(25, 'C') + " D";
    EXPECT_EQ(layer->print(wide.c_str(), &rest), -2);
    EXPECT_EQ(std::string(rest), std::string(15, 'C') + " D");
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"2|1", "10"}));
    EXPECT_EQ(layer->getCharCount(), 13);

    layer = makeLayer();
    layer->property.height = 60;
    const std::string three = "AAAAAAAAAA BBBBBBBBB CCC";
    EXPECT_EQ(layer->print(three.c_str(), &rest), -2);
    EXPECT_STREQ(rest, " CCC");
    EXPECT_EQ(layer->getCharCount(), 20);
    EXPECT_EQ(layer->getTextHeight(), 60);

    // A wrap that would carry blocks into a line that overflows leaves them where they were.
    layer = makeLayer();
    layer->property.height = 30;
    EXPECT_EQ(layer->print("AAAA BBB「C", &rest), -2);
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"4|1|3|1"}));
}

TEST_F(CTextLayerTest, BlockGeometryFollowsTheStyleWithNegativeNumbersReadSafely) {
    struct Case {
        int size, outline, shadow, rubysize;
        float height;
    };
    const Case cases[] = {
        {20, 0, 0, 10, 30},
        {20, 2, 1, 10, 35},
        {-20, 0, 0, 10, 30},    // a negative size is a height of its magnitude
        {20, -5, -3, -10, 20},  // negative outline, shadow and ruby size count as none
    };
    for (const Case& c : cases) {
        layer = makeLayer();
        layer->property.size = c.size;
        layer->property.outline = c.outline;
        layer->property.shadow = c.shadow;
        layer->property.rubysize = c.rubysize;
        ASSERT_GT(layer->printText("A"), 0);
        EXPECT_FLOAT_EQ(layer->getLines()[0]->blocks[0]->height, c.height) << c.size << " " << c.outline;
    }
}

TEST_F(CTextLayerTest, RubySpreadsOverItsBaseOrTheBaseUnderIt) {
    ASSERT_GT(layer->addWord("AA", "bbb"), 0);
    const auto& wide = *layer->getLines()[0]->blocks[0];
    EXPECT_FLOAT_EQ(wide.width, 30);
    EXPECT_NEAR(wide.textChars[0]->x, 10.0f / 3, 1e-4);
    EXPECT_NEAR(wide.textChars[1]->x, 20.0f / 3 + 10, 1e-4);
    EXPECT_FLOAT_EQ(wide.rubyChars[2]->x, 20);
    EXPECT_FLOAT_EQ(wide.rubyChars[0]->y, 0);
    EXPECT_FLOAT_EQ(wide.textChars[0]->y, 10) << "base text under the ruby band";
    EXPECT_EQ(layer->getCharCount(), 5) << "ruby characters take reveal indices too";

    ASSERT_GT(layer->addWord("AAA", "b"), 0);
    const auto& narrow = *layer->getLines()[0]->blocks[1];
    EXPECT_FLOAT_EQ(narrow.width, 30);
    EXPECT_FLOAT_EQ(narrow.rubyChars[0]->x, 10);
}

TEST_F(CTextLayerTest, AlignmentAndVerticalWriting) {
    struct Case {
        int align;
        float firstX;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 35}, Case{2, 70}}) {
        layer = makeLayer();
        layer->property.align = c.align;
        layer->printText("AAA");
        layer->finalizeLayout();
        EXPECT_FLOAT_EQ(layer->getLines()[0]->blocks[0]->x, c.firstX) << c.align;
    }
    layer = makeLayer();
    layer->property.align = 3;
    layer->printText("A B");
    layer->finalizeLayout();
    EXPECT_FLOAT_EQ(layer->getLines()[0]->blocks[2]->x, 90) << "equalize stretches the line to the width";

    layer = makeLayer();
    layer->property.vertical = true;
    layer->printText("A B");
    layer->update(CMatrix2D(), 1.0f);
    EXPECT_FLOAT_EQ(layer->getLines()[0]->getRotate(), 90);
    // The characters follow each other down the screen.
    const CMatrix2D& first = layer->getLines()[0]->blocks[0]->textChars[0]->getWorldMatrix();
    const CMatrix2D& last = layer->getLines()[0]->blocks[2]->textChars[0]->getWorldMatrix();
    EXPECT_NEAR(last.ty - first.ty, 20, 1e-3);
    EXPECT_NEAR(last.tx, first.tx, 1e-3);
}

TEST_F(CTextLayerTest, NewLineAndIndents) {
    layer->printText("AB");
    layer->newLine(false);
    layer->newLine(true);  // a blank line is not repeated
    layer->printText("C");
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"2", "1"}));
    EXPECT_FLOAT_EQ(layer->getTextHeight(), 60);

    layer = makeLayer();
    layer->setIndent({{"<", ">"}}, 0, false, false);
    layer->printText("AB<CD EFGHIJ>K");
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"2|1|2|1", "0|6|1", "1"}));
    // The wrapped line starts after the opening bracket, behind a spacer.
    EXPECT_FLOAT_EQ(layer->getLines()[1]->blocks[0]->width, 30);
    EXPECT_EQ(layer->getIndentDepth(), 0) << "the closing bracket ended the indent";
}

// When an opening bracket opens an indent: the range counts the characters of its line (of the whole
// logical line with logicalrange), and a second opener needs nest.
TEST_F(CTextLayerTest, IndentRangeLogicalRangeAndNest) {
    struct Case {
        int range;
        bool logical;
        bool nest;
        const char* text;
        int depth;
    };
    const Case cases[] = {
        {0, false, false, "ab<", 1},  // no limit
        {2, false, false, "ab<", 0},  // the bracket is the third character of its line
        {3, false, false, "ab<", 1},
        {0, false, false, "<a<", 1},  // an indent is open: the second opener opens none
        {0, false, true, "<a<", 2},
        {0, false, true, "<a<b>", 1},  // the closer ends the innermost
        // The second line was wrapped from the first (ten characters): the bracket is its fourth
        // character, the fourteenth of the logical line.
        {5, false, false, "aaaaaaaaaa bb<", 1},
        {5, true, false, "aaaaaaaaaa bb<", 0},
        {14, true, false, "aaaaaaaaaa bb<", 1},
    };
    for (const Case& c : cases) {
        layer = makeLayer();
        layer->setIndent({{"<", ">"}}, c.range, c.logical, c.nest);
        ASSERT_GT(layer->printText(c.text), 0) << c.text;
        EXPECT_EQ(layer->getIndentDepth(), c.depth)
            << c.text << " range " << c.range << (c.logical ? " logical" : "") << (c.nest ? " nest" : "");
    }

    // A wrapped line starts after the innermost open bracket; closing indents pops them.
    layer = makeLayer();
    layer->setIndent({{"<", ">"}}, 0, false, true);
    layer->printText("a<b<cccccc dd");
    EXPECT_EQ(layer->getIndentDepth(), 2);
    EXPECT_FLOAT_EQ(layer->getLines()[1]->blocks[0]->width, 40) << "the spacer reaches past the second <";
    layer->popIndent(1);
    EXPECT_EQ(layer->getIndentDepth(), 1);
    layer->popIndent(-1);
    EXPECT_EQ(layer->getIndentDepth(), 0);
    layer->popIndent(3);
    EXPECT_EQ(layer->getIndentDepth(), 0);
    layer->newLine(false);
    EXPECT_TRUE(layer->getLines().back()->blocks.empty()) << "no spacer once the indents are closed";
}

// Word parts: runs of their characters stay together, and while a set is in force ASCII words are cut
// into characters.
TEST_F(CTextLayerTest, WordPartsJoinTheirRunsAndSplitWords) {
    layer->printText("abc、def");
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"3|1|3"}));
    layer = makeLayer();
    layer->setWordParts({"、"});
    layer->printText("abc、def");
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"1|1|1|1|1|1|1"}));
    layer = makeLayer();
    layer->setWordParts({"、", "。"});
    layer->printText("a、。、b");
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"1|3|1"}));
    // A run of parts is one block, and so never splits at a line end.
    layer = makeLayer();
    layer->setWordParts({"-"});
    layer->printText("aaaaaaa----");
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"1|1|1|1|1|1|1", "4"}));
}

// A unit is at most 1023 bytes: a longer run of letters goes on in the next unit.
TEST_F(CTextLayerTest, LongWordsAreCutAfter1023Bytes) {
    layer->property.width = 20000;
    const std::string letters(1500, 'A');
    EXPECT_EQ(layer->printText(letters.c_str()), 1500);
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"1023|477"}));
    // A run of word parts is cut the same way.
    layer = makeLayer();
    layer->property.width = 20000;
    layer->setWordParts({"A"});
    EXPECT_EQ(layer->printText(letters.c_str()), 1500);
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"1023|477"}));
}

// Custom line-head and line-end sets take the place of the defaults, each on its own; an empty set, and
// a change of encoding, bring the defaults back.
TEST_F(CTextLayerTest, CustomProhibitSetsAndTheirDefaults) {
    struct Case {
        std::unordered_set<std::string> head, foot;
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{}, {}, "aaaa bbbbb#", {"4|1|5", "1"}},
        {{"#"}, {}, "aaaa bbbbb#", {"4|1", "5|1"}},  // "#" may not begin a line: it pulls "bbbbb" down
        {{}, {}, "aaaaaaaa $cc", {"8|1|1", "2"}},
        {{}, {"$"}, "aaaaaaaa $cc", {"8|1", "1|2"}},  // "$" may not end one: it goes down with "cc"
        {{"#"}, {}, "AAAA BBBBB、", {"4|1|5", "1"}},  // the custom set replaced the default "、"
    };
    for (const Case& c : cases) {
        layer = makeLayer();
        layer->property.hung = false;
        layer->setProhibit(c.head, c.foot);
        layer->printText(c.text);
        EXPECT_EQ(lineTexts(), c.lines) << c.text;
    }

    const auto defaultHead = makeLayer()->getHeadProhibited();
    const auto defaultFoot = makeLayer()->getFootProhibited();
    layer = makeLayer();
    layer->setProhibit({"#"}, {});
    EXPECT_EQ(layer->getHeadProhibited(), (std::unordered_set<std::string>{"#"}));
    EXPECT_EQ(layer->getFootProhibited(), defaultFoot) << "an empty foot set installs the default";
    layer->setProhibit({}, {"$"});
    EXPECT_EQ(layer->getHeadProhibited(), defaultHead);

    // A change of encoding installs that encoding's defaults, the custom sets are gone.
    auto sjis = makeLayer();
    sjis->setEncoding(kEncodingShiftJis);
    layer->setEncoding(kEncodingShiftJis);
    EXPECT_EQ(layer->getHeadProhibited(), sjis->getHeadProhibited());
    EXPECT_EQ(layer->getFootProhibited(), sjis->getFootProhibited());
    EXPECT_EQ(layer->getHeadProhibited().count("\x81\x42"), 1u) << "。 in Shift_JIS";
    EXPECT_EQ(layer->getHeadProhibited().count("。"), 0u);
    layer->setEncoding(kEncodingUtf8);
    EXPECT_EQ(layer->getHeadProhibited(), defaultHead);
}

TEST_F(CTextLayerTest, AppearTweensHideNewCharactersUntilCompleted) {
    layer->printText("AB");
    CTextTweenInfo fade;
    fade.param = 2;
    fade.diff = -1;
    fade.delay = 50;
    fade.time = 200;
    layer->showText({fade}, true);
    const auto& chars = layer->getLines()[0]->blocks[0]->textChars;
    EXPECT_FLOAT_EQ(chars[0]->getAlpha(), 0.0f);
    EXPECT_FALSE(layer->isAppearTweenDone());
    layer->completeAppearTweens();
    EXPECT_FLOAT_EQ(chars[1]->getAlpha(), 1.0f);
    EXPECT_TRUE(layer->isAppearTweenDone());
    EXPECT_EQ(layer->getShownCount(), 2);

    // Only the new characters start their tweens.
    layer->printText("C");
    layer->showText({fade}, true);
    EXPECT_FLOAT_EQ(chars[0]->getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ(layer->getLines()[0]->blocks[1]->textChars[0]->getAlpha(), 0.0f);
}

TEST_F(CTextLayerTest, ClearingKeepsTheOldPageWhileItsTweensRun) {
    layer->printText("AB");
    layer->clearText({});
    EXPECT_TRUE(layer->getFadingLines().empty());
    EXPECT_EQ(layer->getCharCount(), 0);

    layer->printText("AB");
    CTextTweenInfo out;
    out.param = 2;
    out.diff = -1;
    out.time = 300;
    out.out = true;
    layer->clearText({out});
    EXPECT_EQ(layer->getFadingLines().size(), 1u);
    EXPECT_FALSE(layer->isClearTweenDone());
    layer->printText("C");
    layer->clearText({});
    EXPECT_TRUE(layer->getFadingLines().empty());
    EXPECT_TRUE(layer->isClearTweenDone());
}

TEST_F(CTextLayerTest, GlyphGoesAfterTheLastCharacterOrToTheNextLine) {
    auto glyph = std::make_shared<CDisplayObject>();
    layer->printText("AAA");
    layer->attachGlyph(glyph);
    EXPECT_EQ(layer->getLines()[0]->blocks[0]->glyph, glyph);
    EXPECT_FLOAT_EQ(glyph->getLeft(), 30);
    layer->attachGlyph(nullptr);
    EXPECT_EQ(layer->getLines()[0]->blocks[0]->glyph, nullptr);

    layer = makeLayer();
    layer->property.hung = false;
    layer->printText("AAAAAAAAAA");
    auto wideGlyph = std::make_shared<CTextLayer::COneBlock>();
    wideGlyph->width = 1;
    layer->attachGlyph(wideGlyph);
    EXPECT_FLOAT_EQ(wideGlyph->getLeft(), 0);
    EXPECT_FLOAT_EQ(wideGlyph->getTop(), 30) << "at the start of the next line";

    // The wait of an overflow after a line break: the new line has no room, so the glyph goes behind the
    // last character on the page, past the blank lines before it.
    layer = makeLayer();
    layer->property.height = 60;
    layer->printText("AAA");
    layer->newLine(false);
    layer->newLine(false);
    ASSERT_EQ(layer->print("B", nullptr), -2);
    auto overflowGlyph = std::make_shared<CDisplayObject>();
    layer->attachGlyph(overflowGlyph);
    EXPECT_EQ(layer->getLines()[0]->blocks.back()->glyph, overflowGlyph);
    EXPECT_FLOAT_EQ(overflowGlyph->getLeft(), 30);
    EXPECT_EQ(layer->getLines().back()->blocks.size(), 0u) << "no spacer was left behind";
}

TEST_F(CTextLayerTest, LinksReportClicksOnceAndDisableEveryLink) {
    int clicks = 0;
    int overs = 0;
    layer->beginLink([&clicks] { ++clicks; }, [&overs] { ++overs; }, nullptr);
    layer->printText("AB");
    layer->endLink();
    layer->printText("C");
    ASSERT_EQ(layer->getLinks().size(), 1u);
    const auto& link = *layer->getLinks()[0];
    ASSERT_EQ(link.chars.size(), 2u) << "text after the link is plain";
    ASSERT_NE(link.chars[0]->highlight, nullptr);

    link.chars[1]->markHover();
    layer->getLinks()[0]->update();
    EXPECT_EQ(overs, 1);
    link.chars[0]->markClicked();
    layer->getLinks()[0]->update();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(link.chars[0]->highlight->getEventHandler(ILayer::Click), nullptr) << "disabled after a click";
    layer->enableLinks();
    EXPECT_NE(link.chars[0]->highlight->getEventHandler(ILayer::Click), nullptr);
}

// A recoloured link draws its characters in the link's colours while the pointer is on it: coming and going,
// the pointer changes what the layer shows, which the layer must report, or an idle frame would keep the
// picture from before. The recoloured copies that are not shown report nothing.
TEST_F(CTextLayerTest, ARecolouredLinkReportsTheChangeWhenThePointerComesAndGoes) {
    layer->beginColorLink([] {}, nullptr, nullptr, {0xFFFFFF, 0x000000, 0xFF8000});
    layer->printText("AB");
    layer->endLink();
    ASSERT_EQ(layer->getLinks().size(), 1u);
    const auto& link = *layer->getLinks()[0];
    ASSERT_NE(link.chars[0]->highlight, nullptr);
    for (const bool pointerOn : {true, false}) {
        SCOPED_TRACE(pointerOn ? "the pointer comes" : "the pointer goes");
        // A frame's passes, each followed by the clearing of what it took: nothing is left to report.
        layer->update(CMatrix2D(), 1.0f);
        layer->clearChangeFlags();
        layer->draw(CMatrix2D(), 1.0f);
        layer->clearChangeFlags();
        ASSERT_EQ(layer->getChangeFlags(), 0u);
        // What the stage compares to tell a frame that changed from one that did not.
        const uint64_t changes = getPictureChangeCount();
        for (auto* c : link.chars) {
            pointerOn ? c->markHover() : c->clearHover();
        }
        layer->getLinks()[0]->update();
        EXPECT_NE(layer->getChangeFlags() & kChangeContent, 0u);
        EXPECT_GT(getPictureChangeCount(), changes);
    }
}

TEST_F(CTextLayerTest, CloneTakesTheLinksAndHighlightsAlong) {
    int clicks = 0;
    layer->beginLink([&clicks] { ++clicks; }, nullptr, nullptr);
    layer->printText("AB");
    layer->endLink();
    std::shared_ptr<CLinkableTextLayer> copy = cloneAs<CLinkableTextLayer>(*layer, true);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(layer->getLinks().empty());
    ASSERT_EQ(copy->getLinks().size(), 1u);
    const auto& link = *copy->getLinks()[0];
    EXPECT_EQ(link.owner, copy.get());
    EXPECT_EQ(link.chars[0], copy->getLines()[0]->blocks[0]->textChars[0].get());
    layer.reset();  // nothing of the copy may point into the source any more
    // The highlight's handler now marks the copy's character.
    link.chars[0]->highlight->getEventHandler(ILayer::Click)();
    copy->getLinks()[0]->update();
    EXPECT_EQ(clicks, 1);
}

// A cleared page fades out with its characters still carrying their highlights; a copy made meanwhile
// (the stage copies a message layer when it is put into the layer tree again) takes those highlights too,
// and pointing at them once the source is gone must reach the copy's characters only.
TEST_F(CTextLayerTest, CloneOfAFadingPageLeavesNoHandlerIntoTheSource) {
    layer->beginLink([] {}, nullptr, nullptr);
    layer->printText("AB");
    layer->endLink();
    CTextTweenInfo out;
    out.param = 2;
    out.diff = -1;
    out.time = 300;
    out.out = true;
    layer->clearText({out});
    ASSERT_EQ(layer->getFadingLines().size(), 1u);
    std::shared_ptr<CLinkableTextLayer> copy = cloneAs<CLinkableTextLayer>(*layer, true);
    ASSERT_NE(copy, nullptr);
    layer.reset();
    ASSERT_EQ(copy->getFadingLines().size(), 1u);
    auto* fading = dynamic_cast<CLinkableTextLayer::CLinkableOneChar*>(
        copy->getFadingLines()[0]->blocks[0]->textChars[0].get());
    ASSERT_NE(fading, nullptr);
    ASSERT_NE(fading->highlight, nullptr);
    EXPECT_FLOAT_EQ(fading->getAlpha(), 0.0f) << "the copy's old page ends faded; nothing fades it later";
    EXPECT_TRUE(copy->isClearTweenDone());
    for (int type : {ILayer::Rollover, ILayer::Click, ILayer::Rollout}) {
        if (const auto handler = fading->highlight->getEventHandler(type)) {
            handler();
        }
    }
    EXPECT_TRUE(fading->clicked) << "the handler marks the copy's own character";
    copy->update(CMatrix2D(), 1.0f);
}

TEST_F(CTextLayerTest, ACopyWithoutTextKeepsTheStyleAndLeavesThePageAlone) {
    layer->setProhibit({"A"}, {"B"});
    layer->setWordParts({"-"});
    layer->property.size = 10;
    layer->beginLink([] {}, nullptr, nullptr);
    layer->printText("AB");
    layer->endLink();
    std::shared_ptr<CLinkableTextLayer> copy = layer->copyWithoutText();
    ASSERT_EQ(layer->getLinks().size(), 1u);
    EXPECT_NE(layer->getLinks()[0]->chars[0]->highlight, nullptr);
    EXPECT_TRUE(layer->hasEnabledLinks());
    EXPECT_EQ(copy->getLines().size(), 1u);
    EXPECT_TRUE(copy->getLines()[0]->blocks.empty());
    EXPECT_TRUE(copy->getLinks().empty());
    EXPECT_EQ(copy->getCharCount(), 0);
    EXPECT_EQ(copy->property.size, 10);
    EXPECT_EQ(copy->getHeadProhibited(), (std::unordered_set<std::string>{"A"}));
    EXPECT_EQ(copy->getFootProhibited(), (std::unordered_set<std::string>{"B"}));
    // It prints with the source's renderers.
    EXPECT_EQ(copy->printText("AA--"), 4);
    // A word-part set in force cuts ASCII words into characters and joins the runs of its parts.
    EXPECT_EQ(copy->getLines()[0]->blocks.size(), 3u) << "the word parts came along";
}

TEST_F(CTextLayerTest, DrawsInkInsideTheTextAreaOnly) {
    auto target = graphics->createSurface();
    ASSERT_FALSE(target->create(200, 200, kSurfaceArgb, kSurfaceRenderTarget));
    target->fill(0xFF000000);
    graphics->setRenderTarget(target.get());
    layer->property.left = 50;
    layer->property.top = 40;
    layer->property.color = 0xFF0000;
    layer->printText("AAA");
    layer->update(CMatrix2D(), 1.0f);
    layer->draw(CMatrix2D(), 1.0f);
    graphics->setRenderTarget(nullptr);
    int inside = 0;
    int outside = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            const uint32_t p = target->getPixel({x, y});
            const bool red = ((p >> 16) & 0xFF) > 128 && (p & 0xFF) < 64;
            const bool inArea = x >= 50 && x < 80 && y >= 40 + 10 && y < 40 + 30;
            (inArea ? inside : outside) += red ? 1 : 0;
        }
    }
    EXPECT_EQ(inside, 3 * 8 * 16);
    EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace velmora
