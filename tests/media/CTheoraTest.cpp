#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "foundation/LimitNotes.h"
#include "graphics/CSurface.h"
#include "media/video/CTheora.h"
#include "platform/null/CManualClock.h"
#include "tests/media/VideoTestSupport.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

using testing::memoryFile;
using testing::openVideoFixture;
using testing::readVideoFixture;
using testing::shownFrame;

// count.ogv: 10 frames at 10 fps, key frames 0, 4 and 8; frame n shows level 20 + 20 n at the top left.
class CTheoraTest : public ::testing::Test {
protected:
    bool open(std::shared_ptr<CFile> file, bool loop = false) {
        movie.setOnFinish([this] { ++finishes; });
        return movie.open(surface, std::move(file), loop);
    }
    // Moves the clock to ms after the first update and draws; the decoder never runs ahead of the display.
    void drawAt(uint32_t ms) {
        clock.set(start + ms);
        movie.update();
        EXPECT_LE(movie.getDecodedCount(), movie.getTargetCount());
    }

    CManualClock clock{5000};
    uint32_t start = 5000;
    CTheora movie{clock};
    std::shared_ptr<CSurface> surface = makeSurface();
    int finishes = 0;
};

TEST_F(CTheoraTest, OpenSizesTheTargetToThePictureAndReadsTheFrameRate) {
    ASSERT_FALSE(open(openVideoFixture("count.ogv")));
    EXPECT_EQ(surface->getWidth(), 40) << "the picture, not the 48x32 frame";
    EXPECT_EQ(surface->getHeight(), 30);
    EXPECT_EQ(surface->getType(), kSurfaceArgb);
    EXPECT_FLOAT_EQ(movie.getFrameDuration(), 100.0f);
    EXPECT_EQ(movie.getFrameRateCeiling(), 10);
    EXPECT_TRUE(movie.isPlaying());
}

TEST_F(CTheoraTest, EachUpdateShowsTheFrameDecodedAfterThePreviousAdvance) {
    ASSERT_FALSE(open(openVideoFixture("count.ogv")));
    // The picture converted at an update is the one asked for at the update before, so the display runs
    // one frame ahead of the clock at most.
    const struct {
        uint32_t ms;
        int frame;
    } steps[] = {{0, 0},   {25, 1},  {50, 1},  {100, 1}, {125, 2},
                 {199, 2}, {200, 2}, {216, 3}, {450, 3}, {460, 4}};
    for (const auto& step : steps) {
        drawAt(step.ms);
        EXPECT_EQ(shownFrame(*surface), step.frame) << step.ms << " ms";
    }
}

TEST_F(CTheoraTest, AMovieThatDoesNotLoopFinishesOnceAndKeepsItsLastPicture) {
    ASSERT_FALSE(open(openVideoFixture("count.ogv")));
    uint32_t ms = 0;
    for (; ms <= 2000 && finishes == 0; ms += 50) {
        drawAt(ms);
        EXPECT_EQ(finishes == 0, movie.isOpen());
    }
    EXPECT_EQ(finishes, 1);
    EXPECT_GE(ms, 1000u) << "ten frames take a second";
    EXPECT_FALSE(movie.isPlaying());
    EXPECT_EQ(shownFrame(*surface), 9);
    drawAt(ms + 500);
    EXPECT_EQ(finishes, 1);
}

TEST_F(CTheoraTest, ALoopingMovieGoesOnWithTheFirstFrameAndNeverFinishes) {
    ASSERT_FALSE(open(openVideoFixture("count.ogv"), true));
    std::vector<int> shown;
    for (uint32_t ms = 0; ms <= 1500; ms += 100) {
        drawAt(ms);
        shown.push_back(shownFrame(*surface));
    }
    // One frame per 100 ms update; after frame 9 comes frame 0 of the next pass.
    const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(movie.isPlaying());
    EXPECT_EQ(finishes, 0);
    EXPECT_GT(movie.getTargetCount(), 10) << "the counts go on growing";
}

