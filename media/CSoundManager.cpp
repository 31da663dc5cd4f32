/*
 * Keeps the script-facing sounds of one group: each id maps to an object that pairs a player with
 * its gain slots and the tweens running on it. A player's volume is the group volume scaled by
 * every gain slot in thousandths, and it is recomputed whenever a slot, the group volume or the
 * mute changes. Fades and pans are tweens that write through setGainValue or straight to the
 * player. Every manager is listed in a static set, so opening a sound in any group first drops the
 * stopped sounds of all groups. Removal always moves an object out of its map before destroying
 * it, because destruction stops tweens and closes the player.
 */
#include "media/CSoundManager.h"

#include <cmath>
#include <vector>

#include "graphics/tween/TTween.h"
#include "graphics/tween/TweenRegistry.h"
#include "media/CSoundLoaders.h"
#include "media/CSoundPlayer.h"
#include "media/ISound.h"

namespace velmora {

// Every live manager, so that purgeStopped can reach the other groups; the constructor and
// destructor keep it current.
std::set<CSoundManager*> CSoundManager::instances;

namespace {

constexpr int kFadeKey = static_cast<int>(ESoundGainSlot::Fade);

// A time of 0 or less changes at once, as the tweens read it: a negative time taken as unsigned would be
// a fade of weeks.
bool isInstant(int milliseconds) {
    return milliseconds <= 0;
}

}  // namespace

CSoundManager::CSoundObject::~CSoundObject() {
    // Tweens are stopped first, since their callbacks hold raw pointers to this object or its
    // player.
    for (const auto& [key, tweenId] : tweenIds) {
        if (ITween* tween = findTween(tweenId)) {
            tween->stop();
        }
    }
    // Someone may still hold the player for a moment (an update walking its players); it must neither
    // sound nor call back from now on.
    player->clearEndCallback();
    player->close();
}

void CSoundManager::CSoundObject::cancelTween(int key) {
    auto found = tweenIds.find(key);
    if (found == tweenIds.end()) {
        return;
    }
    // The entry stays in tweenIds and is overwritten by the next tween started under this key.
    if (ITween* tween = findTween(found->second)) {
        tween->stop();
    }
}

void CSoundManager::CSoundObject::setGainValue(ESoundGainSlot slot, int value) {
    gains[static_cast<int>(slot)] = value;
    applyVolume();
}

void CSoundManager::CSoundObject::applyVolume() {
    // While muted nothing reaches the player, whose volume setMute holds at 0, but the slots still
    // record their values for the unmute. Example: a group volume of 1000 with a fade of 500 and
    // another slot of 800 gives 1000*500/1000 = 500, then 500*800/1000 = 400.
    if (manager->muted) {
        return;
    }
    // Single precision, slot by slot in key order.
    auto v = static_cast<float>(manager->volume);
    for (const auto& [slot, gain] : gains) {
        v = v * static_cast<float>(gain);
        v = v / 1000.0f;
    }
    // Rounded half up to the nearest integer.
    player->setVolume(static_cast<int>(std::floor(v + 0.5f)));
}

CSoundManager::CSoundManager(std::shared_ptr<ISoundPlayerFactory> playerFactory,
                             std::shared_ptr<CSoundLoaders> loader)
    : playerFactory(std::move(playerFactory)), loader(std::move(loader)) {
    instances.insert(this);
}

CSoundManager::~CSoundManager() {
    instances.erase(this);
    // Dropped in a swapped-out map, so that nothing reaching this group meanwhile sees half-destroyed sounds.
    std::unordered_map<int, std::unique_ptr<CSoundObject>> dropped;
    dropped.swap(sounds);
    dropped.clear();
}

CSoundManager::CSoundObject* CSoundManager::find(int id) const {
    auto found = sounds.find(id);
    return found != sounds.end() ? found->second.get() : nullptr;
}

// Each group's stopped objects leave its map first, then are destroyed together when dropped goes
// out of scope at the end of that group's pass.
void CSoundManager::purgeStopped() {
    for (CSoundManager* manager : instances) {
        std::vector<std::unique_ptr<CSoundObject>> dropped;
        for (auto it = manager->sounds.begin(); it != manager->sounds.end();) {
            if (it->second->player->getState() == ESoundPlayerState::Stopped) {
                dropped.push_back(std::move(it->second));
                it = manager->sounds.erase(it);
            } else {
                ++it;
            }
        }
    }
}

int CSoundManager::open(const std::string& fileName, int bufferMilliseconds) {
    refusal.clear();
    // Stopped sounds of every group are dropped before isFull is asked.
    purgeStopped();
    if (isFull()) {
        return 0;
    }
    std::shared_ptr<ISound> source;
    // loadFile returns true on failure. Its refusal is kept for the caller, and 0 is the id of a
    // failed open.
    if (!loader || loader->loadFile(source, fileName)) {
        refusal = loader ? loader->getRefusal() : std::string();
        return 0;
    }
    std::shared_ptr<ISoundPlayer> player = playerFactory->createPlayer();
    // open on the player also returns true on failure; the reason then comes from the loaded
    // source, not from the loader.
    if (!player || player->open(source, bufferMilliseconds)) {
        refusal = CSoundPlayer::describeUnplayable(*source);
        return 0;
    }
    // nextId only grows here, so an id that was closed or purged is not handed out again by this
    // group.
    int id = nextId++;
    sounds[id] = std::make_unique<CSoundObject>(this, std::move(player));
    return id;
}

bool CSoundManager::play(int id, int fadeInMilliseconds, bool loop) {
    CSoundObject* sound = find(id);
    if (sound == nullptr) {
        return true;
    }
    sound->cancelTween(kFadeKey);
    // A fade-in restarts from silence: the fade slot is set to 0 and applied before the tween, so
    // the first frames are not at full volume. It then rises to 1000, unity, over the given time.
    if (!isInstant(fadeInMilliseconds)) {
        sound->gains[kFadeKey] = 0;
        sound->applyVolume();
        auto* tween =
            new TTween<int>([sound](int value) { sound->setGainValue(ESoundGainSlot::Fade, value); }, 0, 1000,
                            static_cast<uint32_t>(fadeInMilliseconds), 0);
        sound->tweenIds[kFadeKey] = registerTween(tween);
    } else {
        // An instant play leaves the fade slot where it stands.
        sound->applyVolume();
    }
    return sound->player->play(loop);
}

void CSoundManager::stop(int id, int fadeOutMilliseconds) {
    if (isInstant(fadeOutMilliseconds)) {
        // The taken object is discarded at once, so its destructor stops its tweens and closes the
        // player right away.
        take(id);
        return;
    }
    CSoundObject* sound = find(id);
    if (sound == nullptr) {
        return;
    }
    sound->cancelTween(kFadeKey);
    auto gain = sound->gains.find(kFadeKey);
    // A fade-out starts from wherever the fade slot stands, or 1000 if it was never set. For
    // example, stopping at 400 mid fade-in fades 400 to 0, with no jump upward.
    int from = gain != sound->gains.end() ? gain->second : 1000;
    auto* tween = new TTween<int>([sound](int value) { sound->setGainValue(ESoundGainSlot::Fade, value); },
                                  from, 0, static_cast<uint32_t>(fadeOutMilliseconds), 0);
    // The player, not the sound object: a tween never outlives its sound object, whose destructor stops it.
    ISoundPlayer* player = sound->player.get();
    // The object stays in the map with its player stopped; purgeStopped drops it on a later open,
    // once the player reports Stopped.
    tween->setOnFinish([player] { player->stop(); });
    sound->tweenIds[kFadeKey] = registerTween(tween);
}

std::unique_ptr<CSoundManager::CSoundObject> CSoundManager::take(int id) {
    auto found = sounds.find(id);
    if (found == sounds.end()) {
        return nullptr;
    }
    // Out of the map before it goes, for whatever its destruction reaches.
    std::unique_ptr<CSoundObject> taken = std::move(found->second);
    sounds.erase(found);
    return taken;
}

ESoundPlayerState CSoundManager::getState(int id) const {
    CSoundObject* sound = find(id);
    return sound != nullptr ? sound->player->getState() : ESoundPlayerState::Stopped;
}

int CSoundManager::getGainSlot(int id, ESoundGainSlot slot) const {
    CSoundObject* sound = find(id);
    if (sound == nullptr) {
        // -1 tells an unknown id apart from an unset slot, which reads as unity, 1000.
        return -1;
    }
    auto gain = sound->gains.find(static_cast<int>(slot));
    return gain != sound->gains.end() ? gain->second : 1000;
}

int CSoundManager::getPan(int id) const {
    CSoundObject* sound = find(id);
    return sound != nullptr ? sound->player->getPan() : 0;
}

uint32_t CSoundManager::getStartTime(int id) const {
    CSoundObject* sound = find(id);
    return sound != nullptr ? sound->player->getStartTime() : 0;
}

void CSoundManager::setVolume(int value) {
    // The value is stored even while muted, and setMute(false) applies it.
    volume = value;
    if (muted) {
        return;
    }
    for (const auto& [id, sound] : sounds) {
        sound->applyVolume();
    }
}

void CSoundManager::setMute(bool on) {
    if (on) {
        for (const auto& [id, sound] : sounds) {
            // Mute bypasses applyVolume and writes 0 directly; applyVolume then leaves the player
            // alone until unmuted.
            sound->player->setVolume(0);
        }
        muted = true;
        return;
    }
    muted = false;
    for (const auto& [id, sound] : sounds) {
        sound->applyVolume();
    }
}

void CSoundManager::setGain(int id, ESoundGainSlot slot, int gain, int milliseconds) {
    CSoundObject* sound = find(id);
    if (sound == nullptr) {
        return;
    }
    int key = static_cast<int>(slot);
    sound->cancelTween(key);
    if (isInstant(milliseconds)) {
        sound->setGainValue(slot, gain);
        return;
    }
    auto current = sound->gains.find(key);
    // Like a fade-out, a gain change starts from the slot's current value, or unity when it is
    // unset.
    int from = current != sound->gains.end() ? current->second : 1000;
    auto* tween = new TTween<int>([sound, slot](int value) { sound->setGainValue(slot, value); }, from, gain,
                                  static_cast<uint32_t>(milliseconds), 0);
    sound->tweenIds[key] = registerTween(tween);
}

void CSoundManager::setPan(int id, int pan, int milliseconds) {
    CSoundObject* sound = find(id);
    if (sound == nullptr) {
        return;
    }
    // Pan has its own tween key, apart from the gain slots, and tweens from the player's current
    // pan rather than from a stored slot.
    sound->cancelTween(kPanTweenKey);
    if (isInstant(milliseconds)) {
        sound->player->setPan(pan);
        return;
    }
    ISoundPlayer* player = sound->player.get();
    auto* tween = new TTween<int>([player](int value) { player->setPan(value); }, player->getPan(), pan,
                                  static_cast<uint32_t>(milliseconds), 0);
    sound->tweenIds[kPanTweenKey] = registerTween(tween);
}

void CSoundManager::setOnFinish(int id, std::function<void()> function) {
    if (CSoundObject* sound = find(id)) {
        sound->player->setEndCallback(std::move(function));
    }
}

void CSoundManager::clearOnFinish(int id) {
    if (CSoundObject* sound = find(id)) {
        sound->player->clearEndCallback();
    }
}

void CSoundManager::update() {
    // A snapshot of the players: an end callback may open, stop or drop sounds in any group, this one too.
    std::vector<std::shared_ptr<ISoundPlayer>> players;
    players.reserve(sounds.size());
    for (const auto& [id, sound] : sounds) {
        players.push_back(sound->player);
    }
    // The shared_ptr copies keep each player alive even if a callback destroys its sound object
    // first. That object has already cleared the player's callback and closed it.
    for (const auto& player : players) {
        player->update();
    }
}

}  // namespace velmora
