#include "platform/sdl/CSdlAudioDevice.h"

#include <SDL.h>

#include <cstdio>

namespace velmora {

namespace {

constexpr int kBytesPerFrame = IAudioDevice::kChannels * 2;

}  // namespace

CSdlAudioDevice::~CSdlAudioDevice() {
    close();
}

bool CSdlAudioDevice::open(int sampleRate) {
    close();
    if (sampleRate <= 0) {
        return true;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "velmora: no sound output: %s\n", SDL_GetError());
        return true;
    }
    audioStarted = true;
    SDL_AudioSpec wanted{};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kChannels;
    wanted.samples = 1024;
    wanted.callback = nullptr;  // queued, not pulled: SDL's thread only copies from its own queue
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts to whatever the hardware takes.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (id == 0) {
        std::fprintf(stderr, "velmora: no sound output: %s\n", SDL_GetError());
        close();
        return true;
    }
    device = id;
    rate = sampleRate;
    SDL_PauseAudioDevice(device, 0);
    return false;
}

void CSdlAudioDevice::close() {
    if (device != 0) {
        SDL_CloseAudioDevice(device);
        device = 0;
    }
    if (audioStarted) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        audioStarted = false;
    }
    rate = 0;
}

uint32_t CSdlAudioDevice::getQueuedFrames() {
    if (device == 0) {
        return 0;
    }
    return SDL_GetQueuedAudioSize(device) / kBytesPerFrame;
}

bool CSdlAudioDevice::queue(const int16_t* samples, uint32_t frames) {
    if (device == 0) {
        return true;
    }
    return SDL_QueueAudio(device, samples, frames * kBytesPerFrame) != 0;
}

}  // namespace velmora
