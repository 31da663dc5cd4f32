#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FontTestSupport.h"
#include "foundation/CFileFactory.h"
#include "foundation/TextConversion.h"
#include "platform/null/CNullSystemServices.h"
#include "text/CSystemFont.h"
#include "text/CTextLayerProperty.h"

namespace velmora {
namespace {

std::vector<uint8_t> packed(const SGlyphBitmap& glyph) {
    std::vector<uint8_t> rows;
    for (int y = 0; y < glyph.height; ++y) {
        rows.insert(rows.end(), glyph.bits + y * glyph.pitch, glyph.bits + y * glyph.pitch + glyph.width);
    }
    return rows;
}

class CSystemFontTest : public testing::SystemFontsTest {
protected:
    void SetUp() override {
        SystemFontsTest::SetUp();
        latin = fontFile("DejaVu Sans");
        japanese = fontFile("IPAGothic");
        latinBold = fontFile("DejaVu Sans");
        SFontMatch bold;
        if (latin.empty() || japanese.empty() ||
            services->findFontFile("DejaVu Sans", true, false, false, bold)) {
            GTEST_SKIP() << "the fonts that tools/install-deps installs are missing";
        }
        // The bold match replaces the earlier path, so latinBold names the separate bold file.
        latinBold = bold.path;
    }

    // The same glyph from the font file itself.
    static void expectSameBitmap(CSystemFont& system, const std::string& file, int code, bool embolden) {
        // The reference reads the matched file with the system font's encoding and size, so both
        // turn the same code into the same character.
        CFreeTypeFont reference(std::make_shared<CFileFactory>());
        reference.setEncoding(system.getEncoding());
        // embolden asks the reference to embolden when the family has no bold face and the system
        // font has to do so itself.
        ASSERT_FALSE(reference.open(file, 0x80, system.getSize(), embolden, false, false));
        SGlyphBitmap expected;
        SGlyphBitmap glyph;
        ASSERT_FALSE(reference.getGlyph(code, expected));
        ASSERT_FALSE(system.getGlyph(code, glyph));
        EXPECT_EQ(glyph.width, expected.width);
        EXPECT_EQ(glyph.height, expected.height);
        EXPECT_EQ(glyph.left, expected.left);
        EXPECT_EQ(glyph.advance, expected.advance);
        EXPECT_EQ(packed(glyph), packed(expected));
    }

