#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/CAudioMixer.h"
#include "media/ISoundPlayer.h"

namespace velmora {

// The streaming player: a ring buffer of the mixer split into two halves, one of which the mixer's worker
// refills with the next bytes of the source once the play cursor has left it; or (buffer length -1) one
// buffer that holds the whole sound, intro and loop part together. The frame thread only posts play and stop
// and reads what the worker reports: the end of a sound played once, or a source that gave nothing.
class CSoundPlayer : public ISoundPlayer {
public:
    // Halves are never shorter than this: the device takes a few hundredths of a second at once, and the
    // worker needs the time of a half to refill the other.
    static constexpr int kMinHalfMilliseconds = 100;
    // Nor do they hold fewer sample frames than this: the output's resampler takes in some thirty frames
    // before it gives any out, and a half shorter than what it reaches ahead would be read again before it
    // was refilled (a tenth of a second at 100 Hz is 10 frames, and the sound came round again).
    static constexpr uint32_t kMinHalfFrames = 256;
    // No static buffer is larger: six minutes of CD-quality sound fit. A sound that needs more fails to
    // open (a damaged or hostile header cannot take the memory).
    static constexpr uint64_t kMaxBufferBytes = 64u << 20;

    explicit CSoundPlayer(std::shared_ptr<CAudioMixer> mixer) : mixer(std::move(mixer)) {}
    ~CSoundPlayer() override;
    CSoundPlayer(const CSoundPlayer&) = delete;
    CSoundPlayer& operator=(const CSoundPlayer&) = delete;

    bool open(std::shared_ptr<ISound> sound, int bufferMilliseconds) override;
    void close() override;
    void update() override;
    bool play(bool loop) override;
    void stop() override;
    ESoundPlayerState getState() const override { return state; }
    uint32_t getStartTime() const override { return startTime; }
    int getVolume() const override { return volume; }
    int getPan() const override { return pan; }
    std::function<void()> getEndCallback() const override { return endCallback; }
    void setVolume(int value) override;
    void setPan(int value) override;
    void setEndCallback(std::function<void()> callback) override { endCallback = std::move(callback); }
    void clearEndCallback() override { endCallback = nullptr; }

    // Why a source's samples cannot be played ("unsupported sample size: 24-bit", say): one or two channels
    // of 8 or 16 bits, at a rate the output converts from, are. Empty when they can.
    static std::string describeUnplayable(const ISound& source);

    // The engine's volume 0-1000 and pan -1000-1000 as attenuations in hundredths of a decibel.
    static int volumeToAttenuation(int volume);
    static int panToAttenuation(int pan);
    // Bytes of one half of the streaming buffer (the whole buffer when it holds the whole sound).
    uint32_t getHalfSize() const { return halfSize; }
    bool isStatic() const { return staticBuffer; }

private:
    class CStream;

    // Stops and runs the end callback: the last thing an update does.
    void finishOnce();

    std::shared_ptr<CAudioMixer> mixer;
    std::shared_ptr<CStream> stream;
    SPcmFormat format;
    uint32_t halfSize = 0;
    ESoundPlayerState state = ESoundPlayerState::Stopped;
    uint32_t startTime = 0;
    int volume = 1000;
    int pan = 0;
    std::function<void()> endCallback;
    bool staticBuffer = false;
    // Counts plays and stops, so that what the worker reports belongs to the current play.
    uint32_t generation = 0;
};

// Makes every player over one mixer.
class CSoundPlayerFactory : public ISoundPlayerFactory {
public:
    explicit CSoundPlayerFactory(std::shared_ptr<CAudioMixer> mixer) : mixer(std::move(mixer)) {}
    std::shared_ptr<ISoundPlayer> createPlayer() override { return std::make_shared<CSoundPlayer>(mixer); }
    CAudioMixer& getMixer() { return *mixer; }

private:
    std::shared_ptr<CAudioMixer> mixer;
};

}  // namespace velmora
