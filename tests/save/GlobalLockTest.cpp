// The lock of the save folder that copies of a game take around a write of the global files: another copy
// that holds it and does not run holds back neither a frame nor a slot, and the end only for a few seconds;
// whoever gave up waiting on whom, no copy puts back an older file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "GlobalFileSupport.h"
#include "foundation/CAtomicFile.h"
#include "foundation/SystemServices.h"
#include "platform/FolderLock.h"
#include "platform/null/CNullSystemServices.h"
#include "save/CGlobalFileWriter.h"
#include "script/CVelmora.h"
#include "tests/support/RefusedCalls.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

const char kGivenUp[] = "ロックなしで書き込みました file:";

fs::path saveFolder() {
    return fs::path(CFileBases::getSaveFolder());
}

// Another copy's commit that comes between this copy's last look at a file and its replace: the system
// services hold the file that a replace takes the place of right before it, and these let strike run there
// first, on the writer's thread, at each replace of the file named that this copy makes (given how many came
// before). In place while the object lives; every write is waited for before it goes.
class CStrikeBeforeReplace : public CNullSystemServices {
public:
    CStrikeBeforeReplace(const std::string& fileName, std::function<void(int strike)> strike)
        : fileName(fileName), strike(std::move(strike)), previous(getSystemServices()) {
        setSystemServices(this);
    }
    ~CStrikeBeforeReplace() override {
        CSaveWriter::waitForAll();
        setSystemServices(previous);
    }
    CStrikeBeforeReplace(const CStrikeBeforeReplace&) = delete;
    CStrikeBeforeReplace& operator=(const CStrikeBeforeReplace&) = delete;

    bool holdReplacedFile(std::FILE* file) override {
        std::error_code error;
        const fs::path held = fs::read_symlink("/proc/self/fd/" + std::to_string(fileno(file)), error);
        if (!error && held.filename() == fileName) {
            strike(struck++);
        }
        return CNullSystemServices::holdReplacedFile(file);
    }
    int strikes() const { return struck.load(); }

private:
    std::string fileName;
    std::function<void(int)> strike;
    ISystemServices* previous;
    std::atomic<int> struck{0};
};

// Saves the global files and reads saveg.dat once every write is done.
SGlobalFile saveAndRead(CSaveData& data) {
    data.save(false, true, "");
    data.flushWrites();
    CSaveWriter::waitForAll();
    return decodeGlobalFile(readSaveFile("saveg.dat"));
}

// Another copy's commit of the file of the kind, as it ends: its file, made from what it read (a file's
// bytes) with its own variables set over it and, when it names one, a script of its own marked read, renamed
// over the file on the disk.
void renameAsAnotherCopy(const SGlobalKind& kind, const std::string& read, const TVariableList& set,
                         const std::string& markedScript = "", const std::vector<std::string>& removed = {}) {
    const SGlobalFile theirs = decodeGlobalFile(read);
    std::map<std::string, std::string> variables = theirs.variables;
    for (const auto& [name, value] : set) {
        variables[name] = value;
    }
    for (const std::string& name : removed) {
        variables.erase(name);
    }
    std::map<std::string, std::set<int>> scripts = theirs.marks;
    if (!markedScript.empty()) {
        scripts[markedScript].insert(1);
    }
    TMarkList marks;
    for (const auto& [script, indexes] : scripts) {
        marks.emplace_back(script, std::vector<int32_t>(indexes.begin(), indexes.end()));
    }
    const fs::path folder = saveFolder();
    testing::writeFileBelow(folder, "theirs.part",
                            makeGlobalFile(kind.kind, kind.kind == 'G' ? marks : TMarkList(),
                                           TVariableList(variables.begin(), variables.end())));
    fs::rename(folder / "theirs.part", folder / kind.name);
}

// Runs body in a child process where no flock can be had, as on a file system without locks (ENOLCK), and
// the rename in one step answers renameRefusal (0: it works). The copies then take turns through the lock
// file, unless something else takes its place (takeNoLock).
void refusingFlock(int renameRefusal, const std::function<void()>& body) {
    testing::runRefusing({renameRefusal, ENOLCK}, body);
}

// Where no lock can be had at all (under refusingFlock): a folder stands where the lock file would be made.
void takeNoLock() {
    fs::create_directory(saveFolder() / CGlobalFileWriter::kTurnFile);
}

// This copy's change of the variable "mine" of the prefix: removed, or set to "1".
void changeMine(CVelmora& e, const std::string& prefix, bool removal) {
    if (removal) {
        e.getVariables().remove(prefix + "mine");
    } else {
        e.getVariables().setString(prefix + "mine", "1");
    }
}

// A game that stops at once, its own first writes done; its log at the default level, or errors only.
std::unique_ptr<CEngineHarness> startStopped(bool errorsOnly) {
    auto game = errorsOnly ? startGame({{"main.iet", "[stop]\n"}}, kErrorLogIni)
                           : startGame({{"main.iet", "[stop]\n"}});
    game->engine().getSaveData().flushWrites();
    CSaveWriter::waitForAll();
    return game;
}

// A game whose global files hold two variables of each ("g.before" and "g.mine", "s.before" and "s.mine"),
// written before the test's copies come; lockless (under refusingFlock): no lock can be had afterwards.
std::unique_ptr<CEngineHarness> startWithWrittenFiles(bool lockless) {
    auto game = startGame({{"main.iet", "[stop]\n"}}, kErrorLogIni);
    CSaveData& data = game->engine().getSaveData();
    for (const SGlobalKind& kind : kGlobalKinds) {
        game->engine().getVariables().setString(std::string(kind.prefix) + "before", "1");
        game->engine().getVariables().setString(std::string(kind.prefix) + "mine", "0");
    }
    data.save(false, true, "");
    data.flushWrites();
    CSaveWriter::waitForAll();
    if (lockless) {
        takeNoLock();
    }
    return game;
}

