// The Ogg Vorbis reader against independent decodes of the same files (oggdec), and its intro and loop pairs.
#include <gtest/gtest.h>

#include "media/CVorbis.h"
#include "tests/media/SoundFixtures.h"
#include "tests/media/SoundTestSupport.h"

namespace velmora {
namespace {

using testing::readSoundFixture;
using testing::SMemoryFolder;

// Both decoders run the same reference algorithm, but nothing promises rounding bit for bit.
constexpr int kTolerance = 2;

std::shared_ptr<const SMemoryFolder> fixtureFolder() {
    return std::make_shared<SMemoryFolder>(
        SMemoryFolder{{"music.ogg", readSoundFixture("music.ogg")},
                      {"bgm/theme_a.ogg", readSoundFixture("theme_a.ogg")},
                      {"bgm/theme_b.ogg", readSoundFixture("theme_b.ogg")}});
}

std::shared_ptr<CVorbis> openVorbis(std::shared_ptr<const SMemoryFolder> folder, const std::string& name) {
    auto vorbis = std::make_shared<CVorbis>();
    auto file = testing::openMemoryFile(folder, name);
    if (!file || vorbis->open(file)) {
        return nullptr;
    }
    return vorbis;
}

// An Ogg file that does not play tells why, for the log; other data is left to the other loaders.
TEST(CVorbis, AnOggFileThatDoesNotOpenTellsWhy) {
    const std::string music = readSoundFixture("music.ogg");
    std::string badIdentification = music;
    // The identification header's "vorbis" on the first page.
    badIdentification[badIdentification.find("vorbis") + 2] = 'X';
    const struct {
        const char* what;
        std::string bytes;
        const char* refusal;
    } cases[] = {
        {"a movie without sound", readSoundFixture("color.ogv"), "an Ogg file without Vorbis sound"},
        {"headers cut short", music.substr(0, 200), "damaged Ogg Vorbis file: its headers do not read"},
        {"a damaged identification header", badIdentification, "an Ogg file without Vorbis sound"},
        {"WAVE data", testing::makeWave(1, 8000, 8, "abcd"), ""},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto folder = std::make_shared<SMemoryFolder>(SMemoryFolder{{"x.ogg", c.bytes}});
        CVorbis vorbis;
        EXPECT_TRUE(vorbis.open(testing::openMemoryFile(folder, "x.ogg")));
        EXPECT_EQ(vorbis.getRefusal(), c.refusal);
    }
}

TEST(CVorbis, DecodesLikeAnIndependentDecoder) {
    const std::string reference = readSoundFixture("music.ref.raw");
    auto vorbis = openVorbis(fixtureFolder(), "music.ogg");
    ASSERT_TRUE(vorbis);
    EXPECT_EQ(vorbis->getSampleRate(), 22050);
    EXPECT_EQ(vorbis->getChannels(), 2);
    EXPECT_EQ(vorbis->getBitsPerSample(), 16);
    EXPECT_EQ(vorbis->getSize(), static_cast<int>(reference.size()));
    EXPECT_EQ(vorbis->getLoopSize(), 0);
    const std::string decoded = testing::readWhole(*vorbis, 4096);
    ASSERT_EQ(decoded.size(), reference.size());
    EXPECT_LE(testing::largestSampleDifference(decoded, reference), kTolerance);
    // A rewind starts again at the first sample, from the end or from the middle.
    vorbis->rewind();
    EXPECT_TRUE(testing::readWhole(*vorbis, 1000) == decoded);
    vorbis->rewind();
    uint8_t some[10000];
    ASSERT_EQ(vorbis->read(some, 10000), 10000);
    vorbis->rewind();
    EXPECT_TRUE(testing::readWhole(*vorbis, 3000) == decoded);
}

TEST(CVorbis, ReadsThatEndInsideASampleFrameStopAtTheFrame) {
    auto vorbis = openVorbis(fixtureFolder(), "music.ogg");
    ASSERT_TRUE(vorbis);
    const std::string whole = testing::readWhole(*vorbis, 4096);
    vorbis->rewind();
    // A stereo frame is 4 bytes: a request of 6 gives one frame, and nothing is lost or written twice.
    std::string pieces;
    uint8_t buffer[6];
    for (int got; (got = vorbis->read(buffer, 6)) > 0;) {
        EXPECT_EQ(got % 4, 0);
        pieces.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
    }
    EXPECT_TRUE(pieces == whole);
}

TEST(CVorbis, TheIntroRunsIntoItsLoopPartAndRewindsToTheLoopPart) {
    const std::string intro = readSoundFixture("theme_a.ref.raw"), loop = readSoundFixture("theme_b.ref.raw");
    auto vorbis = openVorbis(fixtureFolder(), "bgm/theme_a.ogg");
    ASSERT_TRUE(vorbis);
    EXPECT_EQ(vorbis->getSize(), static_cast<int>(intro.size()));
    EXPECT_EQ(vorbis->getLoopSize(), static_cast<int>(loop.size()));
    // 1000-byte reads: one of them straddles the end of the intro.
    const std::string decoded = testing::readWhole(*vorbis, 1000);
    ASSERT_EQ(decoded.size(), intro.size() + loop.size());
    EXPECT_LE(testing::largestSampleDifference(decoded, intro + loop), kTolerance);
    vorbis->rewind();
    const std::string again = testing::readWhole(*vorbis, 1000);
    ASSERT_EQ(again.size(), loop.size());
    EXPECT_LE(testing::largestSampleDifference(again, loop), kTolerance);
}

TEST(CVorbis, PreloadDecodesTheSameFromMemory) {
    auto streamed = openVorbis(fixtureFolder(), "bgm/theme_a.ogg");
    auto preloaded = openVorbis(fixtureFolder(), "bgm/theme_a.ogg");
    ASSERT_TRUE(streamed && preloaded);
    preloaded->preload();
    EXPECT_TRUE(testing::readWhole(*preloaded, 777) == testing::readWhole(*streamed, 4096));
    preloaded->rewind();
    streamed->rewind();
    EXPECT_TRUE(testing::readWhole(*preloaded, 333) == testing::readWhole(*streamed, 4096));
}

TEST(CVorbis, DataThatDoesNotDecodeFailsToOpen) {
    const std::string music = readSoundFixture("music.ogg");
    auto folder = std::make_shared<SMemoryFolder>(SMemoryFolder{
        {"empty.ogg", ""},
        {"wave.ogg", testing::makeWave(1, 8000, 8, "abcd")},
        {"headers-cut.ogg", music.substr(0, 200)},
        // Without its last page the stream has no length, which a stream that can seek must have.
        {"cut.ogg", music.substr(0, music.size() * 2 / 3)},
        {"garbage.ogg", testing::patternBytes(5000, 9)}});
    for (const auto& [name, bytes] : *folder) {
        SCOPED_TRACE(name);
        CVorbis vorbis;
        auto file = testing::openMemoryFile(folder, name);
        ASSERT_TRUE(file);
        EXPECT_TRUE(vorbis.open(file));
        // No data source left at all.
        uint8_t buffer[16];
        EXPECT_EQ(vorbis.read(buffer, 16), -1);
    }
}

}  // namespace
}  // namespace velmora
