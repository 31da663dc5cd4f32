// A slot is this game's before it is the player's: every place it records (the current position and every
// caller's) must name a script of this game with an index inside it. A load of a slot that fails is refused
// with its reason before anything of the game changes, and the script goes on after the load; a save server's
// copy that fails does not replace the player's slot, and "s.result" says why. Places a game really makes (a
// click wait on a script's last block, a call of a handler alone) still load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "SaveServerSupport.h"
#include "SaveTestSupport.h"
#include "SlotTestSupport.h"
#include "foundation/CRestoreBudget.h"
#include "lua/CLua.h"
#include "script/CVelmora.h"
#include "tests/net/NetTestSupport.h"

namespace velmora {
namespace {

using testing::answerWith;
using testing::CScriptedServer;

const char kRefused[] = "セーブデータを読み込めませんでした（";
const char kNoScript[] = "再開位置のスクリプトがこのゲームにありません script:";
const char kOutside[] = "再開位置がスクリプトの外にあります script:";
const char kUnsafeName[] =
    "再開位置のスクリプト名がゲームのフォルダの外を指しています（絶対パスか \"..\"） script:";

using TFiles = std::initializer_list<std::pair<const std::string, std::string>>;

// The slot of a game of these files, once it rests and prepare has done its part.
SSlot slotIn(TFiles files, const std::function<void(CVelmora&)>& prepare = nullptr) {
    auto game = startGame(files);
    if (prepare) {
        prepare(game->engine());
    }
    return slotOf(game->engine());
}

// The same as an older engine wrote it: with places that no save of this engine keeps.
SSlot olderSlotIn(TFiles files, const std::function<void(CVelmora&)>& prepare) {
    auto game = startGame(files);
    prepare(game->engine());
    return olderSlotOf(game->engine());
}

// The game that loads a slot: from the file "slot.dat" with the load tag, or from memory with Lua.
std::string homeScript(bool fromMemory) {
    return std::string("[lua]\nfunction back(e) e:loadFromMemory(kept) end\n[/lua]\n") +
           "[var name=f.mine data=kept]\n" +
           (fromMemory ? "[calllua function=back]\n" : "[load file=slot.dat]\n") +
           "[debugprint data=mark:after]\n[stop]\n";
}

// Boots the home game with the slot at hand and runs it to its stop.
std::unique_ptr<CEngineHarness> loadInHome(const SSlot& slot, bool fromMemory) {
    auto game = std::make_unique<CEngineHarness>(
        std::initializer_list<std::pair<const std::string, std::string>>{{"main.iet", homeScript(fromMemory)},
                                                                         {"slot.dat", slot.file}},
        kSaveGameIni);
    EXPECT_FALSE(game->boot());
    EXPECT_FALSE(game->engine().getLua().doString("kept = " + luaLiteral(*slot.memory)));
    for (int frame = 0; frame < 20 && game->status() != CVelmora::Stopped && game->status() != CVelmora::Exit;
         ++frame) {
        game->step();
        game->stepThroughWrites();
    }
    return game;
}

// Slots of places that no game of the home's script or of "[stop]" alone has, and why each is refused.
struct SRefused {
    const char* what;
    SSlot slot;
    std::string why;
};
std::vector<SRefused> refusedSlots() {
    return {
        {"another game's slot, resting in a script this game lacks",
         slotIn(
             {{"main.iet", "[jump file=deep.iet]\n"}, {"deep.iet", "[var name=f.deep data=1]\n@\n[stop]\n"}}),
         std::string(kNoScript) + "deep.iet"},
        {"a position past the end of main.iet",
         slotIn({{"main.iet", "@\n[stop]\n"}}, [](CVelmora& e) { e.getCaret().index = 40; }),
         std::string(kOutside) + "main.iet index:40"},
        {"a caller in a script this game lacks",
         slotIn({{"main.iet", "[jump file=deep.iet]\n*w\n@\n[return]\n"},
                 {"deep.iet", "[call file=main.iet label=w]\n[stop]\n"}}),
         std::string(kNoScript) + "deep.iet"},
        {"a caller past the end of main.iet",
         slotIn({{"main.iet", "[call label=sub]\n[stop]\n*sub\n@\n[return]\n"}},
                [](CVelmora& e) { e.callStack.front().index = 50; }),
         std::string(kOutside) + "main.iet index:50"},
        // "automode" records an icon entry, a nested object written before the places.
        {"a caller past the end of main.iet, in a game that set automatic mode up",
         slotIn({{"main.iet", "[automode]\n[call label=sub]\n[stop]\n*sub\n@\n[return]\n"}},
                [](CVelmora& e) { e.callStack.front().index = 5000; }),
         std::string(kOutside) + "main.iet index:5000"},
        {"a damaged position, in a game that set automatic mode up",
         slotIn({{"main.iet", "[automode]\n@\n[stop]\n"}},
                [](CVelmora& e) { e.getCaret().index = -16777118; }),
         std::string(kOutside) + "main.iet index:-16777118"},
        {"a position in a file outside the game",
         olderSlotIn({{"main.iet", "@\n[stop]\n"}},
                     [](CVelmora& e) {
                         e.getCaret().file = "/etc/passwd";
                         e.getCaret().index = 0;
                     }),
         std::string(kUnsafeName) + "/etc/passwd"},
        {"a position in a script named past the game's folder",
         olderSlotIn({{"main.iet", "@\n[stop]\n"}},
                     [](CVelmora& e) { e.getCaret().file = "sub/../../main.iet"; }),
         std::string(kUnsafeName) + "sub/../../main.iet"},
        {"a position in a script named by a climb through a folder the game lacks",
         olderSlotIn({{"main.iet", "@\n[stop]\n"}},
                     [](CVelmora& e) { e.getCaret().file = "nowhere/../main.iet"; }),
         std::string(kNoScript) + "nowhere/../main.iet"},
        {"a call of a handler alone, with no caller",
         slotIn({{"main.iet", "@\n[stop]\n"}},
                [](CVelmora& e) {
                    e.getCaret().file.clear();
                    e.getCaret().index = 0;
                }),
         kNoScript},
    };
}

TEST(SlotPlaces, ASlotWithAPlaceTheGameCannotHaveIsRefusedAndTheScriptGoesOn) {
    for (const SRefused& c : refusedSlots()) {
        for (const bool fromMemory : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (fromMemory ? ", memory" : ", file"));
            auto game = loadInHome(c.slot, fromMemory);
            const std::string told = fromMemory
                                         ? "inMemoryLoadのデータを読み込みませんでした（" + c.why + "）"
                                         : std::string(kRefused) + c.why + "） file:slot.dat";
            EXPECT_EQ(game->logCount(told), 1u);
            EXPECT_EQ(game->logCount("mark:after"), 2u)
                << "the trace and the print of the block after the load";
            EXPECT_EQ(game->status(), CVelmora::Stopped);
            EXPECT_EQ(game->variable("f.mine"), "kept");
            EXPECT_EQ(game->variable("f.deep"), "");
            EXPECT_FALSE(game->logContains("ロードデータの自己修復に失敗しました"));
        }
    }
}

// The check of a slot's places reads the scripts they name without running them: a slot refused leaves the
// Lua of those scripts unrun, and one that loads runs it once, as the load's own script loading does.
TEST(SlotPlaces, TheCheckRunsNoLuaOfTheScriptsAPlaceNames) {
    const char* other = "[lua]\nsections_ran = (sections_ran or 0) + 1\n[/lua]\n*w\n@\n[return]\n";
    for (const bool refused : {true, false}) {
        const SSlot slot =
            slotIn({{"main.iet", "[call file=other.iet label=w]\n[stop]\n"}, {"other.iet", other}},
                   [&](CVelmora& e) {
                       if (refused) {
                           e.getCaret().index = 500;
                       }
                   });
        for (const bool fromMemory : {false, true}) {
            SCOPED_TRACE(std::string(refused ? "refused" : "loaded") + (fromMemory ? ", memory" : ", file"));
            CEngineHarness game(
                {{"main.iet", homeScript(fromMemory)}, {"other.iet", other}, {"slot.dat", slot.file}},
                kSaveGameIni);
            ASSERT_FALSE(game.boot());
            ASSERT_FALSE(game.engine().getLua().doString("kept = " + luaLiteral(*slot.memory)));
            for (int frame = 0;
                 frame < 20 && game.status() != CVelmora::Stopped && game.status() != CVelmora::ClickWait;
                 ++frame) {
                game.step();
                game.stepThroughWrites();
            }
            EXPECT_EQ(game.logCount(kOutside), refused ? 1u : 0u);
            EXPECT_EQ(game.status(), refused ? CVelmora::Stopped : CVelmora::ClickWait);
            EXPECT_FALSE(game.engine().getLua().doString(refused ? "assert(sections_ran == nil)"
                                                                 : "assert(sections_ran == 1)"))
                << game.engine().getLua().resultText;
        }
    }
}

// The places a game makes load: a click wait on its script's last block (the game ends after the click, as
// it would have), a call of a handler alone, which goes back to its caller, and a script reached by a jump
// that climbs back into the game ("sub/../x.iet"), which rests there under the plain name a slot may carry.
TEST(SlotPlaces, PlacesAGameMakesStillLoad) {
    const struct {
        const char* what;
        TFiles files;
        std::function<void(CVelmora&)> prepare;
        CVelmora::STATUS afterClick;
    } cases[] = {
        {"a click wait on the last block",
         {{"main.iet", "[var name=f.n data=1]\n@"}},
         nullptr,
         CVelmora::Exit},
        {"a handler called alone",
         {{"main.iet", "@\n[var name=f.n data=2]\n[stop]\n"}},
         [](CVelmora& e) { ASSERT_FALSE(e.callScript("", "", true)); },
         CVelmora::Stopped},
        {"a jump that climbs back",
         {{"main.iet", "[jump file=sub/../x.iet]\n"},
          {"x.iet", "@\n[var name=f.n data=1]\n[stop]\n"},
          {"sub/other.iet", "[stop]\n"}},
         [](CVelmora& e) { EXPECT_EQ(e.getCaret().file, "x.iet"); },
         CVelmora::Stopped},
    };
    for (const auto& c : cases) {
        const SSlot slot = slotIn(c.files, c.prepare);
        for (const bool fromMemory : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (fromMemory ? ", memory" : ", file"));
            auto game = startGame(c.files);
            game->takeLog();
            restore(*game, slot, fromMemory);
            EXPECT_EQ(linesWith(game->takeLog(), kRefused), 0u);
            game->step(2);
            ASSERT_EQ(game->status(), CVelmora::ClickWait);
            game->pressRole(kRoleAdvance);
            game->step(2);
            game->stepThroughWrites();
            EXPECT_EQ(game->status(), c.afterClick);
        }
    }
}

