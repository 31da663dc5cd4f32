/*
 * Tests the PNG codec in four ways. Fixture files are decoded and compared byte for byte with
 * their .expect dumps. Broken and oversized files must be refused. tEXt comments are read, with a
 * chunk-count limit. Surfaces are saved and read back. fixtureNames finds the fixture pairs that
 * drive the parameterised suite, and expectSurface checks each dump's 12-byte header of width,
 * height and type before comparing rows. layoutOf walks an encoded buffer's chunks so the save
 * tests can check the IHDR colour type and the chunk order. load, save, saveWithComments,
 * saveToFile and readComments all return false on success and true on failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/FilePaths.h"
#include "foundation/LimitNotes.h"
#include "graphics/codec/CPng.h"
#include "tests/graphics/ImageTestSupport.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

using testing::memoryFile;
using testing::readBytes;

// VELMORA_IMAGE_FIXTURES is a folder path supplied by the build.
const std::string kFixtures = VELMORA_IMAGE_FIXTURES;

std::vector<std::string> fixtureNames(const std::string& extension) {
    std::vector<std::string> names;
    // A name is returned only when both the file with this extension and a matching .expect file
    // exist, so fixtures without a dump stay out of the pixel suite.
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) {
        const std::string stem = entry.path().stem().string();
        if (entry.path().extension() == extension &&
            std::filesystem::exists(kFixtures + "/" + stem + ".expect")) {
            names.push_back(stem);
        }
    }
    // directory_iterator gives no fixed order, so sorting keeps the generated test names and their
    // order stable.
    std::sort(names.begin(), names.end());
    return names;
}

// Compares a decoded surface with an .expect file: width, height, type, then the packed rows.
void expectSurface(ISurface& surface, const std::vector<uint8_t>& expected, const std::string& what) {
    // The header is three uint32 values copied as stored, in host byte order.
    ASSERT_GE(expected.size(), 12u) << what;
    uint32_t header[3];
    std::memcpy(header, expected.data(), 12);
    ASSERT_EQ(surface.getWidth(), static_cast<int>(header[0])) << what;
    ASSERT_EQ(surface.getHeight(), static_cast<int>(header[1])) << what;
    ASSERT_EQ(surface.getType(), static_cast<ESurfaceType>(header[2])) << what;
    const size_t rowBytes = static_cast<size_t>(surface.getWidth()) * surface.getBytesPerPixel();
    // The total size is checked first, so the row slices below never read past the end of the
    // dump.
    ASSERT_EQ(expected.size(), 12 + rowBytes * surface.getHeight()) << what;
    for (int y = 0; y < surface.getHeight(); ++y) {
        // Only width x bytes-per-pixel bytes of each line are compared, so any padding at the end
        // of a surface line is ignored.
        const std::vector<uint8_t> row(surface.getLine(y), surface.getLine(y) + rowBytes);
        const std::vector<uint8_t> want(expected.begin() + 12 + y * rowBytes,
                                        expected.begin() + 12 + (y + 1) * rowBytes);
        ASSERT_EQ(row, want) << what << " row " << y;
    }
}

class CPngFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(CPngFixture, DecodesToTheExpectedPixels) {
    const std::string name = GetParam();
    CPng png;
    auto surface = makeSurface();
    ASSERT_FALSE(png.load(surface, memoryFile(readBytes(kFixtures + "/" + name + ".png")))) << name;
    expectSurface(*surface, readBytes(kFixtures + "/" + name + ".expect"), name);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, CPngFixture, ::testing::ValuesIn(fixtureNames(".png")),
                         [](const auto& info) {
                             // gtest parameter names allow only letters, digits and underscores,
                             // so dashes in fixture names become underscores.
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(CPng, FixturesCoverEveryColourTypeAndInterlacing) {
    const auto names = fixtureNames(".png");
    // The parameterised suite would pass with no fixtures at all, so this checks that each listed
    // form is present.
    for (const char* form :
         {"gray1", "gray16", "palette8-trns", "graya8", "rgb16", "rgba16", "rgba8-interlaced"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), form), names.end()) << form;
    }
}

TEST(CPng, BrokenFilesFailCleanly) {
    for (const char* name : {"bad-truncated.png", "bad-signature.png", "bad-huge.png", "bad-depth.png",
                             "bad-data.png", "bad-chunk-length.png"}) {
        CPng png;
        auto surface = makeSurface();
        EXPECT_TRUE(png.load(surface, memoryFile(readBytes(kFixtures + "/" + name)))) << name;
    }
    CPng png;
    EXPECT_TRUE(png.load(makeSurface(), memoryFile({})));
    // An empty file and a null file both fail.
    EXPECT_TRUE(png.load(makeSurface(), nullptr));
}

TEST(CPng, HugeHeaderIsRefusedBeforeTheSurfaceIsMade) {
    CPng png;
    auto surface = makeSurface();
    EXPECT_TRUE(png.load(surface, memoryFile(readBytes(kFixtures + "/bad-huge.png"))));
    // The oversized header fails before the surface is created, so width stays 0.
    EXPECT_EQ(surface->getWidth(), 0);
}

// A PNG of about a megabyte that declares 16384 x 16384 RGBA pixels (1 GiB of surface; its bytes could
// hold that much at deflate's best ratio) is refused from its header, before anything is made for it, and
// the picture limit is noted for the tag that asked.
TEST(CPng, APicturePastThePixelLimitIsRefusedFromItsHeader) {
    // 16384 x 16384 is 268,435,456 pixels, four times the limit in the note: 64 x 1,048,576 =
    // 67,108,864.
    const std::string bytes = testing::pngDeclaring(16384, 16384, 1100000);
    const std::vector<uint8_t> png(bytes.begin(), bytes.end());
    takeLimitNotes();
    CPng loader;
    auto surface = makeSurface();
    EXPECT_TRUE(loader.load(surface, memoryFile(png)));
    EXPECT_EQ(surface->getWidth(), 0);
    const std::vector<SLimitNote> notes = takeLimitNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_STREQ(notes[0].format, "画像が大きすぎます（%lld メガピクセルまで）。");
    // The note's value is the limit in megapixels.
    EXPECT_EQ(notes[0].value, 64);
}

TEST(CPng, NullTargetOnlyTestsTheFormat) {
    CPng png;
    // With a null surface, load only checks the format: a valid file succeeds and a bad signature
    // fails.
    EXPECT_FALSE(png.load(nullptr, memoryFile(readBytes(kFixtures + "/rgb8.png"))));
    EXPECT_TRUE(png.load(nullptr, memoryFile(readBytes(kFixtures + "/bad-signature.png"))));
}

TEST(CPng, LoadRewindsAFileAlreadyRead) {
    CPng png;
    auto file = memoryFile(readBytes(kFixtures + "/rgb8.png"));
    char skip[20];
    // Reading 20 bytes moves the file position past the signature, so load succeeding shows it
    // reads from the start of the file, not from the current position.
    file->read(skip, sizeof skip);
    auto surface = makeSurface();
    EXPECT_FALSE(png.load(surface, file));
    EXPECT_EQ(surface->getType(), kSurfaceRgb);
}

TEST(CPng, ReadCommentsKeepsTheLaterOfTwoChunksAndSkipsCompressedOnes) {
    CPng png;
    std::map<std::string, std::string> comments;
    ASSERT_FALSE(png.readComments(memoryFile(readBytes(kFixtures + "/comments.png")), comments));
    // When a key appears twice, the later chunk's value wins (Title is "second"). A key with an
    // empty value is kept, and compressed text chunks are left out.
    const std::map<std::string, std::string> want{{"Author", "someone"}, {"Empty", ""}, {"Title", "second"}};
    EXPECT_EQ(comments, want);
}

TEST(CPng, ReadCommentsFailsWithoutIendOrWithALengthPastTheEnd) {
    for (const char* name : {"bad-no-iend.png", "bad-text-length.png", "bad-signature.png"}) {
        CPng png;
        std::map<std::string, std::string> comments;
        EXPECT_TRUE(png.readComments(memoryFile(readBytes(kFixtures + "/" + name)), comments)) << name;
    }
}

// A PNG's signature, a comment, then empty chunks up to count chunks in all, and the end. The comment
// reader looks at neither the header nor the checksums.
std::vector<uint8_t> chunkRun(int count) {
    // The signature and the text are built with explicit lengths. The text "Title\0many" contains
    // a NUL and would otherwise stop at "Title".
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    const std::string text("Title\0many", 10);
    // A chunk is a 4-byte big-endian length, a 4-byte type, its data and a 4-byte checksum, left
    // zero here. The length 0x0A is the 10 bytes of text.
    bytes += std::string("\0\0\0\x0AtEXt", 8) + text + std::string(4, '\0');
    for (int i = 1; i < count; ++i) {
        // Each filler chunk has no data and takes 12 bytes.
        bytes += std::string("\0\0\0\0leRs", 8) + std::string(4, '\0');
    }
    bytes += std::string("\0\0\0\0IEND", 8) + std::string(4, '\0');
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(CPng, ReadCommentsLooksAtNoMoreThan65536Chunks) {
    // count is the number of chunks before IEND: 65536 is accepted and 65537 is refused, and only
    // a refused file leaves a note.
    const std::pair<int, bool> cases[] = {{1, false}, {65536, false}, {65537, true}, {200000, true}};
    for (const auto& [count, fails] : cases) {
        CPng png;
        std::map<std::string, std::string> comments;
        takeLimitNotes();
        EXPECT_EQ(png.readComments(memoryFile(chunkRun(count)), comments), fails) << count;
        // A file refused for the limit says so, for whoever asked to log.
        const std::vector<SLimitNote> notes = takeLimitNotes();
        ASSERT_EQ(notes.size(), fails ? 1u : 0u) << count;
        if (fails) {
            EXPECT_EQ(notes[0].value, 65536);
        }
        if (!fails) {
            // A file under the limit still yields its one comment.
            EXPECT_EQ(comments, (std::map<std::string, std::string>{{"Title", "many"}})) << count;
        }
    }
}

// The IHDR colour type and the chunk types of an encoded PNG, in file order.
struct CPngLayout {
    int colorType = -1;
    std::vector<std::string> chunks;
};

CPngLayout layoutOf(const CPng::COutputBuffer& out) {
    CPngLayout layout;
    size_t at = 8;
    // The walk starts at offset 8, past the signature, and goes on while a whole length and type
    // fit. Each chunk takes 12 bytes plus its data.
    while (at + 8 <= out.size) {
        const uint8_t* p = out.bytes.data() + at;
        const uint32_t length = static_cast<uint32_t>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
        layout.chunks.emplace_back(reinterpret_cast<const char*>(p + 4), 4);
        if (layout.chunks.back() == "IHDR") {
            // IHDR data starts 8 bytes into the chunk. After the 4-byte width, the 4-byte height
            // and the 1-byte bit depth, offset 9 holds the colour type.
            layout.colorType = p[8 + 9];
        }
        at += 12 + length;
    }
    return layout;
}

TEST(CPng, SaveWritesTheFormatOfTheSurfaceAndDecodesBackExactly) {
    struct Case {
        ESurfaceType type;
        int colorType;
    };
    // PNG colour types 0, 2 and 6 are gray, RGB and RGB with alpha, one for each surface type.
    for (const Case c : {Case{kSurfaceAlpha8, 0}, Case{kSurfaceRgb, 2}, Case{kSurfaceArgb, 6}}) {
        auto original = testing::makePictureSurface(37, 21, c.type);
        CPng png;
        CPng::COutputBuffer out(16);  // small, so that the buffer has to grow
        ASSERT_FALSE(png.save(original, out, -1));
        EXPECT_EQ(layoutOf(out).colorType, c.colorType);

        auto decoded = makeSurface();
        ASSERT_FALSE(png.load(decoded, memoryFile({out.bytes.begin(), out.bytes.begin() + out.size})));
        ASSERT_EQ(decoded->getType(), c.type);
        for (int y = 0; y < 21; ++y) {
            for (int x = 0; x < 37; ++x) {
                // The decoded RGB pixels carry a full alpha byte, so the original is given one
                // before comparing. Gray and ARGB must match exactly.
                const uint32_t want = original->getPixel({x, y}) | (c.type == kSurfaceRgb ? 0xFF000000u : 0);
                ASSERT_EQ(decoded->getPixel({x, y}), want) << x << "," << y;
            }
        }
    }
}

TEST(CPng, SaveWithCommentsWritesTextChunksInKeyOrderThatReadBack) {
    auto surface = testing::makePictureSurface(4, 4, kSurfaceArgb);
    const std::map<std::string, std::string> comments{{"b-key", "second"}, {"a-key", "first"}, {"c", ""}};
    CPng png;
    CPng::COutputBuffer out;
    ASSERT_FALSE(png.saveWithComments(surface, out, 9, comments));
    const CPngLayout layout = layoutOf(out);
    // The tEXt chunks come right after IHDR, one for each key.
    const std::vector<std::string> head(layout.chunks.begin(), layout.chunks.begin() + 4);
    EXPECT_EQ(head, (std::vector<std::string>{"IHDR", "tEXt", "tEXt", "tEXt"}));
    EXPECT_EQ(layout.chunks.back(), "IEND");

    std::map<std::string, std::string> read;
    ASSERT_FALSE(png.readComments(memoryFile({out.bytes.begin(), out.bytes.begin() + out.size}), read));
    EXPECT_EQ(read, comments);
    const std::string bytes(out.bytes.begin(), out.bytes.begin() + out.size);
    // std::map sorts its keys, so "a-key" is written before "b-key" even though it was listed
    // second.
    EXPECT_LT(bytes.find("a-key"), bytes.find("b-key"));
}

TEST(CPng, SaveFailsForEmptyOrUnknownSurfacesAndCountOnlyCounts) {
    CPng png;
    CPng::COutputBuffer out;
    // Empty, null and unknown-type surfaces (type value 5) all fail.
    EXPECT_TRUE(png.save(makeSurface(), out, -1));
    EXPECT_TRUE(png.save(nullptr, out, -1));
    auto odd = makeSurface();
    odd->create(2, 2, static_cast<ESurfaceType>(5), 0);
    EXPECT_TRUE(png.save(odd, out, -1));

    auto surface = testing::makePictureSurface(8, 8, kSurfaceRgb);
    CPng::COutputBuffer stored;
    ASSERT_FALSE(png.save(surface, stored, -1));
    // With countOnly set, save only measures: the size equals the stored size and bytes stays
    // empty.
    CPng::COutputBuffer counted(0);
    counted.countOnly = true;
    ASSERT_FALSE(png.save(surface, counted, -1));
    EXPECT_EQ(counted.size, stored.size);
    EXPECT_TRUE(counted.bytes.empty());
}

TEST(CPng, SaveToFileReplacesTheFileWholeAndKeepsItOnFailure) {
    const auto folder = testing::makeTestFolder("velmora_png");
    const std::string path = (folder / "shot.png").string();
    CPng png;
    ASSERT_FALSE(png.saveToFile(testing::makePictureSurface(5, 5, kSurfaceRgb), path, 2, EFileBase::Game,
                                {{"Comment", "kept"}}));
    const std::vector<uint8_t> first = readBytes(path);
    std::map<std::string, std::string> comments;
    ASSERT_FALSE(png.readComments(memoryFile(first), comments));
    EXPECT_EQ(comments["Comment"], "kept");

    // A failed save must leave the earlier file unchanged, byte for byte, and leave no other file
    // in the folder.
    EXPECT_TRUE(png.saveToFile(makeSurface(), path, 2, EFileBase::Game));
    EXPECT_EQ(readBytes(path), first);
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmora
