/*
 * Checks the FreeType-backed font against glyphs that FreeType renders directly from the same
 * file, comparing placement, advance and packed pixel rows. CDirectFace is that reference: it
 * loads a face at a pixel size and renders one character with an unhinted load, a shear for italic
 * and emboldening for bold, while packed() strips row padding from the font's bitmaps so both
 * sides compare byte for byte. The fixture finds a Latin and a Japanese system font, skips when
 * either is missing, and hands every font a CCountingFileFactory so tests can count how often a
 * file is opened. Later tests cover faces shared per path, many spellings of one file, the restore
 * budget, and failing or extreme inputs.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "FontTestSupport.h"
#include "foundation/CRestoreBudget.h"
#include "foundation/FilePaths.h"
#include "tests/support/TestFolder.h"
#include "text/CFontRenderer.h"
#include "text/CFreeTypeFont.h"

// The reference renderings come from FreeType itself, whose headers are named through its macros.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

namespace velmora {
namespace {

// The reference: the same face rendered by FreeType directly, as the font source is meant to.
class CDirectFace {
public:
    // FT_Init_FreeType runs before the face load so that the destructor always has a library to
    // free, even when the face fails to load.
    CDirectFace(const std::string& path, int size) {
        FT_Init_FreeType(&library);
        if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
            // A failed load leaves face null, so the destructor skips FT_Done_Face but still frees
            // the library.
            face = nullptr;
            return;
        }
        // The height is in 26.6 fixed point, so size 24 asks for 1536; zero width and zero
        // resolutions leave the width to follow the height and make the value pixels.
        FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_CELL, 0, size * 64, 0, 0};
        FT_Request_Size(face, &request);
        // Font units are scaled to pixels and truncated: with an ascender of 1901, 24 ppem and
        // 2048 units per em, 1901 * 24 / 2048 = 22.27 gives 22.
        ascent = static_cast<int>(face->ascender * face->size->metrics.y_ppem / face->units_per_EM);
    }
    ~CDirectFace() {
        if (face != nullptr) {
            FT_Done_Face(face);
        }
        FT_Done_FreeType(library);
    }

    struct SResult {
        int left, top, width, height, advance;
        std::vector<uint8_t> rows;  // packed
    };

    SResult render(uint32_t character, bool bold, bool italic) const {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that
        // return void. No hinting keeps the outline as the font file draws it.
        EXPECT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, character), FT_LOAD_NO_HINTING), 0);
        FT_GlyphSlot slot = face->glyph;
        if (italic) {
            // FT_Matrix holds 16.16 fixed point, so 0x10000 on the diagonal keeps the scale and
            // the xy entry moves each point right in proportion to its height.
            FT_Matrix shear{0x10000, 0x6000, 0, 0x10000};
            FT_Outline_Transform(&slot->outline, &shear);
        }
        EXPECT_EQ(FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL), 0);
        // Emboldening comes after rendering, so it widens the finished bitmap rather than the
        // outline; a byte-for-byte match needs the same order in the font under test.
        if (bold) {
            FT_GlyphSlot_Embolden(slot);
        }
        // bitmap_top counts up from the baseline, so subtracting it from the ascent turns it into
        // a row offset from the top of the line; the advance drops its 26.6 fraction with the
        // shift.
        SResult result{slot->bitmap_left,
                       ascent - slot->bitmap_top,
                       static_cast<int>(slot->bitmap.width),
                       static_cast<int>(slot->bitmap.rows),
                       static_cast<int>(slot->advance.x >> 6),
                       {}};
        for (int y = 0; y < result.height; ++y) {
            // The pitch can be wider than the bitmap, so only width bytes of each row are copied
            // and the padding is left out.
            const uint8_t* row = slot->bitmap.buffer + y * slot->bitmap.pitch;
            result.rows.insert(result.rows.end(), row, row + result.width);
        }
        return result;
    }

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int ascent = 0;
};

// Packs the font's glyph the same way CDirectFace packs its reference, dropping the bytes between
// width and pitch on each row.
std::vector<uint8_t> packed(const SGlyphBitmap& glyph) {
    std::vector<uint8_t> rows;
    for (int y = 0; y < glyph.height; ++y) {
        rows.insert(rows.end(), glyph.bits + y * glyph.pitch, glyph.bits + y * glyph.pitch + glyph.width);
    }
    return rows;
}

// Plain files, counting how often one is opened.
class CCountingFileFactory : public CFileFactory {
public:
    // Each file holds a reference to its factory's counter, so the factory has to outlive every
    // file it creates.
    class CCountingFile : public CFile {
    public:
        explicit CCountingFile(int& opens) : opens(opens) {}
        bool open(const char* path) override {
            // The count rises before the real open, so failed opens are counted too.
            ++opens;
            return CFile::open(path);
        }
        int& opens;
    };
    std::shared_ptr<CFile> create() override { return std::make_shared<CCountingFile>(opens); }
    int opens = 0;
};

class CFreeTypeFontTest : public testing::SystemFontsTest {
protected:
    void SetUp() override {
        SystemFontsTest::SetUp();
        latin = fontFile("DejaVu Sans");
        japanese = fontFile("IPAGothic");
        if (latin.empty() || japanese.empty()) {
            // Without both fonts every test here would fail on a missing file, so the whole
            // fixture is skipped instead.
            GTEST_SKIP() << "the fonts that tools/install-deps installs are missing";
        }
        files = std::make_shared<CCountingFileFactory>();
    }

    // open and getGlyph report success as false, as these assertions expect; the first failure
    // ends the helper, and the code is streamed to tell failing glyphs apart.
    void expectSameGlyph(CFreeTypeFont& font, int code, const CDirectFace& direct, uint32_t character,
                         bool bold, bool italic) {
        SGlyphBitmap glyph;
        ASSERT_FALSE(font.getGlyph(code, glyph)) << code;
        const CDirectFace::SResult expected = direct.render(character, bold, italic);
        EXPECT_EQ(glyph.bytesPerPixel, 1);
        EXPECT_EQ(glyph.left, expected.left);
        EXPECT_EQ(glyph.top, expected.top);
        EXPECT_EQ(glyph.width, expected.width);
        EXPECT_EQ(glyph.height, expected.height);
        EXPECT_EQ(glyph.advance, expected.advance);
        EXPECT_EQ(packed(glyph), expected.rows) << code;
    }

    std::string latin;
    std::string japanese;
    std::shared_ptr<CCountingFileFactory> files;
};

TEST_F(CFreeTypeFontTest, GlyphsAreFreeTypesOwn) {
    CFreeTypeFont font(files);
    ASSERT_FALSE(font.open(latin, 0x80, 24, false, false, false));
    CDirectFace direct(latin, 24);
    EXPECT_EQ(font.getAscent(), direct.ascent);
    // Printable ASCII codes are the same number in Shift_JIS and Unicode, so the code can be
    // handed to FreeType unchanged.
    for (int code : {'A', 'g', 'W', '@'}) {
        expectSameGlyph(font, code, direct, static_cast<uint32_t>(code), false, false);
    }
    SGlyphBitmap space;
    // A space has no pixels, so no bitmap is given, yet the pen still has to move by a positive
    // advance.
    ASSERT_FALSE(font.getGlyph(' ', space));
    EXPECT_EQ(space.bits, nullptr);
    EXPECT_GT(space.advance, 0);
}

TEST_F(CFreeTypeFontTest, JapaneseFromShiftJisAndUtf8Codes) {
    CDirectFace direct(japanese, 24);
    // Without setEncoding the codes are taken as Shift_JIS: a two-byte code carries its lead byte
    // in the high eight bits, and a half-width katakana is a single byte.
    CFreeTypeFont shiftJis(files);
    ASSERT_FALSE(shiftJis.open(japanese, 0x80, 24, false, false, false));
    expectSameGlyph(shiftJis, 0x82A0, direct, 0x3042, false, false);  // HIRAGANA LETTER A
    expectSameGlyph(shiftJis, 0x8ABF, direct, 0x6F22, false, false);  // the first kanji of "kanji"
    expectSameGlyph(shiftJis, 0xB1, direct, 0xFF71, false, false);    // half-width katakana A

    CFreeTypeFont utf8(files);
    // The encoding is set before open; under UTF-8 the code passed to getGlyph is the Unicode
    // value itself.
    utf8.setEncoding(kEncodingUtf8);
    ASSERT_FALSE(utf8.open(japanese, 0x80, 24, false, false, false));
    expectSameGlyph(utf8, 0x3042, direct, 0x3042, false, false);
}

TEST_F(CFreeTypeFontTest, BoldEmboldensAndItalicSlants) {
    CDirectFace direct(japanese, 32);
    CFreeTypeFont font(files);
    // The same object is opened again for each style; every open replaces the previous size and
    // style.
    ASSERT_FALSE(font.open(japanese, 0x80, 32, true, false, false));
    expectSameGlyph(font, 0x82A0, direct, 0x3042, true, false);
    ASSERT_FALSE(font.open(japanese, 0x80, 32, false, true, false));
    expectSameGlyph(font, 'A', direct, 'A', false, true);
    ASSERT_FALSE(font.open(japanese, 0x80, 32, true, true, false));
    expectSameGlyph(font, 'A', direct, 'A', true, true);

    SGlyphBitmap upright;
    SGlyphBitmap slanted;
    ASSERT_FALSE(font.open(japanese, 0x80, 32, false, false, false));
    ASSERT_FALSE(font.getGlyph('l', upright));
    ASSERT_FALSE(font.open(japanese, 0x80, 32, false, true, false));
    ASSERT_FALSE(font.getGlyph('l', slanted));
    // The shear moves the top of the upright stroke to the right, so the slanted bitmap has to be
    // wider than the upright one.
    EXPECT_GT(slanted.width, upright.width);
}

TEST_F(CFreeTypeFontTest, BarMetricsFollowTheFaceHeader) {
    CFreeTypeFont font(files);
    ASSERT_FALSE(font.open(latin, 0x80, 24, false, false, false));
    CDirectFace direct(latin, 24);
    const int64_t ppem = direct.face->size->metrics.y_ppem;
    const int64_t em = direct.face->units_per_EM;
    const int64_t thickness = direct.face->underline_thickness;
    // The bar is at least one pixel thick: with 24 ppem, 2048 units per em and a thickness of 90,
    // 24 * 90 / 2048 = 1.05 gives 1.
    int64_t u = std::max<int64_t>(1, ppem * thickness / em);
    // The underline's top is the ascent less the face's underline position and half its thickness,
    // scaled to pixels and counted down from the top of the line.
    int64_t p = ppem * (direct.face->ascender - thickness / 2 - direct.face->underline_position) / em;
    // A position above the top or at or below the 24-pixel line falls back to sitting the bar on
    // the bottom edge.
    if (p < 0 || p >= 24) {
        p = 24 - u;
    }
    EXPECT_EQ(font.getUnderlineSize(), u);
    EXPECT_EQ(font.getUnderlinePosition(), p);
    EXPECT_EQ(font.getStrikeoutSize(), u);
    // The strikeout sits at seven tenths of the ascent, truncated: an ascent of 22 gives 154 / 10
    // = 15.
    EXPECT_EQ(font.getStrikeoutPosition(), direct.ascent * 7 / 10);
    EXPECT_EQ(font.getSize(), 24);
}

TEST_F(CFreeTypeFontTest, FacesAreSharedByPathAndReadOnce) {
    auto first = std::make_unique<CFreeTypeFont>(files);
    auto second = std::make_unique<CFreeTypeFont>(files);
    ASSERT_FALSE(first->open(latin, 0x80, 24, false, false, false));
    ASSERT_FALSE(second->open(latin, 0x80, 16, false, false, false));
    // One open for two fonts shows that the second reused the face read by the first, though it
    // asked for another size.
    EXPECT_EQ(files->opens, 1);
    EXPECT_EQ(first->getOneFont(), second->getOneFont());
    EXPECT_EQ(first->getOneFont()->useCount, 2);

    // The shared face switches sizes back and forth for its users.
    CDirectFace direct24(latin, 24);
    CDirectFace direct16(latin, 16);
    SGlyphBitmap glyph;
    // The second font drawn first leaves the shared face at 16, so the first font's glyph only
    // matches at 24 if the size is set again for each user.
    ASSERT_FALSE(second->getGlyph('A', glyph));
    EXPECT_EQ(glyph.height, direct16.render('A', false, false).height);
    ASSERT_FALSE(first->getGlyph('A', glyph));
    EXPECT_EQ(glyph.height, direct24.render('A', false, false).height);

    // Opening the same path at another size counts one more use.
    ASSERT_FALSE(first->open(latin, 0x80, 32, false, false, false));
    EXPECT_EQ(first->getOneFont()->useCount, 3);
    // Opening the same path at the same size again adds no use.
    ASSERT_FALSE(first->open(latin, 0x80, 32, false, false, false));
    EXPECT_EQ(first->getOneFont()->useCount, 3);
    first.reset();
    second.reset();
    EXPECT_EQ(freeTypeFaceTable().count(latin), 1u);
}

// A font file that message layers (or a slot's font stacks) name in many spellings (letter case, "./") is
// one face: read once, paid for once by a restore under way, and its glyphs are cached once.
TEST_F(CFreeTypeFontTest, EverySpellingOfOneFileIsOneFace) {
    // Relative spellings below are resolved against this game folder, which is reset near the end
    // so later tests don't inherit it.
    const auto folder = testing::makeTestFolder("fonts");
    std::filesystem::create_directories(folder / "Fonts");
    std::filesystem::copy_file(latin, folder / "Fonts" / "Latin.ttf");
    CFileBases::setGameFolder(folder.string());
    {
        // The block holds the budget and every font and renderer, so all of them are gone before
        // the table is checked below it.
        CRestoreBudget budget;
        const std::shared_ptr<IGraphicsRenderer> graphics = makeGraphics();
        std::vector<std::shared_ptr<CFreeTypeFont>> fonts;
        std::vector<std::unique_ptr<CFontRenderer>> renderers;
        // The spellings differ in letter case, leading "./" and a doubled slash, yet each must
        // land on the first font's face.
        for (const char* spelling :
             {"Fonts/Latin.ttf", "./fonts/latin.ttf", "FONTS//LATIN.TTF", "././Fonts/Latin.TTF"}) {
            fonts.push_back(std::make_shared<CFreeTypeFont>(files));
            renderers.push_back(
                std::make_unique<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{fonts.back()}, graphics));
            ASSERT_FALSE(renderers.back()->setFont(spelling, 24, false, false)) << spelling;
            EXPECT_EQ(fonts.back()->getOneFont(), fonts.front()->getOneFont()) << spelling;
        }
        // Four fonts but one charge: the budget grows by the file size once.
        EXPECT_EQ(budget.getUsed(CRestoreBudget::Memory),
                  static_cast<int64_t>(std::filesystem::file_size(folder / "Fonts" / "Latin.ttf")));
        for (const auto& renderer : renderers) {
            CFontRenderer::CCharSurface cell;
            renderer->renderChar(cell, 'A', 0xFFFFFF, 0, 0);
        }
        // Four renderers drawing 'A' at the same size leave one cached glyph, since they share the
        // face.
        EXPECT_EQ(glyphCache().size(), 1u);
        // Faces of other files share the one FreeType library.
        CFreeTypeFont other(files);
        ASSERT_FALSE(other.open(japanese, 0x80, 24, false, false, false));
        EXPECT_EQ(other.getOneFont()->library, fonts.front()->getOneFont()->library);
        // Dropping all four users of the face inside the block lets the checks after it see the
        // table entries gone.
        renderers.clear();
        fonts.clear();
    }
    EXPECT_EQ(freeTypeFaceTable().count("Fonts/Latin.ttf"), 0u);
    EXPECT_EQ(freeTypeFaceTable().count("./fonts/latin.ttf"), 0u);

    // Past the restore's budget no face is read.
    {
        CRestoreBudget budget;
        // A 1000-byte limit is below the size of the copied font file, so the read has to be
        // refused.
        budget.setLimit(CRestoreBudget::Memory, 1000);
        CFreeTypeFont font(files);
        EXPECT_TRUE(font.open("Fonts/Latin.ttf", 0x80, 24, false, false, false));
        EXPECT_TRUE(budget.isSpent());
    }
    // A refused read leaves no entry in the face table.
    EXPECT_TRUE(freeTypeFaceTable().empty());
    CFileBases::reset();
    clearDirectoryListingCache();
    std::filesystem::remove_all(folder);
}

TEST_F(CFreeTypeFontTest, TheLastUserRemovesTheFace) {
    auto font = std::make_unique<CFreeTypeFont>(files);
    ASSERT_FALSE(font->open(latin, 0x80, 24, false, false, false));
    EXPECT_EQ(freeTypeFaceTable().count(latin), 1u);
    font.reset();
    EXPECT_EQ(freeTypeFaceTable().count(latin), 0u);
}

TEST_F(CFreeTypeFontTest, FilesThatAreNoFontFailQuietly) {
    const auto folder = testing::makeTestFolder("fonts");
    // A file of 4096 filler bytes is not a font and an empty file has nothing to parse; both
    // should fail without leaving a face behind.
    testing::writeFileBelow(folder, "fake.ttf", std::string(4096, 'x'));
    testing::writeFileBelow(folder, "empty.ttf", "");
    CFreeTypeFont font(files);
    EXPECT_TRUE(font.open((folder / "missing.ttf").string(), 0x80, 24, false, false, false));
    EXPECT_TRUE(font.open((folder / "fake.ttf").string(), 0x80, 24, false, false, false));
    EXPECT_TRUE(font.open((folder / "empty.ttf").string(), 0x80, 24, false, false, false));
    // A size of 0 fails even on a valid font file.
    EXPECT_TRUE(font.open(latin, 0x80, 0, false, false, false));
    EXPECT_TRUE(freeTypeFaceTable().empty());
    SGlyphBitmap glyph;
    // After failed opens the font has no face, so drawing fails too.
    EXPECT_TRUE(font.getGlyph('A', glyph));
    std::filesystem::remove_all(folder);
}

TEST_F(CFreeTypeFontTest, HugeSizesKeepOnlyTheAdvance) {
    CFreeTypeFont font(files);
    // At size 20000 the glyph is still found, but no bitmap comes back; only the advance, above
    // 2048 pixels, is kept.
    ASSERT_FALSE(font.open(latin, 0x80, 20000, false, false, false));
    SGlyphBitmap glyph;
    ASSERT_FALSE(font.getGlyph('M', glyph));
    EXPECT_EQ(glyph.bits, nullptr);
    EXPECT_GT(glyph.advance, 2048);
}

}  // namespace
}  // namespace velmora
