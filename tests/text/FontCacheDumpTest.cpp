/*
 * Tests that the process-wide glyph cache survives a round trip through a folder. saveFontCache
 * writes numbered PNG pages and an index.dat below the game folder, and restoreFontCache reads
 * them back into the glyph cache. The fixture points the game folder at a fresh test folder and
 * builds a software renderer, a PNG-only image loader and a CFontRenderer over a CFakeFont with
 * three solid glyphs. Each test fills the cache (usually with renderSet), saves, calls
 * resetGlyphCaches, optionally damages the files, restores, and checks the entries. The last group
 * of tests covers missing pages, the page limit, cut or corrupt indexes and a missing index.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "FontTestSupport.h"
#include "foundation/CSerializer.h"
#include "foundation/FilePaths.h"
#include "foundation/LimitNotes.h"
#include "graphics/codec/CImageLoaders.h"
#include "graphics/codec/CPng.h"
#include "tests/support/TestFolder.h"
#include "text/CFontRenderer.h"
#include "text/FontCacheDump.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::CFakeFont;

// Packs each value as four bytes, lowest byte first, so {1, 2} gives the bytes 01 00 00 00 02 00
// 00 00; tests compare these strings with the raw bytes of index.dat.
std::string littleEndian(std::initializer_list<int32_t> values) {
    std::string out;
    for (int32_t v : values) {
        for (int i = 0; i < 4; ++i) {
            // The cast to uint32_t comes before the shift so that negative values such as -1 shift
            // as plain bits and give FF FF FF FF.
            out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
        }
    }
    return out;
}

class FontCacheDumpTest : public testing::FontTablesTest {
protected:
    void SetUp() override {
        FontTablesTest::SetUp();
        // Each test gets its own folder, and relative prefixes such as "dump/" land below it,
        // which is where the fs::exists checks look.
        folder = testing::makeTestFolder("fontcache");
        CFileBases::setGameFolder(folder.string());
        graphics = makeGraphics();
        auto files = std::make_shared<CFileFactory>();
        auto loaders = std::make_shared<CImageLoaders>(files);
        loaders->addLoader(std::make_shared<CPng>());
        imageLoaders = loaders;
        font = std::make_shared<CFakeFont>();
        // Arguments are code, width, height, left, top, advance and coverage; 'A' and 'B' are
        // later rendered at size 24 and 'C' at size 40.
        font->addSolid('A', 5, 7, 1, 2, 6, 200);
        font->addSolid('B', 3, 3, 0, 0, 4, 90);
        font->addSolid('C', 30, 30, 0, 0, 31, 255);
        renderer = std::make_unique<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{font}, graphics);
    }
    void TearDown() override {
        // The file bases are reset before the folder is deleted, so nothing still points into it.
        CFileBases::reset();
        fs::remove_all(folder);
        FontTablesTest::TearDown();
    }

    // setFont reports failure with true, so a font that cannot be set fails the calling test here
    // rather than later on an empty surface.
    CFontRenderer::CCharSurface render(CFontRenderer& with, const std::string& face, int size, int code,
                                       uint32_t color) {
        EXPECT_FALSE(with.setFont(face, size, false, false));
        CFontRenderer::CCharSurface out;
        with.renderChar(out, code, color, 0x112233, 0x445566);
        return out;
    }

    // The glyphs of the round trip: two pages (sizes 24 and 40 fall into different buckets).
    void renderSet() {
        // The fresh renderer in RestoredGlyphsAreNeverRasterisedAgain sets the same outline, so
        // its lookups ask for the same entries that were saved.
        renderer->outline = 1;
        render(*renderer, "fake", 24, 'A', 0xFF0000);
        render(*renderer, "fake", 24, 'B', 0x00FF00);
        render(*renderer, "fake", 40, 'C', 0x0000FF);
    }

    void restore(const std::string& prefix = "dump/") {
        // A new CFile is made for every restore, so repeated restores in one test share no file
        // state.
        restoreFontCache(prefix, std::make_shared<CFile>(), graphics, imageLoaders);
    }

    // Copies the glyph's cell out of its page row by row, four bytes per pixel, so cells on
    // different pages can be compared by content.
    static std::vector<uint32_t> cellPixels(const CFontRenderer::CCharSurface& glyph) {
        std::vector<uint32_t> pixels;
        for (int y = 0; y < static_cast<int>(glyph.cell.getHeight()); ++y) {
            const uint8_t* line = glyph.page->getLine(static_cast<int>(glyph.cell.getTop()) + y);
            for (int x = 0; x < static_cast<int>(glyph.cell.getWidth()); ++x) {
                const uint8_t* p = line + (static_cast<int>(glyph.cell.getLeft()) + x) * 4;
                // p[3] is widened before the 24-bit shift because a uint8_t promotes to int, and
                // 255 << 24 does not fit a signed int.
                pixels.push_back(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
            }
        }
        return pixels;
    }

    fs::path folder;
    std::shared_ptr<IGraphicsRenderer> graphics;
    std::shared_ptr<IImageLoader> imageLoaders;
    std::shared_ptr<CFakeFont> font;
    std::unique_ptr<CFontRenderer> renderer;
};

TEST_F(FontCacheDumpTest, AnEmptyCacheWritesOnlyAnEmptyIndex) {
    saveFontCache("dump/", kEncodingShiftJis);
    EXPECT_FALSE(fs::exists(folder / "dump" / "0.png"));
    // With no glyphs, no page file is written but the index is still written, and it holds exactly
    // these five values.
    EXPECT_EQ(testing::readFileBelow(folder, "dump/index.dat"), littleEndian({0, 1, 0, 0, 4}));
}

TEST_F(FontCacheDumpTest, RestoredGlyphsAreNeverRasterisedAgain) {
    renderSet();
    std::map<int, CFontRenderer::CCharSurface> before;
    // Snapshots the glyphs by code before the save, as the later comparisons need them after
    // resetGlyphCaches has emptied the cache.
    for (const auto& [key, glyph] : glyphCache()) {
        before[key.code] = glyph;
    }
    saveFontCache("dump/", kEncodingShiftJis);
    EXPECT_TRUE(fs::exists(folder / "dump" / "0.png"));
    EXPECT_TRUE(fs::exists(folder / "dump" / "1.png"));
    // Three glyphs at two sizes fill exactly two pages, so page files 0 and 1 exist and 2 does
    // not.
    EXPECT_FALSE(fs::exists(folder / "dump" / "2.png"));
    const std::string index = testing::readFileBelow(folder, "dump/index.dat");
    EXPECT_EQ(index.substr(0, 4), littleEndian({3}));

    resetGlyphCaches();
    restore();
    ASSERT_EQ(glyphCache().size(), 3u);
    // Restored pages come back into the glyph cache only, and the atlas table stays empty.
    EXPECT_TRUE(atlasTable().empty());

    // The blank font has no glyphs at all, so any cache miss would go to getGlyph and raise
    // glyphRequests above zero.
    auto blank = std::make_shared<CFakeFont>();
    CFontRenderer fresh({blank}, graphics);
    fresh.outline = 1;
    const std::pair<int, std::pair<int, uint32_t>> wanted[] = {
        {'A', {24, 0xFF0000}}, {'B', {24, 0x00FF00}}, {'C', {40, 0x0000FF}}};
    for (const auto& [code, style] : wanted) {
        const auto glyph = render(fresh, "fake", style.first, code, style.second);
        const auto& old = before[code];
        ASSERT_NE(glyph.page, nullptr) << code;
        EXPECT_EQ(glyph.offsetX, old.offsetX);
        EXPECT_EQ(glyph.offsetY, old.offsetY);
        EXPECT_EQ(glyph.advance, old.advance);
        EXPECT_EQ(glyph.cell.getLeft(), old.cell.getLeft());
        EXPECT_EQ(glyph.cell.getBottom(), old.cell.getBottom());
        EXPECT_EQ(glyph.cell.getWidth(), old.cell.getWidth());
        EXPECT_EQ(cellPixels(glyph), cellPixels(old)) << code;
    }
    // Zero requests means all three lookups were answered from the restored entries.
    EXPECT_EQ(blank->glyphRequests, 0);
    EXPECT_EQ(before['A'].page, before['B'].page);
    // 'A' and 'B' shared one page before the save, and after the restore they still share one.
    EXPECT_EQ(render(fresh, "fake", 24, 'A', 0xFF0000).page, render(fresh, "fake", 24, 'B', 0x00FF00).page);

    // Restoring again merges: still one entry per key.
    restore();
    EXPECT_EQ(glyphCache().size(), 3u);
}

TEST_F(FontCacheDumpTest, AMissingPageLeavesItsEntriesWithoutOne) {
    renderSet();
    // Pages are numbered in the cache's order, as they are first met.
    std::map<const ISurface*, int> numbers;
    std::map<int, int> pageNumbers;
    for (const auto& [key, glyph] : glyphCache()) {
        // emplace inserts only on a page's first appearance, and size() at that moment is the next
        // free number: pages met in the order P, P, Q get 0, 0 and 1.
        numbers.emplace(glyph.page.get(), static_cast<int>(numbers.size()));
        pageNumbers[key.code] = numbers[glyph.page.get()];
    }
    saveFontCache("dump/", kEncodingShiftJis);
    resetGlyphCaches();
    fs::remove(folder / "dump" / "1.png");
    restore();
    ASSERT_EQ(glyphCache().size(), 3u);
    for (const auto& [key, glyph] : glyphCache()) {
        // Only entries on page 0 keep a surface; the entries of the deleted page 1 stay in the
        // cache without one but keep their metrics.
        EXPECT_EQ(glyph.page != nullptr, pageNumbers[key.code] == 0) << key.code;
        EXPECT_GT(glyph.advance, 0);
    }

    // A later dump writes the page it has and marks the others as having none.
    fs::remove_all(folder / "again");
    saveFontCache("again/", kEncodingShiftJis);
    EXPECT_TRUE(fs::exists(folder / "again" / "0.png"));
    // The entries without a page add no page file to the second dump, and that dump still restores
    // all three entries.
    EXPECT_FALSE(fs::exists(folder / "again" / "1.png"));
    resetGlyphCaches();
    restore("again/");
    EXPECT_EQ(glyphCache().size(), 3u);
}

TEST_F(FontCacheDumpTest, ARestoreLoadsAtMost1024Pages) {
    // 1,025 pages of one pixel, and an index with a glyph on each of the last two.
    auto pixel = makeSurface();
    pixel->create(1, 1, kSurfaceArgb, 0);
    CPng::COutputBuffer png;
    ASSERT_FALSE(CPng().save(pixel, png, 1));
    fs::create_directories(folder / "dump");
    // Writes the same one-pixel PNG as pages 0 to 1024 inclusive, which is 1,025 files.
    for (int n = 0; n <= 1024; ++n) {
        std::ofstream(folder / "dump" / (std::to_string(n) + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png.bytes.data()), static_cast<std::streamsize>(png.size));
    }
    std::string payload = littleEndian({2});
    for (int page : {1023, 1024}) {
        // No face, size 24, no effects, white, code 'A' + page, the page, then seven floats of 0.
        payload += littleEndian({0, 24, 0, 0, 0xFFFFFF, 0, 0, 0, 'A' + page, page, 0, 0, 0, 0, 0, 0, 0});
    }
    // The four values after the entries close the index; the last one is the payload's byte
    // length.
    const std::string index = payload + littleEndian({1, 0, 0, static_cast<int32_t>(payload.size())});
    std::ofstream(folder / "dump" / "index.dat", std::ios::binary)
        .write(index.data(), static_cast<std::streamsize>(index.size()));
    // Takes any notes left from earlier, so the check after the restore sees only the notes this
    // restore made.
    takeLimitNotes();
    restore();
    ASSERT_EQ(glyphCache().size(), 2u);
    for (const auto& [key, glyph] : glyphCache()) {
        // Page 1023 is inside the limit and gets its surface; page 1024 is past it, so its entry
        // comes back without one.
        EXPECT_EQ(glyph.page != nullptr, key.code == 'A' + 1023) << key.code;
    }
    // The pages left out are named, for whoever asked for the restore to log.
    const std::vector<SLimitNote> notes = takeLimitNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].value, 1024);
    fs::remove(folder / "dump" / "1024.png");
    // With the file of page 1024 gone, no page past the limit exists, so no note is taken.
    restore();
    EXPECT_TRUE(takeLimitNotes().empty()) << "1,024 pages are all there is";
}

TEST_F(FontCacheDumpTest, DamagedIndexesRestoreWhatIsWhole) {
    renderSet();
    saveFontCache("dump/", kEncodingShiftJis);
    const std::string index = testing::readFileBelow(folder, "dump/index.dat");
    resetGlyphCaches();

    // An index that holds fewer entries than it announces, the last one cut short: the whole ones come
    // back.
    CSerializer shortWriter;
    shortWriter.writeInt32(int32_t{3});
    shortWriter.writeString("fake");
    for (int32_t v : {24, 0, 0, 0, 0, 0, 0, 0x5A, -1}) {
        shortWriter.writeInt32(v);
    }
    for (float v : {0.0f, 0.0f, 5.0f, 0.0f, 0.0f, 3.0f, 3.0f}) {
        shortWriter.writeInt32(v);
    }
    shortWriter.writeString("fake");
    shortWriter.writeInt32(int32_t{24});
    const auto shortBytes = shortWriter.finish();
    testing::writeFileBelow(
        folder, "dump/index.dat",
        std::string(reinterpret_cast<const char*>(shortBytes->getData()), shortBytes->getSize()));
    // Only the whole entry is restored, even though its page is -1 and so has no file.
    restore();
    ASSERT_EQ(glyphCache().size(), 1u);
    EXPECT_EQ(glyphCache().begin()->first.code, 0x5A);
    EXPECT_EQ(glyphCache().begin()->second.advance, 5.0f);
    resetGlyphCaches();

    // A file cut anywhere never makes the restore read past its bytes.
    for (size_t cut = 0; cut < index.size(); cut += 7) {
        testing::writeFileBelow(folder, "dump/index.dat", index.substr(0, cut));
        restore();
        resetGlyphCaches();
    }

    // A count far beyond the data, and an index without even a count.
    testing::writeFileBelow(folder, "dump/index.dat", littleEndian({INT32_MAX}) + index.substr(4));
    restore();
    EXPECT_EQ(glyphCache().size(), 3u);
    resetGlyphCaches();
    testing::writeFileBelow(folder, "dump/index.dat", "");
    restore();
    // An empty index and a one-byte index are both too short to hold even a count, and neither
    // adds an entry.
    testing::writeFileBelow(folder, "dump/index.dat", "\x01");
    restore();
    EXPECT_TRUE(glyphCache().empty());

    // A cell that reaches beyond its page is left out; so is one with a NaN edge.
    CSerializer writer;
    writer.writeInt32(int32_t{2});
    for (float right : {600.0f, std::numeric_limits<float>::quiet_NaN()}) {
        writer.writeString("fake");
        for (int32_t v : {24, 0, 0, 0, 0, 0, 0, 0x5A, 0}) {
            writer.writeInt32(v);
        }
        for (float v : {0.0f, 0.0f, 5.0f, 10.0f, 10.0f, right, 20.0f}) {
            writer.writeInt32(v);
        }
    }
    const auto bytes = writer.finish();
    testing::writeFileBelow(folder, "dump/index.dat",
                            std::string(reinterpret_cast<const char*>(bytes->getData()), bytes->getSize()));
    restore();
    EXPECT_TRUE(glyphCache().empty());
}

TEST_F(FontCacheDumpTest, NoIndexRestoresNothing) {
    renderSet();
    saveFontCache("dump/", kEncodingShiftJis);
    resetGlyphCaches();
    // The page files are still there; without the index none of them is used.
    fs::remove(folder / "dump" / "index.dat");
    restore();
    EXPECT_TRUE(glyphCache().empty());
}

}  // namespace
}  // namespace velmora