// A copy that holds the lock and does not run (stopped, hung): the game saves two slots meanwhile. Every
// frame ends, the slots are written while the lock is still held, and the global files wait for it; once it
// is let go they are written too.
TEST(GlobalLock, AnotherCopysLockHoldsNoFrameAndNoSlot) {
    CEngineHarness game({{"main.iet",
                          "[var name=g.a data=1]\n[save file=slot1.dat]\n[var name=t.one data=1]\n"
                          "[save file=slot2.dat]\n[var name=t.two data=1]\n[stop]\n"}},
                        kSaveGameIni);
    auto other = std::make_unique<CFolderLock>(saveFolder().string());
    ASSERT_TRUE(other->isHeld());
    ASSERT_FALSE(game.boot());
    CSaveData& data = game.engine().getSaveData();
    // Each frame ends (the harness fails a frame that does not); the script waits for its slots only.
    while (game.status() != CVelmora::Stopped) {
        data.getWriter().waitForPosted();
        game.step();
    }
    EXPECT_EQ(game.variable("t.two"), "1");
    EXPECT_TRUE(fs::exists(saveFolder() / "slot1.dat"));
    EXPECT_TRUE(fs::exists(saveFolder() / "slot2.dat"));
    // The script may be done within the frame its saves asked for the global files in: the writer meets the
    // lock after that frame.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (data.getGlobalFiles().getLockWaits() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(data.getGlobalFiles().getLockWaits(), 0u);
    EXPECT_FALSE(fs::exists(saveFolder() / "saveg.dat")) << "written while another copy held the lock";

    other.reset();
    const SGlobalFile file = decodeGlobalFile(readSaveFile("saveg.dat"));
    ASSERT_TRUE(file.valid);
    EXPECT_EQ(file.variables.at("g.a"), "1");
    EXPECT_FALSE(game.logContains(kGivenUp));
}

// The end waits for a copy that keeps the lock a few seconds in all, for both files together, then writes
// them without it and says so.
TEST(GlobalLock, TheEndGivesUpOnAnotherCopysLockAndSaysSo) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    CVelmora& e = game->engine();
    const CFolderLock other(saveFolder().string());
    ASSERT_TRUE(other.isHeld());
    e.getVariables().setString("g.a", "1");
    e.getVariables().setString("s.b", "2");
    e.getSaveData().save(false, true, "");
    EXPECT_FALSE(e.getSaveData().finishWrites());
    EXPECT_EQ(decodeGlobalFile(readSaveFile("saveg.dat")).variables.at("g.a"), "1");
    EXPECT_EQ(decodeGlobalFile(readSaveFile("system.dat")).variables.at("s.b"), "2");
    EXPECT_EQ(game->logCount(std::string(kGivenUp) + "saveg.dat"), 1u);
    EXPECT_EQ(game->logCount(std::string(kGivenUp) + "system.dat"), 1u);
}

