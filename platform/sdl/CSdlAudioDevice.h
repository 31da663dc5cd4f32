#pragma once

#include <cstdint>

#include "platform/IAudioDevice.h"

namespace velmora {

// Sound output through SDL's audio queue: the frames the engine mixes are handed to SDL_QueueAudio, and
// SDL's own thread plays them. Works headless with SDL_AUDIODRIVER=dummy or disk.
class CSdlAudioDevice : public IAudioDevice {
public:
    CSdlAudioDevice() = default;
    ~CSdlAudioDevice() override;
    CSdlAudioDevice(const CSdlAudioDevice&) = delete;
    CSdlAudioDevice& operator=(const CSdlAudioDevice&) = delete;

    bool open(int sampleRate) override;
    void close() override;
    bool isOpen() const override { return device != 0; }
    int getSampleRate() const override { return device != 0 ? rate : 0; }
    uint32_t getQueuedFrames() override;
    bool queue(const int16_t* samples, uint32_t frames) override;

private:
    uint32_t device = 0;
    bool audioStarted = false;
    int rate = 0;
};

}  // namespace velmora
