#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "media/ISoundPlayer.h"

namespace velmora {

class CSoundLoaders;

// The keys of a sound's gain slots; the product of the set slots and the group's master volume is the
// player's volume. A slot that was never set counts as 1000.
enum class ESoundGainSlot : int {
    // Fade-in, fade-out and cross-fade.
    Fade = -1,
    // The "gain" parameter of the sound tags.
    Script = 0,
    // The channel's gain variable of the effect tags.
    Channel = 1,
};

// One group of sounds (the engine keeps one for music and one for effects and voices). Every sound opened
// gets an id from 1 upward (0: the sound did not open) and keeps its player, its gain slots and the tweens
// of its fades and pan. Sounds that have stopped leave every group whenever any group opens a sound. A
// fade, gain or pan time of 0 or less (as a script may write) changes at once.
class CSoundManager {
public:
    // The key of a sound's pan tween among its gain slots' tweens.
    static constexpr int kPanTweenKey = -2;
    // A group holds at most this many sounds that have not stopped: each keeps a buffer that the mixer
    // mixes and a source that its worker reads, and a script starting sounds on ever new channels would
    // add them without end. Beyond it a sound does not open.
    static constexpr size_t kMaxSounds = 256;
    static constexpr const char* kTooManySounds = "鳴っている音が多すぎます（%zu 個まで）。";

    class CSoundObject {
    public:
        CSoundObject(CSoundManager* manager, std::shared_ptr<ISoundPlayer> player)
            : manager(manager), player(std::move(player)) {}
        // Stops the sound's tweens, so none runs after the sound is gone, and silences the player.
        virtual ~CSoundObject();
        CSoundObject(const CSoundObject&) = delete;
        CSoundObject& operator=(const CSoundObject&) = delete;

        // The setter of every gain tween: keeps the value and applies the product.
        void setGainValue(ESoundGainSlot slot, int value);
        void applyVolume();
        // Stops the tween of the key, when it still runs.
        void cancelTween(int key);

        CSoundManager* manager;
        std::shared_ptr<ISoundPlayer> player;
        // By slot key (the slot's number), in ascending order.
        std::map<int, int> gains;
        // By slot key, and kPanTweenKey for the pan.
        std::map<int, int> tweenIds;
    };

    CSoundManager(std::shared_ptr<ISoundPlayerFactory> playerFactory, std::shared_ptr<CSoundLoaders> loader);
    virtual ~CSoundManager();
    CSoundManager(const CSoundManager&) = delete;
    CSoundManager& operator=(const CSoundManager&) = delete;

    // The sound's id; 0 when the group is full, no loader can read the name or the player cannot open.
    int open(const std::string& fileName, int bufferMilliseconds);
    // Why the last open found the file but could not play it ("unsupported WAVE format: extensible,
    // 32-bit", say); empty when it opened, or failed for another reason (no such file, the group full).
    const std::string& getRefusal() const { return refusal; }
    // Whether the group holds kMaxSounds sounds that have not stopped.
    bool isFull() const { return sounds.size() >= kMaxSounds; }
    // True on failure or for an unknown id.
    bool play(int id, int fadeInMilliseconds, bool loop);
    // Without a fade the sound is dropped at once; with one it stops once the fade is over.
    void stop(int id, int fadeOutMilliseconds);
    // Takes the sound out of the group at once, as a stop without a fade does, and hands it over: it falls
    // silent when it is let go, and then in the mix where the sounds asked to start before that begin (a
    // start is read off the frame), so that a sound that takes its place follows it without a gap. Null for
    // an unknown id.
    std::unique_ptr<CSoundObject> take(int id);
    bool hasSound(int id) const { return sounds.count(id) != 0; }
    ESoundPlayerState getState(int id) const;
    // The Script slot; -1 for an unknown id.
    int getGain(int id) const { return getGainSlot(id, ESoundGainSlot::Script); }
    // 1000 when unset; -1 for an unknown id.
    int getGainSlot(int id, ESoundGainSlot slot) const;
    // 0 for an unknown id.
    int getPan(int id) const;
    // The clock's milliseconds when the sound started; 0 when stopped or unknown.
    uint32_t getStartTime(int id) const;
    int getVolume() const { return volume; }
    void setVolume(int value);
    void setMute(bool on);
    bool isMuted() const { return muted; }
    void setGain(int id, ESoundGainSlot slot, int gain, int milliseconds);
    void setPan(int id, int pan, int milliseconds);
    // The function runs when the sound, played once, reaches its end by itself; never after a stop.
    void setOnFinish(int id, std::function<void()> function);
    void clearOnFinish(int id);
    // Updates every player; end callbacks run from here.
    void update();

    // Every live group, for the purge that each open runs.
    static std::set<CSoundManager*> instances;

private:
    CSoundObject* find(int id) const;
    void purgeStopped();

    std::shared_ptr<ISoundPlayerFactory> playerFactory;
    std::shared_ptr<CSoundLoaders> loader;
    std::unordered_map<int, std::unique_ptr<CSoundObject>> sounds{11};
    int nextId = 1;
    int volume = 1000;
    std::string refusal;
    bool muted = false;
};

}  // namespace velmora
