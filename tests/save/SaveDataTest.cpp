// When the engine writes which file, the Lua hooks around saves and loads, the fields a record carries,
// and damaged files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "SaveTestSupport.h"
#include "foundation/CAtomicFile.h"
#include "foundation/CMemory.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "save/CSaveWriter.h"
#include "script/CVelmora.h"
#include "tests/lua/LuaTestSupport.h"
#include "tests/support/HeldWriter.h"
#include "tests/support/NonRegularFiles.h"

namespace velmora {
namespace {

// Lua hooks that count their calls and remember the file they were given.
const char kHooks[] =
    "saves = 0 loads = 0\n"
    "function onSave(self, args) saves = saves + 1 savedFile = args.file end\n"
    "function onLoad(self, args) loads = loads + 1 loadedFile = args.file end\n";

const char kSetHooks[] =
    "function setHooks(self) self:setEventHandler{onSave = 'onSave', onLoad = 'onLoad'} end\n";

TEST(SaveData, NothingToSaveWritesNothingAndCallsNoHook) {
    auto game = luaGame(std::string(kHooks) + kSetHooks, "[calllua function=setHooks]");
    CSaveData& data = game->engine().getSaveData();
    data.save(false, false, "");
    EXPECT_FALSE(saveFileExists("saveg.dat"));
    EXPECT_FALSE(saveFileExists("system.dat"));
    EXPECT_EQ(luaText(*game, "saves"), "0");

    // A slot without changed globals writes the slot only, after its hook.
    data.save(false, false, "slot.dat");
    EXPECT_TRUE(saveFileExists("slot.dat"));
    EXPECT_FALSE(saveFileExists("saveg.dat"));
    EXPECT_EQ(luaText(*game, "saves"), "1");
    EXPECT_EQ(luaText(*game, "savedFile"), "slot.dat");

    // A changed "g." variable brings both global files along.
    game->engine().getVariables().setString("g.seen", "1");
    data.save(false, false, "");
    data.commitGlobals();  // as the frame ends
    EXPECT_TRUE(saveFileExists("saveg.dat"));
    EXPECT_TRUE(saveFileExists("system.dat"));
    EXPECT_FALSE(game->engine().getVariables().isGlobalsDirty());
}

TEST(SaveData, LoadsOfEveryKindCallTheLoadHook) {
    auto game = luaGame(std::string(kHooks) + kSetHooks, "[calllua function=setHooks]");
    game->writeFile("unknown.dat", fixture("unknown_kind.dat"));
    game->writeFile("global.dat", fixture("global_1003.dat"));
    CSaveData& data = game->engine().getSaveData();
    EXPECT_FALSE(data.load("unknown.dat", false));
    EXPECT_FALSE(data.load("global.dat", false));
    EXPECT_EQ(luaText(*game, "loads"), "2");
    EXPECT_EQ(luaText(*game, "loadedFile"), "global.dat");
    // A refused file calls nothing.
    EXPECT_TRUE(data.load("missing.dat", false));
    EXPECT_EQ(luaText(*game, "loads"), "2");
}

TEST(SaveData, AFailingHookIsReportedOnceAndTheSaveGoesOn) {
    auto game = luaGame("", "");
    CVelmora& e = game->engine();
    e.luaHandlers[CVelmora::OnSave] = "missingFunction";
    e.getSaveData().save(true, false, "slot.dat");
    EXPECT_TRUE(saveFileExists("slot.dat"));
    EXPECT_TRUE(game->logContains("[Lua] onSave missingFunction: "));
    EXPECT_TRUE(e.luaHandlers[CVelmora::OnSave].empty());
}

TEST(SaveData, NoSaveWritesNothingButForgetsTheChange) {
    auto game = startGame({{"main.iet", "[stop]\n"}}, kSaveGameIni + "NO_SAVE=1\n");
    CVelmora& e = game->engine();
    e.getVariables().setString("g.seen", "1");
    e.getSaveData().save(true, true, "slot.dat");
    EXPECT_FALSE(saveFileExists("slot.dat"));
    EXPECT_FALSE(saveFileExists("saveg.dat"));
    EXPECT_FALSE(e.getVariables().isGlobalsDirty());
}

TEST(SaveData, ClickWaitsAutosaveWithoutTheBacklogAndTheSaveTagWithIt) {
    auto game = startGame(
        {{"main.iet", "[autosave allow=2]\n[var name=g.count data=1]\n@\n[save file=slot.dat]\n[stop]\n"}});
    ASSERT_EQ(game->status(), CVelmora::ClickWait);
    // The click wait wrote the autosave and, as a "g." variable changed, the global files.
    ASSERT_TRUE(saveFileExists("autosave.dat"));
    EXPECT_TRUE(saveFileExists("saveg.dat"));
    const std::string atClickWait = readSaveFile("autosave.dat");
    auto autosave = openPayload(atClickWait);
    ASSERT_NE(autosave, nullptr);
    EXPECT_TRUE(autosave->seek(31, false));  // no backlog
    EXPECT_TRUE(autosave->seek(29, false));  // no music playing
    EXPECT_FALSE(autosave->seek(28, false));

    game->pressRole(0);
    game->step(2);
    // The save tag waits for its slot as a script does: the frames that follow take the stop.
    game->stepThroughWrites();
    ASSERT_TRUE(saveFileExists("slot.dat"));
    auto slot = openPayload(readSaveFile("slot.dat"));
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->seek(31, false));

