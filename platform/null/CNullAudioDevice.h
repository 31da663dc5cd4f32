#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/IAudioDevice.h"

namespace velmora {

class IClock;

// Sound output that plays nowhere. Without a clock it pulls only when the test tells it to (play), on the
// test's thread; with one, a thread of its own pulls in step with that clock, as a real device does. It can
// keep every frame it pulled, so tests compare the engine's output sample for sample.
class CNullAudioDevice : public IAudioDevice {
public:
    explicit CNullAudioDevice(IClock* clock = nullptr) : clock(clock) {}
    ~CNullAudioDevice() override;
    CNullAudioDevice(const CNullAudioDevice&) = delete;
    CNullAudioDevice& operator=(const CNullAudioDevice&) = delete;

    bool open(int sampleRate, TPull pull) override;
    void close() override;
    bool isOpen() const override;
    int getSampleRate() const override;

    // Pulls frames (nothing while closed); returns the frames pulled.
    uint32_t play(uint32_t frames);
    // Keep the samples of every frame pulled from now on.
    void setCapture(bool on);
    // The samples pulled since the last call (kChannels per frame).
    std::vector<int16_t> takePlayed();
    uint64_t getPlayedFrames() const;
    // Makes the next opens fail, as a machine without sound output would.
    void setOpenFails(bool fails) { openFails = fails; }

private:
    void run();

    IClock* clock;
    bool openFails = false;
    std::thread thread;
    // Guards everything below; held while pulling, so close waits for a pull that runs.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool opened = false;
    bool stopping = false;
    bool capture = false;
    int rate = 0;
    // The clock's reading at open: the time the clocked device plays from.
    uint64_t clockStart = 0;
    TPull pull;
    uint64_t playedFrames = 0;
    std::vector<int16_t> scratch;
    std::vector<int16_t> playedSamples;
};

}  // namespace velmora
