/*
 * Exercises CFontRenderer against CFakeFont from the test support: glyph atlas packing, the cell
 * growth and pixel colours of outline, shadow and underline or strikeout bars, and the shared
 * glyph cache and its keys. It also covers font source selection and character decoding. The
 * fixture gives each test one renderer on one fake font set to face "fake" at size 24. The render
 * and pixel helpers let tests read single pixels of the resulting cell. Glyph shapes are set on
 * the fake font before rendering, and the cache and atlas tables are inspected through glyphCache,
 * atlasTable and getGlyphPageBytes.
 */
#include <gtest/gtest.h>

#include "FontTestSupport.h"
#include "text/CFontRenderer.h"
#include "text/GlyphCache.h"

namespace velmora {
namespace {

using testing::CFakeFont;

class CFontRendererTest : public testing::FontTablesTest {
protected:
    void SetUp() override {
        FontTablesTest::SetUp();
        font = std::make_shared<CFakeFont>();
        graphics = makeGraphics();
        renderer = std::make_unique<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{font}, graphics);
        // setFont returns false on success and true when no source opens the face.
        ASSERT_FALSE(renderer->setFont("fake", 24, false, false));
    }

    // By default the text is white and the shadow and outline are black.
    CFontRenderer::CCharSurface render(int code, uint32_t color = 0xFFFFFF, uint32_t shadowColor = 0,
                                       uint32_t outlineColor = 0) {
        CFontRenderer::CCharSurface out;
        renderer->renderChar(out, code, color, shadowColor, outlineColor);
        return out;
    }

    // Blue, green, red, alpha of a cell pixel as one 0xAARRGGBB word.
    static uint32_t pixel(const CFontRenderer::CCharSurface& glyph, int x, int y) {
        // The cell's left and top give its place on the page, so x and y here are relative to the
        // cell. Each pixel takes four bytes.
        const uint8_t* line = glyph.page->getLine(static_cast<int>(glyph.cell.getTop()) + y);
        const uint8_t* p = line + (static_cast<int>(glyph.cell.getLeft()) + x) * 4;
        return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    }

