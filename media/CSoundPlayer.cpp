#include "media/CSoundPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/Clock.h"
#include "media/ISound.h"

namespace velmora {

namespace {

// No buffer is larger: about six minutes of CD-quality sound. A sound file that claims more (a damaged or
// hostile header) fails to open instead of taking the memory.
constexpr uint64_t kMaxBufferBytes = 64u << 20;

// The rates the output converts from.
constexpr int kMinSampleRate = 100;
constexpr int kMaxSampleRate = 200000;

}  // namespace

CSoundPlayer::~CSoundPlayer() {
    close();
    endCallback = nullptr;
}

int CSoundPlayer::volumeToAttenuation(int value) {
    if (value >= 1000) {
        return 0;
    }
    if (value <= 0) {
        return -10000;
    }
    return static_cast<int>(std::floor(std::log10(value / 1000.0) * 20 * 100 + 0.5));
}

int CSoundPlayer::panToAttenuation(int value) {
    if (value >= 1000) {
        return 10000;
    }
    if (value <= -1000) {
        return -10000;
    }
    if (value == 0) {
        return 0;
    }
    if (value > 0) {
        return static_cast<int>(std::floor(-(std::log10((1000 - value) / 1000.0) * 20 * 100) + 0.5));
    }
    return static_cast<int>(std::floor(std::log10((1000 + value) / 1000.0) * 20 * 100 + 0.5));
}

bool CSoundPlayer::open(std::shared_ptr<ISound> source, int bufferMilliseconds) {
    close();
    if (!source) {
        return true;
    }
    SPcmFormat pcm{source->getSampleRate(), source->getChannels(), source->getBitsPerSample()};
    if ((pcm.channels != 1 && pcm.channels != 2) || (pcm.bitsPerSample != 8 && pcm.bitsPerSample != 16) ||
        pcm.sampleRate < kMinSampleRate || pcm.sampleRate > kMaxSampleRate) {
        return true;
    }
    auto blockAlign = static_cast<uint32_t>(pcm.getBlockAlign());
    auto bytesPerSecond = static_cast<uint32_t>(pcm.getBytesPerSecond());
    uint32_t half = bufferMilliseconds > 0
                        ? bytesPerSecond * static_cast<uint32_t>(bufferMilliseconds) / 1000u
                        : 2 * bytesPerSecond;
    // Whole sample frames: a half that ended inside a frame would shift every frame after the ring's first
    // turn, swapping channels or splitting samples.
    half -= half % blockAlign;
    if (half == 0) {
        half = blockAlign;
    }
    bool whole = bufferMilliseconds == -1;
    int64_t total = whole ? int64_t{source->getSize()} + source->getLoopSize() : int64_t{half} * 2;
    if (total <= 0 || static_cast<uint64_t>(total) > kMaxBufferBytes) {
        return true;
    }
    buffer = mixer->createBuffer(pcm, static_cast<uint32_t>(total));
    buffer->setVolume(volumeToAttenuation(volume));
    buffer->setPan(panToAttenuation(pan));
    format = pcm;
    halfSize = half;
    staticBuffer = whole;
    sound = std::move(source);
    return false;
}

void CSoundPlayer::close() {
    buffer.reset();
    sound.reset();
    format = SPcmFormat();
    halfSize = 0;
    state = ESoundPlayerState::Stopped;
    startTime = 0;
    staticBuffer = false;
    nextHalf = false;
    lastPlayCursor = 0;
    endCountdown = 0;
}

void CSoundPlayer::fillSilence(uint8_t* at, uint32_t count) const {
    std::memset(at, format.bitsPerSample == 8 ? 0x80 : 0, count);
}

bool CSoundPlayer::play(bool loop) {
    if (!buffer) {
        return true;
    }
    if (state != ESoundPlayerState::Stopped) {
        return false;
    }
    endCountdown = 0;
    uint32_t bytes = staticBuffer ? buffer->getSize() : halfSize;
    uint8_t* data = buffer->getData();
    sound->rewind();
    int got = sound->read(data, static_cast<int>(bytes));
    if (got <= 0) {
        close();
        return true;
    }
    auto filled = static_cast<uint32_t>(got);
    while (filled < bytes) {
        if (!loop) {
            fillSilence(data + filled, bytes - filled);
            endCountdown = 2;
            break;
        }
        sound->rewind();
        int more = sound->read(data + filled, static_cast<int>(bytes - filled));
        if (more <= 0) {
            close();
            return true;
        }
        filled += static_cast<uint32_t>(more);
    }
    buffer->play(!(staticBuffer && !loop));
    state = loop ? ESoundPlayerState::Looping : ESoundPlayerState::PlayingOnce;
    startTime = getMilliseconds();
    nextHalf = true;
    return false;
}

void CSoundPlayer::stop() {
    if (!buffer || state == ESoundPlayerState::Stopped) {
        return;
    }
    state = ESoundPlayerState::Stopped;
    startTime = 0;
    buffer->stop();
    buffer->setPosition(0);
}

void CSoundPlayer::finishOnce() {
    stop();
    if (endCallback) {
        // A copy: the callback may start or stop sounds, this one's player included.
        std::function<void()> callback = endCallback;
        callback();
    }
}

void CSoundPlayer::update() {
    if (state == ESoundPlayerState::Stopped || !buffer) {
        return;
    }
    if (staticBuffer) {
        if (buffer->isPlaying()) {
            return;
        }
        if (state == ESoundPlayerState::Looping) {
            buffer->play(true);
            return;
        }
        finishOnce();
        return;
    }
    uint32_t cursor = buffer->getPosition();
    if (cursor != lastPlayCursor && !buffer->isPlaying()) {
        buffer->play(true);
    }
    lastPlayCursor = cursor;
    if (nextHalf ? cursor >= halfSize : cursor <= halfSize) {
        return;
    }
    uint8_t* half = buffer->getData() + (nextHalf ? halfSize : 0);
    int got = sound->read(half, static_cast<int>(halfSize));
    if (got == -1) {
        buffer->stop();
    } else if (static_cast<uint32_t>(std::max(got, 0)) < halfSize) {
        auto filled = static_cast<uint32_t>(std::max(got, 0));
        if (state == ESoundPlayerState::PlayingOnce) {
            fillSilence(half + filled, halfSize - filled);
            if (endCountdown == 0) {
                endCountdown = 2;
            } else if (--endCountdown == 0) {
                // The half that held the last bytes has played.
                finishOnce();
                return;
            }
        } else {
            sound->rewind();
            int more = sound->read(half + filled, static_cast<int>(halfSize - filled));
            while (more > 0 && static_cast<uint32_t>(more) < halfSize - filled) {
                filled += static_cast<uint32_t>(more);
                sound->rewind();
                more = sound->read(half + filled, static_cast<int>(halfSize - filled));
            }
        }
    }
    nextHalf = !nextHalf;
}

void CSoundPlayer::setVolume(int value) {
    volume = value;
    if (buffer) {
        buffer->setVolume(volumeToAttenuation(value));
    }
}

void CSoundPlayer::setPan(int value) {
    pan = value;
    if (buffer) {
        buffer->setPan(panToAttenuation(value));
    }
}

}  // namespace velmora
