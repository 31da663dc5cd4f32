// The music, sound-effect and voice tags run by the engine on small games with sound files, frame by frame,
// with the clock turned by hand; and the waits for sound effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "media/CAudioMixer.h"
#include "media/CSoundManager.h"
#include "save/CSaveData.h"
#include "script/CVelmoraVariables.h"
#include "tests/media/SoundTestSupport.h"
#include "tests/script/EngineHarness.h"

namespace velmora {
namespace {

// The plain message for a sound that cannot be opened. Tests expect it for missing files and
// expect it absent when a tag is refused for a named limit (chunks, sound count, sound memory), so
// the specific message replaces it rather than joining it.
const char kNotOpened[] = "指定されたファイルは見つからないか、非対応形式です。";

// A game whose "main.iet" is the script, with a short sound (a tenth of a second) and a long one (ten
// seconds), booted and run for one frame.
std::unique_ptr<CEngineHarness> startGame(const std::string& script) {
    // The script ends in a [stop] line, so once the given tags have run the engine's status
    // becomes Stopped, which the cross-fade and wait tests check.
    auto game =
        std::make_unique<CEngineHarness>(std::initializer_list<std::pair<const std::string, std::string>>{
            {"main.iet", script + "\n[stop]\n"}});
    // If the arguments are one 8-bit channel at 8000 Hz, as the makers' other uses suggest, 800
    // bytes last 800 / 8000 = 0.1 s and the 80000-byte files last 10 s.
    game->writeFile("se/bell.wav", testing::makeWave(1, 8000, 8, std::string(800, '\x90')));
    game->writeFile("bgm/long.wav", testing::makeWave(1, 8000, 8, std::string(80000, '\x70')));
    // Same length as bgm/long, so tests have a second piece to switch or cross-fade to.
    game->writeFile("bgm/other.wav", testing::makeWave(1, 8000, 8, std::string(80000, '\x60')));
    // boot() gives false on success. The single step runs the script's first frame, so every tag
    // before a wait or the stop has run when startGame returns.
    EXPECT_FALSE(game->boot());
    game->step();
    return game;
}

TEST(MusicTags, MusicLoopsUnlessToldAndOnlyLoopingMusicIsRecorded) {
    auto game = startGame("[splay file=bgm/long gain=500 pan=-300]");
    CVelmora& engine = game->engine();
    CSoundManager& music = engine.getBgmManager();
    // Ids in each manager start at 1 after a boot; the SoundGroups test checks that they start
    // again.
    EXPECT_EQ(engine.bgmSoundId, 1);
    EXPECT_EQ(music.getState(1), ESoundPlayerState::Looping);
    EXPECT_EQ(music.getGain(1), 500);
    EXPECT_EQ(music.getPan(1), -300);
    EXPECT_TRUE(engine.getSaveData().bgmPlaying);
    EXPECT_EQ(engine.getSaveData().bgmBlock.getParam("file"), "bgm/long");

    // With loop=0 the piece plays once. The old piece is cut with no fade, and the record is
    // cleared because only looping music is recorded.
    CScriptBlock once("sfadein", 1);
    once.params = {{"file", "bgm/other"}, {"loop", "0"}};
    engine.executeTag(false, once);
    EXPECT_FALSE(music.hasSound(1));  // cut at once
    EXPECT_EQ(engine.bgmSoundId, 2);
    EXPECT_EQ(music.getState(2), ESoundPlayerState::PlayingOnce);
    EXPECT_FALSE(engine.getSaveData().bgmPlaying);

    // A file that does not open leaves no music and the record as it was.
    CScriptBlock missing("splay", 1);
    missing.params = {{"file", "bgm/none"}};
    // Set by hand so the check below shows that a failed tag leaves the record untouched rather
    // than clearing it.
    engine.getSaveData().bgmPlaying = true;
    engine.executeTag(false, missing);
    EXPECT_TRUE(game->logContains(kNotOpened));
    // An id of 0 means no music. Sound 2 is gone too: the old piece is stopped before the new file
    // is tried.
    EXPECT_EQ(engine.bgmSoundId, 0);
    EXPECT_FALSE(music.hasSound(2));
    EXPECT_TRUE(engine.getSaveData().bgmPlaying);
    EXPECT_EQ(engine.getSaveData().bgmBlock.getParam("file"), "bgm/long");
}

// A sound file that is there but does not play is logged with the reason, where its tag stands: an author
// then looks at the file, not at its name. A missing file keeps the plain message.
TEST(SoundTags, ASoundFoundButRefusedIsLoggedWithTheReason) {
    auto game = startGame("");
    game->writeFile("se/sox.wav", testing::makeExtensibleWave(2, 44100, 32, std::string(800, '\x10')));
    game->writeFile("se/deep.wav", testing::makeWave(2, 44100, 24, std::string(600, '\x10')));
    const struct {
        const char* file;
        const char* line;
    } cases[] = {
        {"se/sox.wav",
         "main.iet(7): [seplay file=\"se/sox.wav\"] 指定されたファイルは見つからないか、非対応形式です。"
         "(unsupported WAVE format: extensible, 32-bit)"},
        {"se/sox",
         "main.iet(7): [seplay file=\"se/sox\"] 指定されたファイルは見つからないか、非対応形式です。"
         "(unsupported WAVE format: extensible, 32-bit)"},
        {"se/deep.wav",
         "main.iet(7): [seplay file=\"se/deep.wav\"] 指定されたファイルは見つからないか、非対応形式です。"
         "(unsupported sample size: 24-bit)"},
        {"se/none.wav",
         "main.iet(7): [seplay file=\"se/none.wav\"] 指定されたファイルは見つからないか、非対応形式です。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CScriptBlock play("seplay", 7);
        play.params = {{"file", c.file}};
        // Drains the earlier log lines, so each case looks only at what its own tag logged.
        game->takeLog();
        game->engine().executeTag(false, play);
        const std::vector<std::string> lines = game->takeLog();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
            << ::testing::PrintToString(lines);
    }
}

// A sound refused for a limit of its format names the limit where its tag stands, not the file as missing.
TEST(SoundTags, ASoundRefusedForItsChunksNamesTheLimitAtItsTag) {
    std::string junk;
    // 1025 empty chunks come before "fmt ", one past the 1024 the message names, so the file is
    // refused before its format is read.
    for (int i = 0; i < 1025; ++i) {
        junk += testing::waveChunk("junk", "");
    }
    const std::string wave =
        testing::riffWave(junk + testing::waveChunk("fmt ", testing::waveFormat(1, 8000, 8)) +
                          testing::waveChunk("data", std::string(800, '\x90')));
    auto game = startGame("");
    game->writeFile("se/junk.wav", wave);
    CScriptBlock play("seplay", 7);
    play.params = {{"file", "se/junk"}};
    game->engine().executeTag(false, play);
    EXPECT_TRUE(
        game->logContains("[seplay file=\"se/junk\"] WAVE ファイルのチャンクが多すぎます（1024 個まで）。"));
    EXPECT_FALSE(game->logContains(kNotOpened));
}

TEST(MusicTags, AReplayedBlockPlaysButRecordsNothing) {
    auto game = startGame("");
    CVelmora& engine = game->engine();
    CScriptBlock block("splay", 1);
    block.params = {{"file", "bgm/long"}};
    // The first argument true runs the block as a replay: the music still loops, but neither the
    // playing flag nor the block is written to the save data.
    engine.executeTag(true, block);
    EXPECT_EQ(engine.getBgmManager().getState(engine.bgmSoundId), ESoundPlayerState::Looping);
    EXPECT_FALSE(engine.getSaveData().bgmPlaying);
    EXPECT_TRUE(engine.getSaveData().bgmBlock.name.empty());
}

TEST(MusicTags, ACrossFadeCutsAPieceThatIsStillFadingFromTheLastOne) {
    auto game = startGame(
        "[splay file=bgm/long][sxfade file=bgm/other time=1000][wait time=500]"
        "[sxfade file=bgm/long time=1000]");
    CVelmora& engine = game->engine();
    CSoundManager& music = engine.getBgmManager();
    // The first sxfade turned sound 1 into the fading piece and sound 2 into the current one; the
    // wait of 500 ms then holds the script.
    EXPECT_EQ(engine.bgmFadingSoundId, 1);
    EXPECT_EQ(engine.bgmSoundId, 2);
    // At 16 ms a frame, 21 frames is about 336 ms into the 1000 ms fade, so both sounds are
    // mid-fade.
    game->step(20);
    EXPECT_EQ(music.getState(1), ESoundPlayerState::Looping);  // fading out
    EXPECT_LT(music.getGainSlot(1, ESoundGainSlot::Fade), 1000);
    EXPECT_GT(music.getGainSlot(2, ESoundGainSlot::Fade), 0);  // fading in
    // Now 41 frames, about 656 ms, is past the 500 ms wait. The second sxfade runs, cuts sound 1,
    // which was still fading, makes sound 2 the fading piece and starts sound 3.
    game->step(20);
    EXPECT_EQ(game->status(), CVelmora::Stopped);
    EXPECT_FALSE(music.hasSound(1));
    EXPECT_EQ(engine.bgmFadingSoundId, 2);
    EXPECT_EQ(engine.bgmSoundId, 3);
    // 70 frames is 1120 ms, more than the 1000 ms fade, so sound 2 has faded out and stopped and
    // sound 3 is at full fade gain.
    game->step(70);
    EXPECT_EQ(music.getState(2), ESoundPlayerState::Stopped);
    EXPECT_EQ(music.getGainSlot(3, ESoundGainSlot::Fade), 1000);
    EXPECT_TRUE(engine.getSaveData().bgmPlaying);
    EXPECT_EQ(engine.getSaveData().bgmBlock.name, "sxfade");
}

TEST(MusicTags, FadeAndPanChangeTheMusicAndItsRecord) {
    // span has no time, so its pan applies at once; sfade time=160 lasts 10 frames of 16 ms, and
    // step(12) is past it.
    auto game = startGame("[splay file=bgm/long][sfade time=160][span pan=400]");
    CVelmora& engine = game->engine();
    CSoundManager& music = engine.getBgmManager();
    EXPECT_EQ(music.getPan(1), 400);
    game->step(12);
    // No gain given: the music fades to silence, and the record keeps the empty text.
    EXPECT_EQ(music.getGain(1), 0);
    EXPECT_TRUE(engine.getSaveData().bgmBlock.hasParam("gain"));
    EXPECT_EQ(engine.getSaveData().bgmBlock.getParam("gain"), "");
    EXPECT_EQ(engine.getSaveData().bgmBlock.getParam("pan"), "400");

    CScriptBlock fadeOut("sfadeout", 1);
    fadeOut.params = {{"time", "100"}};
    // The record is cleared when the tag runs, before the 100 ms fade (about 7 frames) ends.
    engine.executeTag(false, fadeOut);
    EXPECT_FALSE(engine.getSaveData().bgmPlaying);
    game->step(10);
    EXPECT_EQ(music.getState(1), ESoundPlayerState::Stopped);
    // The id stays set after the sound stops; only a new piece replaces it.
    EXPECT_EQ(engine.bgmSoundId, 1);
}

// A negative time is no fade at all: each tag that takes a time makes its change at once, as a time of 0
// does (a fade over the time read as unsigned would last 49 days).
TEST(SoundTags, ANegativeTimeChangesAtOnce) {
    struct SCase {
        const char* script;
        std::function<void(CVelmora&)> check;
    };
    // A Fade slot of 1000 is full fade gain, so a negative time must leave the sound at full
    // volume and not start a fade from silence.
    auto fullFade = [](CSoundManager& manager, int id) {
        ASSERT_TRUE(manager.hasSound(id));
        EXPECT_EQ(manager.getGainSlot(id, ESoundGainSlot::Fade), 1000);
        EXPECT_NE(manager.getState(id), ESoundPlayerState::Stopped);
    };
    const SCase cases[] = {
        {"[splay file=bgm/long time=-100]", [&](CVelmora& e) { fullFade(e.getBgmManager(), e.bgmSoundId); }},
        {"[splay file=bgm/long][sxfade file=bgm/other time=-1]",
         [&](CVelmora& e) {
             // A negative cross-fade time drops the old piece at once instead of fading it.
             EXPECT_FALSE(e.getBgmManager().hasSound(e.bgmFadingSoundId));
             fullFade(e.getBgmManager(), e.bgmSoundId);
         }},
        {"[splay file=bgm/long][sfadeout time=-1]",
         [](CVelmora& e) {
             EXPECT_FALSE(e.getBgmManager().hasSound(e.bgmSoundId));
             EXPECT_FALSE(e.getSaveData().bgmPlaying);
         }},
        {"[splay file=bgm/long][sfade gain=0 time=-1]",
         [](CVelmora& e) { EXPECT_EQ(e.getBgmManager().getGain(e.bgmSoundId), 0); }},
        {"[splay file=bgm/long][span pan=-600 time=-2147483648]",
         [](CVelmora& e) { EXPECT_EQ(e.getBgmManager().getPan(e.bgmSoundId), -600); }},
        {"[seplay id=a file=bgm/long time=-100]",
         [&](CVelmora& e) { fullFade(e.getSeManager(), e.seChannels.at("a")); }},
        {"[voice id=a file=bgm/long time=-5]",
         [&](CVelmora& e) { fullFade(e.getSeManager(), e.seChannels.at("a")); }},
        {"[seplay id=a file=bgm/long loop=1][sefadeout id=a time=-1]",
         [](CVelmora& e) { EXPECT_FALSE(e.getSeManager().hasSound(1)); }},
        {"[seplay id=a file=bgm/long][sefade id=a gain=0 time=-1]",
         [](CVelmora& e) { EXPECT_EQ(e.getSeManager().getGain(e.seChannels.at("a")), 0); }},
        {"[seplay id=a file=bgm/long][sepan id=a pan=700 time=-30]",
         [](CVelmora& e) { EXPECT_EQ(e.getSeManager().getPan(e.seChannels.at("a")), 700); }},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.script);
        // A fresh game for each case, so sound ids start at 1 every time.
        auto game = startGame(test.script);
        test.check(game->engine());
        // Frames later nothing has moved back towards a fade.
        game->step(3);
        test.check(game->engine());
    }
}

TEST(EffectTags, ChannelsAreTextsAndOnlyLoopingEffectsAreRecorded) {
    auto game = startGame(
        "[seplay id=bell file=se/bell loop=1 gain=700][seplay id=01 file=se/bell]"
        "[seplay id=1 file=se/bell loop=0]");
    CVelmora& engine = game->engine();
    CSoundManager& effects = engine.getSeManager();
    ASSERT_EQ(engine.seChannels.size(), 3u);
    // "01" and "1" are different channels because channel ids are compared as texts, not as
    // numbers.
    EXPECT_EQ(effects.getState(engine.seChannels["bell"]), ESoundPlayerState::Looping);
    EXPECT_EQ(effects.getGain(engine.seChannels["bell"]), 700);
    EXPECT_EQ(effects.getState(engine.seChannels["01"]), ESoundPlayerState::PlayingOnce);
    EXPECT_NE(engine.seChannels["1"], engine.seChannels["01"]);
    const auto& records = engine.getSaveData().soundEffectBlocks;
    EXPECT_EQ(records.at("bell").name, "seplay");
    // Channels whose effects play once still have a record, but with an empty name and no params.
    EXPECT_TRUE(records.at("01").name.empty());
    EXPECT_TRUE(records.at("01").params.empty());
    EXPECT_TRUE(records.at("1").name.empty());
}

TEST(EffectTags, ANewSoundOnAChannelCutsTheOldOneEvenWhenItDoesNotOpen) {
    auto game = startGame("[seplay id=a file=bgm/long loop=1][seplay id=a file=se/none]");
    CVelmora& engine = game->engine();
    EXPECT_TRUE(game->logContains(kNotOpened));
    // The looping sound 1 on channel a is cut before the missing file is tried, so the channel is
    // left without sound.
    EXPECT_FALSE(engine.getSeManager().hasSound(1));
    // The failed tag records nothing: the channel keeps the looping block.
    EXPECT_EQ(engine.getSaveData().soundEffectBlocks.at("a").getParam("file"), "bgm/long");
    game->step();
    // The channel entry is dropped on the next frame, once its sound is gone.
    EXPECT_EQ(engine.seChannels.count("a"), 0u);  // its sound is gone
}

TEST(EffectTags, EffectsOnNewChannelsStopAt256PlayingSounds) {
    std::string script;
    // 257 tags, c0 to c256, each on a new channel; only the last goes past the 256 limit.
    for (int i = 0; i <= 256; ++i) {
        script += "[seplay id=c" + std::to_string(i) + " file=bgm/long loop=1]";
    }
    auto game = startGame(script);
    CVelmora& engine = game->engine();
    EXPECT_EQ(engine.seChannels.size(), 256u);
    EXPECT_EQ(engine.seChannels.count("c256"), 0u);
    EXPECT_TRUE(game->logContains("鳴っている音が多すぎます（256 個まで）。"));
    EXPECT_FALSE(game->logContains(kNotOpened));
}

// The buffers of all sounds together hold at most the mixer's limit of bytes, whoever asks for them: a
// whole-sound buffer past it does not open and is logged with the limit, the sounds before it play on, and
// a stop makes room again.
TEST(EffectTags, WholeSoundBuffersStopAtTheSoundMemoryLimit) {
    const uint32_t claimed = 60000000;
    // Where the limit is the 256 MiB the log names, 268435456 / 60000000 = 4, so c0 to c3 open and
    // c4 is refused.
    const size_t fit = CAudioMixer::kMaxBufferBytes / claimed;
    std::string script;
    // fit + 1 huge sounds, so exactly the last one, c<fit>, goes past the limit; buffer=-1 asks
    // for a buffer of the whole sound.
    for (size_t i = 0; i <= fit; ++i) {
        script += "[seplay id=c" + std::to_string(i) + " file=se/huge buffer=-1]";
    }
    CEngineHarness game({{"main.iet", script + "[seplay id=small file=se/bell]\n[stop]\n"}});
    game.writeFile("se/huge.wav", testing::makeClaimingWave(claimed));
    game.writeFile("se/bell.wav", testing::makeWave(1, 8000, 8, std::string(800, '\x90')));
    ASSERT_FALSE(game.boot());
    game.step();
    CVelmora& engine = game.engine();
    // Refusing c<fit> leaves the earlier sounds playing, and the bell's small buffer still fits
    // under the limit.
    EXPECT_EQ(engine.seChannels.size(), fit + 1) << "the small sound still fits";
    EXPECT_EQ(engine.seChannels.count("c" + std::to_string(fit)), 0u);
    EXPECT_LE(engine.soundMixer->getBufferBytes(), CAudioMixer::kMaxBufferBytes);
    EXPECT_TRUE(game.logContains("音のメモリーが多すぎます（256 MiB まで）。"));
    EXPECT_FALSE(game.logContains(kNotOpened));

    CScriptBlock stop("sestop", "id", "c0", 1);
    // Stopping c0 returns its claimed bytes, so one more whole-sound buffer of the same size fits
    // again.
    engine.executeTag(false, stop);
    CScriptBlock again("seplay", "id", "again", 1);
    again.params.insert_or_assign("file", "se/huge");
    again.params.insert_or_assign("buffer", "-1");
    engine.executeTag(false, again);
    EXPECT_EQ(engine.seChannels.count("again"), 1u);
}

TEST(EffectTags, ASkippableEffectPlaysNothingWhileSkipping) {
    auto game = startGame("[seplay id=a file=bgm/long loop=1]");
    CVelmora& engine = game->engine();
    // While skipping, a skippable effect plays nothing. The channel's looping sound is gone as
    // well, yet its record keeps the looping block.
    engine.commandSkip = true;
    CScriptBlock skippable("seplay", 1);
    skippable.params = {{"id", "a"}, {"file", "se/bell"}, {"skippable", "1"}};
    engine.executeTag(false, skippable);
    EXPECT_FALSE(engine.getSeManager().hasSound(1));
    EXPECT_FALSE(engine.getSeManager().hasSound(2));
    EXPECT_EQ(engine.getSaveData().soundEffectBlocks.at("a").getParam("file"), "bgm/long");
    engine.commandSkip = false;
    // With skipping off the same block plays once on channel a.
    engine.executeTag(false, skippable);
    EXPECT_EQ(engine.getSeManager().getState(engine.seChannels["a"]), ESoundPlayerState::PlayingOnce);
}

TEST(EffectTags, TheChannelGainVariableFollowsTheSoundFrameByFrame) {
    // The s.segain.<channel> variable is set before the effect starts, so the sound's Channel gain
    // slot takes it from its first frame.
    auto game = startGame("[var name=s.segain.bell data=500][seplay id=bell file=bgm/long loop=1]");
    CVelmora& engine = game->engine();
    CSoundManager& effects = engine.getSeManager();
    int id = engine.seChannels["bell"];
    EXPECT_EQ(effects.getGainSlot(id, ESoundGainSlot::Channel), 500);
    engine.getVariables().setInt("s.segain.bell", 250);
    // A change to the variable reaches the sound only on the next frame.
    game->step();
    EXPECT_EQ(effects.getGainSlot(id, ESoundGainSlot::Channel), 250);
    // s.sevol and s.bgmvol set the volume of the whole effect manager and music manager.
    engine.getVariables().setInt("s.sevol", 400);
    engine.getVariables().setInt("s.bgmvol", 300);
    game->step();
    EXPECT_EQ(effects.getVolume(), 400);
    EXPECT_EQ(engine.getBgmManager().getVolume(), 300);
}

TEST(EffectTags, FadeAndPanRecordsOnChannelsWithoutSound) {
    // fade and pan on a channel with no sound record their params under an empty name. sefadeout
    // on channel y, which has nothing, leaves no record.
    auto game = startGame("[sefade id=x gain=300][sepan id=x pan=-200][sefadeout id=y]");
    const auto& records = game->engine().getSaveData().soundEffectBlocks;
    ASSERT_EQ(records.count("x"), 1u);
    EXPECT_TRUE(records.at("x").name.empty());
    EXPECT_EQ(records.at("x").params, (CScriptBlock::Params{{"gain", "300"}, {"pan", "-200"}}));
    EXPECT_EQ(records.count("y"), 0u);
    CScriptBlock fadeOut("sestop", 1);
    fadeOut.params = {{"id", "x"}};
    // sestop removes the channel's record, even though the channel had no sound.
    game->engine().executeTag(false, fadeOut);
    EXPECT_EQ(records.count("x"), 0u);
}

TEST(EffectTags, VoicesPlayOnTheirChannelAndGoIntoTheTextHistory) {
    auto game = startGame("[voice id=v file=se/bell][/voice]");
    CVelmora& engine = game->engine();
    EXPECT_EQ(engine.getSeManager().getState(engine.seChannels["v"]), ESoundPlayerState::PlayingOnce);
    // Voice tags go into the text history under the key "", both the opening and the closing tag.
    const auto& history = engine.getSaveData().textHistory.at("");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].name, "voice");
    EXPECT_EQ(history[1].name, "/voice");
    // A replayed voice does nothing at all.
    CScriptBlock voice = history[0];
    voice.params["id"] = "w";
    // A replayed voice neither plays on the new channel nor adds to the history.
    engine.executeTag(true, voice);
    EXPECT_EQ(engine.seChannels.count("w"), 0u);
    EXPECT_EQ(history.size(), 2u);
}

