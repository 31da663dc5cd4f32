// The sound groups: ids, gain slots and their product, fades and pans run as tweens over time, mute, the
// purge of stopped sounds, and end callbacks that start and stop other sounds.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/Clock.h"
#include "graphics/tween/TweenRegistry.h"
#include "media/CSoundLoaders.h"
#include "media/CSoundManager.h"
#include "media/CSoundPlayer.h"
#include "media/CWave.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullAudioDevice.h"
#include "tests/media/SoundTestSupport.h"

namespace velmora {
namespace {

using testing::SMemoryFolder;

// A player that records what it is told; the test says when a sound played once reaches its end.
class CFakePlayer : public ISoundPlayer {
public:
    bool open(std::shared_ptr<ISound> sound, int) override { return !sound; }
    void close() override { state = ESoundPlayerState::Stopped; }
    void update() override {
        if (endsNow && state == ESoundPlayerState::PlayingOnce) {
            endsNow = false;
            state = ESoundPlayerState::Stopped;
            if (endCallback) {
                std::function<void()> callback = endCallback;
                callback();
            }
        }
    }
    bool play(bool loop) override {
        if (state == ESoundPlayerState::Stopped) {
            state = loop ? ESoundPlayerState::Looping : ESoundPlayerState::PlayingOnce;
        }
        return false;
    }
    void stop() override { state = ESoundPlayerState::Stopped; }
    ESoundPlayerState getState() const override { return state; }
    uint32_t getStartTime() const override { return state == ESoundPlayerState::Stopped ? 0 : 1; }
    int getVolume() const override { return volume; }
    int getPan() const override { return pan; }
    std::function<void()> getEndCallback() const override { return endCallback; }
    void setVolume(int value) override { volume = value; }
    void setPan(int value) override { pan = value; }
    void setEndCallback(std::function<void()> callback) override { endCallback = std::move(callback); }
    void clearEndCallback() override { endCallback = nullptr; }

    ESoundPlayerState state = ESoundPlayerState::Stopped;
    int volume = 1000;
    int pan = 0;
    bool endsNow = false;
    std::function<void()> endCallback;
};

class CFakeFactory : public ISoundPlayerFactory {
public:
    std::shared_ptr<ISoundPlayer> createPlayer() override {
        players.push_back(std::make_shared<CFakePlayer>());
        return players.back();
    }
    std::vector<std::shared_ptr<CFakePlayer>> players;
};

class CSoundManagerTest : public ::testing::Test {
protected:
    void SetUp() override { resetTweenRegistries(); }
    void TearDown() override { resetTweenRegistries(); }

    std::shared_ptr<CSoundLoaders> loaders() {
        auto folder =
            std::make_shared<SMemoryFolder>(SMemoryFolder{{"a.wav", testing::makeWave(1, 8000, 8, "abcd")},
                                                          {"b.wav", testing::makeWave(1, 8000, 8, "ef")}});
        auto result = std::make_shared<CSoundLoaders>(std::make_shared<testing::CMemoryFileFactory>(folder));
        result->addLoader(std::make_shared<CWaveLoader>());
        return result;
    }
    // The tween pass of one frame at the time now (ms).
    void at(uint32_t now) { updateTweens(now); }