    std::shared_ptr<CFakeFont> font;
    std::shared_ptr<IGraphicsRenderer> graphics;
    std::unique_ptr<CFontRenderer> renderer;
};

TEST_F(CFontRendererTest, AtlasPacksShelvesWithGaps) {
    CFontRenderer::CAtlas atlas(graphics, 512, 512);
    EXPECT_EQ(getGlyphPageBytes(), 512 * 512 * 4);
    // Cells are packed left to right on a shelf with a one-pixel gap, so the second starts at 201.
    // A cell that does not fit the shelf's width opens a new shelf one pixel below it, at 31.
    // Right and bottom are inclusive, hence 199 and 60.
    const auto first = atlas.allocate(200, 30);
    const auto second = atlas.allocate(200, 30);
    const auto third = atlas.allocate(200, 30);
    EXPECT_EQ(first.cell.getLeft(), 0);
    EXPECT_EQ(second.cell.getLeft(), 201);
    EXPECT_EQ(second.cell.getTop(), 0);
    EXPECT_EQ(third.cell.getLeft(), 0);
    EXPECT_EQ(third.cell.getTop(), 31);
    EXPECT_EQ(third.cell.getRight(), 199);
    EXPECT_EQ(third.cell.getBottom(), 60);
    EXPECT_EQ(first.page, third.page);

    // A cell past the bottom starts a new page, counted in the page bytes.
    const auto tall = atlas.allocate(100, 490);
    EXPECT_NE(tall.page, first.page);
    EXPECT_EQ(tall.cell.getTop(), 0);
    EXPECT_EQ(getGlyphPageBytes(), 2 * 512 * 512 * 4);
}

TEST_F(CFontRendererTest, AtlasFitsAWholePageButRefusesLargerCells) {
    CFontRenderer::CAtlas atlas(graphics, 512, 512);
    // A cell exactly the size of the page fits. Anything wider, taller or of zero width gets no
    // page.
    const auto whole = atlas.allocate(512, 512);
    ASSERT_NE(whole.page, nullptr);
    EXPECT_EQ(whole.cell.getRight(), 511);
    EXPECT_EQ(whole.cell.getBottom(), 511);
    EXPECT_EQ(atlas.allocate(513, 1).page, nullptr);
    EXPECT_EQ(atlas.allocate(1, 513).page, nullptr);
    EXPECT_EQ(atlas.allocate(0, 4).page, nullptr);
}

TEST_F(CFontRendererTest, OutlineAndShadowGrowTheCell) {
    // The glyph is 10 x 12, offset (1, 5), with an advance of 11. An outline of 2 adds 4 to each
    // side length and to the advance, but leaves the offsets unchanged.
    font->addSolid('A', 10, 12, 1, 5, 11);
    renderer->outline = 2;
    const auto outlined = render('A');
    ASSERT_NE(outlined.page, nullptr);
    EXPECT_EQ(outlined.cell.getWidth(), 14);
    EXPECT_EQ(outlined.cell.getHeight(), 16);
    EXPECT_EQ(outlined.offsetX, 1);
    EXPECT_EQ(outlined.offsetY, 5);
    EXPECT_EQ(outlined.advance, 15);
    // The glyph starts at (2, 2): solid text colour there, outline colour just outside.
    EXPECT_EQ(pixel(outlined, 2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(outlined, 1, 2), 0xFF000000u);
    EXPECT_EQ(pixel(outlined, 0, 0), 0xFF000000u);

    // The shadow adds its own width to both side lengths and the advance on top of the outline: 14
    // + 4 = 18, 16 + 4 = 20, 15 + 4 = 19.
    renderer->shadow = 4;
    const auto shadowed = render('A');
    EXPECT_EQ(shadowed.cell.getWidth(), 18);
    EXPECT_EQ(shadowed.cell.getHeight(), 20);
    EXPECT_EQ(shadowed.advance, 19);
}

TEST_F(CFontRendererTest, CoverageOutlineAndShadowPixels) {
    // One row of coverage 255, 128, 0 with the outline and shadow colours apart from the text's.
    font->glyphs['B'] = CFakeFont::SGlyph{3, 1, 0, 0, 3, 1, {255, 128, 0}};
    // Coverage becomes the alpha, and the colour is kept even where coverage is 0.
    const auto plain = render('B', 0x102030);
    EXPECT_EQ(pixel(plain, 0, 0), 0xFF102030u);
    EXPECT_EQ(pixel(plain, 1, 0), 0x80102030u);
    EXPECT_EQ(pixel(plain, 2, 0), 0x00102030u);

    renderer->outline = 1;
    const auto outlined = render('B', 0xFFFFFF, 0, 0x0000FF);
    // Cell 5 x 3, glyph at (1, 1). Partial coverage mixes text and outline, uncovered pixels take the
    // outline colour with the largest coverage around them.
    EXPECT_EQ(pixel(outlined, 1, 1), 0xFFFFFFFFu);
    const float c = 128.0f / 255.0f;
    const auto mixed = [&](float t, float o) {
        // With coverage 128/255, red and green give 255 * 0.502 = 128, or 0x80. Blue is 255 in
        // both colours, so it stays 0xFF.
        return static_cast<uint32_t>(static_cast<int>(t * c + o * (1 - c)));
    };
    EXPECT_EQ(pixel(outlined, 2, 1),
              0xFF000000u | mixed(255, 0) << 16 | mixed(255, 0) << 8 | mixed(255, 255));
    EXPECT_EQ(pixel(outlined, 3, 1), 0x800000FFu);
    EXPECT_EQ(pixel(outlined, 4, 1), 0x000000FFu);
    EXPECT_EQ(pixel(outlined, 0, 0), 0xFF0000FFu);

    renderer->outline = 0;
    renderer->shadow = 1;
    font->addSolid('C', 1, 1, 0, 0, 1, 255);
    // The shadow sits one pixel down and right of the glyph. Pixels with neither text nor shadow
    // are transparent but keep the text colour.
    const auto shadowed = render('C', 0xFFFFFF, 0x00FF00);
    ASSERT_EQ(shadowed.cell.getWidth(), 2);
    EXPECT_EQ(pixel(shadowed, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(shadowed, 1, 1), 0xFF00FF00u);
    EXPECT_EQ(pixel(shadowed, 1, 0), 0x00FFFFFFu);
}

TEST_F(CFontRendererTest, ColourGlyphsKeepTheirOwnPixels) {
    // A four-byte glyph is copied as it is, with no tint, alpha byte included.
    font->glyphs['D'] = CFakeFont::SGlyph{2, 1, 0, 0, 2, 4, {1, 2, 3, 255, 10, 20, 30, 0}};
    const auto glyph = render('D');
    EXPECT_EQ(pixel(glyph, 0, 0), 0xFF030201u);
    EXPECT_EQ(pixel(glyph, 1, 0), 0x001E140Au);
}

TEST_F(CFontRendererTest, SpacesAdvanceWithoutACellUnlessBarsAreDrawn) {
    // setBars takes the underline row and thickness, then the strikeout row and thickness, as the
    // pixel checks below show. A blank glyph advances by its width plus twice the outline plus the
    // shadow, but gets no cell and no cache entry.
    font->addBlank(' ', 7);
    font->setBars(20, 2, 10, 1);
    renderer->outline = 1;
    renderer->shadow = 2;
    const auto space = render(' ');
    EXPECT_EQ(space.page, nullptr);
    EXPECT_EQ(space.advance, 7 + 2 + 2);
    EXPECT_TRUE(glyphCache().empty());

    renderer->outline = renderer->shadow = 0;
    renderer->setUnderline(true);
    // With an underline, a space gets a cell as wide as its advance. It runs from the line top
    // down to the end of the bar, 20 + 2 = 22 rows.
    const auto underlined = render(' ');
    ASSERT_NE(underlined.page, nullptr);
    EXPECT_EQ(underlined.cell.getWidth(), 7);
    EXPECT_EQ(underlined.cell.getHeight(), 22);
    EXPECT_EQ(underlined.offsetY, 0);
    for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(pixel(underlined, x, 20), 0xFFFFFFFFu);
        EXPECT_EQ(pixel(underlined, x, 21), 0xFFFFFFFFu);
        EXPECT_EQ(pixel(underlined, x, 19) >> 24, 0u);
    }

    // A glyph with no ink and no advance gives nothing at all.
    font->addBlank(0x200B, 0);
    EXPECT_EQ(render(0x200B).advance, 0);
}

TEST_F(CFontRendererTest, BarsAboveTheGlyphMoveItDown) {
    // The glyph's top row is 8 below the line top; a strikeout at row 3 lies above it.
    font->addSolid('E', 4, 4, 2, 8, 8);
    font->setBars(11, 1, 3, 2);
    renderer->setUnderline(true);
    renderer->setStrikeout(true);
    const auto glyph = render('E');
    ASSERT_NE(glyph.page, nullptr);
    // Left offset 2 is folded into the cell, which spans the advance; top moves up to the strikeout.
    EXPECT_EQ(glyph.offsetX, 0);
    EXPECT_EQ(glyph.offsetY, 3);
    EXPECT_EQ(glyph.cell.getWidth(), 8);
    EXPECT_EQ(glyph.cell.getHeight(), 9);
    EXPECT_EQ(pixel(glyph, 0, 0), 0xFFFFFFFFu);  // strikeout rows 0 and 1
    EXPECT_EQ(pixel(glyph, 7, 1), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(glyph, 0, 2) >> 24, 0u);
    EXPECT_EQ(pixel(glyph, 2, 5), 0xFFFFFFFFu);  // glyph from (2, 5)
    EXPECT_EQ(pixel(glyph, 0, 8), 0xFFFFFFFFu);  // underline at row 11 - 3
}

TEST_F(CFontRendererTest, CacheIsSharedBetweenRenderersAndKeyedByStyle) {
    font->addSolid('A', 5, 5, 0, 0, 6);
    auto otherFont = std::make_shared<CFakeFont>();
    otherFont->addSolid('A', 5, 5, 0, 0, 6);
    // A second renderer with its own fake font but the same face name and size reuses the first
    // renderer's cache entry, so the second font is never asked for the glyph.
    CFontRenderer other({otherFont}, graphics);
    ASSERT_FALSE(other.setFont("fake", 24, false, false));

    const auto first = render('A');
    CFontRenderer::CCharSurface second;
    other.renderChar(second, 'A', 0xFFFFFF, 0, 0);
    EXPECT_EQ(font->glyphRequests, 1);
    EXPECT_EQ(otherFont->glyphRequests, 0);
    EXPECT_EQ(first.page, second.page);
    EXPECT_EQ(first.cell.getLeft(), second.cell.getLeft());
    EXPECT_EQ(glyphCache().size(), 1u);

    // The top byte of a colour is not part of the style.
    render('A', 0xAAFFFFFF);
    EXPECT_EQ(font->glyphRequests, 1);
    // Another colour, style or size bucket is another entry; sizes 24 to 31 share their pages.
    render('A', 0xFF0000);
    renderer->setUnderline(true);
    render('A');
    ASSERT_FALSE(renderer->setFont("fake", 31, false, false));
    const auto bucketMate = render('A');
    ASSERT_FALSE(renderer->setFont("fake", 32, false, false));
    const auto nextBucket = render('A');
    EXPECT_EQ(font->glyphRequests, 5);
    EXPECT_EQ(bucketMate.page, first.page);
    EXPECT_NE(nextBucket.page, first.page);
    EXPECT_EQ(atlasTable().size(), 2u);
}

TEST_F(CFontRendererTest, FailedGlyphsAreNotCached) {
    // A glyph the font lacks is asked for again on every render. Code 0 is refused before the font
    // is asked.
    EXPECT_EQ(render('Z').page, nullptr);
    EXPECT_EQ(render('Z').advance, 0);
    EXPECT_EQ(font->glyphRequests, 2);
    EXPECT_TRUE(glyphCache().empty());
    EXPECT_EQ(render(0).advance, 0);
    EXPECT_EQ(font->glyphRequests, 2);
}

TEST_F(CFontRendererTest, OversizedCellsStillAdvance) {
    // 600 pixels is wider than a 512 page, so there is no cell, but the advance still moves the
    // pen.
    font->addSolid('W', 600, 10, 0, 0, 600);
    const auto wide = render('W');
    EXPECT_EQ(wide.page, nullptr);
    EXPECT_EQ(wide.advance, 600);
    // Script values far outside any page never reach the pixels.
    font->addSolid('X', 5, 5, 0, 0, 5);
    // An outline this large makes the cell too big for any page. Negative outline and shadow add
    // nothing to the cell.
    renderer->outline = 1 << 30;
    EXPECT_EQ(render('X').page, nullptr);
    renderer->outline = -5;
    renderer->shadow = -5;
    const auto negative = render('X');
    ASSERT_NE(negative.page, nullptr);
    EXPECT_EQ(negative.cell.getWidth(), 5);
}

TEST_F(CFontRendererTest, SourcesAreTriedInOrder) {
    auto files = std::make_shared<CFakeFont>(std::set<std::string>{"a.ttf"});
    auto rendered = std::make_shared<CFakeFont>(std::set<std::string>{"a.ttf", "pre"});
    auto system = std::make_shared<CFakeFont>(std::set<std::string>{"pre", "Family"});
    // Sources are tried in list order and the first that opens the face is used. That is why files
    // is opened on every request, while system is opened only for "Family", which the two sources
    // before it cannot open.
    CFontRenderer list({files, rendered, system}, graphics);
    EXPECT_FALSE(list.setFont("a.ttf", 20, true, false));
    EXPECT_EQ(list.getCurrentFont(), files);
    EXPECT_EQ(list.flags, kGlyphBold);
    EXPECT_FALSE(list.setFont("pre", 20, false, true));
    EXPECT_EQ(list.getCurrentFont(), rendered);
    EXPECT_FALSE(list.setFont("Family", 20, false, false));
    EXPECT_EQ(list.getCurrentFont(), system);
    EXPECT_EQ(files->opens, 3);
    EXPECT_EQ(system->opens, 1);
    // Nothing opens it: the previous source stays, the request is remembered for the cache keys.
    EXPECT_TRUE(list.setFont("missing", 16, true, true));
    EXPECT_EQ(list.getCurrentFont(), system);
    EXPECT_EQ(list.getFace(), "missing");
    EXPECT_EQ(list.getSize(), 16);
    EXPECT_EQ(list.flags, kGlyphBold | kGlyphItalic);
}

TEST_F(CFontRendererTest, DecodesCharactersByEncoding) {
    struct SCase {
        int encoding;
        std::string text;
        int code;
    };
    const SCase cases[] = {
        {kEncodingShiftJis, "\x82\xA0", 0x82A0},
        {kEncodingShiftJis, "\xA0", 0xA0},
        {kEncodingShiftJis, "A", 'A'},
        {kEncodingShiftJis, "\xE0", 0xE000},
        {kEncodingEucJp, "\xA4\xA2", 0xA4A2},
        {kEncodingEucJp, "\x8E\xB1", 0x8EB1},
        {kEncodingUtf8, "\xE3\x81\x82", 0x3042},
        {kEncodingUtf8, "\xF0\x9F\x98\x80", 0x1F600},
        {kEncodingUtf8, "ab", 'a'},
        {kEncodingUtf8, "", 0},
        {7, "A", 0},
    };
    for (const SCase& c : cases) {
        renderer->setEncoding(c.encoding);
        EXPECT_EQ(renderer->decodeChar(c.text), c.code) << c.encoding << " " << c.text;
    }
    // The last encoding set, 7, is passed through to the current font.
    EXPECT_EQ(font->getEncoding(), 7);
}

}  // namespace
}  // namespace velmora