    // The stop autosaved again; the click wait's autosave brings the click wait back.
    ASSERT_EQ(game->status(), CVelmora::Stopped);
    EXPECT_NE(readSaveFile("autosave.dat"), atClickWait);
    game->writeFile("wait.dat", atClickWait);
    EXPECT_FALSE(game->engine().getSaveData().load("wait.dat", true));
    EXPECT_EQ(game->status(), CVelmora::ClickWait);
}

TEST(SaveData, LuaMemorySavesRestoreAtTheNextFrame) {
    auto game = luaGame(
        "function save(self) saved = self:saveToMemory() end\n"
        "function load(self) self:loadFromMemory(saved) end\n",
        "[var name=a data=1]\n[calllua function=save]\n@");
    ASSERT_EQ(game->status(), CVelmora::ClickWait);
    game->engine().getVariables().setString("a", "99");
    game->engine().executeTag(false, CScriptBlock("calllua", "function", "load", 0));
    // The load waits for the next frame; the saved position, just behind the save, runs on to the wait.
    EXPECT_EQ(game->variable("a"), "99");
    game->step();
    EXPECT_EQ(game->variable("a"), "1");
    EXPECT_EQ(game->status(), CVelmora::ClickWait);
}

TEST(SaveData, CapacityHintsGrowToCoverTheLastPayload) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    CSaveData& data = game->engine().getSaveData();
    game->engine().getVariables().setString("big", std::string(45000, 'x'));
    data.save(true, false, "slot.dat");
    EXPECT_EQ(data.slotCapacityHint, 81920u);
    EXPECT_EQ(data.globalCapacityHint, 2048u);
}

TEST(SaveData, AWriteThatFailsIsReportedAndLeavesOtherFilesAlone) {
    auto game = startGame({{"main.iet", "[stop]\n"}, {"taken", "a file, not a folder"}});
    CSaveData& data = game->engine().getSaveData();
    data.save(true, false, "slot.dat");
    const std::string before = readSaveFile("slot.dat");
    data.save(true, false, "taken/slot.dat");
    // The failure is the writer's: it is reported once the write is done.
    data.flushWrites();
    EXPECT_TRUE(game->logContains("セーブデータを書き込めませんでした file:taken/slot.dat"));
    EXPECT_EQ(readSaveFile("taken"), "a file, not a folder");
    EXPECT_EQ(readSaveFile("slot.dat"), before);
}

// The writer thread writes the file; a script that asks right after its save finds it all the same.
TEST(SaveData, AScriptFindsTheSlotItHasJustSaved) {
    auto game =
        startGame({{"main.iet",
                    "[save file=new.dat]\n[var name=e system=file_exists file=new.dat save=1]\n"
                    "[var name=t system=file_update_time file=new.dat noexist=none format=%Y]\n[stop]\n"}});
    EXPECT_EQ(game->variable("e"), "1");
    EXPECT_NE(game->variable("t"), "none");
}