    std::shared_ptr<CFakeFactory> factory = std::make_shared<CFakeFactory>();
    CSoundManager manager{factory, loaders()};
};

TEST_F(CSoundManagerTest, IdsCountFromOneAndAFailedOpenUsesNone) {
    EXPECT_EQ(manager.open("a", 0), 1);
    EXPECT_EQ(manager.open("missing", 0), 0);
    EXPECT_EQ(manager.open("b", 0), 2);
    // Opened but never played counts as stopped: the last open purged it.
    EXPECT_FALSE(manager.hasSound(1));
    EXPECT_TRUE(manager.hasSound(2));
    CSoundManager other(factory, loaders());
    EXPECT_EQ(other.open("a", 0), 1);  // every group counts for itself
    for (int id : {0, 3, -1}) {
        EXPECT_TRUE(manager.play(id, 0, false));
        EXPECT_EQ(manager.getState(id), ESoundPlayerState::Stopped);
        EXPECT_EQ(manager.getGainSlot(id, ESoundGainSlot::Script), -1);
        EXPECT_EQ(manager.getPan(id), 0);
        EXPECT_EQ(manager.getStartTime(id), 0u);
    }
}

TEST_F(CSoundManagerTest, AGroupHoldsAtMost256SoundsThatHaveNotStopped) {
    for (size_t i = 0; i < CSoundManager::kMaxSounds; ++i) {
        const int id = manager.open("a", 0);
        ASSERT_NE(id, 0) << i;
        manager.play(id, 0, true);
    }
    EXPECT_TRUE(manager.isFull());
    const size_t players = factory->players.size();
    EXPECT_EQ(manager.open("a", 0), 0);
    EXPECT_EQ(factory->players.size(), players);  // refused before anything is loaded
    // A sound that stops makes room; the id refused was never used.
    manager.stop(1, 0);
    EXPECT_FALSE(manager.isFull());
    EXPECT_EQ(manager.open("b", 0), static_cast<int>(CSoundManager::kMaxSounds) + 1);
}

TEST_F(CSoundManagerTest, ThePlayersVolumeIsTheProductOfTheMasterVolumeAndTheSlots) {
    int id = manager.open("a", 0);
    auto& player = *factory->players.back();
    EXPECT_FALSE(manager.play(id, 0, true));
    EXPECT_EQ(player.volume, 1000);
    EXPECT_EQ(manager.getGain(id), 1000);
    manager.setGain(id, ESoundGainSlot::Fade, 500, 0);
    manager.setGain(id, ESoundGainSlot::Script, 600, 0);
    manager.setVolume(800);
    EXPECT_EQ(player.volume, 240);
    EXPECT_EQ(manager.getGain(id), 600);
    manager.setGain(id, ESoundGainSlot::Channel, 333, 0);
    EXPECT_EQ(player.volume, 80);  // 800 * 0.5 * 0.6 * 0.333 = 79.9
    manager.setGain(id, ESoundGainSlot::Script, 0, 0);
    EXPECT_EQ(player.volume, 0);
}

TEST_F(CSoundManagerTest, AFadeInRisesLinearlyOverItsTime) {
    int id = manager.open("a", 0);
    auto& player = *factory->players.back();
    EXPECT_FALSE(manager.play(id, 1000, true));
    EXPECT_EQ(player.volume, 0);
    at(5000);  // the first pass starts it
    EXPECT_EQ(player.volume, 0);
    at(5250);
    EXPECT_EQ(player.volume, 250);
    at(5999);
    EXPECT_EQ(player.volume, 999);
    at(6000);
    EXPECT_EQ(player.volume, 1000);
    EXPECT_EQ(manager.getGainSlot(id, ESoundGainSlot::Fade), 1000);
}

TEST_F(CSoundManagerTest, AFadeOutTakesOverFromARunningFadeInAndStopsThePlayer) {
    int id = manager.open("a", 0);
    auto& player = *factory->players.back();
    manager.play(id, 1000, true);
    at(1000);
    at(1400);
    EXPECT_EQ(player.volume, 400);
    manager.stop(id, 500);
    at(1416);  // the fade-in is over; the fade-out shows its start
    EXPECT_EQ(player.volume, 400);
    at(1666);
    EXPECT_EQ(player.volume, 200);
    EXPECT_EQ(manager.getState(id), ESoundPlayerState::Looping);
    at(1916);
    EXPECT_EQ(player.volume, 0);
    EXPECT_EQ(manager.getState(id), ESoundPlayerState::Stopped);
    // Stopped, but kept until the next open anywhere.
    EXPECT_TRUE(manager.hasSound(id));
    EXPECT_EQ(manager.getGainSlot(id, ESoundGainSlot::Fade), 0);
    CSoundManager other(factory, loaders());
    other.open("b", 0);
    EXPECT_FALSE(manager.hasSound(id));
    EXPECT_EQ(manager.getGainSlot(id, ESoundGainSlot::Fade), -1);
}

TEST_F(CSoundManagerTest, StopWithoutAFadeDropsTheSoundAndItsTweens) {
    int id = manager.open("a", 0);
    auto& player = *factory->players.back();
    manager.play(id, 0, true);
    manager.setGain(id, ESoundGainSlot::Script, 0, 1000);
    manager.setPan(id, 1000, 1000);
    at(100);
    at(600);
    manager.stop(id, 0);
    EXPECT_FALSE(manager.hasSound(id));
    EXPECT_EQ(manager.getState(id), ESoundPlayerState::Stopped);
    int volume = player.volume, pan = player.pan;
    at(800);
    at(2000);
    EXPECT_EQ(player.volume, volume);
    EXPECT_EQ(player.pan, pan);
}

TEST_F(CSoundManagerTest, PanMovesOverTimeAndAnImmediatePanCancelsTheMove) {
    int id = manager.open("a", 0);
    auto& player = *factory->players.back();
    manager.play(id, 0, true);
    manager.setPan(id, -1000, 1000);
    at(0 + 10);
    at(510);
    EXPECT_EQ(manager.getPan(id), -500);
    manager.setPan(id, 300, 0);
    EXPECT_EQ(player.pan, 300);
    at(700);
    at(2000);
    EXPECT_EQ(manager.getPan(id), 300);
}

TEST_F(CSoundManagerTest, MutedPlayersHearNothingUntilUnmutedWithTheNewValues) {
    int id = manager.open("a", 0);
    auto& player = *factory->players.back();
    manager.play(id, 0, true);
    manager.setMute(true);
    EXPECT_EQ(player.volume, 0);
    manager.setVolume(500);
    manager.setGain(id, ESoundGainSlot::Script, 200, 100);
    at(10);
    at(200);
    EXPECT_EQ(player.volume, 0);
    EXPECT_EQ(manager.getGain(id), 200);
    manager.setMute(false);
    EXPECT_EQ(player.volume, 100);
}

TEST_F(CSoundManagerTest, EndCallbacksRunOnlyForSoundsThatEndByThemselves) {
    int stopped = manager.open("a", 0);
    manager.play(stopped, 0, false);
    int ending = manager.open("b", 0);
    manager.play(ending, 0, false);
    auto& stoppedPlayer = *factory->players[0];
    auto& endingPlayer = *factory->players[1];
    int stoppedCalls = 0, endingCalls = 0;
    manager.setOnFinish(stopped, [&] { ++stoppedCalls; });
    manager.setOnFinish(ending, [&] { ++endingCalls; });
    manager.stop(stopped, 100);
    at(10);
    at(200);  // the fade-out is over
    stoppedPlayer.endsNow = endingPlayer.endsNow = true;
    manager.update();
    EXPECT_EQ(stoppedCalls, 0);
    EXPECT_EQ(endingCalls, 1);
    manager.clearOnFinish(ending);
    EXPECT_FALSE(endingPlayer.endCallback);
}

TEST_F(CSoundManagerTest, AnEndCallbackMayStartAndStopOtherSounds) {
    CSoundManager music(factory, loaders());
    // Each played before the next open, which would purge a sound not playing yet.
    int first = manager.open("a", 0);
    manager.play(first, 0, false);
    int second = manager.open("b", 0);
    manager.play(second, 0, false);
    std::vector<std::string> calls;
    int started = 0;
    manager.setOnFinish(first, [&] {
        calls.push_back("first");
        // Stops a sound that would have ended in the same update, and opens sounds in both groups: the
        // opens purge the stopped sounds, this one among them.
        manager.stop(second, 0);
        started = manager.open("a", 0);
        manager.play(started, 0, true);
        music.play(music.open("b", 0), 0, true);
    });
    manager.setOnFinish(second, [&] { calls.push_back("second"); });
    factory->players[0]->endsNow = factory->players[1]->endsNow = true;
    manager.update();
    // Whichever came first, the second never ends after it was stopped.
    EXPECT_TRUE(calls == std::vector<std::string>{"first"} ||
                calls == (std::vector<std::string>{"second", "first"}));
    EXPECT_FALSE(manager.hasSound(first));
    EXPECT_FALSE(manager.hasSound(second));
    EXPECT_EQ(manager.getState(started), ESoundPlayerState::Looping);
    manager.update();
    EXPECT_EQ(calls.back(), "first");
}

// The same with real players over the null output: the callback runs inside the player's own update.
TEST(CSoundManagerPlayers, AnEndCallbackThatOpensSoundsPurgesItsOwnSound) {
    CManualClock clock;
    setProcessClock(&clock);
    auto device = std::make_shared<CNullAudioDevice>();
    auto mixer = std::make_shared<CAudioMixer>(device, clock, CAudioMixer::EWorker::Manual);
    auto folder = std::make_shared<SMemoryFolder>(
        SMemoryFolder{{"short.wav", testing::makeWave(2, 44100, 16, testing::patternBytes(400, 1))},
                      {"long.wav", testing::makeWave(2, 44100, 16, testing::patternBytes(400000, 2))}});
    auto loaders = std::make_shared<CSoundLoaders>(std::make_shared<testing::CMemoryFileFactory>(folder));
    loaders->addLoader(std::make_shared<CWaveLoader>());
    CSoundManager manager(std::make_shared<CSoundPlayerFactory>(mixer), loaders);
    int chained = 0, ends = 0;
    int first = manager.open("short", 20);
    manager.setOnFinish(first, [&] {
        ++ends;
        chained = manager.open("long", 20);
        manager.play(chained, 0, false);
    });
    ASSERT_FALSE(manager.play(first, 0, false));
    for (int i = 0; i < 20 && chained == 0; ++i) {
        manager.update();
        mixer->service();
        device->play(735);
        clock.advance(16);
    }
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(manager.hasSound(first));
    EXPECT_EQ(manager.getState(chained), ESoundPlayerState::PlayingOnce);
    setProcessClock(nullptr);
}

// A sound that takes the place of another, as a new "seplay" on a playing channel does, follows it in the
// output without a gap of silence: the worker reads the new sound's start off the frame, and however many
// pulls of the output come before it has, the old sound fills them. A sound stopped with nothing started
// after it is silent in the next pull.
TEST(CSoundManagerPlayers, ASoundThatTakesAnothersPlaceFollowsItWithoutAGap) {
    CManualClock clock;
    setProcessClock(&clock);
    auto device = std::make_shared<CNullAudioDevice>();
    device->setCapture(true);
    auto mixer = std::make_shared<CAudioMixer>(device, clock, CAudioMixer::EWorker::Manual);
    auto constant = [](int16_t left, int16_t right, int frames) {
        std::string bytes;
        for (int i = 0; i < frames; ++i) {
            for (int16_t sample : {left, right}) {
                bytes += static_cast<char>(sample & 0xFF);
                bytes += static_cast<char>((sample >> 8) & 0xFF);
            }
        }
        return testing::makeWave(2, 44100, 16, bytes);
    };
    auto folder = std::make_shared<SMemoryFolder>(
        SMemoryFolder{{"old.wav", constant(1000, -2000, 44100)}, {"new.wav", constant(3000, 4000, 22050)}});
    auto loaders = std::make_shared<CSoundLoaders>(std::make_shared<testing::CMemoryFileFactory>(folder));
    loaders->addLoader(std::make_shared<CWaveLoader>());
    CSoundManager manager(std::make_shared<CSoundPlayerFactory>(mixer), loaders);
    const int old = manager.open("old", 0);
    ASSERT_FALSE(manager.play(old, 0, true));
    mixer->service();
    device->play(1024);
    int taking = 0;
    {
        const auto previous = manager.take(old);
        EXPECT_FALSE(manager.hasSound(old)) << "out of the group at once";
        taking = manager.open("new", 0);
        ASSERT_FALSE(manager.play(taking, 0, false));
    }
    // The output pulls twice before the worker has read the new sound's start.
    device->play(1024);
    device->play(1024);
    mixer->service();
    device->play(1024);
    const std::vector<int16_t> played = device->takePlayed();
    ASSERT_EQ(played.size(), 4096u * 2);
    for (size_t frame = 0; frame < 4096; ++frame) {
        const auto expected = frame < 3072 ? std::make_pair(int16_t{1000}, int16_t{-2000})
                                           : std::make_pair(int16_t{3000}, int16_t{4000});
        ASSERT_EQ(std::make_pair(played[frame * 2], played[frame * 2 + 1]), expected) << "frame " << frame;
    }
    manager.stop(taking, 0);
    device->play(1024);
    const std::vector<int16_t> after = device->takePlayed();
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](int16_t s) { return s == 0; }));
    setProcessClock(nullptr);
}

}  // namespace
}  // namespace velmora
