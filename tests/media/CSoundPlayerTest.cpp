// The streaming player over the mixer and the null sound output, stepped frame by frame (the worker's pass
// and the device's pull run on the test's thread): what comes out of the device is compared sample for sample
// with what went into the source.
#include <gtest/gtest.h>

#include <cmath>

#include "app/Clock.h"
#include "media/CSoundPlayer.h"
#include "media/CWave.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullAudioDevice.h"
#include "tests/media/SoundTestSupport.h"

namespace velmora {
namespace {

using testing::SMemoryFolder;

constexpr uint32_t kFrameOutput = 735;  // a 60th of a second at 44100 Hz

// A source of any format that delivers silence, for the checks made before any byte is read.
class CFormatOnly : public ISound {
public:
    CFormatOnly(int rate, int channels, int bits, int size)
        : rate(rate), channels(channels), bits(bits), size(size) {}
    bool open(std::shared_ptr<CFile>) override { return false; }
    void preload() override {}
    int read(uint8_t* buffer, int count) override {
        std::fill(buffer, buffer + count, 0);
        return count;
    }
    void rewind() override {}
    int getSampleRate() const override { return rate; }
    int16_t getBitsPerSample() const override { return static_cast<int16_t>(bits); }
    int16_t getChannels() const override { return static_cast<int16_t>(channels); }
    int getSize() const override { return size; }
    int getLoopSize() const override { return 0; }

private:
    int rate, channels, bits, size;
};

class CSoundPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setProcessClock(&clock);
        device->setCapture(true);
    }
    void TearDown() override { setProcessClock(nullptr); }

    std::shared_ptr<ISound> wave(SMemoryFolder files, const std::string& name) {
        auto folder = std::make_shared<SMemoryFolder>(std::move(files));
        auto sound = std::make_shared<CWave>();
        EXPECT_FALSE(sound->open(testing::openMemoryFile(folder, name)));
        return sound;
    }
    // One frame: the player hands out what the worker found, the worker refills, the device pulls a frame's
    // worth.
    void frame(ISoundPlayer& player) {
        player.update();
        mixer->service();
        device->play(kFrameOutput);
        clock.advance(16);
    }
    // What the device played, as bytes of 16-bit stereo.
    std::string played() {
        std::vector<int16_t> samples = device->takePlayed();
        std::string out;
        for (int16_t s : samples) {
            out += static_cast<char>(s & 0xFF);
            out += static_cast<char>((s >> 8) & 0xFF);
        }
        return out;
    }

    CManualClock clock;
    std::shared_ptr<CNullAudioDevice> device = std::make_shared<CNullAudioDevice>();
    std::shared_ptr<CAudioMixer> mixer =
        std::make_shared<CAudioMixer>(device, clock, CAudioMixer::EWorker::Manual);
    CSoundPlayerFactory factory{mixer};
};

TEST(CSoundPlayerLaws, VolumeAndPanInHundredthsOfADecibel) {
    const std::pair<int, int> volumes[] = {{1000, 0},    {1500, 0},   {999, -1},  {750, -250}, {500, -602},
                                           {100, -2000}, {10, -4000}, {1, -6000}, {0, -10000}, {-5, -10000}};
    for (const auto& [volume, attenuation] : volumes) {
        EXPECT_EQ(CSoundPlayer::volumeToAttenuation(volume), attenuation) << volume;
    }
    const std::pair<int, int> pans[] = {{0, 0},   {500, 602},    {-500, -602},    {999, 6000},
                                        {-1, -1}, {1000, 10000}, {-1000, -10000}, {4000, 10000}};
    for (const auto& [pan, attenuation] : pans) {
        EXPECT_EQ(CSoundPlayer::panToAttenuation(pan), attenuation) << pan;
    }
}

