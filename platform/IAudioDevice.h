#pragma once

#include <cstdint>

namespace velmora {

// The sound output: one endless stream of interleaved signed 16-bit stereo frames at a fixed sample rate.
// The engine mixes its sounds once per frame, a little ahead of what the device has played, and queues the
// result here; the device only plays what it was given, so no code of ours runs on an audio thread. When the
// queue runs dry the device plays silence.
class IAudioDevice {
public:
    static constexpr int kChannels = 2;

    virtual ~IAudioDevice() = default;

    // Opens the output and starts playing. True on failure.
    virtual bool open(int sampleRate) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The rate given to open; 0 while closed.
    virtual int getSampleRate() const = 0;
    // Frames queued and not played yet; 0 while closed.
    virtual uint32_t getQueuedFrames() = 0;
    // Appends frames (kChannels samples each) behind what is queued. True on failure or while closed.
    virtual bool queue(const int16_t* samples, uint32_t frames) = 0;
};

}  // namespace velmora