// A save server's copy of a slot that this game cannot go on from does not replace the player's slot; the
// reason is in "s.result".
TEST(SlotPlaces, AServersCopyWithAPlaceTheGameCannotHaveIsRefused) {
    const std::string local = saveFileHolding("the player's slot");
    for (const SRefused& c : refusedSlots()) {
        SCOPED_TRACE(c.what);
        CScriptedServer server(saveServer("OK,2147483647", answerWith("200 OK", c.slot.file)));
        auto game = unison(server, "slot1.dat", &local);
        const std::string why =
            "サーバのデータはこのゲームのセーブデータではないため、置き換えませんでした（" + c.why + "）";
        EXPECT_EQ(game->variable("s.result"), why);
        EXPECT_TRUE(game->logContains(why));
        EXPECT_EQ(readSaveFile("slot1.dat"), local);
    }
}

// The files of a game that reaches its scripts by names that climb: "x.iet" at its root, "sub" a folder,
// "a/x.iet" beside the folder "a/inner", and "link" a link to "a/inner", so that "link/../x.iet" is a/x.iet.
const char kRootScript[] = "@\n[var name=f.n data=root]\n[stop]\n";
const char kInnerScript[] = "@\n[var name=f.n data=inner]\n[stop]\n";

// A game of those files whose first script is main; not booted yet.
std::unique_ptr<CEngineHarness> climbingGame(const std::string& main) {
    auto game = std::make_unique<CEngineHarness>(TFiles{{"main.iet", "[stop]\n"},
                                                        {"x.iet", kRootScript},
                                                        {"sub/other.iet", "[stop]\n"},
                                                        {"a/x.iet", kInnerScript},
                                                        {"a/inner/other.iet", "[stop]\n"}},
                                                 kSaveGameIni);
    const std::filesystem::path folder = CFileBases::getGameFolder();
    std::filesystem::create_directory_symlink("a/inner", folder / "link");
    game->writeFile("main.iet", main);
    return game;
}

