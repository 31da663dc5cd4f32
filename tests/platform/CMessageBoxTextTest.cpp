#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/sdl/CMessageBoxText.h"

namespace velmora {
namespace {

// Whether the desktop has any font for Japanese at all; without one no box can show it.
bool hasJapaneseFont() {
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=ja"));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = config != nullptr ? FcFontList(config, pattern, objects) : nullptr;
    const bool found = fonts != nullptr && fonts->nfont > 0;
    if (fonts != nullptr) {
        FcFontSetDestroy(fonts);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (config != nullptr) {
        FcConfigDestroy(config);
    }
    return found;
}

TEST(CMessageBoxTextTest, DecodesUtf8AndMarksBrokenBytes) {
    EXPECT_EQ(CMessageBoxText::decodeUtf8("a起\n"), U"a起\n");
    EXPECT_EQ(CMessageBoxText::decodeUtf8("x\xE8\xB5"), U"x\uFFFD\uFFFD");
    EXPECT_EQ(CMessageBoxText::decodeUtf8("\xFF"
                                          "b"),
              U"\uFFFDb");
    EXPECT_EQ(CMessageBoxText::decodeUtf8("\xF0\x9F\x98\x80"), U"\U0001F600");
}

// The texts of the start-up failures, in the box's fonts: every character has a glyph of its own, so
// nothing shows as a box or as the bytes of another character set.
TEST(CMessageBoxTextTest, StartupTextsHaveAGlyphForEveryCharacter) {
    if (!hasJapaneseFont()) {
        GTEST_SKIP() << "no Japanese font on this desktop";
    }
    CMessageBoxText text(16);
    ASSERT_FALSE(text.isUnusable());
    for (const char* message : {"起動エラー", "起動スクリプトの読み込みに失敗しました。",
                                "パックファイルパス: /g/root.pfs <OK>\nパッチファイル状況: 0 2 ",
                                "デスクトップ解像度が不足しているため起動できません。",
                                "ウィンドウの生成に失敗しました。", "The game folder does not exist: /x"}) {
        for (char32_t c : CMessageBoxText::decodeUtf8(message)) {
            if (c != U'\n') {
                EXPECT_TRUE(text.hasGlyph(c)) << message << " U+" << std::hex << static_cast<uint32_t>(c);
            }
        }
    }
}

TEST(CMessageBoxTextTest, LinesBreakAtLineFeedsAndWrapToTheWidth) {
    CMessageBoxText text(16);
    if (text.isUnusable()) {
        GTEST_SKIP() << "no font at all";
    }
    auto lines = text.layout("one\n\ntwo", 1000);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], U"one");
    EXPECT_EQ(lines[1], U"");
    EXPECT_EQ(lines[2], U"two");

    const int width = text.measure(U"alpha beta");
    lines = text.layout("alpha beta gamma", width);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], U"alpha beta ");  // after the last space that fits
    EXPECT_EQ(lines[1], U"gamma");

    // Without spaces the line is cut between characters, each piece within the width.
    lines = text.layout(std::string(60, 'x'), text.measure(U"xxxxxxxxxx"));
    ASSERT_EQ(lines.size(), 6u);
    for (const auto& line : lines) {
        EXPECT_EQ(line, std::u32string(10, U'x'));
    }
}

TEST(CMessageBoxTextTest, DrawsInkWhereTheTextIs) {
    CMessageBoxText text(16);
    if (text.isUnusable()) {
        GTEST_SKIP() << "no font at all";
    }
    const int width = 80, height = 30;
    std::vector<uint32_t> pixels(width * height, 0xFFFFFFFFu);
    text.draw(U"OK", 4, 4 + text.getAscent(), 0xFF000000u, pixels.data(), width, height);
    const auto ink =
        std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xFF) < 0x80; });
    EXPECT_GT(ink, 20);
    // Drawn at its pen: nothing right of the text's advance.
    const int end = 4 + text.measure(U"OK") + 2;
    for (int y = 0; y < height; ++y) {
        for (int x = end; x < width; ++x) {
            EXPECT_EQ(pixels[y * width + x], 0xFFFFFFFFu) << x << "," << y;
        }
    }
    // Partly outside: cut off, nothing written past the buffer.
    text.draw(U"起動", width - 6, 2, 0xFF000000u, pixels.data(), width, height);
}

}  // namespace
}  // namespace velmora
