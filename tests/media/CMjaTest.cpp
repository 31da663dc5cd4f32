/*
 * Checks the MJA movie player against a manual clock and in-memory files. An MJA file, as makeMja
 * writes it, is a three-letter tag, a flags byte, a 32-bit little-endian frame rate, then
 * length-prefixed JPEG records. The fixture opens a movie onto a shared surface and counts its
 * finish callbacks. It steps a CManualClock so each update lands at a known offset from the first
 * update, which starts the movie's clock. Tests then read which frame the surface shows, whether
 * the movie still plays, and how many bytes a counting file gave up; open returns false on success
 * and true on a refusal throughout.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/LimitNotes.h"
#include "graphics/CSurface.h"
#include "media/video/CMja.h"
#include "platform/null/CManualClock.h"
#include "tests/media/VideoTestSupport.h"

namespace velmora {
namespace {

using testing::memoryFile;
using testing::readVideoFixture;
using testing::shownFrame;

// Little-endian, low byte first: 400 (0x190) goes out as 0x90, 0x01, 0, 0.
void putUint32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// The JPEG records of count.mja (no masks), to build other movies from.
std::vector<std::vector<uint8_t>> countFrames() {
    auto bytes = readVideoFixture("count.mja");
    std::vector<std::vector<uint8_t>> frames;
    // Records begin after the 8-byte header (tag, flags, frame rate), and the loop ends once fewer
    // than 4 bytes remain for a length field.
    size_t at = 8;
    while (at + 4 <= bytes.size()) {
        // The top byte is widened to uint32_t before the shift by 24, because a byte of 0x80 or
        // more, promoted to int and shifted that far, would not fit in an int.
        uint32_t length =
            bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
        frames.emplace_back(bytes.begin() + static_cast<long>(at + 4),
                            bytes.begin() + static_cast<long>(at + 4 + length));
        at += 4 + length;
    }
    return frames;
}

std::vector<uint8_t> makeMja(uint8_t flags, uint32_t fps, const std::vector<std::vector<uint8_t>>& frames) {
    // The flags byte follows the tag directly, so the frame rate starts at offset 4 and the first
    // record at 8, where countFrames begins.
    std::vector<uint8_t> out = {'M', 'J', 'A', flags};
    putUint32(out, fps);
    for (const auto& frame : frames) {
        putUint32(out, static_cast<uint32_t>(frame.size()));
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

class CMjaTest : public ::testing::Test {
protected:
    bool open(std::vector<uint8_t> bytes, bool loop = false) {
        // The callback is set before each open so that every finish of this movie shows in
        // finishes.
        movie.setOnFinish([this] { ++finishes; });
        return movie.open(surface, memoryFile(std::move(bytes)), loop);
    }
    // Moves the clock to ms after the movie's clock started and draws.
    void drawAt(uint32_t ms) {
        // start + ms wraps as the clock's uint32_t does, which the timer-wrap test relies on.
        clock.set(start + ms);
        movie.update();
    }

    // The clock and start both begin at 5000, so drawAt offsets count from a nonzero time; tests
    // that move start keep the two in step.
    CManualClock clock{5000};
    uint32_t start = 5000;
    // clock is declared before movie, so it is built before the movie is given it.
    CMja movie{clock};
    std::shared_ptr<CSurface> surface = makeSurface();
    int finishes = 0;
};

TEST_F(CMjaTest, TheClockStartsAtTheFirstUpdateAndEachFrameLastsOneTenthOfASecond) {
    ASSERT_FALSE(open(readVideoFixture("count.mja")));
    EXPECT_EQ(movie.getFrameCount(), 5u);
    EXPECT_EQ(surface->getWidth(), 16);
    EXPECT_EQ(surface->getType(), kSurfaceRgb) << "frames without masks are opaque";
    EXPECT_EQ(shownFrame(*surface), 0) << "open paints frame 0";
    // This first update starts the movie's clock, so each step's ms counts from 5000.
    clock.set(start);
    movie.update();
    const struct {
        uint32_t ms;
        int frame;
    } steps[] = {{0, 0}, {99, 0}, {100, 1}, {250, 2}, {399, 3}};
    for (const auto& step : steps) {
        drawAt(step.ms);
        EXPECT_EQ(shownFrame(*surface), step.frame) << step.ms << " ms";
        EXPECT_TRUE(movie.isPlaying());
    }
    EXPECT_EQ(finishes, 0);
    // Reaching the fifth and last frame at 400 ms ends a movie that does not loop, before that
    // frame's own tenth of a second has passed, and the callback fires once.
    drawAt(400);
    EXPECT_EQ(shownFrame(*surface), 4);
    EXPECT_FALSE(movie.isPlaying());
    EXPECT_EQ(finishes, 1);
    drawAt(900);
    EXPECT_EQ(finishes, 1) << "a finished movie does nothing";
    EXPECT_EQ(shownFrame(*surface), 4) << "the last frame stays";
}

TEST_F(CMjaTest, ALoopingMovieShowsFrameZeroRightAfterTheLastAndNeverFinishes) {
    ASSERT_FALSE(open(readVideoFixture("count.mja"), true));
    drawAt(0);
    drawAt(450);
    EXPECT_EQ(shownFrame(*surface), 4);
    // Moving start by 450 makes the next offsets count from the update that showed the last frame.
    // Frame 0 shows 16 ms later and frame 1 at 120 ms, so the second turn is timed from its
    // restart, not from 500 ms.
    start += 450;
    drawAt(16);
    EXPECT_EQ(shownFrame(*surface), 0);
    drawAt(120);
    EXPECT_EQ(shownFrame(*surface), 1);
    EXPECT_TRUE(movie.isPlaying());
    EXPECT_EQ(finishes, 0);
}

TEST_F(CMjaTest, AFrameIsDecodedOnceHoweverManyUpdatesShowIt) {
    const std::vector<uint8_t> bytes = readVideoFixture("count.mja");
    auto file = std::make_shared<testing::CCountingFile>(bytes);
    ASSERT_FALSE(movie.open(surface, file, true));
    // Over two turns of the loop of five tenth-of-a-second frames, at 60 updates a second.
    const size_t opened = file->bytesRead;
    // The first update at start begins the movie; ms then runs 0, 16, ... 992, 63 updates in all.
    clock.set(start);
    for (uint32_t ms = 0; ms <= 1000; ms += 16) {
        drawAt(ms);
    }
    // The dozen frames shown read once each, a little more than twice the file, not once per update.
    EXPECT_LT(file->bytesRead - opened, 3 * bytes.size());
    EXPECT_GT(file->bytesRead - opened, 2 * bytes.size());
}

TEST_F(CMjaTest, MasksBecomeTheAlphaOfTheirFrames) {
    ASSERT_FALSE(open(readVideoFixture("masked.mja")));
    EXPECT_EQ(surface->getType(), kSurfaceArgb);
    drawAt(0);
    for (int frame = 0; frame < 3; ++frame) {
        // Frame n shows from n * 100 ms, and its mask gives an alpha near 50, 110 and 170 for
        // frames 0 to 2.
        drawAt(static_cast<uint32_t>(frame) * 100);
        EXPECT_EQ(shownFrame(*surface), frame);
        EXPECT_NEAR(testing::alphaAt(*surface), 50 + 60 * frame, 3) << frame;
    }
}

TEST_F(CMjaTest, MaskFlagBitsOtherThanTheFirstAreIgnored) {
    // 0xFE sets every flag bit but bit 0, so the five records of countFrames stay five opaque
    // frames.
    ASSERT_FALSE(open(makeMja(0xFE, 10, countFrames())));
    EXPECT_EQ(surface->getType(), kSurfaceRgb);
    EXPECT_EQ(movie.getFrameCount(), 5u);
}

TEST_F(CMjaTest, AOneFrameMovieFinishesAtItsSecondUpdateUnlessItLoops) {
    auto frames = countFrames();
    frames.resize(1);
    ASSERT_FALSE(open(makeMja(0, 10, frames)));
    // The first update shows frame 0, which is already the last; the next one, even 1 ms later,
    // finishes the movie.
    drawAt(0);
    EXPECT_EQ(finishes, 0);
    drawAt(1);
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(movie.isPlaying());

    CMja looping(clock);
    ASSERT_FALSE(looping.open(surface, memoryFile(makeMja(0, 10, frames)), true));
    looping.update();
    // The looping movie shares the fixture's clock but not its drawAt, so it is stepped with
    // advance.
    clock.advance(500);
    looping.update();
    EXPECT_TRUE(looping.isPlaying());
}

TEST_F(CMjaTest, ZeroFramesPerSecondKeepsFrameZeroForever) {
    ASSERT_FALSE(open(makeMja(0, 0, countFrames())));
    drawAt(0);
    // With a rate of 0 no elapsed time moves the frame off 0, and the movie never finishes.
    drawAt(1000000);
    EXPECT_EQ(shownFrame(*surface), 0);
    EXPECT_TRUE(movie.isPlaying());
}

TEST_F(CMjaTest, TheFrameIndexSurvivesTheTimerWrappingAround) {
    // start is 4294967245. At 150 ms the clock has wrapped to 99, and 99 - 4294967245 in uint32_t
    // is 150 again, so frame 1 shows.
    start = 0xFFFFFFFFu - 50;
    ASSERT_FALSE(open(readVideoFixture("count.mja")));
    drawAt(0);
    drawAt(150);
    EXPECT_EQ(shownFrame(*surface), 1);
    EXPECT_TRUE(movie.isPlaying());
}

TEST_F(CMjaTest, FilesThatAreNoMovieFailToOpen) {
    auto good = readVideoFixture("count.mja");
    std::vector<uint8_t> wrongMagic = good;
    wrongMagic[0] = 'X';
    // Each case stops short of a full header plus one frame record (0, 2, 6, 8 and 10 bytes), or
    // is a good file whose tag was changed.
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        {'M', 'J'},
        wrongMagic,
        {'M', 'J', 'A', 0, 10, 0},              // the fps field is cut short
        {'M', 'J', 'A', 0, 10, 0, 0, 0},        // no frame record
        {'M', 'J', 'A', 0, 10, 0, 0, 0, 7, 0},  // the file ends inside the first length field
    };
    for (const auto& bytes : cases) {
        CMja broken(clock);
        EXPECT_TRUE(broken.open(makeSurface(), memoryFile(bytes), false)) << bytes.size() << " bytes";
    }
}

TEST_F(CMjaTest, AMovieOfMoreThan262144FramesDoesNotOpen) {
    const std::vector<uint8_t> frame = countFrames()[0];
    for (const size_t count : {CMja::kMaxFrames, CMja::kMaxFrames + 1}) {
        // The first frame a picture, the others empty records.
        std::vector<uint8_t> bytes = makeMja(0, 30, {frame});
        // Each extra record is 4 zero bytes, a length of 0, so count records take only 4 * (count
        // - 1) bytes beyond the first.
        bytes.resize(bytes.size() + 4 * (count - 1), 0);
        CMja movie(clock);
        // Clears notes left by earlier opens, so only this open's notes are read below.
        takeLimitNotes();
        EXPECT_EQ(movie.open(makeSurface(), memoryFile(bytes), false), count > CMja::kMaxFrames) << count;
        // A refused movie reports 0 frames.
        EXPECT_EQ(movie.getFrameCount(), count > CMja::kMaxFrames ? 0 : count);
        // The refusal names the limit, for the tag that opened the file to log.
        const std::vector<SLimitNote> notes = takeLimitNotes();
        ASSERT_EQ(notes.size(), count > CMja::kMaxFrames ? 1u : 0u) << count;
        if (!notes.empty()) {
            EXPECT_STREQ(notes[0].format, CMja::kTooManyFrames);
            EXPECT_EQ(notes[0].value, static_cast<long long>(CMja::kMaxFrames));
        }
    }
}

TEST_F(CMjaTest, DamagedRecordsOpenAndPlayWithoutReadingPastTheData) {
    auto good = readVideoFixture("count.mja");
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() - 100));
    std::vector<uint8_t> hugeLength = good;
    // The second frame claims 4 GiB: taken as far as the file goes, never allocated.
    const size_t second = 8 + 4 + countFrames()[0].size();
    std::memset(hugeLength.data() + second, 0xFF, 4);
    // With flag bit 0 set, the two records count as one frame, as the expected count of 1 below
    // shows.
    std::vector<uint8_t> garbage = makeMja(1, 10, {{0xFF, 0xD8, 1, 2, 3}, {9, 9}});
    // The image data of the second frame only, past its JPEG markers at the start.
    std::vector<uint8_t> scrambled = good;
    // Every third byte from 20 bytes into the second frame's data, up to its last two bytes, is
    // flipped by XOR with 0x5A. Its record length stays right, so five frames still open.
    for (size_t i = second + 4 + 20; i < second + 4 + countFrames()[1].size() - 2; i += 3) {
        scrambled[i] ^= 0x5A;
    }
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t frames;
    } cases[] = {{"cut inside the last frame", cut, 5},
                 {"a huge length", hugeLength, 2},
                 {"frames that are no JPEG", garbage, 1},
                 {"scrambled JPEG data", scrambled, 5}};
    for (auto& c : cases) {
        CMja broken(clock);
        int done = 0;
        broken.setOnFinish([&done] { ++done; });
        ASSERT_FALSE(broken.open(makeSurface(), memoryFile(c.bytes), false)) << c.name;
        // A cut record is kept as far as the file goes, giving 5 frames; the huge length takes the
        // rest of the file into the second frame, giving 2.
        EXPECT_EQ(broken.getFrameCount(), c.frames) << c.name;
        // Twelve updates 50 ms apart span 550 ms, past the 400 ms at which the longest case, five
        // frames at ten a second, reaches its last frame.
        for (int i = 0; i < 12; ++i) {
            broken.update();
            clock.advance(50);
        }
        EXPECT_EQ(done, 1) << c.name << ": the timing goes on through bad frames";
    }
}

}  // namespace
}  // namespace velmora