TEST_F(CSoundPlayerTest, HalvesHoldWholeSampleFrames) {
    struct SCase {
        int rate, channels, bits, milliseconds;
        uint32_t half;
    };
    const SCase cases[] = {
        {44100, 2, 16, 0, 352800},   // two seconds
        {44100, 2, 16, -5, 352800},  //
        {44100, 2, 16, 500, 88200},  //
        {22050, 1, 16, 333, 14684},  // 14685.3 bytes, down to whole 2-byte frames
        {44100, 2, 16, 333, 58740},  // 58741.2, down to whole 4-byte frames
        {8000, 1, 8, 1, 800},        // never shorter than a tenth of a second
        {100, 2, 16, 1, 1024},       // nor than 256 frames
        {100, 2, 16, 0, 1024},       //
        {101, 1, 8, 300, 256},       //
        {2560, 1, 8, 100, 256},      //
        {44100, 2, 16, 20, 17640},   //
    };
    for (const SCase& c : cases) {
        CSoundPlayer player(mixer);
        ASSERT_FALSE(
            player.open(std::make_shared<CFormatOnly>(c.rate, c.channels, c.bits, 100000), c.milliseconds));
        EXPECT_EQ(player.getHalfSize(), c.half) << c.rate << " " << c.milliseconds;
        EXPECT_FALSE(player.isStatic());
    }
}

TEST_F(CSoundPlayerTest, FormatsTheOutputCannotPlayFailToOpen) {
    struct SCase {
        int rate, channels, bits, size, milliseconds;
    };
    const SCase cases[] = {
        {44100, 2, 24, 1000, 0},        {44100, 6, 16, 1000, 0}, {44100, 0, 16, 1000, 0},
        {44100, 2, 0, 1000, 0},         {50, 1, 16, 1000, 0},    {400000, 1, 16, 1000, 0},
        {44100, 2, 16, 0, -1},           // nothing to hold
        {44100, 2, 16, 0x7FFFFFF0, -1},  // a claim no buffer should take
    };
    for (const SCase& c : cases) {
        CSoundPlayer player(mixer);
        EXPECT_TRUE(
            player.open(std::make_shared<CFormatOnly>(c.rate, c.channels, c.bits, c.size), c.milliseconds))
            << c.rate << " " << c.channels << " " << c.bits << " " << c.size;
        EXPECT_TRUE(player.play(false));
    }
}

// The buffers of every player over one mixer hold at most the mixer's limit of bytes together, whole-sound
// and streaming ones alike: a player whose buffer would pass it does not open (the mixer counts the
// refusal), and a player that closes makes room again.
TEST_F(CSoundPlayerTest, BuffersTogetherStayWithinTheMixersLimit) {
    const size_t limit = 100000;
    auto bounded = std::make_shared<CAudioMixer>(device, clock, CAudioMixer::EWorker::Manual, limit);
    auto sound = [](int size) { return std::make_shared<CFormatOnly>(8000, 1, 8, size); };
    CSoundPlayer whole(bounded), second(bounded), streaming(bounded);
    EXPECT_FALSE(whole.open(sound(60000), -1));
    EXPECT_TRUE(second.open(sound(60000), -1));
    EXPECT_EQ(bounded->countRefusedBuffers(), 1u);
    // Two halves of two seconds at 8000 bytes a second.
    EXPECT_FALSE(streaming.open(sound(1000000), 0));
    EXPECT_EQ(bounded->getBufferBytes(), 60000u + 32000u);
    EXPECT_TRUE(second.open(sound(10000), -1));
    whole.close();
    EXPECT_EQ(bounded->getBufferBytes(), 32000u);
    EXPECT_FALSE(second.open(sound(60000), -1));
    EXPECT_EQ(bounded->getBufferBytes(), limit - 8000u);
}