// A tag that reads, copies or removes a file of the save folder, by whatever path, works on the saves made
// before it, however far behind the writer is.
TEST(SaveData, TagsOnSaveFilesWaitForTheSavesBeforeThem) {
    namespace fs = std::filesystem;
    const std::string folder = CFileBases::getSaveFolder();
    struct {
        const char* tag;
        std::vector<std::pair<std::string, std::string>> params;
        std::function<void(CEngineHarness&)> check;
    } cases[] = {
        {"file",
         {{"command", "copy"}, {"src", "$s.savepath + '/slot.dat'"}, {"dst", "$s.savepath + '/copy.dat'"}},
         [](CEngineHarness&) {
             EXPECT_FALSE(readSaveFile("slot.dat").empty());
             EXPECT_TRUE(readSaveFile("copy.dat") == readSaveFile("slot.dat")) << "the copy is the slot";
         }},
        {"file",
         {{"command", "delete"}, {"target", "$s.savepath + '/slot.dat'"}},
         [](CEngineHarness&) { EXPECT_FALSE(saveFileExists("slot.dat")); }},
        {"var",
         {{"name", "crc"}, {"system", "file_crc"}, {"file", "$s.savepath + '/slot.dat'"}},
         [](CEngineHarness& game) {
             // The CRC-32 of the slot as written, in hexadecimal digits without leading zeros.
             const std::string slot = readSaveFile("slot.dat");
             char crc[9];
             std::snprintf(
                 crc, sizeof crc, "%lx",
                 crc32(0, reinterpret_cast<const Bytef*>(slot.data()), static_cast<uInt>(slot.size())));
             EXPECT_EQ(game.variable("crc"), crc);
         }},
        {"var",
         {{"name", "found"}, {"system", "file_exists"}, {"file", "$s.savepath + '/slot.dat'"}},
         [](CEngineHarness& game) { EXPECT_EQ(game.variable("found"), "1"); }},
    };
    for (const auto& c : cases) {
        auto game = startGame({{"main.iet", "[stop]\n"}});
        CVelmora& e = game->engine();
        CScriptBlock tag(c.tag);
        for (const auto& [key, value] : c.params) {
            tag.params[key] = value;
        }
        {
            testing::CHeldWriter held(e.getSaveData().getWriter());
            e.getSaveData().save(true, false, "slot.dat");
            held.runThenRelease([&e, tag]() { e.executeTag(false, tag); });
        }
        c.check(*game);
        fs::remove(fs::path(folder) / "slot.dat");
        fs::remove(fs::path(folder) / "copy.dat");
    }
}

