// The mixer's worker: it refills streams when the mix gives them work and otherwise sleeps, so that a game
// whose sounds play on (or that plays none) does not wake a thread every few milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "media/CAudioMixer.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullAudioDevice.h"

namespace velmora {
namespace {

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
