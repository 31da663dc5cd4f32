// The mixer's buffers on the null sound output, rendered by the test: a sound played once lasts its whole
// length at the output rate, to the frame, whatever its rate and sample format. And the mixer's worker: it
// refills streams when the mix gives them work and otherwise sleeps, so that a game whose sounds play on
// (or that plays none) does not wake a thread every few milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/CAudioMixer.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullAudioDevice.h"

namespace velmora {
namespace {

struct SLengthCase {
    int rate, channels, bits;
    uint32_t frames;
};

// Output frames that frames at rate last at the output rate, to the nearest frame.
uint32_t outputLength(const SLengthCase& c) {
    return static_cast<uint32_t>(
        std::llround(static_cast<double>(c.frames) * CAudioMixer::kOutputRate / static_cast<double>(c.rate)));
}

// Renders one output frame at a time until the buffer stops, and counts the frames it played.
uint32_t playedFrames(CAudioMixer& mixer, CAudioBuffer& buffer, uint32_t limit) {
    int16_t samples[2];
    uint32_t frames = 0;
    buffer.play(false);
    while (buffer.isPlaying() && frames < limit) {
        mixer.render(samples, 1);
        ++frames;
    }
    return frames;
}

std::string describe(const SLengthCase& c) {
    return std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + std::to_string(c.bits) +
           " bit, " + std::to_string(c.frames) + " frames";
}

TEST(CAudioMixer, ASoundPlayedOnceLastsItsWholeLengthAtEveryRateAndFormat) {
    CManualClock clock;
    auto device = std::make_shared<CNullAudioDevice>();
    auto mixer = std::make_shared<CAudioMixer>(device, clock, CAudioMixer::EWorker::Manual);
    std::vector<SLengthCase> cases;
    for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000}) {
        for (int channels : {1, 2}) {
            for (int bits : {8, 16}) {
                // A fifth of a second: 8,820 frames at the output.
                cases.push_back({rate, channels, bits, static_cast<uint32_t>(rate / 5)});
            }
        }
        // Lengths that fall between output frames, and sounds shorter than the resampler's filter (those
        // that last at least one output frame).
        for (uint32_t frames : {1u, 3u, 17u, 1001u, 4411u}) {
            const SLengthCase c{rate, 1, 16, frames};
            if (outputLength(c) > 0) {
                cases.push_back(c);
            }
        }
    }
    for (const SLengthCase& c : cases) {
        SCOPED_TRACE(describe(c));
        const SPcmFormat format{c.rate, c.channels, c.bits};
        auto buffer = mixer->createBuffer(format, c.frames * static_cast<uint32_t>(format.getBlockAlign()));
        const uint32_t expected = outputLength(c);
        EXPECT_EQ(playedFrames(*mixer, *buffer, expected + 1000), expected);
        // Played again from the start, it lasts as long again.
        EXPECT_EQ(playedFrames(*mixer, *buffer, expected + 1000), expected);
    }
}