TEST(EffectTags, SoundInfoOfPlayingSounds) {
    auto game = startGame(
        "[splay file=bgm/long gain=300 pan=200][seplay id=a file=bgm/other loop=1]"
        "[var name=m system=get_sound_info][var name=e system=get_sound_info id=a]");
    // playing reads "2" for both pieces, which loop. size and 0.id list the effect channels, here
    // only "a".
    EXPECT_EQ(game->variable("m.playing"), "2");
    EXPECT_EQ(game->variable("m.gain"), "300");
    EXPECT_EQ(game->variable("m.pan"), "200");
    EXPECT_EQ(game->variable("m.size"), "1");
    EXPECT_EQ(game->variable("m.0.id"), "a");
    EXPECT_EQ(game->variable("e.playing"), "2");
    // The effect was given no gain, so it reports the default of 1000.
    EXPECT_EQ(game->variable("e.gain"), "1000");
}

TEST(WaitTag, WaitsUntilTheChannelsSoundHasEnded) {
    auto game = startGame("[seplay id=a file=se/bell][wait se=a][var name=t.done data=1]");
    CVelmora& engine = game->engine();
    // [wait se=a] puts the engine in a timed wait while the effect plays; the loop below gives up
    // after 400 frames.
    EXPECT_EQ(game->status(), CVelmora::TimedWait);
    const int id = engine.seChannels.at("a");
    int frames = 1;
    while (game->variable("t.done") != "1" && frames < 400) {
        EXPECT_EQ(engine.getSeManager().getState(id), ESoundPlayerState::PlayingOnce);
        game->step();
        ++frames;
    }
    EXPECT_EQ(engine.getSeManager().getState(id), ESoundPlayerState::Stopped);
    EXPECT_EQ(game->variable("t.done"), "1");
    // A tenth of a second of sound in two-second halves: it ends once its half has gone to the output.
    EXPECT_GT(frames * 16, 1900);
    EXPECT_LT(frames * 16, 2200);
}

