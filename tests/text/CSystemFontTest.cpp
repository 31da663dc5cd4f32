#include <gtest/gtest.h>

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
        latinBold = bold.path;
    }

    // The same glyph from the font file itself.
    static void expectSameBitmap(CSystemFont& system, const std::string& file, int code, bool embolden) {
        CFreeTypeFont reference(std::make_shared<CFileFactory>());
        reference.setEncoding(system.getEncoding());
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
    CSystemFont font;
    const std::set<std::string>& families = installedFontFamilies();
    EXPECT_EQ(families.count("DejaVu Sans"), 1u);
    EXPECT_EQ(families.count("IPAGothic"), 1u);
    EXPECT_EQ(families.count(convertText("IPAゴシック", ECharset::Utf8, ECharset::ShiftJis)), 1u);
    EXPECT_EQ(families.count("IPAゴシック"), 0u);

    resetSystemFonts();
    g_textEncoding = kEncodingUtf8;
    CSystemFont utf8;
    EXPECT_EQ(installedFontFamilies().count("IPAゴシック"), 1u);

    resetSystemFonts();
    g_textEncoding = kEncodingEucJp;
    CSystemFont euc;
    EXPECT_TRUE(installedFontFamilies().empty());
}

TEST_F(CSystemFontTest, FamiliesDrawFromTheirMatchedFiles) {
    CSystemFont font;
    ASSERT_FALSE(font.open("DejaVu Sans", 0x80, 24, false, false, false));
    expectSameBitmap(font, latin, 'A', false);
    // A family with a bold face of its own draws from it; one without is emboldened.
    ASSERT_FALSE(font.open("DejaVu Sans", 0x80, 24, true, false, false));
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
    EXPECT_EQ(glyph.advance, font.getAverageWidth());
    ASSERT_FALSE(font.getGlyph(0x8140, glyph));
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
    for (int code : {0x41, 0x20, 0xA4A2, 0x3000}) {
        EXPECT_TRUE(font.getGlyph(code, glyph)) << code;
    }
}

TEST_F(CSystemFontTest, UnknownFamiliesFailButTheDefaultFaceHasAStandIn) {
    CSystemFont font;
    EXPECT_TRUE(font.open("No Such Family", 0x80, 24, false, false, false));
    SGlyphBitmap glyph;
    EXPECT_TRUE(font.getGlyph('A', glyph));

    ASSERT_FALSE(font.open(kDefaultFontFace, 0x80, 24, false, false, false));
    expectSameBitmap(font, japanese, 0x82A0, false);

    resetSystemFonts();
    g_textEncoding = kEncodingUtf8;
    CSystemFont utf8;
    EXPECT_FALSE(utf8.open(shiftJisToUtf8(kDefaultFontFace), 0x80, 24, false, false, false));
}

TEST_F(CSystemFontTest, HomePlatformFacesHaveTheirClosestStandIns) {
    const std::string proportional = fontFile("IPAPGothic");
    ASSERT_FALSE(proportional.empty());
    g_textEncoding = kEncodingUtf8;
    resetSystemFonts();
    struct Case {
        const char* face;
        std::string file;
    };
    // Without mincho faces installed, the gothic of the same pitch stands in.
    const Case cases[] = {
        {"ＭＳ ゴシック", japanese},   {"ＭＳ Ｐゴシック", proportional}, {"ＭＳ 明朝", japanese},
        {"ＭＳ Ｐ明朝", proportional}, {"メイリオ", proportional},        {"MS UI Gothic", proportional},
    };
    for (const Case& c : cases) {
        CSystemFont font;
        ASSERT_FALSE(font.open(c.face, 0x80, 24, false, false, false)) << c.face;
        expectSameBitmap(font, c.file, 0x3042, false);
    }
}

TEST(CSystemFontNullServices, EachFamilyAndStyleIsMatchedOnce) {
    resetSystemFonts();
    CNullSystemServices services;
    services.fonts.push_back({"Test Sans", true, false, false});
    services.fontFiles["Test Sans"] = SFontMatch{"/nonexistent/font.ttf", 0, false, false};
    setSystemServices(&services);
    CSystemFont font;
    for (int i = 0; i < 3; ++i) {
        font.open("Test Sans", 0x80, 24, false, false, false);
    }
    font.open("Test Sans", 0x80, 24, true, false, false);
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
    EXPECT_TRUE(font.open("Test Sans", 0x80, 24, false, false, false));
    setSystemServices(nullptr);
    resetSystemFonts();
}

}  // namespace
}  // namespace velmora
