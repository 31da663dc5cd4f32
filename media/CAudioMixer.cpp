#include "media/CAudioMixer.h"

#include <algorithm>
#include <cmath>

#include "platform/IAudioDevice.h"
#include "platform/IClock.h"

namespace velmora {

namespace {

// One update never mixes more than this, however long the frame took: what a long stall missed is lost.
constexpr uint32_t kMaxMixFrames = CAudioMixer::kOutputRate / 4;

float attenuation(int hundredthsOfDecibel) {
    if (hundredthsOfDecibel <= -10000) {
        return 0.0f;
    }
    if (hundredthsOfDecibel >= 0) {
        return 1.0f;
    }
    return static_cast<float>(std::pow(10.0, hundredthsOfDecibel / 2000.0));
}

}  // namespace

CAudioBuffer::CAudioBuffer(std::shared_ptr<CAudioMixer> mixer, const SPcmFormat& format, uint32_t size)
    : mixer(std::move(mixer)),
      format(format),
      blockAlign(std::max(format.getBlockAlign(), 1)),
      frameCount(size / static_cast<uint32_t>(blockAlign)),
      bytes(size) {}

CAudioBuffer::~CAudioBuffer() {
    mixer->remove(this);
}

void CAudioBuffer::play(bool loop) {
    looping = loop;
    playing = frameCount > 0;
}

uint32_t CAudioBuffer::getPosition() const {
    return static_cast<uint32_t>(cursor >> 32) * static_cast<uint32_t>(blockAlign);
}

void CAudioBuffer::setPosition(uint32_t byteOffset) {
    uint32_t frame = byteOffset / static_cast<uint32_t>(blockAlign);
    cursor = frame < frameCount ? uint64_t{frame} << 32 : 0;
}

void CAudioBuffer::setVolume(int hundredthsOfDecibel) {
    volume = hundredthsOfDecibel;
    updateGains();
}

void CAudioBuffer::setPan(int hundredthsOfDecibel) {
    pan = hundredthsOfDecibel;
    updateGains();
}

void CAudioBuffer::updateGains() {
    float gain = attenuation(volume);
    leftGain = gain * (pan > 0 ? attenuation(-pan) : 1.0f);
    rightGain = gain * (pan < 0 ? attenuation(pan) : 1.0f);
}

void CAudioBuffer::readFrame(uint32_t frame, float& left, float& right) const {
    const uint8_t* p = bytes.data() + size_t{frame} * static_cast<uint32_t>(blockAlign);
    if (format.bitsPerSample == 8) {
        left = static_cast<float>((p[0] - 128) * 256);
        right = format.channels == 2 ? static_cast<float>((p[1] - 128) * 256) : left;
        return;
    }
    left = static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8)));
    right = format.channels == 2 ? static_cast<float>(static_cast<int16_t>(p[2] | (p[3] << 8))) : left;
}

void CAudioBuffer::skip(uint32_t frames, uint64_t step) {
    uint64_t ring = uint64_t{frameCount} << 32;
    uint64_t end = cursor + step * frames;
    if (end < ring) {
        cursor = end;
    } else if (looping) {
        cursor = end % ring;
    } else {
        cursor = 0;
        playing = false;
    }
}

void CAudioBuffer::mixInto(float* out, uint32_t frames, int outputRate) {
    if (!playing || frameCount == 0 || outputRate <= 0) {
        return;
    }
    const uint64_t step =
        (uint64_t(static_cast<uint32_t>(format.sampleRate)) << 32) / static_cast<uint32_t>(outputRate);
    if (leftGain == 0.0f && rightGain == 0.0f) {
        skip(frames, step);
        return;
    }
    const uint64_t ring = uint64_t{frameCount} << 32;
    for (uint32_t i = 0; i < frames; ++i) {
        auto frame = static_cast<uint32_t>(cursor >> 32);
        auto fraction = static_cast<uint32_t>(cursor);
        float left, right;
        readFrame(frame, left, right);
        if (fraction != 0) {
            // Between two frames: interpolate towards the next one (the same one at the end of a single
            // pass).
            uint32_t next = frame + 1 < frameCount ? frame + 1 : (looping ? 0 : frame);
            float nextLeft, nextRight;
            readFrame(next, nextLeft, nextRight);
            float t = static_cast<float>(fraction) * (1.0f / 4294967296.0f);
            left += (nextLeft - left) * t;
            right += (nextRight - right) * t;
        }
        out[2 * i] += left * leftGain;
        out[2 * i + 1] += right * rightGain;
        cursor += step;
        if (cursor >= ring) {
            if (!looping) {
                cursor = 0;
                playing = false;
                return;
            }
            // A step can be longer than a ring of a frame or two.
            cursor %= ring;
        }
    }
}

CAudioMixer::CAudioMixer(std::shared_ptr<IAudioDevice> device, IClock& clock, uint32_t leadMilliseconds)
    : device(std::move(device)), clock(clock), leadFrames(kOutputRate / 1000 * leadMilliseconds) {}

CAudioMixer::~CAudioMixer() {
    if (deviceOpen) {
        device->close();
    }
}

std::unique_ptr<CAudioBuffer> CAudioMixer::createBuffer(const SPcmFormat& format, uint32_t size) {
    start();
    std::unique_ptr<CAudioBuffer> buffer(new CAudioBuffer(shared_from_this(), format, size));
    buffers.push_back(buffer.get());
    return buffer;
}

void CAudioMixer::remove(CAudioBuffer* buffer) {
    auto found = std::find(buffers.begin(), buffers.end(), buffer);
    if (found != buffers.end()) {
        buffers.erase(found);
    }
}

void CAudioMixer::start() {
    if (started) {
        return;
    }
    started = true;
    deviceOpen = device && !device->open(kOutputRate);
    silentStart = clock.getMicroseconds();
    silentMixed = 0;
}

uint32_t CAudioMixer::getQueuedFrames() {
    if (deviceOpen) {
        return device->getQueuedFrames();
    }
    uint64_t played = (clock.getMicroseconds() - silentStart) * kOutputRate / 1000000u;
    return silentMixed > played ? static_cast<uint32_t>(silentMixed - played) : 0;
}

void CAudioMixer::update() {
    if (!started) {
        return;
    }
    uint32_t queued = getQueuedFrames();
    if (queued >= leadFrames) {
        return;
    }
    uint32_t frames = std::min(leadFrames - queued, kMaxMixFrames);
    if (!deviceOpen) {
        // Nothing to hear: the time still passes for every buffer.
        uint64_t played = (clock.getMicroseconds() - silentStart) * kOutputRate / 1000000u;
        silentMixed = std::max(silentMixed, played) + frames;
    }
    mix.assign(size_t{frames} * 2, 0.0f);
    for (CAudioBuffer* buffer : buffers) {
        buffer->mixInto(mix.data(), frames, kOutputRate);
    }
    if (!deviceOpen) {
        return;
    }
    output.resize(mix.size());
    for (size_t i = 0; i < mix.size(); ++i) {
        output[i] = static_cast<int16_t>(std::clamp(std::nearbyint(mix[i]), -32768.0f, 32767.0f));
    }
    device->queue(output.data(), frames);
}

}  // namespace velmora
