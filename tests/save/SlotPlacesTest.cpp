// A slot is this game's before it is the player's: every place it records (the current position and every
// caller's) must name a script of this game with an index inside it. A load of a slot that fails is refused
// with its reason before anything of the game changes, and the script goes on after the load; a save server's
// copy that fails does not replace the player's slot, and "s.result" says why. Places a game really makes (a
// click wait on a script's last block, a call of a handler alone) still load.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "SaveServerSupport.h"
#include "SaveTestSupport.h"
#include "SlotTestSupport.h"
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

// The slot of a game of these files, once it rests and prepare has done its part.
SSlot slotIn(std::initializer_list<std::pair<const std::string, std::string>> files,
             const std::function<void(CVelmora&)>& prepare = nullptr) {
    auto game = startGame(files);
    if (prepare) {
        prepare(game->engine());
    }
    return slotOf(game->engine());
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
         slotIn({{"main.iet", "@\n[stop]\n"}},
                [](CVelmora& e) {
                    e.getCaret().file = "/etc/passwd";
                    e.getCaret().index = 0;
                }),
         std::string(kUnsafeName) + "/etc/passwd"},
        {"a position in a script named past the game's folder",
         slotIn({{"main.iet", "@\n[stop]\n"}}, [](CVelmora& e) { e.getCaret().file = "sub/../../main.iet"; }),
         std::string(kUnsafeName) + "sub/../../main.iet"},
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
    using TFiles = std::initializer_list<std::pair<const std::string, std::string>>;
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

}  // namespace
}  // namespace velmora