TEST_F(CTheoraTest, ALateDisplayWithAMarginSkipsToTheNextKeyFrame) {
    // Without a margin every frame is shown, late or not; with margin 0 a display one frame late makes
    // the thread skip the inter frames 2 and 3, and nothing new is shown before key frame 4.
    const struct {
        int margin;
        std::vector<int> frames;
    } cases[] = {{-1, {0, 1, 2, 3, 3, 4}}, {0, {0, 1, 1, 1, 1, 4}}};
    for (const auto& c : cases) {
        CTheora late(clock);
        auto target = makeSurface();
        late.setDelayMargin(c.margin);
        ASSERT_FALSE(late.open(target, openVideoFixture("count.ogv"), false));
        std::vector<int> shown;
        for (uint32_t ms : {0u, 200u, 216u, 232u, 316u, 332u}) {
            clock.set(start + ms);
            late.update();
            shown.push_back(shownFrame(*target));
        }
        EXPECT_EQ(shown, c.frames) << "margin " << c.margin;
    }
}

TEST_F(CTheoraTest, TheAlphaMovieBesideTheFileGivesTheAlphaFrameForFrame) {
    ASSERT_FALSE(open(openVideoFixture("count.ogv")));
    ASSERT_TRUE(movie.hasAlphaMovie()) << "count_m.ogv";
    for (uint32_t ms = 0; ms <= 300; ms += 100) {
        drawAt(ms);
        const int frame = shownFrame(*surface);
        EXPECT_NEAR(testing::alphaAt(*surface), 250 - 20 * frame, 4) << ms << " ms";
    }
    EXPECT_NEAR(testing::alphaAt(*surface, 30, 20), static_cast<int>(surface->getPixel({30, 20}) >> 8 & 0xFF),
                4)
        << "alpha is the luma of the same place";
}

TEST_F(CTheoraTest, WithoutAnAlphaMovieEveryPixelIsOpaque) {
    // A movie in a folder of its own has no companion.
    auto folder = testing::makeTestFolder("velmora_theora");
    std::filesystem::copy_file(testing::videoFixturePath("count.ogv"), folder / "op.ogv");
    auto file = std::make_shared<CFile>();
    ASSERT_FALSE(file->open((folder / "op.ogv").string().c_str()));
    ASSERT_FALSE(open(file));
    EXPECT_FALSE(movie.hasAlphaMovie());
    drawAt(0);
    EXPECT_EQ(testing::alphaAt(*surface), 255);
    movie.close();

    // A name without extension looks for "op_m." beside it.
    std::filesystem::copy_file(testing::videoFixturePath("count.ogv"), folder / "op");
    std::filesystem::copy_file(testing::videoFixturePath("count_m.ogv"), folder / "op_m.");
    auto bare = std::make_shared<CFile>();
    ASSERT_FALSE(bare->open((folder / "op").string().c_str()));
    ASSERT_FALSE(open(bare));
    EXPECT_TRUE(movie.hasAlphaMovie());
    movie.close();
    std::filesystem::remove_all(folder);
}

TEST_F(CTheoraTest, ASoundTrackBesideThePicturesIsPassedOver) {
    // The sound's stream begins after the picture's: the movie keeps to the stream its headers came from.
    ASSERT_FALSE(open(openVideoFixture("sound.ogv")));
    for (uint32_t ms = 0; ms <= 400; ms += 100) {
        drawAt(ms);
        EXPECT_EQ(shownFrame(*surface), static_cast<int>(ms / 100));
    }
}

TEST_F(CTheoraTest, ColoursAreConvertedWithFullRangeFixedPointTables) {
    ASSERT_FALSE(open(openVideoFixture("color.ogv")));
    drawAt(0);
    // Y 100, Cb 90, Cr 200 through the movie's tables.
    const int y = 100, cb = 90 - 128, cr = 200 - 128;
    const int blue = y + ((116130 * cb + 32768) >> 16);
    const int green = y + ((-22553 * cb + 32768 - 46802 * cr) >> 16);
    const int red = y + ((91881 * cr + 32768) >> 16);
    const uint32_t pixel = surface->getPixel({8, 8});
    EXPECT_NEAR(static_cast<int>(pixel & 0xFF), blue, 4);
    EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xFF), green, 4);
    EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xFF), red, 4);
}

