// Writes of the player's files that fail are told: to the script in "s.result" (a save tag's own outcome
// before the script's next tag), in the log, and to the player in a message box, once a file until it is
// written again; the end tells each file it could not write and says so to its caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SaveTestSupport.h"
#include "script/CVelmora.h"
#include "tests/support/NullServicesScope.h"

namespace velmora {
namespace {

const char kFailed[] = "セーブデータを書き込めませんでした file:";

// A file of the save folder that cannot be written: a folder (with something in it) stands in its place.
void block(const std::string& name) {
    std::filesystem::remove(std::filesystem::path(CFileBases::getSaveFolder()) / name);
    testing::writeFileBelow(CFileBases::getSaveFolder(), name + "/in the way", "x");
}
void unblock(const std::string& name) {
    std::filesystem::remove_all(std::filesystem::path(CFileBases::getSaveFolder()) / name);
}

// The message boxes shown so far that name the file.
size_t boxesNaming(CEngineHarness& game, const std::string& file) {
    size_t count = 0;
    for (const auto& box : game.windowSystem().messageBoxes) {
        count += box.caption == CSaveData::kWriteFailedCaption && box.text.find(kFailed + file) != std::string::npos;
    }
    return count;
}

// The tag after a save reads its outcome: the save tag waits for its slot's write; a failed save leaves its
// message in "s.result", a save that is written leaves "s.result" alone.
TEST(FailedWrites, TheTagAfterASaveReadsItsOutcome) {
    CEngineHarness game({{"main.iet", "[var name=s.result data=none]\n[save file=slot1.dat]\n"
                                      "[var name=t.first data=$s.result]\n[save file=slot2.dat]\n"
                                      "[var name=t.second data=$s.result]\n[stop]\n"}},
                        kSaveGameIni);
    block("slot1.dat");
    ASSERT_FALSE(game.boot());
    game.step();
    game.stepThroughWrites();
    ASSERT_EQ(game.status(), CVelmora::Stopped);
    const std::string first = game.variable("t.first");
    EXPECT_NE(first.find(std::string(kFailed) + "slot1.dat"), std::string::npos) << first;
    EXPECT_EQ(game.variable("t.second"), first) << "a save that is written leaves s.result as it was";
    EXPECT_TRUE(saveFileExists("slot2.dat"));
    EXPECT_EQ(boxesNaming(game, "slot1.dat"), 1u);
    EXPECT_EQ(boxesNaming(game, "slot2.dat"), 0u);
    // Once, besides the trace of the tags that read it.
    EXPECT_EQ(std::count_if(game.log().begin(), game.log().end(),
                            [](const std::string& line) {
                                return line.find(std::string(kFailed) + "slot1.dat") != std::string::npos &&
                                       line.find("[var ") == std::string::npos;
                            }),
              1);
}

// A save whose slot and global files all fail (a folder that takes none of them) leaves the slot's failure in
// "s.result": the outcome the script asked for, not that of the global files that failed with it.
TEST(FailedWrites, AFailedSaveNamesItsSlotThoughTheGlobalFilesFailedWithIt) {
    CEngineHarness game({{"main.iet", "[var name=g.x data=1]\n[var name=s.result data=none]\n[save file=slot2.dat]\n"
                                      "[var name=t.result data=$s.result]\n[stop]\n"}},
                        kSaveGameIni);
    for (const char* name : {"slot2.dat", "saveg.dat", "system.dat"}) {
        block(name);
    }
    ASSERT_FALSE(game.boot());
    game.step();
    game.stepThroughWrites();
    ASSERT_EQ(game.status(), CVelmora::Stopped);
    const std::string result = game.variable("t.result");
    EXPECT_NE(result.find(std::string(kFailed) + "slot2.dat"), std::string::npos) << result;
    // The global files are told all the same.
    game.engine().getSaveData().flushWrites();
    EXPECT_EQ(boxesNaming(game, "saveg.dat") + boxesNaming(game, "system.dat"), 2u);
}

// The save tag's wait for its slot is the script's, not the frame's: while the disk takes its time the frames
// go on (the window answers, a request to end is seen) and the tag after the save has not run yet.
TEST(FailedWrites, TheScriptWaitsForItsSaveWhileTheFramesGoOn) {
    CEngineHarness game({{"main.iet", "[save file=slot1.dat]\n[var name=t.after data=1]\n[stop]\n"}},
                        kSaveGameIni);
    ASSERT_FALSE(game.boot());
    {
        CWriterHold held(game.engine().getSaveData().getWriter());
        // Each frame ends however long the writer is held.
        game.step(3);
        EXPECT_EQ(game.status(), CVelmora::WriteWait);
        EXPECT_EQ(game.variable("t.after"), "");
    }
    game.stepThroughWrites();
    EXPECT_EQ(game.status(), CVelmora::Stopped);
    EXPECT_EQ(game.variable("t.after"), "1");
    EXPECT_TRUE(saveFileExists("slot1.dat"));
}

// One file is told once however often its writes fail, and again once it has been written in between.
TEST(FailedWrites, AFileIsToldOnceUntilItIsWrittenAgain) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    CSaveData& data = game->engine().getSaveData();
    block("autosave.dat");
    block("slot.dat");
    for (int i = 0; i < 3; ++i) {
        data.save(false, false, "autosave.dat");
        data.save(true, false, "slot.dat");
        data.flushWrites();
    }
    EXPECT_EQ(boxesNaming(*game, "autosave.dat"), 1u);
    EXPECT_EQ(boxesNaming(*game, "slot.dat"), 1u);
    EXPECT_EQ(game->logCount(std::string(kFailed) + "autosave.dat"), 1u);