// The engine's own temporary files that writes cut short left: marked with the engine's name anywhere below
// the game folder, and in a save folder of its own also in the unmarked form of earlier versions. Another
// program's file of that form in the game folder stays, as does a write under way; one line tells how many
// went.
TEST(SaveData, OpeningTheSaveFolderClearsTheTemporaryFilesOfInterruptedSaves) {
    namespace fs = std::filesystem;
    auto game = startGame({{"main.iet", "[stop]\n"}});
    const fs::path folder = CFileBases::getGameFolder();
    const std::string saveFolder = CFileBases::getSaveFolder();
    CFileBases::setSaveFolder((folder / "own").string());
    // A write under way holds its temporary file: that one stays.
    CAtomicFile writing;
    ASSERT_FALSE(writing.open("held.dat", kEncodingUtf8, EFileBase::Save));
    const struct {
        const char* name;
        bool removed;
    } files[] = {
        {"own/.slot.dat.0123abcd.velmora.tmp", true},
        {"own/sub/.autosave.dat.deadbeef.velmora.tmp", true},
        {"own/.slot2.dat.0123abcd.tmp", true},
        {"pictures/.shot.png.0123abcd.velmora.tmp", true},
        // Not the engine's: a name of the unmarked form in the game folder may be another program's.
        {".notes.txt.0123abcd.tmp", false},
        {"own/.slot.dat.0123ABCD.velmora.tmp", false},
        {"own/slot.dat.0123abcd.velmora.tmp", false},
        {"own/.slot.dat.0123abc.velmora.tmp", false},
        {"own/..0123abcd.velmora.tmp", false},
        {"own/notes.tmp", false},
        {"own/slot.dat", false},
    };
    for (const auto& f : files) {
        fs::create_directories((folder / f.name).parent_path());
        std::ofstream(folder / f.name) << "x";
    }
    CSaveData opened(&game->engine());
    opened.flushWrites();
    for (const auto& f : files) {
        EXPECT_EQ(!fs::exists(folder / f.name), f.removed) << f.name;
    }
    EXPECT_TRUE(game->logContains("中断された書き込みの一時ファイルを 4 個削除しました"));
    size_t held = 0;
    for (const auto& entry : fs::directory_iterator(folder / "own")) {
        held += entry.path().filename().string().rfind(".held.dat.", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(held, 1u);
    EXPECT_FALSE(writing.commit());
    EXPECT_TRUE(fs::exists(folder / "own" / "held.dat"));
    CFileBases::setSaveFolder(saveFolder);
}

// A little-endian int32 put into bytes at offset.
void putInt32(std::string& bytes, size_t offset, int32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
    }
}

std::string containerOf(char kind, const std::string& payload) {
    std::vector<uint8_t> file;
    EXPECT_FALSE(encodeSaveContainer(kind, *CMemory::copyOf(payload.data(), payload.size()), file));
    return std::string(file.begin(), file.end());
}

// In the default layout the save folder is the game folder, where other programs' files stand too: a
// leftover of the earlier unmarked form goes when it begins as a save file does (the whole file, or the
// header of a write cut short), and any other file of that form stays.
TEST(SaveData, UnmarkedLeftoversThatBeginAsSaveFilesGoFromTheGameFolder) {
    namespace fs = std::filesystem;
    auto game = startGame({{"main.iet", "[stop]\n"}});
    const fs::path folder = CFileBases::getGameFolder();
    ASSERT_EQ(CFileBases::getSaveFolder(), folder.string());
    const std::string save = containerOf('S', std::string(400, 'p'));
    const struct {
        const char* name;
        std::string content;
        bool removed;
    } files[] = {
        {".slot.dat.0123abcd.tmp", save, true},
        {".saveg.dat.89abcdef.tmp", save.substr(0, 12), true},
        {"saves/.slot.dat.01234567.tmp", containerOf('X', "x"), true},
        {".slot2.dat.0123abcd.velmora.tmp", "x", true},
        {".notes.txt.0123abcd.tmp", "[WINDOWS]\nWIDTH=640\n", false},
        {".shot.png.0123abcd.tmp", "\x89PNG\r\n\x1a\n", false},
        {".empty.dat.0123abcd.tmp", "", false},
        {".old.dat.0123abcd.tmp", "BOW", false},
    };
    for (const auto& f : files) {
        testing::writeFileBelow(folder, f.name, f.content);
    }
    CSaveData opened(&game->engine());
    opened.flushWrites();
    for (const auto& f : files) {
        EXPECT_EQ(!fs::exists(folder / f.name), f.removed) << f.name;
    }
    EXPECT_TRUE(game->logContains("中断された書き込みの一時ファイルを 4 個削除しました"));
}

// A "load" of a file the engine refuses is reported where the tag stands, as its other errors are.
TEST(SaveData, ARefusedSaveFileIsReportedAtTheLoadTag) {
    auto game = startGame({{"main.iet", "[var name=kept data=1]\n[load file=bad.dat]\n[stop]\n"},
                           {"bad.dat", "not a save file at all"}},
                          "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
    EXPECT_EQ(game->status(), CVelmora::Stopped);
    ASSERT_EQ(game->log().size(), 1u);
    const std::string expected = "main.iet(2): [load file=\"bad.dat\"] セーブデータを読み込めませんでした（";
    EXPECT_EQ(game->log()[0].rfind(expected, 0), 0u) << game->log()[0];
}

// "load" reads a slot and nothing else: a global or system file given to it is refused, and the read marks
// and variables it would have replaced stay as they are.
TEST(SaveData, TheLoadTagReadsOnlyASlot) {
    auto game = startGame({{"main.iet", "[var name=kept data=1]\n@\n[load file=copy.dat]\n[stop]\n"}},
                          "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
    CVelmora& e = game->engine();
    e.getVariables().setString("g.other", "1");
    e.readMarks.mark("read.iet", 7);
    e.getSaveData().save(false, true, "");
    e.getSaveData().flushWrites();
    game->writeFile("copy.dat", readSaveFile("saveg.dat"));
    e.readMarks.mark("read.iet", 8);
    game->pressRole(0);
    game->step(2);
    EXPECT_EQ(game->status(), CVelmora::Stopped);
    EXPECT_EQ(e.readMarks.getIndexes("read.iet"), (std::set<int>{7, 8}));
    ASSERT_FALSE(game->log().empty());
    EXPECT_NE(game->log().back().find("種類の違うセーブデータです"), std::string::npos) << game->log().back();
}

// A refused load is told whole in the game's encoding, the reason as well as the words around it.
TEST(SaveData, ARefusedLoadIsToldInTheGamesEncoding) {
    for (const char* charset : {"UTF-8", "Shift_JIS"}) {
        SCOPED_TRACE(charset);
        auto game = startGame({{"main.iet", "@\n[load file=copy.dat]\n[stop]\n"}},
                              std::string("[WINDOWS]\n") + (charset[0] == 'U' ? "CHARSET=UTF-8\n" : "") +
                                  "DEBUG_MODE=2\nDEBUG_LEVEL=2\n");
        CVelmora& e = game->engine();
        e.getSaveData().save(false, true, "");
        e.getSaveData().flushWrites();
        game->writeFile("copy.dat", readSaveFile("saveg.dat"));
        game->pressRole(0);
        game->step(2);
        ASSERT_EQ(game->status(), CVelmora::Stopped);
        const std::string told = utf8ToEncoding(
            "セーブデータを読み込めませんでした（種類の違うセーブデータです） file:copy.dat", e.textEncoding);
        EXPECT_TRUE(game->logContains(told));
        // So is a save that replaced a link leading nowhere, with what the link led to.
        std::filesystem::create_symlink("nowhere.dat",
                                        std::filesystem::path(CFileBases::getSaveFolder()) / "link.dat");
        e.getSaveData().save(true, true, "link.dat");
        e.getSaveData().flushWrites();
        EXPECT_TRUE(game->logContains(utf8ToEncoding(
            "リンク先には書き込まず、リンクを置き換えて保存しました file:link.dat（リンク先がありません）",
            e.textEncoding)));
    }
}

// "save" writes a slot and never one over a global or system file, however the name spells it: the save is
// refused with its reason in "s.result" and the log, and the file stays what it was. A name that only looks
// like one (in a folder of its own, or longer) is a slot.
TEST(SaveData, TheSaveTagNeverWritesASlotOverAGlobalFile) {
    const struct {
        const char* name;
        bool refused;
        // The global file the name stands for.
        const char* global;
    } cases[] = {
        {"saveg.dat", true, "saveg.dat"},   {"SaveG.dat", true, "saveg.dat"},
        {"SYSTEM.DAT", true, "system.dat"}, {"./saveg.dat", true, "saveg.dat"},
        {"sub/../System.dat", true, "system.dat"}, {"sub/saveg.dat", false, nullptr},
        {"saveg.dat.bak", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = std::string("[var name=s.result data=none]\n[save file=") + c.name +
                                   "]\n[var name=t.result data=$s.result]\n[stop]\n";
        CEngineHarness game({{"main.iet", script}}, "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
        ASSERT_FALSE(game.boot());
        game.step();
        game.stepThroughWrites();
        ASSERT_EQ(game.status(), CVelmora::Stopped);
        const std::string result = game.variable("t.result");
        if (c.refused) {
            EXPECT_NE(result.find("saveg.dat と system.dat にはスロットを保存できません"), std::string::npos) << result;
            EXPECT_NE(result.find(c.name), std::string::npos) << result;
            EXPECT_TRUE(game.logContains("スロットを保存できません file:" + std::string(c.name)));
            // The global file is still one of its kind (or not there), never a slot.
            const std::string bytes = readSaveFile(c.global);
            char kind = 0;
            EXPECT_TRUE(bytes.empty() || (openPayload(bytes, &kind) != nullptr && kind != 'S')) << c.global;
        } else {
            EXPECT_EQ(result, "none");
            char kind = 0;
            EXPECT_NE(openPayload(readSaveFile(c.name), &kind), nullptr);
            EXPECT_EQ(kind, 'S');
        }
    }
}

// A save file the engine refuses is named in one error with the reason, and the game goes on untouched.
TEST(SaveData, ARefusedSaveFileIsReportedOnceWithItsReason) {
    auto game = startGame({{"main.iet", "[var name=kept data=1]\n@\n[stop]\n"}},
                          "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
    CVelmora& e = game->engine();
    e.getSaveData().save(true, true, "slot.dat");
    const std::string good = readSaveFile("slot.dat");
    SSaveContainer container;
    ASSERT_FALSE(decodeSaveContainer(reinterpret_cast<const uint8_t*>(good.data()), good.size(), container));
    const std::string payload(reinterpret_cast<const char*>(container.payload->getData()),
                              container.payload->getSize());

    // The object index at the end of the payload: its offset is the last int32; the first object's start
    // follows the object count there.
    std::string badIndex = payload;
    int32_t indexAt = 0;
    std::memcpy(&indexAt, payload.data() + payload.size() - 4, 4);
    putInt32(badIndex, static_cast<size_t>(indexAt) + 4, -1000);
    std::string negativeSize = good;
    putInt32(negativeSize, 8, -5);
    std::string hugeSize = good;
    putInt32(hugeSize, 8, 200 * 1024 * 1024);
    std::string flipped = good;
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x10);
    std::string version999 = good;
    putInt32(version999, 4, 999);
    // Version 1000 holds its payload as it is, in the legacy layout; a payload of today's layout stored so
    // reads as no record at all.
    std::string legacyHeader = good.substr(0, 8);
    putInt32(legacyHeader, 4, 1000);
    // A record that holds no field of a slot record.
    CSerializer fieldless;
    fieldless.writeInt32(1, 200);

    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"cut in the header", good.substr(0, 5), "ファイルが短すぎます"},
        {"not a save", "BOX" + good.substr(3), "セーブデータではありません"},
        {"version 999", version999, "対応していないバージョンです"},
        {"negative raw size", negativeSize, "データの大きさが不正です"},
        {"raw size beyond the body", hugeSize, "データの大きさが不正です"},
        {"cut in the body", good.substr(0, good.size() - 9), "圧縮データが壊れています"},
        {"bit flipped", flipped, "圧縮データが壊れています"},
        {"negative index offset", containerOf('S', badIndex), "データの索引が壊れています"},
        {"today's payload as version 1000", legacyHeader + payload, "スロットのデータがありません"},
        {"no field of a slot",
         containerOf('S',
                     [&] {
                         const auto bytes = fieldless.finish();
                         return std::string(reinterpret_cast<const char*>(bytes->getData()),
                                            bytes->getSize());
                     }()),
         "スロットのデータがありません"},
    };
    for (const auto& c : cases) {
        game->writeFile("bad.dat", c.bytes);
        e.getVariables().setString("kept", "2");
        game->takeLog();
        EXPECT_TRUE(e.getSaveData().load("bad.dat", false)) << c.what;
        EXPECT_EQ(game->variable("kept"), "2") << c.what;
        EXPECT_EQ(game->status(), CVelmora::ClickWait) << c.what;
        const std::vector<std::string> log = game->takeLog();
        EXPECT_EQ(log.size(), 1u) << c.what;
        if (log.size() != 1) {
            continue;
        }
        EXPECT_NE(log[0].find("セーブデータを読み込めませんでした"), std::string::npos) << log[0];
        EXPECT_NE(log[0].find(c.reason), std::string::npos) << c.what << ": " << log[0];
        EXPECT_NE(log[0].find("bad.dat"), std::string::npos) << log[0];
    }
    // A file larger than any save is not read at all (a sparse file takes no room on the disk).
    game->writeFile("huge.dat", good);
    std::filesystem::resize_file(std::filesystem::path(CFileBases::getSaveFolder()) / "huge.dat",
                                 savefile::kMaxFileBytes + 1);
    game->takeLog();
    EXPECT_TRUE(e.getSaveData().load("huge.dat", false));
    const std::vector<std::string> log = game->takeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("ファイルが大きすぎます"), std::string::npos) << log[0];
    // A missing file is no damage: it is refused without a word, as before.
    game->takeLog();
    EXPECT_TRUE(e.getSaveData().load("missing.dat", false));
    EXPECT_TRUE(game->takeLog().empty());
    // The good file still loads.
    EXPECT_FALSE(e.getSaveData().load("slot.dat", false));
    EXPECT_EQ(game->variable("kept"), "1");
}

// A slot name that is there but no file a load reads (a folder, a FIFO nobody writes, a device, a socket, a
// link that leads nowhere) is refused at once with one line saying why, where a missing one is refused
// without a word.
TEST(SaveData, ASlotThatIsNoRegularFileIsRefusedWithItsReason) {
    auto game = startGame({{"main.iet", "[var name=kept data=1]\n@\n[stop]\n"}},
                          "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
    CVelmora& e = game->engine();
    const std::filesystem::path folder = CFileBases::getSaveFolder();
    const struct {
        const char* name;
        std::function<bool(const std::filesystem::path&)> make;
        const char* reason;
    } cases[] = {
        {"folder.dat",
         [](const std::filesystem::path& path) { return std::filesystem::create_directory(path); },
         "フォルダーです"},
        {"fifo.dat", testing::makeFifo, "通常のファイルではありません"},
        {"zero.dat",
         [](const std::filesystem::path& path) {
             std::filesystem::create_symlink("/dev/zero", path);
             return true;
         },
         "通常のファイルではありません"},
        {"socket.dat", testing::makeSocketFile, "通常のファイルではありません"},
        // A link leads nowhere: its target is gone, or links lead to each other. A save tells it the same.
        {"dangling.dat",
         [](const std::filesystem::path& path) {
             std::filesystem::create_symlink(path.parent_path() / "gone/slot.dat", path);
             return true;
         },
         "リンク先がありません"},
        {"loop.dat",
         [](const std::filesystem::path& path) {
             std::filesystem::create_symlink(path.parent_path() / "loop2.dat", path);
             std::filesystem::create_symlink(path, path.parent_path() / "loop2.dat");
             return true;
         },
         "リンク先がありません"},
        // Found whatever the case of its name, as a slot file is.
        {"Upper.DAT",
         [](const std::filesystem::path& path) {
             return testing::makeFifo(path.parent_path() / "upper.dat");
         },
         "通常のファイルではありません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make(folder / c.name));
        e.getVariables().setString("kept", "2");
        game->takeLog();
        EXPECT_TRUE(e.getSaveData().load(c.name, false));
        EXPECT_EQ(game->variable("kept"), "2");
        EXPECT_EQ(game->status(), CVelmora::ClickWait);
        const std::vector<std::string> log = game->takeLog();
        ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
        EXPECT_NE(log[0].find(std::string("セーブデータを読み込めませんでした（") + c.reason + "） file:"),
                  std::string::npos)
            << log[0];
        EXPECT_NE(log[0].find(c.name), std::string::npos) << log[0];
    }
}

// Every cut and many changed bytes of a slot file: a load never crashes, and one it refuses leaves the
// game as it was.
TEST(SaveData, DamagedSlotFilesNeverHurtTheGame) {
    auto game = startGame({{"main.iet", "[var name=kept data=1]\n[call file=sub.iet]\n[stop]\n"},
                           {"sub.iet", "@\n[return]\n"}});
    CVelmora& e = game->engine();
    e.getSaveData().tagHistory["x"] = {CScriptBlock("lyc", "id", "x", 3)};
    e.getSaveData().save(true, true, "slot.dat");
    const std::string good = readSaveFile("slot.dat");
    ASSERT_GT(good.size(), 40u);

    std::vector<std::string> damaged;
    for (size_t cut = 0; cut < good.size(); cut += 3) {
        damaged.push_back(good.substr(0, cut));
    }
    for (size_t at = 0; at < good.size(); at += 5) {
        std::string flipped = good;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x41);
        damaged.push_back(flipped);
    }
    // Damage inside a container that checks out: the record itself is cut or changed.
    SSaveContainer container;
    ASSERT_FALSE(decodeSaveContainer(reinterpret_cast<const uint8_t*>(good.data()), good.size(), container));
    const std::string payload(reinterpret_cast<const char*>(container.payload->getData()),
                              container.payload->getSize());
    for (size_t at = 0; at < payload.size(); at += 7) {
        std::string changed = payload;
        changed[at] = static_cast<char>(changed[at] + 0x7F);
        for (const std::string& record : {changed, payload.substr(0, at)}) {
            std::vector<uint8_t> file;
            ASSERT_FALSE(encodeSaveContainer('S', *CMemory::copyOf(record.data(), record.size()), file));
            damaged.emplace_back(file.begin(), file.end());
        }
    }

    for (const std::string& bytes : damaged) {
        game->writeFile("bad.dat", bytes);
        e.getVariables().setString("marker", "set");
        const int status = e.getStatus();
        if (e.getSaveData().load("bad.dat", false)) {
            EXPECT_EQ(game->variable("marker"), "set");
            EXPECT_EQ(e.getStatus(), status);
        }
    }
    // The good file still loads.
    EXPECT_FALSE(e.getSaveData().load("slot.dat", false));
    EXPECT_EQ(game->variable("kept"), "1");
    EXPECT_EQ(e.getStatus(), CVelmora::ClickWait);
}

}  // namespace
}  // namespace velmora
