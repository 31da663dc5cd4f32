// The sound outputs: SDL's queue on its dummy driver (the tests' environment) and the null output.
#include <gtest/gtest.h>

#include <vector>

#include "platform/null/CManualClock.h"
#include "platform/null/CNullAudioDevice.h"
#include "platform/sdl/CSdlAudioDevice.h"

namespace velmora {
namespace {

TEST(CSdlAudioDevice, QueuesFramesWhileOpen) {
    CSdlAudioDevice device;
    std::vector<int16_t> silence(2 * 4410, 0);
    EXPECT_TRUE(device.queue(silence.data(), 4410));  // not open yet
    ASSERT_FALSE(device.open(44100)) << "SDL_AUDIODRIVER=dummy is expected in the tests' environment";
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(device.getSampleRate(), 44100);
    EXPECT_FALSE(device.queue(silence.data(), 4410));
    EXPECT_LE(device.getQueuedFrames(), 4410u);
    device.close();
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.getQueuedFrames(), 0u);
    EXPECT_TRUE(device.queue(silence.data(), 10));
    // Opens again after a close.
    EXPECT_FALSE(device.open(22050));
    EXPECT_EQ(device.getSampleRate(), 22050);
}

TEST(CNullAudioDevice, PlaysWhatItIsToldOrWhatItsClockCovers) {
    const int16_t samples[] = {1, -1, 2, -2, 3, -3};
    CNullAudioDevice driven;
    ASSERT_FALSE(driven.open(1000));
    driven.setCapture(true);
    ASSERT_FALSE(driven.queue(samples, 3));
    EXPECT_EQ(driven.play(2), 2u);
    EXPECT_EQ(driven.getQueuedFrames(), 1u);
    EXPECT_EQ(driven.takePlayed(), (std::vector<int16_t>{1, -1, 2, -2}));
    EXPECT_EQ(driven.play(5), 1u);  // a dry queue plays silence, which is not kept
    EXPECT_EQ(driven.takePlayed(), (std::vector<int16_t>{3, -3}));

    CManualClock clock;
    CNullAudioDevice timed(&clock);
    ASSERT_FALSE(timed.open(1000));  // a frame per millisecond
    ASSERT_FALSE(timed.queue(samples, 3));
    clock.advance(2);
    EXPECT_EQ(timed.getQueuedFrames(), 1u);
    clock.advance(10);
    EXPECT_EQ(timed.getQueuedFrames(), 0u);
    EXPECT_EQ(timed.getPlayedFrames(), 3u);

    timed.setOpenFails(true);
    timed.close();
    EXPECT_TRUE(timed.open(1000));
    EXPECT_TRUE(timed.queue(samples, 1));
}

}  // namespace
}  // namespace velmora
