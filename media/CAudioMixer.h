#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora {

class CAudioMixer;
class IAudioDevice;
class IClock;

// The layout of PCM bytes: interleaved little-endian samples, unsigned 8-bit or signed 16-bit.
struct SPcmFormat {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;

    int getBlockAlign() const { return channels * (bitsPerSample / 8); }
    int getBytesPerSecond() const { return getBlockAlign() * sampleRate; }
};

// One sound's ring of PCM bytes that the mixer plays from a cursor: looping round the ring, or once up to
// its end. The owner writes the bytes behind the cursor while it plays (streaming), or all of them before.
// Volume and pan are attenuations in hundredths of a decibel (0 full, -10000 silent); a positive pan
// attenuates the left channel, a negative one the right.
class CAudioBuffer {
public:
    ~CAudioBuffer();
    CAudioBuffer(const CAudioBuffer&) = delete;
    CAudioBuffer& operator=(const CAudioBuffer&) = delete;

    uint8_t* getData() { return bytes.data(); }
    uint32_t getSize() const { return static_cast<uint32_t>(bytes.size()); }
    const SPcmFormat& getFormat() const { return format; }

    // Starts at the cursor.
    void play(bool looping);
    // Keeps the cursor where it is.
    void stop() { playing = false; }
    bool isPlaying() const { return playing; }
    // The cursor in bytes: where the mixer reads next.
    uint32_t getPosition() const;
    void setPosition(uint32_t byteOffset);
    void setVolume(int hundredthsOfDecibel);
    void setPan(int hundredthsOfDecibel);

    // Adds the next frames of this buffer, resampled to the output rate, into stereo float frames, and moves
    // the cursor on.
    void mixInto(float* out, uint32_t frames, int outputRate);

private:
    friend class CAudioMixer;
    CAudioBuffer(std::shared_ptr<CAudioMixer> mixer, const SPcmFormat& format, uint32_t size);

    void readFrame(uint32_t frame, float& left, float& right) const;
    // Moves the cursor over frames output frames without reading them (a silent buffer).
    void skip(uint32_t frames, uint64_t step);
    void updateGains();

    std::shared_ptr<CAudioMixer> mixer;
    SPcmFormat format;
    int blockAlign;
    uint32_t frameCount;
    std::vector<uint8_t> bytes;
    // Frames in 32.32 fixed point, so that other rates than the output's step through fractions.
    uint64_t cursor = 0;
    bool playing = false;
    bool looping = false;
    int volume = 0;
    int pan = 0;
    float leftGain = 1.0f;
    float rightGain = 1.0f;
};

// The engine's half of the sound output. Every playing buffer is mixed here, once per frame, a little ahead
// of what the device has played, and the result is queued on the device; so all sound work happens on the
// frame thread. The device is opened when the first buffer is made and plays (silence when nothing else)
// until the mixer goes. When it cannot be opened the mixer goes on silently in step with the clock, so that
// sounds still advance and end.
class CAudioMixer : public std::enable_shared_from_this<CAudioMixer> {
public:
    static constexpr int kOutputRate = 44100;

    CAudioMixer(std::shared_ptr<IAudioDevice> device, IClock& clock, uint32_t leadMilliseconds = 80);
    ~CAudioMixer();
    CAudioMixer(const CAudioMixer&) = delete;
    CAudioMixer& operator=(const CAudioMixer&) = delete;

    // A new, stopped buffer of size bytes, filled with zero bytes.
    std::unique_ptr<CAudioBuffer> createBuffer(const SPcmFormat& format, uint32_t size);
    // Mixes until the device holds the lead again.
    void update();
    bool isSilent() const { return started && !deviceOpen; }
    size_t getBufferCount() const { return buffers.size(); }

private:
    friend class CAudioBuffer;

    void start();
    uint32_t getQueuedFrames();
    void remove(CAudioBuffer* buffer);

    std::shared_ptr<IAudioDevice> device;
    IClock& clock;
    uint32_t leadFrames;
    bool started = false;
    bool deviceOpen = false;
    // Without a device: frames mixed, and the clock reading at the start, to tell what "played" by now.
    uint64_t silentMixed = 0;
    uint64_t silentStart = 0;
    std::vector<CAudioBuffer*> buffers;
    std::vector<float> mix;
    std::vector<int16_t> output;
};

}  // namespace velmora
