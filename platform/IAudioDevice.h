#pragma once

#include <cstdint>
#include <functional>

namespace velmora {

// The sound output: one endless stream of interleaved signed 16-bit stereo frames at a fixed sample rate.
// The device pulls the frames it is about to play from the engine's mixer, on a thread of its own, so the
// sound goes on while the frame loop is busy.
class IAudioDevice {
public:
    static constexpr int kChannels = 2;

    // Fills frames frames (kChannels samples each). Runs on the device's thread; it must not block for long.
    using TPull = std::function<void(int16_t* samples, uint32_t frames)>;

    virtual ~IAudioDevice() = default;

    // Opens the output and starts pulling from pull. True on failure.
    virtual bool open(int sampleRate, TPull pull) = 0;
    // Stops pulling: once it returns, pull is not running and never runs again.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The rate given to open; 0 while closed.
    virtual int getSampleRate() const = 0;
};

}  // namespace velmora