TEST_F(CSoundPlayerTest, StreamsAcrossHalvesWithoutAGapAndEndsOnce) {
    // 100 ms halves of 17640 bytes; three and a half of them. A buffer of 1 ms asks for halves shorter than
    // the output takes at once: they are made 100 ms long too, so the sound is not garbled.
    const std::string data = testing::patternBytes(61740, 7);
    for (int milliseconds : {100, 1}) {
        SCOPED_TRACE(milliseconds);
        auto player = factory.createPlayer();
        ASSERT_FALSE(
            player->open(wave({{"s.wav", testing::makeWave(2, 44100, 16, data)}}, "s.wav"), milliseconds));
        int ended = 0;
        uint64_t mixedAtEnd = 0;
        player->setEndCallback([&] {
            ++ended;
            mixedAtEnd = device->getPlayedFrames();
        });
        const uint64_t before = device->getPlayedFrames();
        ASSERT_FALSE(player->play(false));
        EXPECT_EQ(player->getState(), ESoundPlayerState::PlayingOnce);
        EXPECT_EQ(player->getStartTime(), clock.getMilliseconds());
        for (int i = 0; i < 100 && player->getState() != ESoundPlayerState::Stopped; ++i) {
            frame(*player);
        }
        EXPECT_EQ(player->getState(), ESoundPlayerState::Stopped);
        EXPECT_EQ(player->getStartTime(), 0u);
        EXPECT_EQ(ended, 1);
        // Every byte was played before the end was told.
        EXPECT_GE(mixedAtEnd - before, data.size() / 4);
        for (int i = 0; i < 5; ++i) {
            frame(*player);
        }
        const std::string out = played();
        ASSERT_GE(out.size(), data.size());
        EXPECT_TRUE(out.substr(0, data.size()) == data);
        EXPECT_EQ(out.find_first_not_of('\0', data.size()), std::string::npos);
        EXPECT_EQ(ended, 1);
    }
}

TEST_F(CSoundPlayerTest, ASourceThatGivesNothingAtTheStartClosesThePlayer) {
    class CEmpty : public CFormatOnly {
    public:
        CEmpty() : CFormatOnly(44100, 2, 16, 1000) {}
        int read(uint8_t*, int) override { return 0; }
    };
    CSoundPlayer player(mixer);
    ASSERT_FALSE(player.open(std::make_shared<CEmpty>(), 0));
    int ended = 0;
    player.setEndCallback([&] { ++ended; });
    // The start is read off the frame loop: the play is taken, and the failure shows at the next update.
    EXPECT_FALSE(player.play(true));
    frame(player);
    frame(player);
    EXPECT_EQ(player.getState(), ESoundPlayerState::Stopped);
    EXPECT_TRUE(player.play(true)) << "closed";
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(mixer->getBufferCount(), 0u);
}

TEST_F(CSoundPlayerTest, ALoopingSoundRunsFromItsIntoIntoItsLoopPartOverAndOver) {
    const std::string intro = testing::patternBytes(5000, 8), loop = testing::patternBytes(3000, 9);
    auto player = factory.createPlayer();
    ASSERT_FALSE(player->open(wave({{"m_a.wav", testing::makeWave(2, 44100, 16, intro)},
                                    {"m_b.wav", testing::makeWave(2, 44100, 16, loop)}},
                                   "m_a.wav"),
                              100));
    ASSERT_FALSE(player->play(true));
    EXPECT_EQ(player->getState(), ESoundPlayerState::Looping);
    for (int i = 0; i < 30; ++i) {
        frame(*player);
    }
    const std::string out = played();
    std::string expected = intro;
    while (expected.size() < out.size()) {
        expected += loop;
    }
    ASSERT_GT(out.size(), 8 * loop.size());
    EXPECT_TRUE(out == expected.substr(0, out.size()));
    EXPECT_EQ(player->getState(), ESoundPlayerState::Looping);
}

