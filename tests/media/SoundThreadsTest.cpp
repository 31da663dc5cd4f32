// The sound output's threads under the script's hands: while a null output pulls the mix in real time on its
// own thread and the mixer's worker refills, the script plays, fades, pans, stops and replaces 32 sounds
// (Vorbis and WAVE, at rates that go through the resampler and one that does not). Run under the sanitizer
// build, this is where a buffer touched by two threads without the lock shows.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "media/CSoundManager.h"
#include "platform/CPlatformFactory.h"
#include "platform/null/CNullAudioDevice.h"
#include "tests/media/SoundTestSupport.h"
#include "tests/media/VideoTestSupport.h"
#include "tests/script/EngineHarness.h"

namespace velmora {
namespace {

std::string readSoundFixture(const std::string& name) {
    std::ifstream in(testing::videoFixturePath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SoundThreads, ThirtyTwoSoundsPlayFadeAndStopWhileTheOutputPulls) {
    auto realClock = CPlatformFactory::createClock();
    auto output = std::make_shared<CNullAudioDevice>(realClock.get());
    std::string script;
    for (int i = 0; i < 32; ++i) {
        const std::string file = i % 3 == 0 ? "bgm/music" : i % 3 == 1 ? "se/tone" : "se/fast";
        script += "[seplay id=c" + std::to_string(i) + " file=" + file + " loop=" + std::to_string(i % 2) +
                  " time=" + std::to_string(i * 10) + " buffer=" + std::to_string(i % 4 == 0 ? 0 : 100) + "]";
    }
    script += "[wait time=200]";
    for (int i = 0; i < 32; ++i) {
        const std::string id = " id=c" + std::to_string(i);
        script += "[sefade" + id + " gain=" + std::to_string(i * 30) + " time=150][sepan" + id +
                  " pan=" + std::to_string(i * 60 - 960) + " time=100]";
    }
    script += "[wait time=150]";
    for (int i = 0; i < 32; ++i) {
        const std::string id = " id=c" + std::to_string(i);
        script +=
            i % 2 == 0 ? "[sefadeout" + id + " time=" + std::to_string(i * 5) + "]" : "[sestop" + id + "]";
    }
    script += "[wait time=100]";
    for (int i = 0; i < 32; i += 4) {
        script += "[seplay id=c" + std::to_string(i) + " file=bgm/music buffer=-1 loop=1]";
    }
    script += "[wait time=200][var name=t.done data=1]";
    CEngineHarness game({{"main.iet", script + "\n[stop]\n"}},
                        "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n", output);
    game.writeFile("bgm/music.ogg", readSoundFixture("music.ogg"));
    game.writeFile("se/tone.wav", testing::makeWave(1, 8000, 8, testing::patternBytes(12000, 3)));
    game.writeFile("se/fast.wav", testing::makeWave(2, 44100, 16, testing::patternBytes(200000, 4)));
    ASSERT_FALSE(game.boot());
    CVelmora& engine = game.engine();
    for (int frame = 0; frame < 120 && game.variable("t.done") != "1"; ++frame) {
        game.step();
        // Real time passes between frames, so the output pulls and the worker refills among them.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(game.variable("t.done"), "1");
    EXPECT_FALSE(game.logContains("指定されたファイルは見つからないか"));
    for (int i = 0; i < 32; ++i) {
        const auto found = engine.seChannels.find("c" + std::to_string(i));
        if (i % 4 == 0) {
            ASSERT_NE(found, engine.seChannels.end()) << i;
            EXPECT_EQ(engine.getSeManager().getState(found->second), ESoundPlayerState::Looping) << i;
        } else if (found != engine.seChannels.end()) {
            EXPECT_EQ(engine.getSeManager().getState(found->second), ESoundPlayerState::Stopped) << i;
        }
    }
    EXPECT_GT(output->getPlayedFrames(), 0u);
}

}  // namespace
}  // namespace velmora
