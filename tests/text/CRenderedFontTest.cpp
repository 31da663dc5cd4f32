/*
 * Checks the prerendered bitmap font, which reads a file named from face and size and holds one
 * image entry per character code, against fixture files whose pixels follow grayValue. The fixture
 * points the game folder at the fixtures and gives the font an image loader whose only decoder is
 * the PNG one. Tests go through CRenderedFont for file naming, spaces, metrics, colour glyphs and
 * character sets, read the raw directory with word() to check that CRenderedFontFile exposes
 * exactly one entry as a bounded window, and end with damaged files and a draw through
 * CFontRenderer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "FontTestSupport.h"
#include "foundation/FilePaths.h"
#include "graphics/codec/CImageLoaders.h"
#include "graphics/codec/CPng.h"
#include "text/CFontRenderer.h"
#include "text/CRenderedFont.h"
#include "text/CRenderedFontFile.h"

namespace velmora {
namespace {

const std::string kFixtures = VELMORA_RFT_FIXTURES;

// The pixels the fixture script writes (tests/tools/make_rft.py).
uint8_t grayValue(int code, int x, int y) {
    // Each gray pixel depends on its position and the character code, wrapped to a byte: for 'A'
    // (65) at (3, 5), 48 + 40 + 65 = 153.
    return static_cast<uint8_t>((x * 16 + y * 8 + code) & 0xFF);
}

// A missing file opens as a failed stream and yields an empty string.
std::string readRaw(const std::string& name) {
    std::ifstream in(kFixtures + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a little-endian 32-bit value: the bytes 01 02 00 00 give 0x0201. The last byte is widened
// before its shift so that a high bit lands in an unsigned value, not in the sign of an int.
uint32_t word(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

class CRenderedFontTest : public testing::FontTablesTest {
protected:
    void SetUp() override {
        FontTablesTest::SetUp();
        // Face names are looked up below the fixture folder until TearDown resets it.
        CFileBases::setGameFolder(kFixtures);
        files = std::make_shared<CFileFactory>();
        auto loaders = std::make_shared<CImageLoaders>(files);
        loaders->addLoader(std::make_shared<CPng>());
        imageLoaders = loaders;
    }
    void TearDown() override {
        CFileBases::reset();
        FontTablesTest::TearDown();
    }

    std::unique_ptr<CRenderedFont> makeFont() { return std::make_unique<CRenderedFont>(imageLoaders, files); }

    // Every gray glyph is expected to sit at the cell's origin with an advance equal to its width,
    // and each pixel is checked against grayValue; the first wrong pixel ends the check.
    static void expectGrayGlyph(const SGlyphBitmap& glyph, int code, int width, int height) {
        ASSERT_NE(glyph.bits, nullptr);
        EXPECT_EQ(glyph.width, width);
        EXPECT_EQ(glyph.height, height);
        EXPECT_EQ(glyph.advance, width);
        EXPECT_EQ(glyph.left, 0);
        EXPECT_EQ(glyph.top, 0);
        ASSERT_EQ(glyph.bytesPerPixel, 1);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                ASSERT_EQ(glyph.bits[y * glyph.pitch + x], grayValue(code, x, y)) << x << "," << y;
            }
        }
    }

    std::shared_ptr<CFileFactory> files;
    std::shared_ptr<IImageLoader> imageLoaders;
};

TEST_F(CRenderedFontTest, FaceAndSizeNameTheFile) {
    auto font = makeFont();
    ASSERT_FALSE(font->open("plain", 0x80, 24, false, false, false));
    // The file name is the face, an underscore and the size, with the .rft extension.
    EXPECT_EQ(font->getFileName(), "plain_24.rft");
    SGlyphBitmap glyph;
    ASSERT_FALSE(font->getGlyph('A', glyph));
    expectGrayGlyph(glyph, 'A', 10, 12);

    ASSERT_FALSE(font->open("plain", 0x80, 7, false, false, false));
    EXPECT_EQ(font->getFileName(), "plain_7.rft");
    ASSERT_FALSE(font->getGlyph('A', glyph));
    expectGrayGlyph(glyph, 'A', 4, 7);

    // No file exists for size 8; the open fails and the font keeps the file it had.
    EXPECT_TRUE(font->open("plain", 0x80, 8, false, false, false));
    EXPECT_EQ(font->getFileName(), "plain_7.rft");
}

TEST_F(CRenderedFontTest, SpacesWithoutEntriesTakeSizeBasedAdvances) {
    auto old = makeFont();
    ASSERT_FALSE(old->open("old", 0x80, 24, false, false, false));
    SGlyphBitmap glyph;
    // "rft0" has no entry for the full-width space; "rft1" has one.
    ASSERT_FALSE(old->getGlyph(0x8140, glyph));
    EXPECT_EQ(glyph.bits, nullptr);
    EXPECT_EQ(glyph.advance, 24);
    ASSERT_FALSE(old->getGlyph(' ', glyph));
    // A half-width space advances by half the size: 24 / 2 = 12.
    EXPECT_EQ(glyph.advance, 12);
    ASSERT_FALSE(old->getGlyph(0x3000, glyph));
    EXPECT_EQ(glyph.advance, 24);
    // A code above 0xFFFF has no glyph and fails.
    EXPECT_TRUE(old->getGlyph(0x10000, glyph));
    ASSERT_FALSE(old->getGlyph(0x8141, glyph));
    expectGrayGlyph(glyph, 0x8141, 12, 12);

    auto plain = makeFont();
    ASSERT_FALSE(plain->open("plain", 0x80, 24, false, false, false));
    ASSERT_FALSE(plain->getGlyph(0x8140, glyph));
    expectGrayGlyph(glyph, 0x8140, 24, 24);
}

TEST_F(CRenderedFontTest, DirectoryEntriesLieWhereTheRangesSay) {
    const std::string raw = readRaw("plain_24.rft");
    ASSERT_GT(raw.size(), 1276u);
    // Each directory slot is a little-endian offset followed by a length, so the length sits four
    // bytes after the offset.
    const uint32_t offset = word(raw, 1268);  // 4 + 8 x (94 + 63 + 1)
    const uint32_t length = word(raw, 1272);
    CRenderedFontFile file(files);
    ASSERT_FALSE(file.openEntry("plain_24.rft", 0x8141));
    EXPECT_EQ(file.getVersion(), 1);
    EXPECT_EQ(file.getSize(), static_cast<long>(length));
    std::string window(length, '\0');
    // Asking for 100 bytes more than the entry holds still returns only the entry's length.
    EXPECT_EQ(file.read(window.data(), length + 100), length);
    EXPECT_EQ(window, raw.substr(offset, length));
    // The name without its extension opens too.
    EXPECT_FALSE(file.openEntry("plain_24", 0x8141));
}

TEST_F(CRenderedFontTest, WindowStaysInsideItsEntry) {
    CRenderedFontFile file(files);
    ASSERT_FALSE(file.openEntry("plain_24.rft", 'A'));
    const long size = file.getSize();
    EXPECT_EQ(file.tell(), 0);
    EXPECT_EQ(file.seek(10, 0), 0);
    EXPECT_EQ(file.tell(), 10);
    // Relative seeks that would leave the entry report 0 and leave the position where it was: 10 +
    // size is past the end, 10 - 11 is before the start.
    EXPECT_EQ(file.seek(size, 1), 0);  // past the end: nothing moves
    EXPECT_EQ(file.tell(), 10);
    EXPECT_EQ(file.seek(-11, 1), 0);
    EXPECT_EQ(file.tell(), 10);
    // Seeking from the end counts back from the entry's last byte, so four bytes remain to read.
    EXPECT_EQ(file.seek(-4, 2), 0);
    EXPECT_EQ(file.tell(), size - 4);
    char bytes[16];
    EXPECT_EQ(file.read(bytes, sizeof bytes), 4u);
    EXPECT_EQ(file.read(bytes, sizeof bytes), 0u);
    // Absolute seeks outside the entry are refused with a nonzero result.
    EXPECT_NE(file.seek(-1, 0), 0);
    EXPECT_NE(file.seek(1, 2), 0);
    // A plain open, without an entry code, is expected to return true here; after close the window
    // is empty, with size 0 and nothing to read.
    EXPECT_TRUE(file.open("plain_24.rft"));
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(file.getSize(), 0);
    EXPECT_EQ(file.read(bytes, sizeof bytes), 0u);
}

TEST_F(CRenderedFontTest, Version3MetricsAndColours) {
    auto font = makeFont();
    // A version 3 file carries its bar metrics, which are read as stored.
    ASSERT_FALSE(font->open("meta", 0x80, 24, false, false, false));
    EXPECT_EQ(font->getStrikeoutSize(), 2);
    EXPECT_EQ(font->getStrikeoutPosition(), 11);
    EXPECT_EQ(font->getUnderlineSize(), 3);
    EXPECT_EQ(font->getUnderlinePosition(), 20);
    EXPECT_FALSE(font->isColor32());
    SGlyphBitmap glyph;
    ASSERT_FALSE(font->getGlyph(0x82A0, glyph));
    expectGrayGlyph(glyph, 0x82A0, 20, 22);

    // A file without metrics opens by its letter A, with the bars at 0.
    ASSERT_FALSE(font->open("plain", 0x80, 24, false, false, false));
    EXPECT_EQ(font->getStrikeoutSize(), 0);
    EXPECT_EQ(font->getUnderlinePosition(), 0);

    // Both colour files give four bytes per pixel, so a six-pixel row is 24 bytes.
    for (const char* face : {"color", "meta32"}) {
        ASSERT_FALSE(font->open(face, 0x80, 24, false, false, false)) << face;
        EXPECT_TRUE(font->isColor32()) << face;
        ASSERT_FALSE(font->getGlyph('A', glyph)) << face;
        ASSERT_EQ(glyph.bytesPerPixel, 4);
        EXPECT_EQ(glyph.width, 6);
        EXPECT_EQ(glyph.pitch, 24);
        // Pixel (2, 3): blue x * 30, green y * 20, red the code, alpha x * 16 + y * 8 + 15.
        const uint8_t* p = glyph.bits + 3 * glyph.pitch + 2 * 4;
        EXPECT_EQ(p[0], 60);
        EXPECT_EQ(p[1], 60);
        EXPECT_EQ(p[2], 'A');
        EXPECT_EQ(p[3], 32 + 24 + 15);
    }
}

TEST_F(CRenderedFontTest, TheCharsetChoosesTheCodeRanges) {
    auto font = makeFont();
    SGlyphBitmap glyph;
    // In the UTF-8 file, the Unicode hiragana code and ASCII 'A' both find their entries.
    ASSERT_FALSE(font->open("utf", 0x80, 24, false, false, false));
    ASSERT_FALSE(font->getGlyph(0x3042, glyph));
    expectGrayGlyph(glyph, 0x3042, 20, 22);
    ASSERT_FALSE(font->getGlyph('A', glyph));
    expectGrayGlyph(glyph, 'A', 10, 12);

    // "utf-8" in lower case is not UTF-8: the Shift_JIS ranges hold the glyph.
    ASSERT_FALSE(font->open("lower", 0x80, 24, false, false, false));
    ASSERT_FALSE(font->getGlyph(0x82A0, glyph));
    expectGrayGlyph(glyph, 0x82A0, 20, 22);
}

// What a file's metrics say of its code ranges is kept for the file, not for its name: a font file that an
// author replaces under the same name (another character set) is read by its own.
TEST_F(CRenderedFontTest, TheCharsetIsKeptForTheFileNotItsName) {
    // A random folder name keeps runs from sharing the file written here.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmora_rft_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    CFileBases::setGameFolder(folder.string());
    // The file is removed before it is written again, so each install leaves only the new
    // fixture's bytes under the same name.
    auto install = [&](const char* fixture) {
        std::filesystem::remove(folder / "f_24.rft");
        std::ofstream(folder / "f_24.rft", std::ios::binary) << readRaw(fixture);
    };
    SGlyphBitmap glyph;
    install("utf_24.rft");
    // A first font opens the file and is dropped at once, so the next open is not the first to see
    // this name.
    ASSERT_FALSE(makeFont()->open("f", 0x80, 24, false, false, false));
    auto font = makeFont();
    ASSERT_FALSE(font->open("f", 0x80, 24, false, false, false));
    ASSERT_FALSE(font->getGlyph(0x3042, glyph));
    expectGrayGlyph(glyph, 0x3042, 20, 22);

    install("lower_24.rft");
    // A fresh font opens the replaced file; its Shift_JIS code has to be found by the new file's
    // own charset.
    font = makeFont();
    ASSERT_FALSE(font->open("f", 0x80, 24, false, false, false));
    ASSERT_FALSE(font->getGlyph(0x82A0, glyph));
    expectGrayGlyph(glyph, 0x82A0, 20, 22);
    std::filesystem::remove_all(folder);
}

TEST_F(CRenderedFontTest, DamagedFilesFailQuietly) {
    auto font = makeFont();
    // A wrong magic number, a cut-off file and a missing file all fail, and a font that never
    // opened keeps an empty name.
    EXPECT_TRUE(font->open("badmagic", 0x80, 24, false, false, false));
    EXPECT_TRUE(font->open("truncated", 0x80, 24, false, false, false));
    EXPECT_TRUE(font->open("missing", 0x80, 24, false, false, false));
    EXPECT_EQ(font->getFileName(), "");

    SGlyphBitmap glyph;
    // The slot of B points far past the end of the file; A is fine.
    ASSERT_FALSE(font->open("pastend", 0x80, 24, false, false, false));
    // Only the broken glyph fails; the file stays open for the others.
    EXPECT_TRUE(font->getGlyph('B', glyph));
    EXPECT_FALSE(font->getGlyph('A', glyph));

    ASSERT_FALSE(font->open("badimage", 0x80, 24, false, false, false));
    EXPECT_TRUE(font->getGlyph('A', glyph));
    // A zero slot opens as an empty entry, which no loader decodes.
    ASSERT_FALSE(font->open("zeroslot", 0x80, 24, false, false, false));
    EXPECT_TRUE(font->getGlyph('A', glyph));
    EXPECT_FALSE(font->getGlyph('B', glyph));
}

TEST_F(CRenderedFontTest, RendererDrawsItsGlyphs) {
    CFontRenderer renderer({makeFont()}, makeGraphics());
    ASSERT_FALSE(renderer.setFont("plain", 24, false, false));
    CFontRenderer::CCharSurface glyph;
    // The colour is given as 0xRRGGBB and lands on the page with blue in byte 0 and red in byte 2,
    // while the glyph's gray becomes the alpha.
    renderer.renderChar(glyph, 'A', 0x336699, 0, 0);
    ASSERT_NE(glyph.page, nullptr);
    EXPECT_EQ(glyph.cell.getWidth(), 10);
    EXPECT_EQ(glyph.advance, 10);
    // The cell's top and left place the glyph inside the shared page, so pixel (3, 5) is found
    // relative to them, four bytes per pixel.
    const uint8_t* p = glyph.page->getLine(static_cast<int>(glyph.cell.getTop()) + 5) +
                       static_cast<int>(glyph.cell.getLeft() + 3) * 4;
    EXPECT_EQ(p[0], 0x99);
    EXPECT_EQ(p[2], 0x33);
    EXPECT_EQ(p[3], grayValue('A', 3, 5));
}

}  // namespace
}  // namespace velmora
