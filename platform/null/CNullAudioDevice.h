#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/IAudioDevice.h"

namespace velmora {

class IClock;

// Sound output that plays nowhere. Without a clock it plays only what the test tells it to (play); with
// one it plays in step with that clock, as a real device plays in real time. It can keep every frame it
// played, so tests compare the engine's output sample for sample.
class CNullAudioDevice : public IAudioDevice {
public:
    explicit CNullAudioDevice(IClock* clock = nullptr) : clock(clock) {}

    bool open(int sampleRate) override;
    void close() override;
    bool isOpen() const override { return opened; }
    int getSampleRate() const override { return opened ? rate : 0; }
    uint32_t getQueuedFrames() override;
    bool queue(const int16_t* samples, uint32_t frames) override;

    // Plays up to frames of the queue (a dry queue plays silence, which is not kept); returns the queued
    // frames that were played.
    uint32_t play(uint32_t frames);
    // Keep the samples of every queued frame from now on, to be taken once played.
    void setCapture(bool on) { capture = on; }
    // The samples played since the last call (kChannels per frame).
    std::vector<int16_t> takePlayed();
    uint64_t getPlayedFrames() const { return playedFrames; }
    uint64_t getQueuedTotal() const { return queuedTotal; }
    // Makes the next opens fail, as a machine without sound output would.
    void setOpenFails(bool fails) { openFails = fails; }

private:
    // With a clock: plays the frames that its time has covered since the last look.
    void catchUp();

    IClock* clock;
    bool opened = false;
    bool openFails = false;
    bool capture = false;
    int rate = 0;
    uint64_t clockStart = 0;
    uint64_t clockFrames = 0;
    uint64_t queuedFrames = 0;
    uint64_t playedFrames = 0;
    uint64_t queuedTotal = 0;
    std::deque<int16_t> pendingSamples;
    std::vector<int16_t> playedSamples;
};

}  // namespace velmora