// The game's own folder name, for a name that climbs out of it and back in.
std::string gameFolderName() {
    return std::filesystem::path(CFileBases::getGameFolder()).filename().string();
}

// Restores slot in the game and clicks on: the value the script it rests in sets; file receives the script it
// rests in.
std::string restoreAndClick(CEngineHarness& game, const SSlot& slot, bool fromMemory, std::string& file) {
    game.takeLog();
    restore(game, slot, fromMemory);
    EXPECT_EQ(linesWith(game.takeLog(), kRefused), 0u);
    file = game.engine().getCaret().file;
    game.step(2);
    game.pressRole(kRoleAdvance);
    game.step(2);
    return game.variable("f.n");
}

// Names of the scripts of the climbing game that climb: each, the name the game reaches its file by, and what
// that script sets.
struct SClimb {
    const char* what;
    std::function<std::string()> name;
    std::string file;
    std::string value;
};
std::vector<SClimb> climbingNames() {
    return {
        {"through a folder of the game", [] { return std::string("sub/../x.iet"); }, "x.iet", "root"},
        {"through a link to a folder inside the game", [] { return std::string("link/../x.iet"); }, "a/x.iet",
         "inner"},
        {"out of a folder and back in by the game's folder name",
         [] { return "sub/../../" + gameFolderName() + "/x.iet"; }, "x.iet", "root"},
        {"by its absolute name", [] { return CFileBases::getGameFolder() + "/a/x.iet"; }, "a/x.iet", "inner"},
    };
}