TEST_F(CTheoraTest, ClosingOrDestroyingMidMovieStopsTheThreadCleanly) {
    for (int round = 0; round < 20; ++round) {
        auto playing = std::make_unique<CTheora>(clock);
        ASSERT_FALSE(playing->open(makeSurface(), openVideoFixture("count.ogv"), (round % 2) != 0));
        for (int i = 0; i < round % 4; ++i) {
            playing->update();
            clock.advance(100);
        }
        if (round % 3 == 0) {
            playing->close();
            EXPECT_FALSE(playing->isPlaying());
            playing->update();
        }
        // The movie waits for the display or a decode step is under way: either way it must end.
        playing.reset();
    }
}

TEST_F(CTheoraTest, ReopeningStartsTheMovieOver) {
    ASSERT_FALSE(open(openVideoFixture("count.ogv")));
    drawAt(0);
    drawAt(300);
    drawAt(316);
    EXPECT_EQ(shownFrame(*surface), 2);
    ASSERT_FALSE(movie.open(surface, openVideoFixture("count.ogv"), false));
    start += 400;
    drawAt(0);
    EXPECT_EQ(shownFrame(*surface), 0);
}

// The bytes of count.ogv up to the first page after its headers.
std::vector<uint8_t> headersOnly() {
    auto bytes = readVideoFixture("count.ogv");
    size_t pages = 0;
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
        if (bytes[at] == 'O' && bytes[at + 1] == 'g' && bytes[at + 2] == 'g' && bytes[at + 3] == 'S' &&
            ++pages == 3) {
            bytes.resize(at);
            break;
        }
    }
    return bytes;
}

TEST_F(CTheoraTest, FilesThatAreNoTheoraMovieFailToOpenWithoutAThread) {
    auto good = readVideoFixture("count.ogv");
    std::vector<uint8_t> cutHeaders(good.begin(), good.begin() + 500);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"an MJA file", readVideoFixture("count.mja")},
        {"Ogg Vorbis", testing::readBytes(std::string(VELMORA_SOURCE_DIR) + "/tests/media/data/music.ogg")},
        {"headers cut short", cutHeaders}};
    for (const auto& c : cases) {
        CTheora broken(clock);
        EXPECT_TRUE(broken.open(makeSurface(), memoryFile(c.bytes), false)) << c.name;
        EXPECT_FALSE(broken.isOpen()) << c.name;
    }
}

TEST_F(CTheoraTest, HeadersAreLookedForInTheFirst16MiBOnly) {
    // A movie behind 17 MiB of bytes that are no Ogg page.
    std::vector<uint8_t> bytes(size_t{17} << 20, 0x5A);
    const std::vector<uint8_t> good = readVideoFixture("count.ogv");
    bytes.insert(bytes.end(), good.begin(), good.end());
    auto file = std::make_shared<testing::CCountingFile>(bytes);
    CTheora late(clock);
    takeLimitNotes();
    EXPECT_TRUE(late.open(makeSurface(), file, false));
    EXPECT_LE(file->bytesRead, (size_t{16} << 20) + 4096);
    // The refusal names the limit, for the tag that opened the file to log.
    const std::vector<SLimitNote> notes = takeLimitNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].value, 16);
    EXPECT_NE(std::string(notes[0].format).find("%lld MiB"), std::string::npos);
}

TEST_F(CTheoraTest, DamagedDataPlaysFewerFramesAndEnds) {
    auto scrambled = readVideoFixture("count.ogv");
    const size_t dataStart = headersOnly().size();
    for (size_t i = dataStart + 30; i < scrambled.size(); i += 5) {
        scrambled[i] ^= 0xA5;
    }
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool loop;
    } cases[] = {{"scrambled data", scrambled, false},
                 {"scrambled data, looping", scrambled, true},
                 {"no data after the headers", headersOnly(), false},
                 {"no data after the headers, looping", headersOnly(), true}};
    for (const auto& c : cases) {
        CTheora broken(clock);
        int done = 0;
        broken.setOnFinish([&done] { ++done; });
        ASSERT_FALSE(broken.open(makeSurface(), memoryFile(c.bytes), c.loop)) << c.name;
        for (int i = 0; i < 40 && broken.isOpen(); ++i) {
            broken.update();
            clock.advance(100);
        }
        if (!c.loop || c.bytes.size() == dataStart) {
            EXPECT_EQ(done, 1) << c.name;
        }
    }
}

}  // namespace
}  // namespace velmora