// A ring is silent behind the bytes written into it, however long it is (a whole-sound buffer for a header
// that claims far more than its file holds), and silent again from where silenceFrom says; it still counts
// its whole size against the limit.
TEST(CAudioMixer, ARingIsSilentBehindWhatWasWrittenIntoIt) {
    CManualClock clock;
    auto device = std::make_shared<CNullAudioDevice>();
    auto mixer = std::make_shared<CAudioMixer>(device, clock, CAudioMixer::EWorker::Manual);
    // 100 frames of a loud sample written, then played: the first frames of the mix.
    auto playLoud = [&](CAudioBuffer& buffer, const SPcmFormat& format, uint32_t frames) {
        const std::vector<uint8_t> loud(100 * static_cast<size_t>(format.getBlockAlign()),
                                        format.bitsPerSample == 8 ? 0xC0 : 0x40);
        buffer.write(0, loud.data(), static_cast<uint32_t>(loud.size()));
        buffer.play(false);
        std::vector<int16_t> out(size_t{frames} * 2);
        mixer->render(out.data(), frames);
        return out;
    };
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const SPcmFormat format{CAudioMixer::kOutputRate, 1, bits};
        const uint32_t frames = 1000000;
        auto buffer = mixer->createBuffer(format, frames * static_cast<uint32_t>(format.getBlockAlign()));
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(mixer->getBufferBytes(), frames * static_cast<size_t>(format.getBlockAlign()));
        std::vector<int16_t> out = playLoud(*buffer, format, 200);
        EXPECT_NE(out[2 * 99], 0);
        EXPECT_EQ(out[2 * 100], 0);
        EXPECT_EQ(out[2 * 199], 0);
        buffer->stop();
        buffer->setPosition(0);
        buffer->silenceFrom(50 * static_cast<uint32_t>(format.getBlockAlign()));
        buffer->play(false);
        mixer->render(out.data(), 100);
        EXPECT_NE(out[2 * 49], 0);
        EXPECT_EQ(out[2 * 50], 0);
        buffer.reset();
        EXPECT_EQ(mixer->getBufferBytes(), 0u);
    }
    // Through the resampler: 100 source frames at half the output rate last about 200 output frames.
    const SPcmFormat half{CAudioMixer::kOutputRate / 2, 1, 16};
    auto buffer = mixer->createBuffer(half, 1000000 * 2);
    const std::vector<int16_t> out = playLoud(*buffer, half, 2000);
    EXPECT_GT(out[2 * 100], 10000);
    EXPECT_EQ(out[2 * 1000], 0);
    EXPECT_EQ(out[2 * 1999], 0);
}

// A buffer of 4,096 stereo frames at the output rate, each the same left and right sample.
std::unique_ptr<CAudioBuffer> constantBuffer(CAudioMixer& mixer, int16_t left, int16_t right) {
    auto buffer = mixer.createBuffer(SPcmFormat{CAudioMixer::kOutputRate, 2, 16}, 4096 * 4);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 4096; ++i) {
        for (int16_t sample : {left, right}) {
            bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
            bytes.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
        }
    }
    buffer->write(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return buffer;
}

// The first frame of one mix of a few frames: every frame of a mix is the same in these tests.
std::pair<int16_t, int16_t> firstMixedFrame(CAudioMixer& mixer) {
    int16_t samples[2 * 8];
    mixer.render(samples, 8);
    return std::make_pair(samples[0], samples[1]);
}

class CCountingStream : public IAudioStream {
public:
    void refill() override { ++passes; }
    std::atomic<int> passes{0};
};