// A jump whose name climbs out of a folder and back into the game ("sub/../../game/x.iet", with the game in a
// folder named "game"), through a link to a folder inside it ("link/../x.iet", the file a/x.iet) or is
// absolute rests in the script under the name the game reaches it by from its folder: the save keeps that
// place, and every load of it, in another game of the same files, goes on there.
TEST(SlotPlaces, AJumpThatClimbsSavesAPlaceItsLoadTakes) {
    for (const SClimb& c : climbingNames()) {
        SCOPED_TRACE(c.what);
        auto game = climbingGame("[stop]\n");
        game->writeFile("main.iet", "[jump file=" + c.name() + "]\n");
        ASSERT_FALSE(game->boot());
        game->step();
        ASSERT_EQ(game->status(), CVelmora::ClickWait);
        EXPECT_EQ(game->engine().getCaret().file, c.file);
        game->takeLog();
        const SSlot slot = slotOf(game->engine());
        EXPECT_EQ(linesWith(game->takeLog(), "セーブデータを書き込めませんでした"), 0u);
        for (const bool fromMemory : {false, true}) {
            SCOPED_TRACE(fromMemory ? "memory" : "file");
            auto home = climbingGame("@\n[stop]\n");
            ASSERT_FALSE(home->boot());
            home->step();
            std::string file;
            EXPECT_EQ(restoreAndClick(*home, slot, fromMemory, file), c.value);
            EXPECT_EQ(file, c.file);
        }
    }
}

// An older engine's slot whose place names its script by a climb loads when the name leads to a file of the
// game, which the place then names as the game reaches it; one whose name leads out of the game or to nothing
// is refused with that reason (above).
TEST(SlotPlaces, AnOlderSlotThatNamesItsScriptByAClimbLoadsWhenTheNameLeadsIntoTheGame) {
    for (const SClimb& c : climbingNames()) {
        SCOPED_TRACE(c.what);
        auto game = climbingGame("@\n[stop]\n");
        ASSERT_FALSE(game->boot());
        game->step();
        game->engine().getCaret().file = c.name();
        const SSlot slot = olderSlotOf(game->engine());
        for (const bool fromMemory : {false, true}) {
            SCOPED_TRACE(fromMemory ? "memory" : "file");
            std::string file;
            EXPECT_EQ(restoreAndClick(*game, slot, fromMemory, file), c.value);
            EXPECT_EQ(file, c.file);
        }
    }
}