TEST_F(CSoundPlayerTest, OneBufferForTheWholeSoundLoopsIntroAndLoopPartTogether) {
    const std::string intro = testing::patternBytes(4000, 10), loop = testing::patternBytes(2000, 11);
    const SMemoryFolder files{{"m_a.wav", testing::makeWave(2, 44100, 16, intro)},
                              {"m_b.wav", testing::makeWave(2, 44100, 16, loop)}};
    auto looping = factory.createPlayer();
    ASSERT_FALSE(looping->open(wave(files, "m_a.wav"), -1));
    ASSERT_FALSE(looping->play(true));
    for (int i = 0; i < 10; ++i) {
        frame(*looping);
    }
    const std::string out = played();
    std::string expected;
    while (expected.size() < out.size()) {
        expected += intro + loop;
    }
    ASSERT_GT(out.size(), 3 * (intro.size() + loop.size()));
    EXPECT_TRUE(out == expected.substr(0, out.size()));
    looping->close();
    device->play(kFrameOutput);
    EXPECT_EQ(played().find_first_not_of('\0'), std::string::npos) << "a closed player is silent at once";

    auto once = factory.createPlayer();
    ASSERT_FALSE(once->open(wave(files, "m_a.wav"), -1));
    int ended = 0;
    once->setEndCallback([&] { ++ended; });
    ASSERT_FALSE(once->play(false));
    for (int i = 0; i < 10; ++i) {
        frame(*once);
    }
    EXPECT_EQ(once->getState(), ESoundPlayerState::Stopped);
    EXPECT_EQ(ended, 1);
    const std::string onceOut = played();
    EXPECT_TRUE(onceOut.substr(0, intro.size() + loop.size()) == intro + loop);
    EXPECT_EQ(onceOut.find_first_not_of('\0', intro.size() + loop.size()), std::string::npos);
}

TEST_F(CSoundPlayerTest, AShortSoundPlayedOnceEndsTwoRefillsLater) {
    // 100 ms halves: 4410 frames each; the sound is 100 frames.
    auto player = factory.createPlayer();
    ASSERT_FALSE(player->open(
        wave({{"s.wav", testing::makeWave(2, 44100, 16, testing::patternBytes(400, 12))}}, "s.wav"), 100));
    uint64_t mixedAtEnd = 0;
    player->setEndCallback([&] { mixedAtEnd = device->getPlayedFrames(); });
    ASSERT_FALSE(player->play(false));
    for (int i = 0; i < 20 && mixedAtEnd == 0; ++i) {
        frame(*player);
    }
    // The second half was refilled at once; the end comes when the cursor has left the first half.
    EXPECT_GT(mixedAtEnd, 4410u);
    EXPECT_LT(mixedAtEnd, 2 * 4410u);
}

// On a busy machine the worker may come late to a half the mix has reached: the ring then holds what it
// held a round before. That is never played again; the mix plays silence until the worker has been.
TEST_F(CSoundPlayerTest, AHalfTheWorkerHasNotRefilledIsNotPlayedAgain) {
    constexpr int kLevel = 16384;
    for (int rate : {100, 44100}) {
        SCOPED_TRACE(rate);
        // Half a second of sound in 100 ms halves (at 100 Hz, halves of 256 frames: 2.56 s).
        const int frames = rate / 2;
        std::string data;
        for (int i = 0; i < frames * 2; ++i) {
            data += testing::littleEndian(kLevel, 2);
        }
        auto player = factory.createPlayer();
        ASSERT_FALSE(player->open(wave({{"s.wav", testing::makeWave(2, rate, 16, data)}}, "s.wav"), 100));
        device->takePlayed();
        ASSERT_FALSE(player->play(false));
        frame(*player);
        // The worker stalls for twelve seconds, far more than the ring of either rate holds.
        for (int i = 0; i < 12 * 60; ++i) {
            device->play(kFrameOutput);
        }
        for (int i = 0; i < 400 && player->getState() != ESoundPlayerState::Stopped; ++i) {
            frame(*player);
        }
        EXPECT_EQ(player->getState(), ESoundPlayerState::Stopped);
        const std::vector<int16_t> out = device->takePlayed();
        double left = 0;
        for (size_t i = 0; i < out.size(); i += 2) {
            left += out[i];
        }
        // Once, within a frame of the sound at the low rate.
        EXPECT_NEAR(left / kLevel, static_cast<double>(frames) * CAudioMixer::kOutputRate / rate,
                    static_cast<double>(CAudioMixer::kOutputRate) / rate + 3);
        player->close();
    }
}

