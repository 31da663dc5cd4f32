#pragma once

namespace velmora {

// One group of sounds (the engine keeps one for music and one for effects and voices), handing out sound
// ids. Sound output is not built yet: the group holds no sounds, so every id is unknown.
class CSoundManager {
public:
    virtual ~CSoundManager() = default;

    int getVolume() const { return volume; }
    void setVolume(int value) { volume = value; }
    void setMute(bool on) { muted = on; }
    bool isMuted() const { return muted; }
    // Whether the group holds a sound with this id.
    bool hasSound(int) const { return false; }
    // 0 stopped, 1 playing once, 2 looping; 0 for an unknown id.
    int getState(int) const { return 0; }
    // The script gain 0-1000, -1 for an unknown id.
    int getGain(int) const { return -1; }
    // The pan -1000-1000, 0 for an unknown id.
    int getPan(int) const { return 0; }
    int getGainSlot(int, int) const { return -1; }
    void setGain(int, int, int, int) {}
    // The per-frame update of every sound's player.
    void updatePlayers() {}

private:
    int volume = 1000;
    bool muted = false;
};

}  // namespace velmora
