/*
 * Tests of CTextLayerInputTarget, which writes typed text into a CLinkableTextLayer. The fixture
 * fills a fake font, then makeLayer builds a software-rendered layer placed at (50, 60) with its
 * text area at (10, 20) and wraps it in a target. The tests drive that target through a CIme or
 * call it directly (clearText, print, setUnderline, showPrinted). They read back the layer's block
 * layout, style flags, line positions and the caret box.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FontTestSupport.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/tween/TweenRegistry.h"
#include "graphics/ui/CIme.h"
#include "text/CLinkableTextLayer.h"
#include "text/CTextLayerInputTarget.h"

namespace velmora {
namespace {

using testing::CFakeFont;

// ASCII 10 px wide, wide characters 20; base text 20 px and ruby 10: a block is 30 px high.
class CTextLayerInputTargetTest : public testing::FontTablesTest {
protected:
    void SetUp() override {
        FontTablesTest::SetUp();
        resetTweenRegistries();
        font = std::make_shared<CFakeFont>();
        for (int c = '!'; c <= '~'; ++c) {
            font->addSolid(c, 8, 16, 1, 2, 10);
        }
        font->addSolid(0x3042, 18, 18, 1, 1, 20);  // あ in UTF-8 games
        font->addSolid(0x82A0, 18, 18, 1, 1, 20);  // あ in Shift_JIS games
    }
    void TearDown() override {
        layer.reset();
        resetTweenRegistries();
        FontTablesTest::TearDown();
    }

    // The encoding is set before the renderer and layer are built, so each test picks the encoding
    // the layer prints in.
    void makeLayer(ETextEncoding encoding) {
        g_textEncoding = encoding;
        auto graphics = std::make_shared<CSoftwareRenderer>();
        auto renderer = std::make_shared<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{font}, graphics);
        layer = std::make_shared<CLinkableTextLayer>(renderer, graphics);
        layer->property.face = layer->property.rubyface = "fake";
        layer->property.size = 20;
        layer->property.rubysize = 10;
        layer->property.left = 10;
        layer->property.top = 20;
        layer->property.width = 300;
        layer->property.height = 100;
        // These offsets and the text area's (10, 20) are the sums that the caret test checks.
        layer->setLeft(50);
        layer->setTop(60);
        target = std::make_shared<CTextLayerInputTarget>(layer);
    }

    // Each block of the page as its character count, "u" after it when underlined.
    std::string blocks() const {
        // For example, "2|1u|1" reads as a two-character block, an underlined one-character block,
        // then a one-character block.
        std::string text;
        for (const auto& line : layer->getLines()) {
            for (const auto& block : line->blocks) {
                text += (text.empty() ? "" : "|") + std::to_string(block->textChars.size()) +
                        ((block->style & kTextStyleUnderline) != 0 ? "u" : "");
            }
        }
        return text;
    }

    std::shared_ptr<CFakeFont> font;
    std::shared_ptr<CLinkableTextLayer> layer;
    std::shared_ptr<CTextLayerInputTarget> target;
};

TEST_F(CTextLayerInputTargetTest, TheRefreshReplacesThePageWithTextCompositionAndCursor) {
    makeLayer(kEncodingUtf8);
    layer->printText("old page");
    CIme ime(nullptr);
    std::vector<std::string> reported;
    ime.setOnTextChanged([&reported](const std::string& text) { reported.push_back(text); });
    ime.begin(target, "ab");
    // The "1" is the cursor block the target adds after the text.
    EXPECT_EQ(blocks(), "2|1") << "the old page is gone; the text, then the cursor";
    EXPECT_EQ(reported, std::vector<std::string>{"ab"});
    // Equal counts mean no character is left waiting for an appear tween.
    EXPECT_EQ(layer->getShownCount(), layer->getCharCount()) << "shown as typed, not faded in later";

    // A round as a composition gives it: the text, the composition underlined, the cursor plain.
    target->clearText();
    target->print("ab");
    target->setUnderline(true);
    // These three UTF-8 bytes make one wide character, so the underlined block holds 1.
    target->print("\xE3\x81\x82");
    target->setUnderline(false);
    target->print("_");
    target->showPrinted();
    EXPECT_EQ(blocks(), "2|1u|1");
    EXPECT_EQ(layer->property.style & kTextStyleUnderline, 0) << "the layer's own style comes back";

    // In the layer's own place: the text area of the layer.
    layer->finalizeLayout();
    const auto& first = layer->getLines().front();
    // The line stands at the text area's offset, not at the layer's (50, 60): line positions are
    // relative to the layer.
    EXPECT_EQ(first->getLeft(), 10.0f);
    EXPECT_EQ(first->getTop(), 20.0f);
}

TEST_F(CTextLayerInputTargetTest, UnderlineKeepsTheStyleThatWasSet) {
    makeLayer(kEncodingUtf8);
    layer->property.style = kTextStyleBold | kTextStyleUnderline;
    // The layer already carries the underline flag, so turning underline off must not clear it.
    target->setUnderline(true);
    target->print("x");
    target->setUnderline(false);
    EXPECT_EQ(layer->property.style, kTextStyleBold | kTextStyleUnderline);
}

TEST_F(CTextLayerInputTargetTest, UtfEightTextIsPrintedInTheLayersEncoding) {
    makeLayer(kEncodingShiftJis);
    // The target takes UTF-8 even though the layer prints Shift_JIS, and the glyph comes from the
    // font's Shift_JIS entry.
    target->print("\xE3\x81\x82");
    ASSERT_EQ(blocks(), "1");
    EXPECT_NE(layer->getLines().front()->blocks.front()->textChars.front()->layer, nullptr)
        << "あ drawn from its Shift_JIS code";
}

TEST_F(CTextLayerInputTargetTest, TheCaretBoxIsTheCursorInWindowPixels) {
    makeLayer(kEncodingUtf8);
    // From the expected numbers, a layer pixel maps to a window pixel as value times 2 plus the
    // offset: x (80 * 2) + 5 = 165, y (80 * 2) + 7 = 167.
    target->setViewTransform(2.0f, 5.0f, 7.0f);
    target->print("ab");
    target->print("_");
    const SBox caret = target->getCaretBox();
    // The cursor block stands at x 20 of the text area at (10, 20) of the layer at (50, 60).
    EXPECT_EQ(caret.x, (50 + 10 + 20) * 2 + 5);
    EXPECT_EQ(caret.y, (60 + 20) * 2 + 7);
    // A block is 30 px high (20 base plus 10 ruby), doubled by the scale.
    EXPECT_EQ(caret.height, 30 * 2);
}

}  // namespace
}  // namespace velmora