TEST_F(CSoundPlayerTest, PlayingAgainChangesNothingAndStopThenPlayStartsOver) {
    const std::string data = testing::patternBytes(40000, 13);
    auto player = factory.createPlayer();
    ASSERT_FALSE(player->open(wave({{"s.wav", testing::makeWave(2, 44100, 16, data)}}, "s.wav"), 100));
    int ended = 0;
    player->setEndCallback([&] { ++ended; });
    player->stop();  // stopped already: nothing
    ASSERT_FALSE(player->play(true));
    frame(*player);
    frame(*player);
    uint32_t start = player->getStartTime();
    clock.advance(100);
    EXPECT_FALSE(player->play(false));
    EXPECT_EQ(player->getState(), ESoundPlayerState::Looping);
    EXPECT_EQ(player->getStartTime(), start);
    played();
    player->stop();
    EXPECT_EQ(player->getState(), ESoundPlayerState::Stopped);
    frame(*player);
    EXPECT_EQ(played().find_first_not_of('\0'), std::string::npos) << "a stopped player is silent at once";
    // The new start from the first byte.
    ASSERT_FALSE(player->play(false));
    frame(*player);
    const std::string out = played();
    ASSERT_GE(out.size(), kFrameOutput * 4);
    EXPECT_TRUE(out == data.substr(0, out.size()));
    EXPECT_EQ(ended, 0);
}

// A source that counts what it is asked for, around another; past a number of reads it gives nothing more,
// so that a reader that would go on for ever shows as a failed start rather than a hang.
class CCountingSound : public ISound {
public:
    CCountingSound(std::shared_ptr<ISound> inner, int mostReads)
        : inner(std::move(inner)), mostReads(mostReads) {}
    bool open(std::shared_ptr<CFile> file) override { return inner->open(std::move(file)); }
    void preload() override { inner->preload(); }
    int read(uint8_t* buffer, int count) override {
        const int got = ++reads > mostReads ? 0 : inner->read(buffer, count);
        bytes += std::max(got, 0);
        return got;
    }
    void rewind() override {
        ++rewinds;
        inner->rewind();
    }
    int getSampleRate() const override { return inner->getSampleRate(); }
    int16_t getBitsPerSample() const override { return inner->getBitsPerSample(); }
    int16_t getChannels() const override { return inner->getChannels(); }
    int getSize() const override { return inner->getSize(); }
    int getLoopSize() const override { return inner->getLoopSize(); }

    int reads = 0;
    int rewinds = 0;
    int64_t bytes = 0;

private:
    std::shared_ptr<ISound> inner;
    int mostReads;
};

// A whole sound (buffer=-1) is read a piece at a time while a streamed sound's start waits: the worker reads
// the click's start in the same pass as the first piece of the music, and the rest of the music in the
// passes after it. Without a start waiting, the whole sound is read in one pass.
TEST_F(CSoundPlayerTest, AWholeSoundsReadLetsAStreamedStartBeReadBeforeItsEnd) {
    const int musicBytes = 8 << 20;
    for (bool clickWaits : {true, false}) {
        SCOPED_TRACE(clickWaits ? "a click waits" : "the music alone");
        auto music = std::make_shared<CCountingSound>(std::make_shared<CFormatOnly>(44100, 2, 16, musicBytes),
                                                      1 << 20);
        auto click = std::make_shared<CCountingSound>(std::make_shared<CFormatOnly>(44100, 2, 16, 44100), 1 << 20);
        auto musicPlayer = factory.createPlayer();
        auto clickPlayer = factory.createPlayer();
        ASSERT_FALSE(musicPlayer->open(music, -1));
        ASSERT_FALSE(clickPlayer->open(click, 100));
        ASSERT_FALSE(musicPlayer->play(false));
        if (clickWaits) {
            ASSERT_FALSE(clickPlayer->play(false));
        }
        mixer->service();
        if (!clickWaits) {
            EXPECT_EQ(music->bytes, musicBytes);
            continue;
        }
        EXPECT_GT(click->bytes, 0) << "the click's start is read in the first pass";
        EXPECT_LT(music->bytes, musicBytes / 4) << "while the music has been read a piece of";
        for (int pass = 0; pass < 100 && music->bytes < musicBytes; ++pass) {
            mixer->service();
        }
        EXPECT_EQ(music->bytes, musicBytes);
        frame(*musicPlayer);
        EXPECT_EQ(musicPlayer->getState(), ESoundPlayerState::PlayingOnce);
    }
}

