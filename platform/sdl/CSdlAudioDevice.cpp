/*
 * Plays the mixer's signed 16-bit samples through SDL. open starts SDL's audio subsystem, opens
 * the default output device with a callback bound to this object, and unpauses it. From then on
 * SDL's thread calls callback, which passes each buffer to the pull function. close undoes these
 * steps; open runs it first and the destructor runs it last, so open and close may be called
 * repeatedly.
 */
#include "platform/sdl/CSdlAudioDevice.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace velmora {

namespace {

constexpr int kBytesPerFrame = IAudioDevice::kChannels * 2;

}  // namespace

CSdlAudioDevice::~CSdlAudioDevice() {
    close();
}

// With no pull, or a buffer shorter than one frame, the buffer is filled with zeros, which is
// silence for signed samples.
void CSdlAudioDevice::callback(void* self, uint8_t* stream, int length) {
    auto* device = static_cast<CSdlAudioDevice*>(self);
    const auto frames = static_cast<uint32_t>(length / kBytesPerFrame);
    if (frames == 0 || !device->pull) {
        std::memset(stream, 0, static_cast<size_t>(length));
        return;
    }
    // SDL hands out the stream suitably aligned for its own sample format.
    device->pull(reinterpret_cast<int16_t*>(stream), frames);
}

// Returns false once sound plays. Returns true when no device was opened, whether the rate or pull
// was missing or SDL failed; only SDL's failures are printed.
bool CSdlAudioDevice::open(int sampleRate, TPull newPull) {
    close();
    if (sampleRate <= 0 || !newPull) {
        return true;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "velmora: no sound output: %s\n", SDL_GetError());
        return true;
    }
    audioStarted = true;
    pull = std::move(newPull);
    SDL_AudioSpec wanted{};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kChannels;
    wanted.samples = 1024;
    wanted.callback = callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts to whatever the hardware takes.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (id == 0) {
        std::fprintf(stderr, "velmora: no sound output: %s\n", SDL_GetError());
        // close also quits the audio subsystem started above, so a failed open leaves nothing
        // running.
        close();
        return true;
    }
    device = id;
    rate = sampleRate;
    // The device opens paused; this starts the callbacks.
    SDL_PauseAudioDevice(device, 0);
    return false;
}

void CSdlAudioDevice::close() {
    if (device != 0) {
        // Waits for the callback to return and ends SDL's audio thread.
        SDL_CloseAudioDevice(device);
        device = 0;
    }
    if (audioStarted) {
        // Quits only the subsystem this object started, so SDL's count of audio users stays
        // balanced.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioStarted = false;
    }
    // pull is cleared only after the device has closed, so SDL's thread is no longer reading it.
    pull = nullptr;
    rate = 0;
}

}  // namespace velmora