// Whatever another run left where earlier builds kept their lock file (a link that leads nowhere or in a
// loop, a folder, a file only its owner may read), the copies take the save folder's lock in turn: a commit
// waits while the other copy holds it, then merges what that copy wrote.
TEST(GlobalLock, WhateverLiesWhereTheOldLockFileWasTheCopiesTakeTurns) {
    const char kOldLock[] = ".velmora-globals.lock";
    const struct {
        const char* what;
        void (*make)(const fs::path& path);
    } cases[] = {
        {"a link that leads nowhere", [](const fs::path& path) { fs::create_symlink("gone/lock", path); }},
        {"a link in a loop", [](const fs::path& path) { fs::create_symlink(path.filename(), path); }},
        {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
        {"another user's file",
         [](const fs::path& path) {
             testing::writeFileBelow(path.parent_path(), path.filename(), "");
             fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto game = startGame({{"main.iet", "[stop]\n"}}, kErrorLogIni);
        CVelmora& e = game->engine();
        CSaveData& data = e.getSaveData();
        data.flushWrites();
        c.make(saveFolder() / kOldLock);
        e.getVariables().setString("g.mine", "1");
        {
            const CFolderLock other(saveFolder().string());
            ASSERT_TRUE(other.isHeld());
            data.save(false, true, "");
            data.commitGlobals();
            // A failure bound only: the writer is seen waiting at once.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (data.getGlobalFiles().getLockWaits() == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            ASSERT_GT(data.getGlobalFiles().getLockWaits(), 0u);
            testing::writeFileBelow(saveFolder(), "saveg.dat", makeGlobalFile('G', {}, {{"g.theirs", "1"}}));
        }
        const SGlobalFile file = decodeGlobalFile(readSaveFile("saveg.dat"));
        ASSERT_TRUE(file.valid);
        EXPECT_EQ(file.variables.count("g.mine"), 1u);
        EXPECT_EQ(file.variables.count("g.theirs"), 1u);
        fs::remove_all(saveFolder() / kOldLock);
    }
}

// A copy of a build that locks the old lock file instead of the folder runs beside this one: while it holds
// that file's lock (it is there) this copy's commit waits, then merges what that copy wrote. Where no such
// file is, none is made.
TEST(GlobalLock, AnOlderBuildsLockFileIsTakenTooWhileItIsThere) {
    auto game = startGame({{"main.iet", "[stop]\n"}}, kErrorLogIni);
    CVelmora& e = game->engine();
    CSaveData& data = e.getSaveData();
    e.getVariables().setString("g.first", "1");
    data.save(false, true, "");
    data.flushWrites();
    EXPECT_FALSE(fs::exists(saveFolder() / CGlobalFileWriter::kOlderBuildLock)) << "made by this copy";

    testing::writeFileBelow(saveFolder(), CGlobalFileWriter::kOlderBuildLock, "");
    const int older = ::open((saveFolder() / CGlobalFileWriter::kOlderBuildLock).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(older, 0);
    ASSERT_EQ(flock(older, LOCK_EX | LOCK_NB), 0);
    e.getVariables().setString("g.mine", "1");
    data.save(false, true, "");
    data.commitGlobals();
    // A failure bound only: the writer is seen waiting at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (data.getGlobalFiles().getLockWaits() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_GT(data.getGlobalFiles().getLockWaits(), 0u);
    // The older copy's commit, as it makes one: read, merged, replaced, under its lock.
    testing::writeFileBelow(saveFolder(), "saveg.dat",
                            makeGlobalFile('G', {}, {{"g.first", "1"}, {"g.older", "1"}}));
    ::close(older);
    data.flushWrites();
    const SGlobalFile file = decodeGlobalFile(readSaveFile("saveg.dat"));
    ASSERT_TRUE(file.valid);
    EXPECT_EQ(file.variables.count("g.older"), 1u);
    EXPECT_EQ(file.variables.count("g.mine"), 1u);
    EXPECT_EQ(file.variables.count("g.first"), 1u);
}

// Another copy, one that gave up waiting for this one's lock, replaces the file while this copy has merged it
// and is about to replace it in turn: the replace sees that the file is not the one it merged, and merges
// again instead of putting back a file without the other copy's variables.
class CInterloper : public CNullSystemServices {
public:
    bool flushToDisk(std::FILE* file) override {
        if (!struck.exchange(true)) {
            testing::writeFileBelow(CFileBases::getSaveFolder(), "saveg.dat",
                                    makeGlobalFile('G', {{"theirs.iet", {4}}}, {{"g.theirs", "1"}}));
        }
        return CNullSystemServices::flushToDisk(file);
    }
    std::atomic<bool> struck{false};
};

TEST(GlobalLock, AReplaceMergesAgainWhenTheFileChangedSinceItsMerge) {
    auto game = startGame({{"main.iet", "[stop]\n"}}, kErrorLogIni);
    CVelmora& e = game->engine();
    CSaveData& data = e.getSaveData();
    data.flushWrites();
    CSaveWriter::waitForAll();
    ISystemServices* previous = getSystemServices();
    CInterloper interloper;
    setSystemServices(&interloper);
    e.getVariables().setString("g.mine", "1");
    data.save(false, true, "");
    data.commitGlobals();
    CSaveWriter::waitForAll();
    setSystemServices(previous);
    ASSERT_TRUE(interloper.struck);
    const SGlobalFile file = decodeGlobalFile(readSaveFile("saveg.dat"));
    ASSERT_TRUE(file.valid);
    EXPECT_EQ(file.variables.count("g.mine"), 1u);
    EXPECT_EQ(file.variables.count("g.theirs"), 1u);
    EXPECT_EQ(file.marks.count("theirs.iet"), 1u);
}

// Copies that write without the lock (each gave up on a holder that does not run, or none can be had):
// another copy replaces the file after this one's last look at it and before its own replace. Neither copy's
// changes are lost: what this copy's replace took the place of is merged again, with this copy's changes over
// it, whichever of the two replaces came first. It is merged as that copy's changes, not as its whole state:
// a variable this copy removed before ("g.mine"), which the other copy's older look still held, stays
// removed.
TEST(GlobalLock, AReplaceBetweenTheLastLookAndTheReplaceIsMergedAgain) {
    const auto play = [](bool lockless) {
        SCOPED_TRACE(lockless ? "no lock can be had" : "under the lock");
        auto game = startWithWrittenFiles(lockless);
        CVelmora& e = game->engine();
        CSaveData& data = e.getSaveData();
        e.getVariables().remove("g.mine");
        data.save(false, true, "");
        data.flushWrites();
        SGlobalFile file;
        {
            const CStrikeBeforeReplace strikes("saveg.dat", [](int strike) {
                if (strike == 0) {
                    testing::writeFileBelow(
                        CFileBases::getSaveFolder(), "saveg.dat",
                        makeGlobalFile('G', {{"theirs.iet", {4}}},
                                       {{"g.before", "1"}, {"g.mine", "0"}, {"g.theirs", "1"}}));
                }
            });
            for (int i = 0; i < 100; ++i) {
                e.getVariables().setString("g.mine" + std::to_string(i), "1");
            }
            file = saveAndRead(data);
            ASSERT_GT(strikes.strikes(), 0);
        }
        ASSERT_TRUE(file.valid);
        EXPECT_EQ(file.variables.count("g.theirs"), 1u);
        EXPECT_EQ(file.variables.count("g.before"), 1u);
        EXPECT_EQ(file.variables.count("g.mine"), 0u) << "removed by this copy before";
        size_t mine = 0;
        for (int i = 0; i < 100; ++i) {
            mine += file.variables.count("g.mine" + std::to_string(i));
        }
        EXPECT_EQ(mine, 100u);
        EXPECT_EQ(file.marks.count("theirs.iet"), 1u);
        EXPECT_EQ(file.marks.count("main.iet"), 1u);
        // And the next commit starts from what is on the disk now.
        e.getVariables().setString("g.after", "1");
        data.save(false, true, "");
        data.flushWrites();
        const SGlobalFile next = decodeGlobalFile(readSaveFile("saveg.dat"));
        EXPECT_EQ(next.variables.count("g.theirs"), 1u);
        EXPECT_EQ(next.variables.count("g.after"), 1u);
        EXPECT_EQ(next.variables.count("g.mine99"), 1u);
        EXPECT_EQ(next.variables.count("g.mine"), 0u);
    };
    play(false);
    refusingFlock(0, [&]() { play(true); });
}

// Sets the variables of the prefix to "1" and saves, while another copy's commit, strike, renames its file over
// the file of the kind right before this copy's first replace of it; the file once every write is done.
SGlobalFile saveStruckOnce(CVelmora& e, const SGlobalKind& kind, const std::vector<std::string>& set,
                           const std::function<void()>& strike) {
    {
        const CStrikeBeforeReplace strikes(kind.name, [&strike](int struck) {
            if (struck == 0) {
                strike();
            }
        });
        for (const std::string& name : set) {
            e.getVariables().setString(kind.prefix + name, "1");
        }
        e.getSaveData().save(false, true, "");
        e.getSaveData().flushWrites();
        CSaveWriter::waitForAll();
        EXPECT_GT(strikes.strikes(), 0);
    }
    return decodeGlobalFile(readSaveFile(kind.name));
}

void expectSet(SGlobalFile& file, const SGlobalKind& kind, const std::vector<std::string>& names) {
    ASSERT_TRUE(file.valid);
    for (const std::string& name : names) {
        EXPECT_EQ(file.variables[kind.prefix + name], "1") << name;
    }
}

// A copy without the lock that wrote its own change ("mine") over another copy's file that showed that copy's
// variable ("theirs"); stale: the file both were made from.
struct SOverTheirs {
    std::unique_ptr<CEngineHarness> game;
    std::string stale;
};

SOverTheirs writeOverTheirs(const SGlobalKind& kind) {
    SOverTheirs copy{startWithWrittenFiles(true), ""};
    copy.stale = readSaveFile(kind.name);
    renameAsAnotherCopy(kind, copy.stale, {{kind.prefix + std::string("theirs"), "1"}});
    copy.game->engine().getVariables().setString(kind.prefix + std::string("mine"), "1");
    copy.game->engine().getSaveData().save(false, true, "");
    copy.game->engine().getSaveData().flushWrites();
    return copy;
}

// Copies without the lock: a third copy went ahead from a look before this copy wrote "theirs", and its file
// lacks it. This copy looks at that file, and before its replace the third copy puts back its own file with the
// variable carried in: this copy's replace takes that one's place. The variable is merged again, though this
// copy's last write held it too: this write, made from the look, dropped it, and nobody else brings it back.
TEST(GlobalLock, ASetTheLookMissedIsMergedAgainThoughThisCopysLastWriteHeldIt) {
    // Where no lock can be had.
    refusingFlock(0, [&]() {
        for (const SGlobalKind& kind : kGlobalKinds) {
            SCOPED_TRACE(kind.name);
            SOverTheirs copy = writeOverTheirs(kind);
            ASSERT_EQ(
                decodeGlobalFile(readSaveFile(kind.name)).variables[kind.prefix + std::string("theirs")],
                "1");
            renameAsAnotherCopy(kind, copy.stale, {{kind.prefix + std::string("third"), "1"}});
            const std::string lacking = readSaveFile(kind.name);
            SGlobalFile file = saveStruckOnce(copy.game->engine(), kind, {"later"}, [&]() {
                renameAsAnotherCopy(kind, lacking, {{kind.prefix + std::string("theirs"), "1"}});
            });
            expectSet(file, kind, {"theirs", "third", "later", "mine"});
        }
    });
}

// The same, where this copy wrote over the third copy's file before: its own file lacks the variable too, as
// if another copy had removed it. The third copy's file that this copy's next replace takes the place of was
// made over that one and adds the variable: it came after, and is merged again.
TEST(GlobalLock, ASetMadeOverThisCopysFileIsMergedAgainThoughThisCopysWriteDroppedIt) {
    // Where no lock can be had.
    refusingFlock(0, [&]() {
        for (const SGlobalKind& kind : kGlobalKinds) {
            SCOPED_TRACE(kind.name);
            SOverTheirs copy = writeOverTheirs(kind);
            renameAsAnotherCopy(kind, copy.stale, {{kind.prefix + std::string("third"), "1"}});
            copy.game->engine().getVariables().setString(kind.prefix + std::string("later"), "1");
            copy.game->engine().getSaveData().save(false, true, "");
            copy.game->engine().getSaveData().flushWrites();
            const std::string ours = readSaveFile(kind.name);
            ASSERT_EQ(decodeGlobalFile(ours).variables.count(kind.prefix + std::string("theirs")), 0u);
            SGlobalFile file = saveStruckOnce(copy.game->engine(), kind, {"again"}, [&]() {
                renameAsAnotherCopy(kind, ours, {{kind.prefix + std::string("theirs"), "1"}});
            });
            expectSet(file, kind, {"theirs", "third", "mine", "later", "again"});
        }
    });
}

// The same, where this copy carried the variable in itself: its first replace took the place of the file that
// showed it, and its next one wrote it. A third copy's file made from that first replace (it holds this copy's
// own change, not the variable) is older than this copy's last write all the same.
TEST(GlobalLock, AFileMadeFromThisCopysEarlierReplaceLacksWhatItCarriedAfter) {
    // Where no lock can be had.
    refusingFlock(0, [&]() {
        for (const SGlobalKind& kind : kGlobalKinds) {
            SCOPED_TRACE(kind.name);
            const std::string p = kind.prefix;
            auto game = startWithWrittenFiles(true);
            const std::string stale = readSaveFile(kind.name);
            std::string first;
            {
                const CStrikeBeforeReplace strikes(kind.name, [&](int strike) {
                    if (strike == 0) {
                        renameAsAnotherCopy(kind, stale, {{p + "theirs", "1"}});
                    } else if (strike == 1) {
                        // On the writer's thread: read as it is, without waiting for the writes.
                        first = testing::readFileBelow(saveFolder(), kind.name);
                    }
                });
                game->engine().getVariables().setString(p + "mine", "1");
                game->engine().getSaveData().save(false, true, "");
                game->engine().getSaveData().flushWrites();
                CSaveWriter::waitForAll();
                ASSERT_EQ(strikes.strikes(), 2);
            }
            ASSERT_EQ(decodeGlobalFile(readSaveFile(kind.name)).variables[p + "theirs"], "1");
            ASSERT_EQ(decodeGlobalFile(first).variables.count(p + "theirs"), 0u);
            renameAsAnotherCopy(kind, first, {{p + "third", "1"}});
            const std::string third = readSaveFile(kind.name);
            SGlobalFile file = saveStruckOnce(game->engine(), kind, {"later"}, [&]() {
                renameAsAnotherCopy(kind, third, {{p + "theirs", "1"}});
            });
            expectSet(file, kind, {"theirs", "third", "mine", "later"});
        }
    });
}

// Copies without the lock: this copy's replace takes the place of another copy's file that came after its
// look. What that file lacks of the look is a removal only when the file was made after this copy's last
// write (it holds that write's change): one made from a look before it lacks a variable that reached the file
// later, and that stays.
TEST(GlobalLock, AFileMadeAfterThisCopysLastWriteBringsItsRemovals) {
    // Where no lock can be had.
    refusingFlock(0, [&]() {
        for (const bool newer : {true, false}) {
            for (const SGlobalKind& kind : kGlobalKinds) {
                SCOPED_TRACE(std::string(kind.name) + (newer ? ", made after" : ", made before"));
                SOverTheirs copy = writeOverTheirs(kind);
                const std::string ours = readSaveFile(kind.name);
                SGlobalFile file = saveStruckOnce(copy.game->engine(), kind, {"later"}, [&]() {
                    renameAsAnotherCopy(kind, newer ? ours : copy.stale,
                                        {{kind.prefix + std::string("third"), "1"}}, "",
                                        {kind.prefix + std::string("before")});
                });
                EXPECT_EQ(file.variables.count(kind.prefix + std::string("before")), newer ? 0u : 1u);
                expectSet(file, kind, {"theirs", "third", "mine", "later"});
            }
        }
    });
}

// Copies without the lock where another copy replaces the file before every replace of this one, each time
// keeping what the file held and adding a variable of its own, as a copy's commit does: this copy gives up
// merging again after a while (past its bound of replaces too) and goes on later, in play as at the end, but
// no variable of the other copy is lost for that: what its last replace took the place of is still written.
TEST(GlobalLock, AFileThatAnotherCopyKeepsReplacingLosesNoneOfItsVariables) {
    // Where no lock can be had.
    refusingFlock(0, [&]() {
        const struct {
            const char* what;
            int strikes;
            bool atTheEnd;
        } cases[] = {
            {"within the bound", 20, false},
            {"past the bound", CGlobalFileWriter::kMaxReplaces + 8, false},
            {"past the bound, at the end", CGlobalFileWriter::kMaxReplaces + 8, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            auto game = startWithWrittenFiles(true);
            CVelmora& e = game->engine();
            CSaveData& data = e.getSaveData();
            std::atomic<int> struck{0};
            SGlobalFile file;
            {
                const CStrikeBeforeReplace strikes("saveg.dat", [&struck, &c](int) {
                    if (struck >= c.strikes) {
                        return;
                    }
                    const std::string n = std::to_string(100 + struck++);
                    // On the writer's thread: read as it is, without waiting for the writes.
                    renameAsAnotherCopy(kGlobalKinds[0], testing::readFileBelow(saveFolder(), "saveg.dat"),
                                        {{"g.theirs" + n, "1"}}, "theirs" + n + ".iet");
                });
                e.getVariables().setString("g.mine", "1");
                if (c.atTheEnd) {
                    // The end's own save and its wait for the writes.
                    data.save(false, true, "");
                    EXPECT_FALSE(data.finishWrites());
                    file = decodeGlobalFile(readSaveFile("saveg.dat"));
                } else {
                    file = saveAndRead(data);
                }
            }
            EXPECT_EQ(struck.load(), c.strikes);
            ASSERT_TRUE(file.valid);
            EXPECT_EQ(file.variables.count("g.mine"), 1u);
            EXPECT_EQ(file.variables.count("g.before"), 1u);
            int missing = 0;
            int unmarked = 0;
            for (int i = 0; i < struck.load(); ++i) {
                missing += file.variables.count("g.theirs" + std::to_string(100 + i)) == 0 ? 1 : 0;
                unmarked += file.marks.count("theirs" + std::to_string(100 + i) + ".iet") == 0 ? 1 : 0;
            }
            EXPECT_EQ(missing, 0) << "variables of " << struck.load();
            EXPECT_EQ(unmarked, 0) << "scripts of " << struck.load();
        }
    });
}

// Copies without the lock: another copy looked at the file before this copy's write, and renames its own file
// over it after that write has ended, unseen, whether this copy replaced the file in one step or by a plain
// rename. This copy's change (a set or a removal) stays pending until a file that another copy wrote shows
// it: its next write, in play or at the end, writes it again. A value that the other copy set over this
// copy's after reading it stays.
TEST(GlobalLock, WithoutTheLockAChangeIsWrittenAgainUntilAnotherCopysFileShowsIt) {
    const struct {
        const char* what;
        bool readOurs;          // the other copy read this copy's write
        const char* theirMine;  // what it set the variable this copy changed to (none when null)
        bool writesAgain;       // this copy writes again, over its own file, before the other copy's rename
        bool theirsStays;       // what the file holds of it in the end is the other copy's, not this copy's
    } cases[] = {
        {"read before this copy's write", false, nullptr, false, false},
        {"read before this copy's two writes", false, nullptr, true, false},
        {"read after it", true, nullptr, false, false},
        {"read after it, and set again", true, "2", false, true},
    };
    for (const bool plainRename : {false, true}) {
        SCOPED_TRACE(plainRename ? "a plain rename" : "a replace in one step");
        refusingFlock(plainRename ? EINVAL : 0, [&]() {
            for (const SGlobalKind& kind : kGlobalKinds) {
                const std::string p = kind.prefix;
                for (const bool removal : {false, true}) {
                    for (const bool atTheEnd : {false, true}) {
                        for (const auto& c : cases) {
                            SCOPED_TRACE(std::string(kind.name) + (removal ? ", removed" : ", set") +
                                         (atTheEnd ? ", at the end, " : ", in play, ") + c.what);
                            auto game = startWithWrittenFiles(true);
                            CVelmora& e = game->engine();
                            CSaveData& data = e.getSaveData();
                            const std::string before = readSaveFile(kind.name);
                            changeMine(e, p, removal);
                            data.save(false, true, "");
                            data.flushWrites();
                            if (c.writesAgain) {
                                e.getVariables().setString(p + "again", "1");
                                data.save(false, true, "");
                                data.flushWrites();
                            }
                            TVariableList set = {{p + "theirs", "1"}};
                            if (c.theirMine != nullptr) {
                                set.emplace_back(p + "mine", c.theirMine);
                            }
                            renameAsAnotherCopy(kind, c.readOurs ? readSaveFile(kind.name) : before, set);
                            if (atTheEnd) {
                                data.save(false, true, "");
                                EXPECT_FALSE(data.finishWrites());
                            } else {
                                e.getVariables().setString(p + "later", "1");
                                data.save(false, true, "");
                                data.flushWrites();
                            }
                            SGlobalFile file = decodeGlobalFile(readSaveFile(kind.name));
                            ASSERT_TRUE(file.valid);
                            if (c.theirsStays) {
                                EXPECT_EQ(file.variables[p + "mine"], c.theirMine);
                            } else if (removal) {
                                EXPECT_EQ(file.variables.count(p + "mine"), 0u);
                            } else {
                                EXPECT_EQ(file.variables[p + "mine"], "1");
                            }
                            EXPECT_EQ(file.variables[p + "theirs"], "1");
                            EXPECT_EQ(file.variables[p + "before"], "1");
                            EXPECT_EQ(file.variables.count(p + "later"), atTheEnd ? 0u : 1u);
                            EXPECT_EQ(file.variables.count(p + "again"), c.writesAgain ? 1u : 0u);
                        }
                    }
                }
            }
        });
    }
}

// Copies without the lock: another copy's file shows this copy's change, and then a third copy that went ahead
// from a look before the change renames its file over it. One file that shows a change settles nothing: the
// next write brings the change back over the third copy's file.
TEST(GlobalLock, WithoutTheLockAChangeShownOnceIsWrittenAgainOverALaterFileThatLacksIt) {
    // Where no lock can be had.
    refusingFlock(0, [&]() {
        for (const SGlobalKind& kind : kGlobalKinds) {
            for (const bool removal : {false, true}) {
                SCOPED_TRACE(std::string(kind.name) + (removal ? ", removed" : ", set"));
                const std::string p = kind.prefix;
                auto game = startWithWrittenFiles(true);
                CVelmora& e = game->engine();
                CSaveData& data = e.getSaveData();
                const std::string before = readSaveFile(kind.name);
                changeMine(e, p, removal);
                for (const char* name : {"later", "again"}) {
                    data.save(false, true, "");
                    data.flushWrites();
                    if (std::string(name) == "later") {
                        renameAsAnotherCopy(kind, readSaveFile(kind.name), {{p + "theirs", "1"}});
                    } else {
                        renameAsAnotherCopy(kind, before, {{p + "stale", "1"}});
                    }
                    e.getVariables().setString(p + name, "1");
                }
                data.save(false, true, "");
                data.flushWrites();
                SGlobalFile file = decodeGlobalFile(readSaveFile(kind.name));
                ASSERT_TRUE(file.valid);
                if (removal) {
                    EXPECT_EQ(file.variables.count(p + "mine"), 0u);
                } else {
                    EXPECT_EQ(file.variables[p + "mine"], "1");
                }
                expectSet(file, kind, {"stale", "later", "again"});
            }
        }
    });
}

// Under the lock nobody writes between the look and the replace: a change is settled once it is written,
// whichever way the file was replaced, and whether the lock is the save folder's own or the lock file that
// stands in for it where flock is refused. Another copy that reads it and sets the variable back, or removes
// it, keeps its own value: this copy's next write does not bring its change back.
TEST(GlobalLock, UnderTheLockAChangeIsSettledByItsReplace) {
    for (const int flockRefusal : {0, ENOLCK}) {
        for (const bool plainRename : {false, true}) {
            SCOPED_TRACE(std::string(plainRename ? "a plain rename" : "a replace in one step") +
                         (flockRefusal != 0 ? ", through the lock file" : ""));
            testing::runRefusing({plainRename ? EINVAL : 0, flockRefusal}, [&]() {
                for (const SGlobalKind& kind : kGlobalKinds) {
                    const std::string p = kind.prefix;
                    for (const char* theirs : {"0", static_cast<const char*>(nullptr)}) {
                        SCOPED_TRACE(std::string(kind.name) +
                                     (theirs != nullptr ? ", set back" : ", removed"));
                        auto game = startWithWrittenFiles(false);
                        CVelmora& e = game->engine();
                        CSaveData& data = e.getSaveData();
                        e.getVariables().setString(p + "mine", "1");
                        data.save(false, true, "");
                        data.flushWrites();
                        // The other copy's commit under the lock, after this one's: it read this copy's file.
                        SGlobalFile read = decodeGlobalFile(readSaveFile(kind.name));
                        ASSERT_EQ(read.variables[p + "mine"], "1");
                        if (theirs != nullptr) {
                            read.variables[p + "mine"] = theirs;
                        } else {
                            read.variables.erase(p + "mine");
                        }
                        testing::writeFileBelow(
                            saveFolder(), kind.name,
                            makeGlobalFile(kind.kind, {},
                                           TVariableList(read.variables.begin(), read.variables.end())));
                        e.getVariables().setString(p + "later", "1");
                        data.save(false, true, "");
                        data.flushWrites();
                        SGlobalFile file = decodeGlobalFile(readSaveFile(kind.name));
                        ASSERT_TRUE(file.valid);
                        EXPECT_EQ(file.variables.count(p + "mine"), theirs != nullptr ? 1u : 0u);
                        if (theirs != nullptr) {
                            EXPECT_EQ(file.variables[p + "mine"], theirs);
                        }
                        EXPECT_EQ(file.variables[p + "later"], "1");
                        EXPECT_FALSE(fs::exists(saveFolder() / CGlobalFileWriter::kTurnFile));
                    }
                }
            });
        }
    }
}

// Where flock is refused, the copies take turns through the lock file, and nothing is said of it; where no
// lock file can be made either, the files are written all the same, and the log says so once. No lock file
// stays.
TEST(GlobalLock, WhereNoLockCanBeHadTheLogSaysSo) {
    refusingFlock(0, []() {
        for (const bool blocked : {false, true}) {
            SCOPED_TRACE(blocked ? "no lock file either" : "the lock file");
            auto game = startStopped(false);
            CVelmora& e = game->engine();
            CSaveData& data = e.getSaveData();
            if (blocked) {
                takeNoLock();
            }
            for (int i = 0; i < 2; ++i) {
                e.getVariables().setString("g.n", std::to_string(i));
                data.save(false, true, "");
                data.flushWrites();
                CSaveWriter::waitForAll();
            }
            data.flushWrites();
            EXPECT_EQ(decodeGlobalFile(readSaveFile("saveg.dat")).variables.at("g.n"), "1");
            EXPECT_EQ(game->logCount("セーブフォルダをロックできないため"), blocked ? 1u : 0u);
            EXPECT_EQ(fs::is_directory(saveFolder() / CGlobalFileWriter::kTurnFile), blocked);
        }
    });
}

// The text of a lock file that names a holder: its host, process and the process's start.
std::string holderOf(const std::string& host, pid_t pid, const std::string& start) {
    return "velmora-lock\nhost=" + host + "\npid=" + std::to_string(pid) + "\nstart=" + start + "\ntoken=1\n";
}

std::string thisHost() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// A process of this host that has ended: its number, which nothing uses now.
pid_t endedProcess() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// Waits (a failure bound only) until the game's writer has met another copy's lock.
void waitForTheLockWait(CSaveData& data) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (data.getGlobalFiles().getLockWaits() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Where flock is refused, a copy that holds the lock file makes this copy's commit wait; once it lets go (its
// file gone), the commit takes its turn and merges what that copy wrote.
TEST(GlobalLock, WhereFlockIsRefusedACommitWaitsForTheCopyThatHoldsTheLockFile) {
    refusingFlock(0, []() {
        auto game = startStopped(true);
        CVelmora& e = game->engine();
        CSaveData& data = e.getSaveData();
        e.getVariables().setString("g.mine", "1");
        {
            const CFolderLock other(saveFolder().string(), CGlobalFileWriter::kLockFiles);
            ASSERT_TRUE(other.isHeld());
            ASSERT_TRUE(fs::is_regular_file(saveFolder() / CGlobalFileWriter::kTurnFile));
            data.save(false, true, "");
            data.commitGlobals();
            waitForTheLockWait(data);
            ASSERT_GT(data.getGlobalFiles().getLockWaits(), 0u);
            EXPECT_FALSE(fs::exists(saveFolder() / "saveg.dat"))
                << "written while the other copy held the lock";
            testing::writeFileBelow(saveFolder(), "saveg.dat", makeGlobalFile('G', {}, {{"g.theirs", "1"}}));
        }
        data.flushWrites();
        const SGlobalFile file = decodeGlobalFile(readSaveFile("saveg.dat"));
        ASSERT_TRUE(file.valid);
        EXPECT_EQ(file.variables.count("g.mine"), 1u);
        EXPECT_EQ(file.variables.count("g.theirs"), 1u);
        EXPECT_FALSE(game->logContains(kGivenUp));
        EXPECT_FALSE(fs::exists(saveFolder() / CGlobalFileWriter::kTurnFile));
    });
}

// A lock file whose holder is gone from this host (no process of its number runs, or one that started at
// another time) is broken at once: the commit waits for nothing, and says nothing of it.
TEST(GlobalLock, ALockFileWhoseHolderIsGoneIsBrokenAtOnce) {
    refusingFlock(0, []() {
        const struct {
            const char* what;
            pid_t pid;
            const char* start;
        } cases[] = {
            {"a process that ended", endedProcess(), "1"},
            {"a number that another process took", getpid(), "1"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            auto game = startStopped(true);
            CVelmora& e = game->engine();
            CSaveData& data = e.getSaveData();
            testing::writeFileBelow(saveFolder(), CGlobalFileWriter::kTurnFile,
                                    holderOf(thisHost(), c.pid, c.start));
            e.getVariables().setString("g.mine", "1");
            data.save(false, true, "");
            data.flushWrites();
            EXPECT_EQ(data.getGlobalFiles().getLockWaits(), 0u);
            EXPECT_EQ(decodeGlobalFile(readSaveFile("saveg.dat")).variables["g.mine"], "1");
            EXPECT_FALSE(fs::exists(saveFolder() / CGlobalFileWriter::kTurnFile));
            EXPECT_FALSE(game->logContains(kGivenUp));
        }
    });
}

// A lock file whose holder may still run (a copy of this host, stopped; a copy of another host) is waited
// for, and the end breaks it after its few seconds: it writes without that copy's lock and says so. The
// holder of this host finds that it holds the lock no more.
TEST(GlobalLock, TheEndBreaksTheLockFileOfAHolderThatDoesNotLetGo) {
    refusingFlock(0, []() {
        for (const bool here : {true, false}) {
            SCOPED_TRACE(here ? "a holder of this host" : "a holder of another host");
            auto game = startStopped(false);
            CVelmora& e = game->engine();
            CSaveData& data = e.getSaveData();
            std::optional<CFolderLock> other;
            if (here) {
                other.emplace(saveFolder().string(), CGlobalFileWriter::kLockFiles);
                ASSERT_TRUE(other->isHeld());
            } else {
                testing::writeFileBelow(saveFolder(), CGlobalFileWriter::kTurnFile,
                                        holderOf("elsewhere.invalid", getpid(), "1"));
            }
            e.getVariables().setString("g.mine", "1");
            data.save(false, true, "");
            EXPECT_FALSE(data.finishWrites());
            EXPECT_EQ(decodeGlobalFile(readSaveFile("saveg.dat")).variables["g.mine"], "1");
            EXPECT_GT(data.getGlobalFiles().getLockWaits(), 0u);
            EXPECT_EQ(game->logCount(std::string(kGivenUp) + "saveg.dat"), 1u);
            EXPECT_FALSE(fs::exists(saveFolder() / CGlobalFileWriter::kTurnFile));
            if (here) {
                EXPECT_FALSE(other->isStillHeld());
            }
        }
    });
}

// Another copy breaks this copy's lock file while its commit is under way (it gave up waiting for this one):
// the commit finds so right before its replace, and goes on as without the lock. So its change stays this
// copy's until another copy's file shows it: a file that a third copy made from a look before the change
// gets it again. Under the lock it would be settled by its replace, and lost to that file.
TEST(GlobalLock, ACommitWhoseLockFileWasBrokenGoesOnAsWithoutTheLock) {
    class CBreaker : public CNullSystemServices {
    public:
        // Right before the commit's look and replace, another copy breaks its lock file and takes it.
        bool flushToDisk(std::FILE* file) override {
            std::error_code error;
            const fs::path flushed = fs::read_symlink("/proc/self/fd/" + std::to_string(fileno(file)), error);
            if (!error && flushed.filename().string().rfind(".saveg.dat.", 0) == 0 && !broke.exchange(true)) {
                fs::remove(saveFolder() / CGlobalFileWriter::kTurnFile);
                testing::writeFileBelow(saveFolder(), CGlobalFileWriter::kTurnFile,
                                        holderOf("elsewhere.invalid", getpid(), "1"));
            }
            return CNullSystemServices::flushToDisk(file);
        }
        std::atomic<bool> broke{false};
    };
    refusingFlock(0, []() {
        for (const bool broken : {false, true}) {
            SCOPED_TRACE(broken ? "broken" : "held");
            auto game = startWithWrittenFiles(false);
            CVelmora& e = game->engine();
            CSaveData& data = e.getSaveData();
            const std::string before = readSaveFile("saveg.dat");
            e.getVariables().setString("g.mine", "1");
            {
                CBreaker breaker;
                ISystemServices* previous = getSystemServices();
                if (broken) {
                    setSystemServices(&breaker);
                }
                data.save(false, true, "");
                data.flushWrites();
                CSaveWriter::waitForAll();
                setSystemServices(previous);
                EXPECT_EQ(breaker.broke.load(), broken);
            }
            EXPECT_EQ(decodeGlobalFile(readSaveFile("saveg.dat")).variables["g.mine"], "1");
            // The breaker lets go; a third copy renames a file made from a look before the change.
            fs::remove(saveFolder() / CGlobalFileWriter::kTurnFile);
            renameAsAnotherCopy(kGlobalKinds[0], before, {{"g.theirs", "1"}});
            e.getVariables().setString("g.later", "1");
            data.save(false, true, "");
            data.flushWrites();
            SGlobalFile file = decodeGlobalFile(readSaveFile("saveg.dat"));
            ASSERT_TRUE(file.valid);
            EXPECT_EQ(file.variables["g.later"], "1");
            EXPECT_EQ(file.variables["g.theirs"], "1");
            EXPECT_EQ(file.variables["g.mine"], broken ? "1" : "0");
        }
    });
}

}  // namespace
}  // namespace velmora