// A sound file of a few frames whose header claims 60,000,000 bytes, looping in a whole-sound buffer: the
// worker reads what the file holds once, and the ring goes round it (it used to read the few frames again
// and again until the claimed length was filled, which never came in time).
TEST_F(CSoundPlayerTest, ALoopingWholeSoundGoesRoundWhatItsFileHolds) {
    const std::string data = testing::patternBytes(16, 21);
    std::string file = testing::makeWave(2, 44100, 16, data);
    file.replace(file.find("data") + 4, 4, testing::littleEndian(60000000, 4));
    ASSERT_EQ(file.size(), 60u);
    auto source = std::make_shared<CCountingSound>(wave({{"s.wav", file}}, "s.wav"), 1000);
    auto player = factory.createPlayer();
    ASSERT_FALSE(player->open(source, -1));
    ASSERT_FALSE(player->play(true));
    for (int i = 0; i < 3; ++i) {
        frame(*player);
    }
    EXPECT_EQ(player->getState(), ESoundPlayerState::Looping);
    EXPECT_LE(source->reads, 3);
    const std::string out = played();
    ASSERT_GE(out.size(), 3 * kFrameOutput * 4);
    std::string expected;
    while (expected.size() < out.size()) {
        expected += data;
    }
    EXPECT_TRUE(out == expected.substr(0, out.size())) << "the file's frames, round and round";

    // Stopped and played once, the same buffer holds the file's frames and silence behind them.
    player->stop();
    ASSERT_FALSE(player->play(false));
    frame(*player);
    const std::string once = played();
    EXPECT_TRUE(once.substr(0, data.size()) == data);
    EXPECT_EQ(once.find_first_not_of('\0', data.size()), std::string::npos);
}

// A loop far shorter than the streaming ring's half (13 frames in a half of 4,410) is read once for each
// half, not rewound and read again for every pass of it; the sound comes out the same, pass after pass
// across the halves, from its intro on.
TEST_F(CSoundPlayerTest, ALoopFarShorterThanAHalfIsReadOnceForEachHalf) {
    const std::string intro = testing::patternBytes(100, 22), loop = testing::patternBytes(52, 23);
    for (bool withIntro : {false, true}) {
        SCOPED_TRACE(withIntro ? "an intro and its loop part" : "one file");
        SMemoryFolder files{{"m_b.wav", testing::makeWave(2, 44100, 16, loop)}};
        if (withIntro) {
            files["m_a.wav"] = testing::makeWave(2, 44100, 16, intro);
        }
        auto source =
            std::make_shared<CCountingSound>(wave(files, withIntro ? "m_a.wav" : "m_b.wav"), 100000);
        auto player = factory.createPlayer();
        ASSERT_FALSE(player->open(source, 100));
        ASSERT_FALSE(player->play(true));
        for (int i = 0; i < 40; ++i) {
            frame(*player);
        }
        // 40 frames are some seven halves of 100 ms.
        EXPECT_LT(source->rewinds, 30);
        const std::string out = played();
        std::string expected = withIntro ? intro : "";
        while (expected.size() < out.size()) {
            expected += loop;
        }
        ASSERT_GT(out.size(), 4 * 17640u);
        EXPECT_TRUE(out == expected.substr(0, out.size()));
        player->close();
    }
}

TEST_F(CSoundPlayerTest, ATinySoundAtAHighRateLoopsInsideItsBuffer) {
    // Two frames at 200000 Hz: each output frame steps over more than the whole buffer.
    auto player = factory.createPlayer();
    ASSERT_FALSE(player->open(wave({{"s.wav", testing::makeWave(1, 200000, 8, "\x10\xF0")}}, "s.wav"), -1));
    ASSERT_FALSE(player->play(true));
    frame(*player);
    frame(*player);
    std::vector<int16_t> out = device->takePlayed();
    ASSERT_FALSE(out.empty());
    for (int16_t sample : out) {
        ASSERT_GE(sample, (0x10 - 128) * 256);
        ASSERT_LE(sample, (0xF0 - 128) * 256);
    }
}