// A place no load takes (a script the game reached from outside its folder) is not saved: the save fails as a
// failed save does and says why, as a load would, the slot keeps what it held, and a memory save gives nil.
TEST(SlotPlaces, ASaveInAPlaceNoLoadTakesFailsAndSaysWhy) {
    const std::filesystem::path outside =
        std::filesystem::temp_directory_path() / ("velmora_outside_" + std::to_string(::getpid()));
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "y.iet") << "@\n[stop]\n";
    const std::string name = "../../../../../../../../../.." + outside.string() + "/y.iet";
    CEngineHarness game(
        {{"main.iet", "[save file=slot.dat]\n[jump file=" + name + "]\n"}, {"x.iet", "[stop]\n"}},
        kSaveGameIni);
    ASSERT_FALSE(game.boot());
    game.step();
    game.stepThroughWrites();
    const std::string before = readSaveFile("slot.dat");
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(game.status(), CVelmora::ClickWait);
    ASSERT_EQ(game.engine().getCaret().file, name);
    game.takeLog();
    game.engine().getSaveData().save(true, true, "slot.dat");
    game.engine().getSaveData().flushWrites();
    const std::string why = std::string(kUnsafeName) + name;
    EXPECT_EQ(linesWith(game.takeLog(), "セーブデータを書き込めませんでした file:slot.dat（" + why + "）"),
              1u);
    EXPECT_EQ(readSaveFile("slot.dat"), before);
    ASSERT_FALSE(game.engine().getLua().doString("function keep(e) kept = e:saveToMemory() end"));
    game.engine().executeTag(false, CScriptBlock("calllua", "function", "keep", 1));
    EXPECT_EQ(linesWith(game.takeLog(), "saveToMemoryで保存しませんでした（" + why + "）"), 1u);
    EXPECT_FALSE(game.engine().getLua().doString("assert(kept == nil)"));
    std::filesystem::remove_all(outside);
}

// A save server's copy of a slot is read as a load reads it: one with more entries than a load keeps does not
// replace the player's slot either, and "s.result" names the bound.
TEST(SlotPlaces, AServersCopyPastTheEntriesALoadKeepsIsRefused) {
    const std::string local = saveFileHolding("the player's slot");
    const SSlot copy = makeSlot([](CVelmora& e) {
        for (int i = 0; i < 50; ++i) {
            e.getSaveData().tagHistory["bg"].push_back(CScriptBlock("lyc", "id", "bg", i + 1));
        }
    });
    CScriptedServer server(saveServer("OK,2147483647", answerWith("200 OK", copy.file)));
    auto game = unison(server, "slot1.dat", &local,
                       [](CEngineHarness& g) { g.engine().getSaveData().setEntryLimit(20); });
    const std::string why =
        "サーバのデータはこのゲームのセーブデータではないため、置き換えませんでした（項目が 20 "
        "個を超えています）";
    EXPECT_EQ(game->variable("s.result"), why);
    EXPECT_EQ(readSaveFile("slot1.dat"), local);
}

// A call stack that names one script in many spellings (the letter case of "big.iet") parses it once, for the
// check of its places and the load alike: a restore whose memory pays for one parse of it resumes in the
// slot.
TEST(SlotPlaces, AScriptNamedInManySpellingsIsParsedOnceByTheLoad) {
    std::string big;
    for (int i = 0; i < 20000; ++i) {
        big += "[var name=f.x data=" + std::to_string(i) + "]\n";
    }
    big += "[return]\n";
    const TFiles files = {{"main.iet", "[var name=f.main data=1]\n@\n[stop]\n"}, {"big.iet", big}};
    const SSlot slot = slotIn(files, [](CVelmora& e) {
        for (int i = 0; i < 32; ++i) {
            std::string spelling = "big.iet";
            for (size_t c = 0, bit = 0; c < spelling.size(); ++c) {
                if (spelling[c] != '.' && ((i >> bit++) & 1) != 0) {
                    spelling[c] = static_cast<char>(spelling[c] - 'a' + 'A');
                }
            }
            e.callStack.emplace_back(spelling, 100 + i);
        }
    });
    // One parse of the script and what the slot brings fit; a second parse does not.
    const int64_t limit = static_cast<int64_t>(big.size()) * CRestoreBudget::kScriptByteCost * 3 / 2;
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        auto game = startGame(files);
        game->engine().getSaveData().setRestoreByteLimit(limit);
        game->takeLog();
        restore(*game, slot, fromMemory);
        EXPECT_EQ(game->logCount("セーブデータの復元に使えるメモリーを超えました"), 0u);
        const std::vector<CVelmora::CCaret>& callers = game->engine().getCallStack();
        ASSERT_EQ(callers.size(), 32u);
        for (size_t i = 0; i < callers.size(); ++i) {
            EXPECT_EQ(callers[i].file, callers[0].file);
            EXPECT_EQ(callers[i].index, static_cast<int>(100 + i));
        }
        EXPECT_EQ(game->status(), CVelmora::ClickWait);
    }
}

}  // namespace
}  // namespace velmora