    unblock("autosave.dat");
    data.save(false, false, "autosave.dat");
    data.flushWrites();
    EXPECT_TRUE(saveFileExists("autosave.dat"));
    EXPECT_EQ(boxesNaming(*game, "autosave.dat"), 1u);
    block("autosave.dat");
    data.save(false, false, "autosave.dat");
    data.save(true, false, "slot.dat");
    data.flushWrites();
    EXPECT_EQ(boxesNaming(*game, "autosave.dat"), 2u) << "told again after it was written";
    EXPECT_EQ(boxesNaming(*game, "slot.dat"), 1u) << "never written: told once";
}

// The files that fail together ask the player once: one box names them all.
TEST(FailedWrites, FilesThatFailTogetherShareOneBox) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    CSaveData& data = game->engine().getSaveData();
    block("autosave.dat");
    block("slot.dat");
    {
        CWriterHold held(data.getWriter());
        data.save(false, false, "autosave.dat");
        data.save(true, false, "slot.dat");
    }
    data.flushWrites();
    ASSERT_EQ(game->windowSystem().messageBoxes.size(), 1u);
    EXPECT_EQ(boxesNaming(*game, "autosave.dat"), 1u);
    EXPECT_EQ(boxesNaming(*game, "slot.dat"), 1u);
}

// A save refused before it reaches the disk (larger than a save file may be) is told as a failed write is.
TEST(FailedWrites, ARefusedSaveIsToldAsAFailedWrite) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    CVelmora& e = game->engine();
    e.getSaveData().setPayloadLimit(1024);
    e.getVariables().setString("large", std::string(4096, 'v'));
    e.getVariables().setString("s.result", "none");
    e.getSaveData().save(true, false, "slot.dat");
    e.getSaveData().flushWrites();
    EXPECT_NE(game->variable("s.result").find(std::string(kFailed) + "slot.dat"), std::string::npos);
    EXPECT_EQ(boxesNaming(*game, "slot.dat"), 1u);
    EXPECT_FALSE(saveFileExists("slot.dat"));
}

// The global files that fail are asked for again: the next click wait or stop writes them once the disk has
// room, though no "g." variable changed since.
TEST(FailedWrites, FailedGlobalFilesAreWrittenAtTheNextChance) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    CVelmora& e = game->engine();
    CSaveData& data = e.getSaveData();
    block("saveg.dat");
    e.getVariables().setString("g.flag", "second");
    data.save(false, true, "");
    data.flushWrites();
    EXPECT_EQ(boxesNaming(*game, "saveg.dat"), 1u);
    unblock("saveg.dat");
    data.save(false, false, "");
    data.flushWrites();
    EXPECT_NE(readSaveFile("saveg.dat").size(), 0u);
}