// A sine of the given frequency and peak, as 8-bit or 16-bit samples (mono).
std::string sine(int rate, int bits, double frequency, double peak, int frames) {
    std::string out;
    for (int i = 0; i < frames; ++i) {
        const double v = peak * std::sin(2 * M_PI * frequency * i / rate);
        out += bits == 8
                   ? std::string(1, static_cast<char>(std::lround(v / 256) + 128))
                   : testing::littleEndian(static_cast<uint32_t>(static_cast<int16_t>(std::lround(v))), 2);
    }
    return out;
}

TEST_F(CSoundPlayerTest, OtherRatesAreResampledWithoutAliasing) {
    struct SCase {
        int rate, bits;
        double frequency;
        // The peak expected at the output: the tone's, or nothing for a tone the output cannot carry.
        double peak;
    };
    const SCase cases[] = {
        {22050, 8, 1000, 20000},  // mono 8-bit, spread over both channels
        {48000, 16, 1000, 20000},
        {96000, 16, 30000, 0},  // above the output's half rate: filtered out, not folded down to 14.1 kHz
        {32000, 16, 5000, 20000},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frequency) + " Hz tone");
        auto player = factory.createPlayer();
        ASSERT_FALSE(player->open(
            wave({{"s.wav",
                   testing::makeWave(1, c.rate, c.bits, sine(c.rate, c.bits, c.frequency, 20000, c.rate))}},
                 "s.wav"),
            0));
        ASSERT_FALSE(player->play(false));
        for (int i = 0; i < 10; ++i) {
            frame(*player);
        }
        std::vector<int16_t> out = device->takePlayed();
        ASSERT_GE(out.size(), 2u * 6000);
        double peak = 0;
        int crossings = 0;
        // Past the first frames, where the resampler's filter fills.
        for (size_t i = 1000; i < 6000; ++i) {
            ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;
            peak = std::max(peak, std::abs(static_cast<double>(out[2 * i])));
            crossings += (out[2 * i - 2] < 0) != (out[2 * i] < 0) ? 1 : 0;
        }
        EXPECT_NEAR(peak, c.peak, c.peak > 0 ? 600 : 300);
        if (c.peak > 0) {
            // Two crossings a period over 5000 frames of 44100 Hz.
            EXPECT_NEAR(crossings, 2 * c.frequency * 5000 / 44100, 3);
        }
        player->close();
    }
}

// A sound played once reaches the output whole and once, and ends, at every rate and format, from one
// buffer or streamed in halves, also when its last bytes lie at the very end of a half (the resampler holds
// back the most then). At the lowest rates a whole ring is shorter than the resampler's chunk. Its samples
// are one level throughout, so the sum of what was played tells how many frames of it came out.
TEST_F(CSoundPlayerTest, ASoundPlayedOnceComesOutWholeAtEveryRate) {
    struct SCase {
        int rate, channels, bits, milliseconds;
    };
    std::vector<SCase> cases;
    for (int rate : {100, 101, 110, 120, 130, 140, 2500, 8000, 22050, 32000, 44100, 48000, 96000}) {
        for (int milliseconds : {-1, 0, 1, 100}) {
            cases.push_back({rate, 1, 8, milliseconds});
            cases.push_back({rate, 2, 16, milliseconds});
        }
    }
    constexpr int kLevel = 16384;
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " +
                     std::to_string(c.bits) + " bit, buffer " + std::to_string(c.milliseconds));
        // Three halves of 100 ms less one frame.
        const int frames = c.rate / 10 * 3 - 1;
        std::string data;
        for (int i = 0; i < frames * c.channels; ++i) {
            data += c.bits == 8 ? std::string(1, static_cast<char>(128 + kLevel / 256))
                                : testing::littleEndian(kLevel, 2);
        }
        auto player = factory.createPlayer();
        ASSERT_FALSE(player->open(
            wave({{"s.wav", testing::makeWave(c.channels, c.rate, c.bits, data)}}, "s.wav"), c.milliseconds));
        device->takePlayed();
        ASSERT_FALSE(player->play(false));
        // Two-second halves end within three of them.
        for (int i = 0; i < 400 && player->getState() != ESoundPlayerState::Stopped; ++i) {
            frame(*player);
        }
        EXPECT_EQ(player->getState(), ESoundPlayerState::Stopped);
        for (int i = 0; i < 5; ++i) {
            frame(*player);
        }
        const std::vector<int16_t> out = device->takePlayed();
        double left = 0;
        double right = 0;
        for (size_t i = 0; i + 1 < out.size(); i += 2) {
            left += out[i];
            right += out[i + 1];
        }
        const double expected = static_cast<double>(frames) * CAudioMixer::kOutputRate / c.rate;
        // Within the few output frames by which the filter may place the sound's edges, and at low rates
        // within one frame of the sound.
        const double margin = std::max(3.0, static_cast<double>(CAudioMixer::kOutputRate) / c.rate);
        EXPECT_NEAR(left / kLevel, expected, margin);
        EXPECT_NEAR(right / kLevel, expected, margin);
        player->close();
    }
}

