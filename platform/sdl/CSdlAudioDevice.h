#pragma once

#include <cstdint>

#include "platform/IAudioDevice.h"

namespace velmora {

// Sound output through SDL: SDL's audio thread calls back for the frames it is about to play, and the
// callback pulls them from the engine's mixer. Works headless with SDL_AUDIODRIVER=dummy or disk.
class CSdlAudioDevice : public IAudioDevice {
public:
    CSdlAudioDevice() = default;
    ~CSdlAudioDevice() override;
    CSdlAudioDevice(const CSdlAudioDevice&) = delete;
    CSdlAudioDevice& operator=(const CSdlAudioDevice&) = delete;

    bool open(int sampleRate, TPull pull) override;
    void close() override;
    bool isOpen() const override { return device != 0; }
    int getSampleRate() const override { return device != 0 ? rate : 0; }

private:
    static void callback(void* self, uint8_t* stream, int length);

    uint32_t device = 0;
    bool audioStarted = false;
    int rate = 0;
    // Set before the device starts and cleared after it has closed: SDL's thread only reads it.
    TPull pull;
};

}  // namespace velmora
