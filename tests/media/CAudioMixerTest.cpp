// The mixer's buffers on the null sound output, rendered by the test: a sound played once lasts its whole
// length at the output rate, to the frame, whatever its rate and sample format. And the mixer's worker: it
// refills streams when the mix gives them work and otherwise sleeps, so that a game whose sounds play on
// (or that plays none) does not wake a thread every few milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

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