TEST_F(CSoundPlayerTest, VolumeAndPanScaleTheChannels) {
    // A constant sample, so that every output frame is comparable.
    std::string data;
    for (int i = 0; i < 20000; ++i) {
        data += testing::littleEndian(20000, 2) + testing::littleEndian(20000, 2);
    }
    struct SCase {
        int volume, pan;
        double left, right;
    };
    const SCase cases[] = {
        {1000, 0, 20000, 20000}, {500, 0, 10000, 10000},  {0, 0, 0, 0},
        {1000, 1000, 0, 20000},  {1000, -1000, 20000, 0}, {1000, -500, 20000, 10000},
        {500, 500, 5000, 10000},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.volume) + " " + std::to_string(c.pan));
        auto player = factory.createPlayer();
        ASSERT_FALSE(player->open(wave({{"s.wav", testing::makeWave(2, 44100, 16, data)}}, "s.wav"), 0));
        player->setVolume(c.volume);
        player->setPan(c.pan);
        EXPECT_EQ(player->getVolume(), c.volume);
        EXPECT_EQ(player->getPan(), c.pan);
        ASSERT_FALSE(player->play(true));
        frame(*player);
        std::vector<int16_t> out = device->takePlayed();
        ASSERT_FALSE(out.empty());
        // -602 hundredths of a decibel is a factor of 0.50003.
        EXPECT_NEAR(out[0], c.left, 2);
        EXPECT_NEAR(out[1], c.right, 2);
        player->close();
        device->takePlayed();
    }
}

TEST_F(CSoundPlayerTest, WithoutASoundOutputSoundsStillEndInTime) {
    auto failing = std::make_shared<CNullAudioDevice>();
    failing->setOpenFails(true);
    auto silentMixer = std::make_shared<CAudioMixer>(failing, clock, CAudioMixer::EWorker::Manual);
    CSoundPlayer player(silentMixer);
    // Half a second of sound in 100 ms halves.
    ASSERT_FALSE(player.open(
        wave({{"s.wav", testing::makeWave(2, 44100, 16, testing::patternBytes(88200, 15))}}, "s.wav"), 100));
    EXPECT_TRUE(silentMixer->isSilent());
    int ended = 0;
    player.setEndCallback([&] { ++ended; });
    ASSERT_FALSE(player.play(false));
    uint32_t start = clock.getMilliseconds();
    while (ended == 0 && clock.getMilliseconds() - start < 5000) {
        player.update();
        silentMixer->service();
        clock.advance(16);
    }
    EXPECT_EQ(ended, 1);
    uint32_t took = clock.getMilliseconds() - start;
    EXPECT_GE(took, 500u);
    EXPECT_LE(took, 800u);
    EXPECT_EQ(failing->getPlayedFrames(), 0u);
}

}  // namespace
}  // namespace velmora
