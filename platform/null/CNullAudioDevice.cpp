#include "platform/null/CNullAudioDevice.h"

#include <algorithm>

#include "platform/IClock.h"

namespace velmora {

bool CNullAudioDevice::open(int sampleRate) {
    if (openFails || sampleRate <= 0) {
        return true;
    }
    close();
    opened = true;
    rate = sampleRate;
    if (clock != nullptr) {
        clockStart = clock->getMicroseconds();
        clockFrames = 0;
    }
    return false;
}

void CNullAudioDevice::close() {
    opened = false;
    rate = 0;
    queuedFrames = 0;
    pendingSamples.clear();
}

uint32_t CNullAudioDevice::getQueuedFrames() {
    catchUp();
    return static_cast<uint32_t>(std::min<uint64_t>(queuedFrames, UINT32_MAX));
}

bool CNullAudioDevice::queue(const int16_t* samples, uint32_t frames) {
    if (!opened) {
        return true;
    }
    catchUp();
    queuedFrames += frames;
    queuedTotal += frames;
    if (capture) {
        pendingSamples.insert(pendingSamples.end(), samples, samples + size_t{frames} * kChannels);
    }
    return false;
}

uint32_t CNullAudioDevice::play(uint32_t frames) {
    if (!opened) {
        return 0;
    }
    auto played = static_cast<uint32_t>(std::min<uint64_t>(frames, queuedFrames));
    queuedFrames -= played;
    playedFrames += played;
    size_t samples = std::min(pendingSamples.size(), size_t{played} * kChannels);
    playedSamples.insert(playedSamples.end(), pendingSamples.begin(),
                         pendingSamples.begin() + static_cast<long>(samples));
    pendingSamples.erase(pendingSamples.begin(), pendingSamples.begin() + static_cast<long>(samples));
    return played;
}

std::vector<int16_t> CNullAudioDevice::takePlayed() {
    std::vector<int16_t> out;
    out.swap(playedSamples);
    return out;
}

void CNullAudioDevice::catchUp() {
    if (clock == nullptr || !opened) {
        return;
    }
    uint64_t elapsed = clock->getMicroseconds() - clockStart;
    uint64_t due = elapsed * static_cast<uint64_t>(rate) / 1000000u;
    if (due > clockFrames) {
        uint64_t frames = due - clockFrames;
        clockFrames = due;
        play(static_cast<uint32_t>(std::min<uint64_t>(frames, UINT32_MAX)));
    }
}

}  // namespace velmora
