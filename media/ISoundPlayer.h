#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace velmora {

class ISound;

enum class ESoundPlayerState : int { Stopped = 0, PlayingOnce = 1, Looping = 2 };

// Plays one source. Volume is 0 to 1000, pan -1000 (left) to 1000 (right). Every operation returns at once:
// the refills happen off the frame loop, and update, once per frame, only hands out what they found (the end
// of a sound played once).
class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;

    // bufferMilliseconds: -1 one buffer for the whole sound; 0 or less two-second halves; else the length of
    // each half. True on failure.
    virtual bool open(std::shared_ptr<ISound> sound, int bufferMilliseconds) = 0;
    virtual void close() = 0;
    virtual void update() = 0;
    // True on failure; playing already is no failure and changes nothing.
    virtual bool play(bool loop) = 0;
    // Never runs the end callback.
    virtual void stop() = 0;
    virtual ESoundPlayerState getState() const = 0;
    // The clock's milliseconds when play started; 0 when stopped.
    virtual uint32_t getStartTime() const = 0;
    virtual int getVolume() const = 0;
    virtual int getPan() const = 0;
    virtual std::function<void()> getEndCallback() const = 0;
    virtual void setVolume(int volume) = 0;
    virtual void setPan(int pan) = 0;
    // Runs when a sound played once reaches its end by itself.
    virtual void setEndCallback(std::function<void()> callback) = 0;
    virtual void clearEndCallback() = 0;
};

class ISoundPlayerFactory {
public:
    virtual ~ISoundPlayerFactory() = default;
    virtual std::shared_ptr<ISoundPlayer> createPlayer() = 0;
};

}  // namespace velmora