TEST(WaitTag, WaitsATimeAfterTheChannelsSoundStarted) {
    auto game = startGame("[seplay id=a file=bgm/long loop=1][wait se=a time=300][var name=t.done data=1]");
    // The sound started at the first frame's time; 18 frames later is 288 ms after it.
    game->step(17);
    EXPECT_EQ(game->status(), CVelmora::TimedWait);
    // Two more frames make 20, which is 320 ms and past the 300 ms wait.
    game->step(2);
    EXPECT_EQ(game->variable("t.done"), "1");
}

TEST(WaitTag, NoWaitForAChannelWithoutAPlayingSound) {
    auto game = startGame(
        "[wait se=none][var name=t.first data=1][seplay id=a file=bgm/long]"
        "[sestop id=a][wait se=a time=500][var name=t.second data=1]");
    EXPECT_EQ(game->variable("t.first"), "1");
    EXPECT_EQ(game->variable("t.second"), "1");
    EXPECT_EQ(game->status(), CVelmora::Stopped);
}

TEST(SoundGroups, BootReplacesTheGroupsAndIdsStartAgain) {
    auto game = startGame("[splay file=bgm/long][seplay id=a file=bgm/other loop=1]");
    CVelmora& engine = game->engine();
    EXPECT_EQ(engine.bgmSoundId, 1);
    // boot(true) clears the music ids and effect channels and drops the old sounds.
    ASSERT_FALSE(engine.boot(true));
    EXPECT_EQ(engine.bgmSoundId, 0);
    EXPECT_TRUE(engine.seChannels.empty());
    EXPECT_FALSE(engine.getBgmManager().hasSound(1));
    // The script runs again from its start, so the ids count from 1 again.
    game->step();
    EXPECT_EQ(engine.bgmSoundId, 1);
    EXPECT_EQ(engine.seChannels["a"], 1);
}

}  // namespace
}  // namespace velmora
