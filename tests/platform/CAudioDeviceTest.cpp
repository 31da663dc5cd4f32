// The sound outputs: SDL's callback on its dummy driver (the tests' environment) and the null output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/null/CManualClock.h"
#include "platform/null/CNullAudioDevice.h"
#include "platform/sdl/CSdlAudioDevice.h"

namespace velmora {
namespace {

// Waits, a bounded while, for a condition that another thread makes true.
template <typename TCondition>
bool eventually(TCondition condition) {
    // Up to 2000 one-millisecond sleeps; the last check after the loop decides, so a condition met
    // at the bound still counts.
    for (int i = 0; i < 2000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

TEST(CSdlAudioDevice, PullsFramesOnItsThreadWhileOpen) {
    CSdlAudioDevice device;
    std::atomic<uint64_t> pulled{0};
    auto pull = [&](int16_t* samples, uint32_t frames) {
        // Stereo frames: each frame holds two int16 samples, so 2 * frames values are filled.
        std::fill(samples, samples + 2 * frames, int16_t{0});
        pulled += frames;
    };
    // open reports failure as true: a null pull function is refused, while the real one must
    // succeed on the dummy driver.
    EXPECT_TRUE(device.open(44100, nullptr)) << "nothing to pull from";
    ASSERT_FALSE(device.open(44100, pull)) << "SDL_AUDIODRIVER=dummy is expected in the tests' environment";
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(device.getSampleRate(), 44100);
    EXPECT_TRUE(eventually([&] { return pulled > 0; }));
    device.close();
    EXPECT_FALSE(device.isOpen());
    // Snapshot the count, then wait 30 ms: any pull arriving after close would raise it.
    const uint64_t atClose = pulled;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(pulled, atClose) << "no pull after close";
    // Opens again after a close.
    EXPECT_FALSE(device.open(22050, pull));
    EXPECT_EQ(device.getSampleRate(), 22050);
}

TEST(CNullAudioDevice, PullsWhenToldOrInStepWithItsClock) {
    int16_t next = 0;
    auto counting = [&next](int16_t* samples, uint32_t frames) {
        // Numbers samples 1, 2, 3 and on across calls, so play(2) captures samples 1 to 4 and the
        // next play(1) goes on with 5 and 6.
        for (uint32_t i = 0; i < 2 * frames; ++i) {
            samples[i] = ++next;
        }
    };
    CNullAudioDevice driven;
    // A closed device plays no frames.
    EXPECT_EQ(driven.play(2), 0u) << "closed";
    ASSERT_FALSE(driven.open(1000, counting));
    driven.setCapture(true);
    EXPECT_EQ(driven.play(2), 2u);
    EXPECT_EQ(driven.takePlayed(), (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(driven.play(1), 1u);
    EXPECT_EQ(driven.takePlayed(), (std::vector<int16_t>{5, 6}));
    EXPECT_EQ(driven.getPlayedFrames(), 3u);

    CManualClock clock;
    CNullAudioDevice timed(&clock);
    std::atomic<uint64_t> pulled{0};
    // At 1000 frames a second, each millisecond of the manual clock is one frame, so advancing it
    // by 12 leads to exactly 12 pulled frames.
    ASSERT_FALSE(timed.open(1000, [&](int16_t* samples, uint32_t frames) {  // a frame per millisecond
        std::fill(samples, samples + 2 * frames, int16_t{0});
        pulled += frames;
    }));
    clock.advance(12);
    EXPECT_TRUE(eventually([&] { return pulled == 12; }));
    timed.close();
    EXPECT_EQ(timed.getPlayedFrames(), 12u);

    // With opens set to fail, open returns true and the device stays closed.
    timed.setOpenFails(true);
    EXPECT_TRUE(timed.open(1000, counting));
    EXPECT_FALSE(timed.isOpen());
}

}  // namespace
}  // namespace velmora