template <class TCondition>
bool waitUntil(TCondition condition) {
    for (int i = 0; i < 1000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// What a frame starts begins in one mix: a play asked for after a start that the worker still reads (a
// movie's sound after a "seplay" of its frame) waits for it, a buffer released while it plays (a sound
// whose place another takes) sounds on until then, and in a frame a start read early waits for the frame's
// end; with no start waiting each acts in the next mix.
TEST(CAudioMixer, ChangesAfterAStartBeingReadWaitForItsFirstMix) {
    CManualClock clock;
    auto device = std::make_shared<CNullAudioDevice>();
    auto mixer = std::make_shared<CAudioMixer>(device, clock, CAudioMixer::EWorker::Manual);
    auto constant = [&](int16_t left, int16_t right) { return constantBuffer(*mixer, left, right); };
    auto mixOnce = [&] { return firstMixedFrame(*mixer); };
    auto previous = constant(100, 200);
    previous->play(true);
    auto started = constant(1000, 2000);
    auto movie = mixer->createPulledBuffer([](int16_t* samples, uint32_t frames) {
        std::fill(samples, samples + size_t{frames} * 2, int16_t{7});
    });

    const uint64_t start = mixer->postStart();
    mixer->playAfterStarts(*movie, true);
    EXPECT_TRUE(movie->isPlaying()) << "a play that waits counts as playing";
    mixer->release(std::move(previous));
    EXPECT_EQ(mixOnce(), std::make_pair(int16_t{100}, int16_t{200})) << "the released sound plays on";
    EXPECT_EQ(mixOnce(), std::make_pair(int16_t{100}, int16_t{200}));
    mixer->finishStart(start, started.get(), true);
    EXPECT_EQ(mixOnce(), std::make_pair(int16_t{1007}, int16_t{2007})) << "the start and the movie, alone";
    EXPECT_EQ(mixer->getBufferCount(), 2u) << "the released buffer is gone";

    // A start that is dropped (stopped before it was read) lets what waited for it go as well.
    auto again = constant(300, 400);
    again->play(true);
    const uint64_t dropped = mixer->postStart();
    mixer->release(std::move(again));
    EXPECT_EQ(mixOnce(), std::make_pair(int16_t{1307}, int16_t{2407}));
    mixer->finishStart(dropped, nullptr, false);
    EXPECT_EQ(mixOnce(), std::make_pair(int16_t{1007}, int16_t{2007}));

    // A frame that starts nothing holds nothing: a play in it sounds in the next mix.
    started->stop();
    movie->stop();
    mixer->beginFrame();
    mixer->playAfterStarts(*movie, true);
    EXPECT_EQ(mixOnce(), std::make_pair(int16_t{7}, int16_t{7}));
    mixer->endFrame();
    movie->stop();

    // A frame's "seplay" and the movie after it: the worker reads the sound's start while the frame still
    // works (the movie decodes its first picture and sound). It waits for the frame's end, and begins with
    // the movie in one mix.
    mixer->beginFrame();
    const uint64_t early = mixer->postStart();
    mixer->finishStart(early, started.get(), true);
    EXPECT_TRUE(started->isPlaying());
    EXPECT_EQ(mixOnce(), std::make_pair(int16_t{0}, int16_t{0})) << "a start read early waits";
    mixer->playAfterStarts(*movie, true);
    EXPECT_EQ(mixOnce(), std::make_pair(int16_t{0}, int16_t{0}));
    mixer->endFrame();
    EXPECT_EQ(mixOnce(), std::make_pair(int16_t{1007}, int16_t{2007})) << "the frame is over: both at once";

    // A stop calls off a play that waits, and a buffer released while its play waits goes unheard.
    started->stop();
    movie->stop();
    auto unheard = constant(5000, 5000);
    mixer->beginFrame();
    const uint64_t read = mixer->postStart();
    mixer->finishStart(read, unheard.get(), true);
    mixer->release(std::move(unheard));
    mixer->playAfterStarts(*movie, true);
    movie->stop();
    EXPECT_FALSE(movie->isPlaying());
    mixer->endFrame();
    EXPECT_EQ(mixOnce(), std::make_pair(int16_t{0}, int16_t{0}));
    EXPECT_EQ(mixer->getBufferCount(), 2u) << "the released buffer is gone";

    // Nothing to wait for: a release is silent and a play sounds in the next mix.
    mixer->release(std::move(started));
    mixer->playAfterStarts(*movie, true);
    EXPECT_EQ(mixOnce(), std::make_pair(int16_t{7}, int16_t{7}));
}

// A click ("seplay") and slow work after it in its frame that is no movie (pictures that load, a long Lua
// call): the click begins within a mix of its start, while the frame still works. A movie that says so in
// the frame holds the frame's sounds to its end instead, also when they were read first.
TEST(CAudioMixer, AFrameHoldsItsSoundsForAMixUnlessItStartsAMovie) {
    CManualClock clock;
    auto device = std::make_shared<CNullAudioDevice>();
    auto mixer = std::make_shared<CAudioMixer>(device, clock, CAudioMixer::EWorker::Manual);
    const SPcmFormat format{CAudioMixer::kOutputRate, 2, 16};
    auto click = mixer->createBuffer(format, 4096 * 4);
    std::vector<int16_t> samples(4096 * 2, 1000);
    click->write(0, reinterpret_cast<const uint8_t*>(samples.data()), 4096 * 4);
    auto mixOnce = [&] {
        int16_t out[2 * 8];
        mixer->render(out, 8);
        return out[0];
    };

    mixer->beginFrame();
    mixer->finishStart(mixer->postStart(), click.get(), true);
    EXPECT_EQ(mixOnce(), 0) << "a mix for a movie of the frame to say so";
    EXPECT_EQ(mixOnce(), 1000) << "the click plays while the frame still works";
    mixer->endFrame();
    click->stop();

    for (bool readFirst : {false, true}) {
        SCOPED_TRACE(readFirst ? "the click read before the movie" : "the movie before the click is read");
        mixer->beginFrame();
        const uint64_t start = mixer->postStart();
        if (readFirst) {
            mixer->finishStart(start, click.get(), true);
        }
        mixer->holdFrameForMovie();
        if (!readFirst) {
            mixer->finishStart(start, click.get(), true);
        }
        EXPECT_EQ(mixOnce(), 0);
        EXPECT_EQ(mixOnce(), 0);
        EXPECT_EQ(mixOnce(), 0) << "the movie's frame holds its sounds";
        mixer->endFrame();
        EXPECT_EQ(mixOnce(), 1000);
        click->stop();
    }
}

// A voice and its effect started in one frame begin in one mix, however late the worker reads the second
// after the first: the frame holds them until both are read. It holds them no longer than a short deadline
// from the first start (a whole long sound being decoded keeps the other waiting that long at most), nor
// past the frame's end.
TEST(CAudioMixer, AFramesSoundsBeginTogetherOnceTheWorkerHasReadThemAll) {
    CManualClock clock;
    auto device = std::make_shared<CNullAudioDevice>();
    auto mixer = std::make_shared<CAudioMixer>(device, clock, CAudioMixer::EWorker::Manual);
    // Sounds of a constant left and right sample, so that the mix tells which of them play.
    auto left = constantBuffer(*mixer, 1000, 0);
    auto right = constantBuffer(*mixer, 0, 2000);
    auto mixOnce = [&] { return firstMixedFrame(*mixer); };
    const auto none = std::make_pair(int16_t{0}, int16_t{0});
    const auto both = std::make_pair(int16_t{1000}, int16_t{2000});

    struct SCase {
        const char* name;
        // What ends the wait for the right sound's start: it is read (the worker was slow), the deadline
        // passes, or the frame ends.
        enum { Read, Deadline, FrameEnd } end;
    };
    for (const SCase& c : {SCase{"read late", SCase::Read}, SCase{"deadline", SCase::Deadline},
                           SCase{"frame end", SCase::FrameEnd}}) {
        SCOPED_TRACE(c.name);
        mixer->beginFrame();
        const uint64_t first = mixer->postStart();
        const uint64_t second = mixer->postStart();
        mixer->finishStart(first, left.get(), true);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(mixOnce(), none) << "the left sound waits for the right one, mix " << i;
            clock.advance(10);
        }
        switch (c.end) {
            case SCase::Read:
                mixer->finishStart(second, right.get(), true);
                EXPECT_EQ(mixOnce(), both) << "together, in one mix";
                break;
            case SCase::Deadline:
                clock.advance(static_cast<uint32_t>(CAudioMixer::kFrameHoldDeadlineMicroseconds / 1000) - 50);
                EXPECT_EQ(mixOnce(), std::make_pair(int16_t{1000}, int16_t{0}))
                    << "the left sound waits no more";
                mixer->finishStart(second, right.get(), true);
                EXPECT_EQ(mixOnce(), both);
                break;
            case SCase::FrameEnd:
                mixer->endFrame();
                EXPECT_EQ(mixOnce(), std::make_pair(int16_t{1000}, int16_t{0}));
                mixer->finishStart(second, right.get(), true);
                EXPECT_EQ(mixOnce(), both);
                break;
        }
        mixer->endFrame();
        left->stop();
        right->stop();
        left->setPosition(0);
        right->setPosition(0);
    }
}

// Which starts hold which: a sound's start waits only for the sounds that start streaming with it (in its
// frame, or asked for before it), never for a whole sound being decoded, however long that takes. A click
// beside a whole-buffer music begins within a mix or two of its tag; the music, once decoded, still waits
// for the streamed sounds of its frame that are not read yet, and begins with them.
TEST(CAudioMixer, AWholeSoundsDecodeHoldsNoOtherStart) {
    CManualClock clock;
    auto device = std::make_shared<CNullAudioDevice>();
    auto mixer = std::make_shared<CAudioMixer>(device, clock, CAudioMixer::EWorker::Manual);
    auto music = constantBuffer(*mixer, 1000, 0);
    auto click = constantBuffer(*mixer, 0, 2000);
    auto mixOnce = [&] { return firstMixedFrame(*mixer); };
    const auto none = std::make_pair(int16_t{0}, int16_t{0});
    const auto clickOnly = std::make_pair(int16_t{0}, int16_t{2000});
    const auto both = std::make_pair(int16_t{1000}, int16_t{2000});

    const struct {
        const char* name;
        bool inFrame;
        bool musicFirst;
    } cases[] = {{"music then click in a frame", true, true},
                 {"click then music in a frame", true, false},
                 {"music then click outside a frame", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inFrame) {
            mixer->beginFrame();
        }
        uint64_t musicStart = 0;
        uint64_t clickStart = 0;
        if (c.musicFirst) {
            musicStart = mixer->postStart(CAudioMixer::EStart::Whole);
            clickStart = mixer->postStart();
        } else {
            clickStart = mixer->postStart();
            musicStart = mixer->postStart(CAudioMixer::EStart::Whole);
        }
        if (c.musicFirst) {
            // The click is read at once; the music's whole file is still being decoded.
            mixer->finishStart(clickStart, click.get(), true);
            if (c.inFrame) {
                EXPECT_EQ(mixOnce(), none) << "a mix for a movie of the frame to say so";
            }
            EXPECT_EQ(mixOnce(), clickOnly) << "the click does not wait for the music's decode";
            EXPECT_EQ(mixOnce(), clickOnly);
            mixer->finishStart(musicStart, music.get(), true);
        } else {
            // The music is decoded before the click of its frame is read: it waits for the click.
            mixer->finishStart(musicStart, music.get(), true);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(mixOnce(), none) << "the music waits for the click, mix " << i;
            }
            mixer->finishStart(clickStart, click.get(), true);
        }
        EXPECT_EQ(mixOnce(), both);
        if (c.inFrame) {
            mixer->endFrame();
        }
        music->stop();
        click->stop();
        music->setPosition(0);
        click->setPosition(0);
    }
}

TEST(CAudioMixerWorker, SleepsWhileNoStreamHasWorkAndWakesWhenTheMixGivesItSome) {
    CManualClock clock;
    auto device = std::make_shared<CNullAudioDevice>();
    auto mixer = std::make_shared<CAudioMixer>(device, clock, CAudioMixer::EWorker::Thread);
    // A ring of 2 x 4410 frames played round and round, as a streaming player's is.
    auto buffer = mixer->createBuffer(SPcmFormat{CAudioMixer::kOutputRate, 2, 16}, 4410 * 2 * 4);
    auto stream = std::make_shared<CCountingStream>();
    mixer->addStream(stream);
    buffer->play(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Looking every 5 ms would be a hundred passes; the worker only looks now and then.
    EXPECT_LT(stream->passes.load(), 30);
    // The cursor passes the middle of the ring: the worker refills at once, not at its next look.
    const int before = stream->passes.load();
    device->play(4410 + 10);
    EXPECT_TRUE(waitUntil([&] { return stream->passes.load() > before; }));
    mixer->removeStream(stream.get());
}

}  // namespace
}  // namespace velmora