// The end waits for its writes and tells each one that failed, also a file told before the end, and tells
// its caller; an end whose files are all written says so.
TEST(FailedWrites, TheEndTellsWhatItCouldNotWrite) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    CVelmora& e = game->engine();
    block("saveg.dat");
    e.getVariables().setString("g.flag", "second");
    e.getSaveData().save(false, true, "");
    e.getSaveData().flushWrites();
    ASSERT_EQ(boxesNaming(*game, "saveg.dat"), 1u);
    e.getVariables().setString("g.flag", "third");
    e.onWindowDestroyed(false);
    EXPECT_TRUE(e.finishPlayerFiles());
    EXPECT_EQ(boxesNaming(*game, "saveg.dat"), 2u);
    EXPECT_TRUE(saveFileExists("system.dat")) << "the other file of the pair is written";
}

// A failure that comes in as the end begins waits for the end's writes: one box, after them, names it with
// the end's own failures, instead of a box that holds the autosave back until the player clicks.
TEST(FailedWrites, TheEndAsksThePlayerOnceAfterItsWrites) {
    auto game = startGame({{"main.iet", "[autosave allow=1]\n[stop]\n"}});
    CVelmora& e = game->engine();
    block("saveg.dat");
    block("autosave.dat");
    e.getVariables().setString("g.flag", "second");
    e.getSaveData().save(false, true, "");
    e.getSaveData().commitGlobals();
    // The global file has failed, and nobody has been told yet.
    e.getSaveData().getWriter().waitIdle();
    ASSERT_TRUE(game->windowSystem().messageBoxes.empty());
    std::vector<bool> autosaveTried;
    game->windowSystem().onMessageBox = [&game, &autosaveTried] {
        autosaveTried.push_back(game->logContains(std::string(kFailed) + "autosave.dat"));
    };
    e.onWindowDestroyed(false);
    EXPECT_TRUE(e.finishPlayerFiles());
    ASSERT_EQ(game->windowSystem().messageBoxes.size(), 1u);
    EXPECT_EQ(boxesNaming(*game, "saveg.dat"), 1u);
    EXPECT_EQ(boxesNaming(*game, "autosave.dat"), 1u);
    EXPECT_EQ(autosaveTried, std::vector<bool>{true}) << "the box comes after the autosave's write";
}

// The box waits for the player, not for the disk: neither in play (a flush shows it) nor at the end is it
// counted as a write of the player's files, which a request to end and the end's bound would wait for.
TEST(FailedWrites, TheBoxIsNoWriteOfThePlayersFiles) {
    testing::CNullServicesScope scope;
    auto game = startGame({{"main.iet", "[autosave allow=1]\n[stop]\n"}});
    CVelmora& e = game->engine();
    std::vector<bool> writingAtBox;
    game->windowSystem().onMessageBox = [&scope, &writingAtBox] {
        writingAtBox.push_back(scope.services.playerFilesWritten);
    };
    block("slot.dat");
    e.getSaveData().save(true, false, "slot.dat");
    e.getSaveData().flushWrites();
    block("autosave.dat");
    e.onWindowDestroyed(false);
    EXPECT_TRUE(e.finishPlayerFiles());
    EXPECT_EQ(writingAtBox, (std::vector<bool>{false, false}));
    EXPECT_FALSE(scope.services.playerFilesWritten) << "the writes' mark is put back after the box";
}

TEST(FailedWrites, AnEndThatWritesEverythingSaysSo) {
    auto game = startGame({{"main.iet", "[autosave allow=1]\n[var name=g.flag data=1]\n[stop]\n"}});
    CVelmora& e = game->engine();
    e.onWindowDestroyed(false);
    EXPECT_FALSE(e.finishPlayerFiles());
    EXPECT_TRUE(saveFileExists("autosave.dat"));
    EXPECT_TRUE(game->windowSystem().messageBoxes.empty());
}

}  // namespace
}  // namespace velmora