    std::string latin;
    std::string latinBold;
    std::string japanese;
};

TEST_F(CSystemFontTest, InstalledFamiliesInTheGameEncoding) {
    // Building a system font reads the family list in the encoding then in force, Shift_JIS by
    // default.
    CSystemFont font;
    const std::set<std::string>& families = installedFontFamilies();
    EXPECT_EQ(families.count("DejaVu Sans"), 1u);
    EXPECT_EQ(families.count("IPAGothic"), 1u);
    // Under Shift_JIS a Japanese family name is listed in its Shift_JIS bytes, not in UTF-8.
    EXPECT_EQ(families.count(convertText("IPAゴシック", ECharset::Utf8, ECharset::ShiftJis)), 1u);
    EXPECT_EQ(families.count("IPAゴシック"), 0u);

    resetSystemFonts();
    // After a reset, the next system font reads the families again under the new encoding.
    g_textEncoding = kEncodingUtf8;
    CSystemFont utf8;
    EXPECT_EQ(installedFontFamilies().count("IPAゴシック"), 1u);

    resetSystemFonts();
    g_textEncoding = kEncodingEucJp;
    CSystemFont euc;
    // Under EUC-JP no family is listed at all.
    EXPECT_TRUE(installedFontFamilies().empty());
}

TEST_F(CSystemFontTest, FamiliesDrawFromTheirMatchedFiles) {
    CSystemFont font;
    ASSERT_FALSE(font.open("DejaVu Sans", 0x80, 24, false, false, false));
    expectSameBitmap(font, latin, 'A', false);
    // A family with a bold face of its own draws from it; one without is emboldened.
    ASSERT_FALSE(font.open("DejaVu Sans", 0x80, 24, true, false, false));
    // The bold request draws from the separate bold file without emboldening, so the reference
    // opens that file upright.
    expectSameBitmap(font, latinBold, 'A', false);
    ASSERT_FALSE(font.open(convertText("IPAゴシック", ECharset::Utf8, ECharset::ShiftJis), 0x80, 20, true,
                           false, false));
    expectSameBitmap(font, japanese, 0x82A0, true);

    // The families are read once, in the encoding of the first system font.
    resetSystemFonts();
    g_textEncoding = kEncodingUtf8;
    CSystemFont utf8;
    ASSERT_FALSE(utf8.open("IPAゴシック", 0x80, 20, false, false, false));
    expectSameBitmap(utf8, japanese, 0x3042, false);
    SGlyphBitmap glyph;
    ASSERT_FALSE(utf8.getGlyph(0x3042, glyph));
    // The glyph's top has to land inside the 20-pixel line.
    EXPECT_GE(glyph.top, 0);
    EXPECT_LT(glyph.top, 20);
}

TEST_F(CSystemFontTest, SpacesTakeTheAverageWidth) {
    CSystemFont font;
    ASSERT_FALSE(font.open("IPAGothic", 0x80, 24, false, false, false));
    ASSERT_GT(font.getAverageWidth(), 0);
    SGlyphBitmap glyph;
    ASSERT_FALSE(font.getGlyph(' ', glyph));
    EXPECT_EQ(glyph.bits, nullptr);
    // A space draws nothing and moves by the face's average width.
    EXPECT_EQ(glyph.advance, font.getAverageWidth());
    ASSERT_FALSE(font.getGlyph(0x8140, glyph));
    // The full-width space moves twice as far, whether given as Shift_JIS 0x8140 or, after
    // switching to UTF-8, as U+3000.
    EXPECT_EQ(glyph.advance, 2 * font.getAverageWidth());
    font.setEncoding(kEncodingUtf8);
    ASSERT_FALSE(font.getGlyph(0x3000, glyph));
    EXPECT_EQ(glyph.advance, 2 * font.getAverageWidth());
    // A character the face lacks fails.
    EXPECT_TRUE(font.getGlyph(0x10FFFD, glyph));
}

TEST_F(CSystemFontTest, EucJpDrawsNothing) {
    CSystemFont font;
    ASSERT_FALSE(font.open("DejaVu Sans", 0x80, 24, false, false, false));
    font.setEncoding(kEncodingEucJp);
    SGlyphBitmap glyph;
    // Neither ASCII nor Japanese codes, nor either space, draw under EUC-JP.
    for (int code : {0x41, 0x20, 0xA4A2, 0x3000}) {
        EXPECT_TRUE(font.getGlyph(code, glyph)) << code;
    }
}

TEST_F(CSystemFontTest, UnknownFamiliesFailButTheDefaultFaceHasAStandIn) {
    CSystemFont font;
    // A family that is not installed fails, and the font then has nothing to draw with.
    EXPECT_TRUE(font.open("No Such Family", 0x80, 24, false, false, false));
    SGlyphBitmap glyph;
    EXPECT_TRUE(font.getGlyph('A', glyph));

    ASSERT_FALSE(font.open(kDefaultFontFace, 0x80, 24, false, false, false));
    expectSameBitmap(font, japanese, 0x82A0, false);

    resetSystemFonts();
    g_textEncoding = kEncodingUtf8;
    CSystemFont utf8;
    // The default face name converted to UTF-8 is still recognised once the encoding is UTF-8.
    EXPECT_FALSE(utf8.open(shiftJisToUtf8(kDefaultFontFace), 0x80, 24, false, false, false));
}

// The home platform's faces and the families that stand in for them, first installed first (the README's
// table).
struct SStandInCase {
    const char* face;
    std::vector<std::string> families;
};
const SStandInCase kStandInCases[] = {
    {"ＭＳ ゴシック", {"IPAGothic", "IPAexGothic", "IPAMincho", "IPAPGothic"}},
    {"ＭＳ Ｐゴシック", {"IPAPGothic", "IPAexGothic", "IPAPMincho", "IPAGothic"}},
    {"ＭＳ 明朝", {"IPAMincho", "IPAexMincho", "IPAGothic", "IPAPMincho"}},
    {"ＭＳ Ｐ明朝", {"IPAPMincho", "IPAexMincho", "IPAPGothic", "IPAMincho"}},
    {"メイリオ", {"IPAexGothic", "IPAPGothic", "IPAGothic", "IPAPMincho"}},
    {"MS UI Gothic", {"IPAPGothic", "IPAexGothic", "IPAGothic", "IPAPMincho"}},
};

// Whatever optional fonts the machine has (mincho, IPAex, other CJK families), each face draws from the
// first of its stand-ins that is installed here.
TEST_F(CSystemFontTest, HomePlatformFacesHaveTheirClosestStandIns) {
    // The face names in the table are UTF-8, so the encoding is set before the reset that makes
    // the next font read families in it.
    g_textEncoding = kEncodingUtf8;
    resetSystemFonts();
    for (const SStandInCase& c : kStandInCases) {
        std::string expected;
        for (const std::string& family : c.families) {
            expected = fontFile(family);
            if (!expected.empty()) {
                break;
            }
        }
        // Every list holds at least one gothic family from the installed set, so an empty result
        // means the machine lacks them.
        ASSERT_FALSE(expected.empty())
            << c.face << ": the gothic fonts of tools/install-deps are in every list";
        CSystemFont font;
        ASSERT_FALSE(font.open(c.face, 0x80, 24, false, false, false)) << c.face;
        expectSameBitmap(font, expected, 0x3042, false);
    }
}

// The choice itself, on font lists the test decides: the family asked of the system is the first of the
// list that is installed, and without any of them the system's best Japanese font is asked for.
class CSystemFontChoiceTest : public testing::FontTablesTest {};

TEST_F(CSystemFontChoiceTest, HomePlatformFacesAskForTheFirstInstalledStandIn) {
    const std::vector<std::vector<std::string>> installs = {
        {"IPAGothic", "IPAPGothic"},
        {"IPAGothic", "IPAPGothic", "IPAMincho", "IPAPMincho"},
        {"IPAGothic", "IPAPGothic", "IPAexGothic", "IPAexMincho", "IPAMincho", "IPAPMincho",
         "Noto Sans CJK JP"},
        {"IPAPMincho"},
        {"Noto Sans CJK JP"},
    };
    for (const auto& installed : installs) {
        for (const SStandInCase& c : kStandInCases) {
            resetSystemFonts();
            CNullSystemServices services;
            for (const std::string& family : installed) {
                // Each listed family is installed in the fake services; the flags after the name
                // are passed as given.
                services.fonts.push_back({family, true, false, true});
            }
            // Installed services serve every font in this iteration; they are removed at its end,
            // since the local services object dies with the iteration.
            setSystemServices(&services);
            // When no family of the list is installed, the first one of the list is expected to be
            // asked for.
            std::string expected = c.families[0];
            for (const std::string& family : c.families) {
                if (std::find(installed.begin(), installed.end(), family) != installed.end()) {
                    expected = family;
                    break;
                }
            }
            g_textEncoding = kEncodingUtf8;
            CSystemFont font;
            font.open(c.face, 0x80, 24, false, false, false);
            // Exactly one lookup is expected: the chosen family and nothing else.
            EXPECT_EQ(services.fontLookups, std::vector<std::string>{expected})
                << c.face << " with " << installed.size() << " families";
            // The vertical form chooses the same family.
            services.fontLookups.clear();
            resetSystemFonts();
            CSystemFont vertical;
            // A face with a leading "@" asks for the same family as the face without it.
            vertical.open(std::string("@") + c.face, 0x80, 24, false, false, false);
            EXPECT_EQ(services.fontLookups, std::vector<std::string>{expected}) << "@" << c.face;
            setSystemServices(nullptr);
        }
    }
}

TEST(CSystemFontNullServices, EachFamilyAndStyleIsMatchedOnce) {
    resetSystemFonts();
    CNullSystemServices services;
    services.fonts.push_back({"Test Sans", true, false, false});
    // The matched file doesn't exist, so each open fails, but the match itself is recorded.
    services.fontFiles["Test Sans"] = SFontMatch{"/nonexistent/font.ttf", 0, false, false};
    setSystemServices(&services);
    CSystemFont font;
    for (int i = 0; i < 3; ++i) {
        font.open("Test Sans", 0x80, 24, false, false, false);
    }
    font.open("Test Sans", 0x80, 24, true, false, false);
    // Three plain opens and one bold open make two lookups, one per family and style.
    EXPECT_EQ(services.fontLookups.size(), 2u) << "one match per family and style";
    setSystemServices(nullptr);
    resetSystemFonts();
}

TEST(CSystemFontNullServices, FamiliesAndFilesComeFromTheServices) {
    resetSystemFonts();
    CNullSystemServices services;
    services.fonts.push_back({"Test Sans", true, false, false});
    setSystemServices(&services);
    CSystemFont font;
    EXPECT_EQ(installedFontFamilies(), std::set<std::string>{"Test Sans"});
    // Installed, but the system names no file for it.
    EXPECT_TRUE(font.open("Test Sans", 0x80, 24, false, false, false));
    EXPECT_EQ(services.fontLookups, std::vector<std::string>{"Test Sans"});
    services.fontFiles["Test Sans"] = SFontMatch{"/nonexistent/font.ttf", 0, false, false};
    // Once a file is named, the path still doesn't exist, and the open fails again.
    EXPECT_TRUE(font.open("Test Sans", 0x80, 24, false, false, false));
    setSystemServices(nullptr);
    resetSystemFonts();
}

}  // namespace
}  // namespace velmora
