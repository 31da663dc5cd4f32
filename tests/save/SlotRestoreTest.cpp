// Slot files in a running game: a save at a click wait comes back whole after the game went on; the
// recorded tags are replayed with the replaying flag while the interpreter is held in STATUS Dead; saved
// positions are found again in changed scripts; what a save may not run is dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "SaveTestSupport.h"
#include "SlotTestSupport.h"
#include "app/CVelmoraInput.h"
#include "app/CVelmoraKeyConfig.h"
#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "foundation/SystemServices.h"
#include "graphics/CStage.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "platform/null/CNullSystemServices.h"
#include "save/RecordForms.h"
#include "script/CVelmora.h"
#include "tests/graphics/SurfaceLimit.h"

namespace velmora {
namespace {

const char kMain[] =
    "[var name=a data=1]\n"
    "[keyconfig role=3 keys=65,66]\n"
    "[call file=sub.iet label=start]\n"
    "[var name=back data=1]\n"
    "[stop]\n";
const char kSub[] =
    "*start\n"
    "[var name=b data=text]\n"
    "@\n"
    "[var name=after data=1]\n"
    "[return]\n";

struct SPosition {
    std::string file;
    int index;
    int status;
    bool operator==(const SPosition&) const = default;
};

SPosition positionOf(const CVelmora::CCaret& caret) {
    return {caret.file, caret.index, caret.status};
}

// The caret keeps, in a save, the STATUS to come back to rather than a wait or a view that the load cannot
// bring back: a save during a wait comes back running on from the wait (what the wait was for, a time, a
// transition, a text input, is over once the game is loaded), one during the hide view comes back in the
// click wait or stop under the view, with that wait's own way back.
TEST(SlotRestore, ASaveDuringAWaitOrAViewComesBackWhereTheyBegan) {
    struct SCase {
        const char* what;
        const char* script;
        // The role that opens the view (-1: none, the script waits by itself).
        int enter;
        int status;
        int previous;
        // The saved STATUS and the one before it, as the caret's record holds them.
        int savedStatus;
        int savedPrevious;
        // The STATUS right after the load, and whether the script ran on past its wait.
        int loaded;
        bool ranOn;
    };
    const SCase cases[] = {
        {"timed wait", "[wait time=100000]\n[var name=ran data=1]\n[stop]\n", -1, CVelmora::TimedWait,
         CVelmora::Running, CVelmora::Running, CVelmora::TimedWait, CVelmora::Running, true},
        {"click wait with a time", "[wait time=100000 input=1]\n[var name=ran data=1]\n[stop]\n", -1,
         CVelmora::ClickWait, CVelmora::Running, CVelmora::Running, CVelmora::ClickWait, CVelmora::Running,
         true},
        {"transition", "[trans type=1 time=100000]\n[var name=ran data=1]\n[stop]\n", -1,
         CVelmora::TransitionWait, CVelmora::Running, CVelmora::Running, CVelmora::Running, CVelmora::Running,
         true},
        {"transition without input", "[trans type=1 time=100000 input=0]\n[var name=ran data=1]\n[stop]\n",
         -1, CVelmora::TimedWait, CVelmora::Running, CVelmora::Running, CVelmora::Running, CVelmora::Running,
         true},
        {"transition of a frame", "[trans type=0]\n[var name=ran data=1]\n[stop]\n", -1, CVelmora::TimedWait,
         CVelmora::Running, CVelmora::Running, CVelmora::Running, CVelmora::Running, true},
        {"text input", "[ime varname=t.name]\n[var name=ran data=1]\n[stop]\n", -1, CVelmora::TimedWait,
         CVelmora::Running, CVelmora::Running, CVelmora::Running, CVelmora::Running, true},
        {"hide view at a click wait", "[hide]\n@\n[var name=ran data=1]\n[stop]\n", kRoleHide,
         CVelmora::HideMode, CVelmora::ClickWait, CVelmora::ClickWait, CVelmora::Running, CVelmora::ClickWait,
         false},
        {"hide view at a stop", "[hide]\n[stop]\n[var name=ran data=1]\n", kRoleHide, CVelmora::HideMode,
         CVelmora::Stopped, CVelmora::Stopped, CVelmora::Running, CVelmora::Stopped, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto game = startGame({{"main.iet", c.script}});
        CVelmora& e = game->engine();
        if (c.enter >= 0) {
            game->pressRole(c.enter);
            game->step(2);
        }
        ASSERT_EQ(game->status(), c.status);
        ASSERT_EQ(e.getCaret().previousStatus, c.previous);

        CSerializer record;
        record.writeObject(e.getCaret());
        CSerializer reader;
        reader.beginRead(0, record.finish());
        CVelmora::CCaret saved;
        ASSERT_FALSE(reader.readObject(saved));
        EXPECT_EQ(saved.status, c.savedStatus);
        EXPECT_EQ(saved.previousStatus, c.savedPrevious);

        e.getSaveData().save(true, true, "state.dat");
        e.getVariables().setString("ran", "no");
        ASSERT_FALSE(e.getSaveData().load("state.dat", true));
        EXPECT_EQ(game->status(), c.loaded);
        game->step(2);
        EXPECT_EQ(game->variable("ran"), c.ranOn ? "1" : "");
        EXPECT_NE(game->status(), CVelmora::HideMode);
    }
}

TEST(SlotRestore, ASaveAtAClickWaitComesBackAfterTheGameWentOn) {
    auto game = startGame({{"main.iet", kMain}, {"sub.iet", kSub}});
    CVelmora& e = game->engine();
    ASSERT_EQ(game->status(), CVelmora::ClickWait);
    const SPosition savedCaret = positionOf(e.getCaret());
    ASSERT_EQ(e.getCallStack().size(), 1u);
    const SPosition savedFrame = positionOf(e.getCallStack()[0]);
    e.getSaveData().save(true, true, "slot.dat");

    // The game goes on and changes what the slot holds.
    game->pressRole(kRoleAdvance);
    game->step(2);
    ASSERT_EQ(game->status(), CVelmora::Stopped);
    e.getVariables().setString("a", "99");
    e.getVariables().setString("c", "new");
    e.getKeyConfig().setRoleKeys(3, {90});
    EXPECT_TRUE(e.getCallStack().empty());

    EXPECT_FALSE(e.getSaveData().load("slot.dat", true));
    EXPECT_EQ(positionOf(e.getCaret()), savedCaret);
    ASSERT_EQ(e.getCallStack().size(), 1u);
    EXPECT_EQ(positionOf(e.getCallStack()[0]), savedFrame);
    EXPECT_EQ(game->variable("a"), "1");
    EXPECT_EQ(game->variable("b"), "text");
    EXPECT_FALSE(hasVariable(*game, "c"));
    EXPECT_FALSE(hasVariable(*game, "after"));
    EXPECT_EQ(e.getKeyConfig().getRoleKeys(3), std::set<int>({65, 66}));

    // And it plays on from there.
    game->pressRole(kRoleAdvance);
    game->step(2);
    EXPECT_EQ(game->status(), CVelmora::Stopped);
    EXPECT_EQ(game->variable("after"), "1");
    EXPECT_EQ(game->variable("back"), "1");
}

TEST(SlotRestore, GlobalAndSystemFilesComeBackAtTheNextStart) {
    std::string global;
    std::string system;
    std::set<int> marks;
    {
        auto game = startGame({{"main.iet", kMain}, {"sub.iet", kSub}});
        CVelmora& e = game->engine();
        e.getVariables().setString("g.cleared", "yes");
        e.getVariables().setString("s.volume", "300");
        e.getSaveData().save(false, true, "");
        e.getSaveData().flushWrites();
        global = readSaveFile("saveg.dat");
        system = readSaveFile("system.dat");
        marks = e.readMarks.getIndexes("main.iet");
        ASSERT_FALSE(marks.empty());
    }
    auto game = startGame({{"main.iet", "[stop]\n"}, {"saveg.dat", global}, {"system.dat", system}});
    EXPECT_EQ(game->variable("g.cleared"), "yes");
    EXPECT_EQ(game->variable("s.volume"), "300");
    // The marks the first run made.
    EXPECT_EQ(game->engine().readMarks.getIndexes("main.iet"), marks);
    EXPECT_FALSE(game->engine().readMarks.getIndexes("sub.iet").empty());
}

// A game whose layer and text tags are stand-ins that record themselves like the real ones, and note
// every call with its replaying flag and the STATUS it ran in.
class CReplayGame {
public:
    using Call = std::tuple<std::string, bool, int>;

    explicit CReplayGame(const std::string& script)
        : harness({{"main.iet", script + "\n@\n[stop]\n"}}, kSaveGameIni), e(harness.engine()) {
        CSaveData& data = e.getSaveData();
        e.tagTable["lyc"] = [this, &data](CScriptBlock& b, bool replaying) {
            note(b, replaying);
            if (!replaying) {
                data.tagHistory[b.getParam("id")] = {b};
            }
        };
        e.tagTable["lyprop"] = [this, &data](CScriptBlock& b, bool replaying) {
            note(b, replaying);
            if (!replaying) {
                data.recordTag(b);
            }
        };
        for (const char* name : {"print", "sceout", "scein"}) {
            e.tagTable[name] = [this, &data](CScriptBlock& b, bool replaying) {
                note(b, replaying);
                if (!replaying) {
                    data.textHistory[e.currentMessageLayer].push_back(b);
                }
            };
        }
        EXPECT_FALSE(harness.boot());
        harness.step();
    }

    void note(const CScriptBlock& b, bool replaying) {
        calls.emplace_back(b.name + (b.hasParam("id") ? ":" + b.getParam("id") : ""), replaying,
                           e.getStatus());
    }

    CEngineHarness harness;
    CVelmora& e;
    std::vector<Call> calls;
};

TEST(SlotRestore, RecordedTagsAreReplayedWithTheFlagWhileTheInterpreterIsDead) {
    CReplayGame game(
        "[lyc id=b][lyprop id=b left=1][lyc id=a][lyprop id=a top=2][lyprop id=b left=3]"
        "[print data=hello][sceout][print data=more]");
    CSaveData& data = game.e.getSaveData();
    ASSERT_EQ(game.harness.status(), CVelmora::ClickWait);
    const auto tags = data.tagHistory;
    const auto text = data.textHistory;
    ASSERT_EQ(tags.at("b").size(), 2u);  // the two "lyprop" of b merged into one
    EXPECT_EQ(tags.at("b")[1].getParam("left"), "3");
    data.save(true, true, "slot.dat");
    game.calls.clear();

    EXPECT_FALSE(data.load("slot.dat", true));
    const int dead = CVelmora::Dead;
    // Layers are created first, every layer in id order; the scene markers are not run.
    const std::vector<CReplayGame::Call> expected = {
        {"print", true, dead}, {"print", true, dead},    {"lyc:a", true, dead},
        {"lyc:b", true, dead}, {"lyprop:a", true, dead}, {"lyprop:b", true, dead},
    };
    EXPECT_EQ(game.calls, expected);
    // Nothing was recorded again.
    EXPECT_EQ(data.tagHistory.at("a").size(), 2u);
    EXPECT_EQ(data.tagHistory.at("b").size(), 2u);
    EXPECT_EQ(data.textHistory.at("").size(), 3u);
    EXPECT_EQ(game.harness.status(), CVelmora::ClickWait);
}

// A layer's history is read from the last tag that made the layer ("lyc", "anime" with mode "init",
// "video"), as play keeps it: a slot listing a hundred "lyc" of one layer makes it once.
TEST(SlotRestore, ALayersHistoryIsReplayedFromTheLastTagThatMadeIt) {
    CReplayGame game("");
    CSaveData& data = game.e.getSaveData();
    std::vector<CScriptBlock> history;
    for (int i = 0; i < 100; ++i) {
        history.push_back(CScriptBlock("lyc", "width", std::to_string(8 + i), 1));
        history.back().params["id"] = "a";
        history.push_back(CScriptBlock("lyprop", "left", std::to_string(i), 1));
        history.back().params["id"] = "a";
    }
    data.tagHistory["a"] = history;
    data.tagHistory["b"] = {CScriptBlock("lyprop", "id", "b", 1)};
    data.save(true, true, "slot.dat");
    game.calls.clear();
    EXPECT_FALSE(data.load("slot.dat", true));
    const int dead = CVelmora::Dead;
    const std::vector<CReplayGame::Call> expected = {
        {"lyc:a", true, dead}, {"lyprop:a", true, dead}, {"lyprop:b", true, dead}};
    EXPECT_EQ(game.calls, expected);
    ASSERT_EQ(data.tagHistory.at("a").size(), 2u);
    EXPECT_EQ(data.tagHistory.at("a")[0].getParam("width"), "107");
    EXPECT_EQ(data.tagHistory.at("a")[1].getParam("left"), "99");
}

int droppedLines(CEngineHarness& harness) {
    int dropped = 0;
    for (const std::string& line : harness.takeLog()) {
        dropped +=
            line.find("セーブデータ内のタグは実行できないため読み込みませんでした。") != std::string::npos;
    }
    return dropped;
}

TEST(SlotRestore, ARestoredHandlerMustBeOneTheGameItselfMade) {
    CReplayGame game(
        "[lyc id=bg]\n*never\n"
        "[setonpush key=13 handler=calllua function=menu]\n"
        "[setonpush key=15 handler=calllua function=$fn]\n"
        "[var name=fn data=quit]\n");
    CVelmora& e = game.e;
    CSaveData& data = e.getSaveData();
    // One the running game registered itself, with its expression evaluated.
    CScriptBlock registered("setonhidein", "handler", "calllua", 7);
    registered.params["function"] = "hidden";
    e.executeTag(false, registered);
    auto target = [](const std::string& function, const std::string& extra = "") {
        CScriptBlock block("setonpush", 1);
        block.params = {{"key", "13"}, {"handler", "calllua"}, {"function", function}};
        if (!extra.empty()) {
            block.params[extra] = "1";
        }
        return block;
    };
    // What a forged file could hold.
    const struct {
        const char* what;
        CScriptBlock block;
        bool kept;
    } targets[] = {
        {"the script's own block", target("menu"), true},
        {"another function", target("os.execute"), false},
        {"one parameter more", target("menu", "url"), false},
        {"the script's expression, unevaluated", target("$fn"), false},
        {"an expression the script never held", target("$os.exit"), false},
        {"the block the running game registered", registered, true},
        {"a handler the scripts never use", CScriptBlock("setonpush", "handler", "callnative", 3), false},
        {"a plain jump inside the game", CScriptBlock("setonpush", "label", "*title", 3), true},
        {"a jump out of the game", CScriptBlock("setonpush", "file", "../evil.iet", 3), false},
    };
    int key = 100;
    int expectedDrops = 0;
    for (const auto& t : targets) {
        e.pushHandlers[key++] = t.block;
        expectedDrops += t.kept ? 0 : 1;
    }
    e.onHideIn = target("shell");
    // A script block with a handler is no replayable tag in the layer history; a layer event with a
    // handler must be the game's own.
    data.tagHistory["bg"].push_back(CScriptBlock("calllua", "function", "os.exit", 1));
    CScriptBlock click("setonclick", "id", "bg", 1);
    click.params["handler"] = "file";
    data.tagHistory["bg"].push_back(click);
    data.soundEffectBlocks["x"] = CScriptBlock("openbrowser", "url", "http://example.invalid/", 1);
    // Waiting to run: the handler block the game's own key target queues, a forged one, and a shell open.
    CScriptBlock queued("calllua", 0);
    queued.params = target("menu").params;
    CScriptBlock forged = queued;
    forged.params["function"] = "os.execute";
    e.getCaret().pendingBlocks = {queued, forged, CScriptBlock("callnative", "file", "evil.so", 1),
                                  CScriptBlock("@", 2)};
    data.save(true, true, "slot.dat");
    game.harness.takeLog();

    EXPECT_FALSE(data.load("slot.dat", true));
    key = 100;
    for (const auto& t : targets) {
        EXPECT_EQ(e.pushHandlers.count(key++), t.kept ? 1u : 0u) << t.what;
    }
    EXPECT_TRUE(e.onHideIn.name.empty());
    ASSERT_EQ(data.tagHistory.at("bg").size(), 1u);
    EXPECT_EQ(data.tagHistory.at("bg")[0].name, "lyc");
    EXPECT_TRUE(data.soundEffectBlocks.empty());
    ASSERT_EQ(e.getCaret().pendingBlocks.size(), 2u);
    EXPECT_EQ(e.getCaret().pendingBlocks[0].getParam("function"), "menu");
    EXPECT_EQ(e.getCaret().pendingBlocks[1].name, "@");
    // The jump out of the game is dropped for its file name, which the restore's one line of names tells.
    EXPECT_TRUE(game.harness.logContains(
        "セーブデータ内のファイル名は使えないため読み込みませんでした。 file:../evil.iet"));
    EXPECT_EQ(droppedLines(game.harness), expectedDrops - 1 + 1 + 3 + 2);
}

// A registration with a label and no script keeps the script that made it, and the game records it so: that
// form is the game's own too, and comes back in a run that has not yet made the registration itself.
TEST(SlotRestore, ARegistrationThatKeepsItsOwnScriptComesBackInANewRun) {
    const std::string script =
        "@\n[lyc id=bg width=4 height=4 color=FF0000]\n"
        "[setonclick id=bg label=*go handler=calllua function=menu]\n"
        "[setonpush key=65 label=*go handler=calllua function=menu]\n[stop]\n*go\n[stop]\n";
    SSlot slot;
    {
        auto first = startGame({{"main.iet", script}});
        first->pressRole(kRoleAdvance);
        first->step(2);
        ASSERT_EQ(first->status(), CVelmora::Stopped);
        ASSERT_EQ(first->engine().pushHandlers.at(65).getParam("file"), "main.iet");
        ASSERT_EQ(first->engine().getSaveData().tagHistory.at("bg").size(), 2u);
        slot = slotOf(first->engine());
    }
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        auto game = startGame({{"main.iet", script}});
        ASSERT_EQ(game->engine().pushHandlers.count(65), 0u);
        game->takeLog();
        restore(*game, slot, fromMemory);
        EXPECT_EQ(droppedLines(*game), 0);
        EXPECT_EQ(game->engine().pushHandlers.count(65), 1u);
        const auto& history = game->engine().getSaveData().tagHistory;
        ASSERT_EQ(history.count("bg"), 1u);
        EXPECT_TRUE(std::any_of(history.at("bg").begin(), history.at("bg").end(),
                                [](const CScriptBlock& block) { return block.name == "setonclick"; }));
    }
}

TEST(SlotRestore, RestoredLuaHooksAreFunctionsOfTheGamesOwnLua) {
    auto game =
        startGame({{"main.iet",
                    "[lua]\nfunction onSave(self, args) end\nhooks = {load = function(self) end}\n"
                    "hooks.print = print\nhooks.text = 'abc'\n"
                    "proxy = setmetatable({}, {__index = os})\n"
                    "function keep(self) engine = self end\n[/lua]\n[calllua function=keep]\n@\n[stop]\n"}});
    CVelmora& e = game->engine();
    const struct {
        CVelmora::ELuaHandler hook;
        const char* name;
        bool kept;
    } cases[] = {
        {CVelmora::OnSave, "onSave", true},
        {CVelmora::OnLoad, "hooks.load", true},
        // Native functions: the engine's own methods and the libraries'.
        {CVelmora::OnEnterFrame, "engine.callShellExecute", false},
        {CVelmora::OnClickWait, "os.execute", false},
        {CVelmora::OnClickWaitOut, "hooks.print", false},
        {CVelmora::OnInputEvent, "hooks", false},
        // Reached through a metamethod: a string's methods, and a table that lends another's.
        {CVelmora::OnDebugSkipOut, "hooks.text.upper", false},
        {CVelmora::OnDebugSkipOut, "proxy.execute", false},
        // Missing: a call only reports it and switches the hook off.
        {CVelmora::OnDebugSkipOut, "missing.function", true},
    };
    for (const auto& c : cases) {
        e.luaHandlers[c.hook] = c.name;
        e.getSaveData().save(true, true, "slot.dat");
        EXPECT_FALSE(e.getSaveData().load("slot.dat", true));
        EXPECT_EQ(e.luaHandlers[c.hook], c.kept ? c.name : "") << c.name;
    }
    for (const auto& c : cases) {
        EXPECT_EQ(
            game->logContains(std::string("セーブデータ内のLua関数名は使えないため読み込みませんでした。 "
                                          "function:") +
                              c.name),
            !c.kept)
            << c.name;
    }
}

TEST(SlotRestore, ASaveNamesScriptsOnlyInsideTheGame) {
    auto game = startGame({{"main.iet", "@\n[stop]\n"}});
    CVelmora& e = game->engine();
    e.macroFiles = {"macro.iet", "../outside.iet", "/etc/passwd", "sub/more.iet"};
    e.rclickFile = "..\\menu.iet";
    e.getSaveData().save(true, true, "slot.dat");
    game->takeLog();
    EXPECT_FALSE(e.getSaveData().load("slot.dat", true));
    EXPECT_EQ(e.macroFiles, (std::vector<std::string>{"macro.iet", "sub/more.iet"}));
    EXPECT_EQ(e.rclickFile, "rclick.iet");
    int refused = 0;
    for (const std::string& line : game->takeLog()) {
        refused += line.find("セーブデータ内のスクリプト名は使えないため読み込みませんでした。") !=
                   std::string::npos;
    }
    EXPECT_EQ(refused, 3);
}

TEST(SlotRestore, SavedPositionsAreFoundAgainInChangedScripts) {
    const std::string main = "[var name=x data=1]\n[call file=sub.iet]\n[stop]\n";
    std::string slot;
    {
        auto game = startGame({{"main.iet", main}, {"sub.iet", "@\n[return]\n"}});
        ASSERT_EQ(game->status(), CVelmora::ClickWait);
        game->engine().getSaveData().save(true, true, "slot.dat");
        slot = readSaveFile("slot.dat");
    }
    struct SCase {
        std::string main;
        std::string message;
        int index;
    };
    const SCase cases[] = {
        // The same lines with the first one split into two blocks: the [stop] moved to index 3.
        {"[var name=x data=1][var name=y data=2]\n[call file=sub.iet]\n[stop]\n",
         "ロードデータを自己修復しました file:main.iet index:2->3", 3},
        // A line inserted: the [stop] is on another line now and is not found.
        {"[var name=x data=1]\n\n[call file=sub.iet]\n[stop]\n",
         "ロードデータの自己修復に失敗しました file:main.iet index:2", 2},
    };
    for (const SCase& c : cases) {
        auto game = startGame({{"main.iet", c.main}, {"sub.iet", "@\n[return]\n"}, {"slot.dat", slot}});
        game->takeLog();
        EXPECT_FALSE(game->engine().getSaveData().load("slot.dat", true));
        EXPECT_TRUE(game->logContains(c.message)) << c.message;
        ASSERT_EQ(game->engine().getCallStack().size(), 1u);
        EXPECT_EQ(game->engine().getCallStack()[0].index, c.index);
        // The current position's script did not change: its copy stands at its index and is not reported.
        int reports = 0;
        for (const std::string& line : game->takeLog()) {
            reports += line.find("ロードデータ") != std::string::npos;
        }
        EXPECT_EQ(reports, 1);
    }
}

TEST(SlotRestore, ModesComeBackOffAndOldRecordsGetTodaysDefaults) {
    auto game = startGame({{"main.iet", "[automode allow=1]\n@\n[stop]\n"}});
    CVelmora& e = game->engine();
    e.setAutoMode(true, true);
    e.getSaveData().save(true, true, "slot.dat");
    EXPECT_FALSE(e.getSaveData().load("slot.dat", true));
    EXPECT_FALSE(e.autoMode);
    EXPECT_TRUE(e.autoModeAllowed);

    // A record of an older engine that holds only the variables: no key configuration in it.
    CSerializer record;
    e.getVariables().setString("old", "1");
    record.writeObject(e.getVariables(), 30);
    std::vector<uint8_t> file;
    ASSERT_FALSE(encodeSaveContainer('S', *record.finish(), file));
    game->writeFile("old.dat", std::string(file.begin(), file.end()));
    const std::set<int> defaults = CVelmoraKeyConfig(e.getInput()).getRoleKeys(3);
    e.getKeyConfig().setRoleKeys(3, {90});
    e.getVariables().setString("old", "2");
    EXPECT_FALSE(e.getSaveData().load("old.dat", true));
    EXPECT_EQ(e.getKeyConfig().getRoleKeys(3), defaults);
    EXPECT_EQ(game->variable("old"), "1");
}

// The game's settings decide the debug mode and level: a slot that holds a higher level, or any mode where
// the settings have none, loads with the settings' ones; a slot saved after the game lowered them keeps
// them low.
TEST(SlotRestore, ASlotBringsBackTheGamesDebugModeUnlessTheGameIsReleasedWithTheLogOff) {
    struct SCase {
        const char* what;
        const char* iniDebug;
        const char* beforeSave;
        const char* beforeLoad;
        int loadedMode, loadedLevel;
    } const cases[] = {
        {"released with the log off", "DEBUG_MODE=0\nDEBUG_LEVEL=0\n", "[debug mode=1 level=3]",
         "[debug mode=0]", 0, 3},
        {"released, the slot switches it off", "DEBUG_MODE=0\n", "[debug mode=0 level=1]",
         "[debug mode=1 level=3]", 0, 1},
        {"no setting: the game switched it on", "", "[debug mode=1 level=3]", "[debug mode=0 level=0]", 1, 3},
        {"mode 2 in the ini, the game chose 1", "DEBUG_MODE=2\nDEBUG_LEVEL=1\n", "[debug mode=1]",
         "[debug mode=2]", 1, 1},
        {"level raised", "DEBUG_MODE=2\nDEBUG_LEVEL=1\n", "[debug level=3]", "[debug level=1]", 2, 3},
        {"mode switched off", "DEBUG_MODE=2\nDEBUG_LEVEL=3\n", "[debug mode=0]", "[debug mode=2]", 0, 3},
    };
    for (const SCase& c : cases) {
        const std::string ini = std::string("[WINDOWS]\nCHARSET=UTF-8\n") + c.iniDebug;
        const std::string script =
            std::string(c.beforeSave) + "\n[save file=slot.dat]\n" + c.beforeLoad + "\n@\n[stop]\n";
        auto game = startGame({{"main.iet", script}}, ini);
        CVelmora& e = game->engine();
        ASSERT_EQ(game->status(), CVelmora::ClickWait) << c.what;
        EXPECT_FALSE(e.getSaveData().load("slot.dat", true)) << c.what;
        EXPECT_EQ(e.getDebugMode(), c.loadedMode) << c.what;
        EXPECT_EQ(e.getDebugLevel(), c.loadedLevel) << c.what;
    }
}

// The lines a restore logs follow the settings the game had when it loaded, not those the slot brings.
TEST(SlotRestore, ARestoreLogsAtTheGamesSettingsNotTheSlots) {
    auto game = startGame({{"main.iet", "[debug mode=0]\n[save file=slot.dat]\n[debug mode=1 level=1]\n@\n[stop]\n"}},
                          "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\n");
    CVelmora& e = game->engine();
    ASSERT_EQ(game->status(), CVelmora::ClickWait);
    CSaveData& data = e.getSaveData();
    data.setRestoreByteLimit(1);
    game->takeLog();
    EXPECT_FALSE(data.load("slot.dat", true));
    EXPECT_TRUE(game->logContains("セーブデータの復元に使えるメモリーを超えました"))
        << ::testing::PrintToString(game->log());
    EXPECT_EQ(e.getDebugMode(), 0);
}

TEST(SlotRestore, RecordsBeforeVersion1003LoseTheirZeroColourMultiplier) {
    auto game = startGame({{"main.iet", "@\n[stop]\n"}});
    CVelmora& e = game->engine();
    std::string records[2];
    for (int version : {1002, 1003}) {
        CSaveData& data = e.getSaveData();
        data.tagHistory["a"] = {CScriptBlock("lyc", "colormultiply", "0", 1),
                                CScriptBlock("lyprop", "colormultiply", "000000", 1)};
        CSerializer record;
        data.writeSlotRecord(record, true);
        std::vector<uint8_t> file;
        ASSERT_FALSE(encodeSaveContainer('S', *record.finish(), file));
        // The version is the four bytes after the kind.
        file[4] = static_cast<uint8_t>(version & 0xFF);
        file[5] = static_cast<uint8_t>(version >> 8);
        game->writeFile("v.dat", std::string(file.begin(), file.end()));
        ASSERT_FALSE(data.load("v.dat", false));
        records[version - 1002] = data.tagHistory.at("a")[1].getParam("colormultiply");
        // Only "lyprop" and "anime" are upgraded.
        EXPECT_EQ(data.tagHistory.at("a")[0].getParam("colormultiply"), "0");
    }
    EXPECT_EQ(records[0], "FFFFFF");
    EXPECT_EQ(records[1], "000000");
}

TEST(SlotRestore, SequentialRecordsKeepEveryFieldInStep) {
    auto game = startGame({{"main.iet", kMain}, {"sub.iet", kSub}});
    CVelmora& e = game->engine();
    e.getCaret().pendingBlocks = {CScriptBlock("rp", 1), CScriptBlock("print", "data", "rest", 1)};
    e.getSaveData().bgmPlaying = false;
    e.luaHandlers[CVelmora::OnInputEvent] = "input";
    const SPosition caret = positionOf(e.getCaret());
    CSerializer record;
    record.setSequential(true);
    e.getSaveData().writeSlotRecord(record, true);
    std::shared_ptr<CMemory> bytes = record.finish();

    e.getVariables().setString("a", "2");
    CSerializer reader;
    reader.setSequential(true);
    reader.beginRead(0, bytes);
    e.getSaveData().readSlotRecord(reader);
    EXPECT_FALSE(reader.hasFailed());
    EXPECT_EQ(positionOf(e.getCaret()), caret);
    ASSERT_EQ(e.getCaret().pendingBlocks.size(), 2u);
    EXPECT_EQ(e.getCaret().pendingBlocks[1].getParam("data"), "rest");
    EXPECT_EQ(e.getCallStack().size(), 1u);
    EXPECT_EQ(game->variable("a"), "1");
    EXPECT_EQ(e.luaHandlers[CVelmora::OnInputEvent], "input");
    EXPECT_EQ(e.getKeyConfig().getRoleKeys(3), std::set<int>({65, 66}));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A debug skip runs the script forward without waiting, then rebuilds the scene through a sequential
// record of the state it reached.
TEST(SlotRestore, ADebugSkipEndsInTheStateItRecorded) {
    auto game = startGame({{"main.iet",
                            "[lua]\nfunction skip(self) self:debugSkip{label = 'target'} end\n[/lua]\n"
                            "[calllua function=skip]\n"
                            "[var name=a data=1]\n@\n[call file=sub.iet]\n"
                            "*target\n[var name=c data=3]\n@\n[stop]\n"},
                           {"sub.iet", "[var name=b data=2]\n@\n[return]\n"}});
    CVelmora& e = game->engine();
    game->step(2);
    EXPECT_EQ(e.debugSkipTarget, 0);
    EXPECT_EQ(game->variable("a"), "1");
    EXPECT_EQ(game->variable("b"), "2");
    EXPECT_EQ(game->variable("c"), "3");
    EXPECT_EQ(game->status(), CVelmora::ClickWait);
    EXPECT_TRUE(e.getCallStack().empty());
    EXPECT_EQ(e.getCaret().file, "main.iet");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The message layers that stood in the layer tree are put back into it; the others come back when their
// recorded text selects them.
TEST(SlotRestore, LayeredMessageLayersComeBackIntoTheTree) {
    CEngineHarness harness({{"main.iet", "@\n[stop]\n"}}, kSaveGameIni);
    CVelmora& e = harness.engine();
    CStage& stage = e.getStage();
    stage.setMessageLayerMaker([](CStage& s) { return s.getRenderer()->createLayer(); });
    ASSERT_FALSE(harness.boot());
    harness.step();
    stage.selectMessageLayer("talk", 1);
    stage.selectMessageLayer("side", 0);
    stage.selectMessageLayer("", 0);
    e.getSaveData().save(true, true, "slot.dat");
    auto record = openPayload(readSaveFile("slot.dat"));
    ASSERT_NE(record, nullptr);
    std::vector<std::string> layered;
    ASSERT_FALSE(recordform::readStringList(*record, layered, 64));
    EXPECT_EQ(layered, std::vector<std::string>{"talk"});

    EXPECT_FALSE(e.getSaveData().load("slot.dat", true));
    ASSERT_EQ(stage.messageLayers.count("talk"), 1u);
    EXPECT_TRUE(stage.messageLayers.at("talk").second);
    EXPECT_NE(stage.getRoot()->findChild("talk"), nullptr);
    EXPECT_EQ(stage.messageLayers.count("side"), 0u);
}

// A slot may name a layer at any depth (a 40,000-segment id fits in a slot of about a kilobyte). Its
// replay is refused with the depth message; the rest of the slot comes back and the scene draws.
TEST(SlotRestore, ALayerDeeperThanTheTreeAllowsIsRefusedWhenTheSlotIsLoaded) {
    std::string deep = "a";
    for (int i = 1; i < 40000; ++i) {
        deep += ".a";
    }
    const std::string script = "[lyc id=top width=4 height=4 color=FF0000]\n[stop]\n";
    std::string slot;
    {
        auto game = startGame({{"main.iet", script}});
        CSaveData& data = game->engine().getSaveData();
        ASSERT_EQ(data.tagHistory.count("top"), 1u);
        CScriptBlock block = data.tagHistory.at("top")[0];
        block.params.insert_or_assign("id", deep);
        data.tagHistory[deep] = {block};
        data.save(true, true, "deep.dat");
        slot = readSaveFile("deep.dat");
        ASSERT_FALSE(slot.empty());
    }
    auto game = startGame({{"main.iet", script}, {"deep.dat", slot}});
    CVelmora& e = game->engine();
    game->takeLog();
    EXPECT_FALSE(e.getSaveData().load("deep.dat", true));
    EXPECT_TRUE(game->logContains("レイヤーの階層が深すぎます")) << "the refusal is logged";
    EXPECT_NE(e.getStage().getRoot()->findChild("top"), nullptr) << "the rest of the slot is rebuilt";
    EXPECT_TRUE(e.getStage().getRoot()->findChild("a") == nullptr);
    e.getStage().flip();
    game->step(2);
    e.draw();
    EXPECT_EQ(game->status(), CVelmora::Stopped);
}

// A slot whose layers ask for more pixels than surfaces may hold (here layer after layer of 2048 x 2048)
// rebuilds what fits, logs the limit once for the layers refused, keeps the memory within the limit, and the
// game goes on with the rest of its scene.
TEST(SlotRestore, ASlotAskingForMoreLayerPixelsThanTheLimitStopsThere) {
    const int asked = 50;
    const std::string script = "[lyc id=top width=4 height=4 color=FF0000]\n[stop]\n";
    std::string slot;
    {
        auto game = startGame({{"main.iet", script}});
        CSaveData& data = game->engine().getSaveData();
        ASSERT_EQ(data.tagHistory.count("top"), 1u);
        for (int i = 0; i < asked; ++i) {
            CScriptBlock block("lyc", "id", "big" + std::to_string(i), 1);
            block.params.insert_or_assign("width", "2048");
            block.params.insert_or_assign("height", "2048");
            block.params.insert_or_assign("color", "00FF00");
            data.tagHistory[block.getParam("id")] = {block};
        }
        data.save(true, true, "big.dat");
        slot = readSaveFile("big.dat");
        ASSERT_FALSE(slot.empty());
    }
    auto game = startGame({{"main.iet", script}, {"big.dat", slot}});
    CVelmora& e = game->engine();
    const int64_t room = int64_t{40} << 20;
    testing::CSurfaceLimit limit(room);
    const int64_t ceiling = getSurfaceBytes() + room;
    game->takeLog();
    EXPECT_FALSE(e.getSaveData().load("big.dat", true));
    EXPECT_LE(getSurfaceBytes(), ceiling);
    int made = 0;
    for (int i = 0; i < asked; ++i) {
        made += e.getStage().getRoot()->findChild("big" + std::to_string(i)) != nullptr ? 1 : 0;
    }
    EXPECT_GE(made, 1);
    EXPECT_LE(made, 2);
    int refused = 0;
    for (const std::string& line : game->log()) {
        refused += line.find("画像のメモリーが多すぎます（2048 MiB まで）。") != std::string::npos;
    }
    EXPECT_EQ(refused, 1);
    EXPECT_NE(e.getStage().getRoot()->findChild("top"), nullptr) << "the rest of the slot is rebuilt";
    e.getStage().flip();
    game->step(2);
    e.draw();
    EXPECT_LE(getSurfaceBytes(), ceiling);
    EXPECT_EQ(game->status(), CVelmora::Stopped);
}

// A request to end that comes during a restore stops the rebuild where it is: the layers made so far stay,
// the rest is not made, and the interpreter runs on from the slot's place; the record itself came back
// whole, so a save made then (the orderly end's autosave) holds every layer, and loading it makes them all.
TEST(SlotRestore, ARequestToEndStopsTheRebuildAndASaveThenKeepsTheWholeSlot) {
    const int count = 40;
    std::string script;
    for (int i = 0; i < count; ++i) {
        script += "[lyc id=l" + std::to_string(i) + " width=8 height=8 color=FF0000]\n";
    }
    script += "[var name=kept data=7]\n[save file=slot.dat]\n@\n[var name=after data=1]\n[stop]\n";
    auto game = startGame({{"main.iet", script}});
    CVelmora& e = game->engine();
    ASSERT_EQ(game->status(), CVelmora::ClickWait);
    auto made = [&e] {
        int layers = 0;
        for (int i = 0; i < count; ++i) {
            layers += e.getStage().getRoot()->findChild("l" + std::to_string(i)) != nullptr ? 1 : 0;
        }
        return layers;
    };
    ASSERT_EQ(made(), count);
    e.getVariables().setString("kept", "changed");

    ISystemServices* previous = getSystemServices();
    CNullSystemServices services;
    services.endRequestWhen = [&made] { return made() >= 3; };
    setSystemServices(&services);
    EXPECT_FALSE(e.getSaveData().load("slot.dat", true));
    setSystemServices(previous);

    EXPECT_GE(made(), 3);
    EXPECT_LE(made(), 4);
    EXPECT_EQ(game->variable("kept"), "7");
    EXPECT_NE(game->status(), CVelmora::Dead) << "the interpreter is not left held";
    EXPECT_EQ(e.getSaveData().tagHistory.size(), static_cast<size_t>(count));
    e.getSaveData().save(true, true, "autosave.dat");

    EXPECT_FALSE(e.getSaveData().load("autosave.dat", true));
    EXPECT_EQ(made(), count);
    EXPECT_EQ(game->variable("kept"), "7");
}

// A slot that names more message layers than the stage keeps makes those it may, logs the limit once for
// the others (however many places of the slot name them), and runs their text in no layer (rather than in
// whichever layer was current).
TEST(SlotRestore, MessageLayersPastTheLimitAreNotMadeAndTheirTextIsNotRun) {
    CReplayGame game("");
    CSaveData& data = game.e.getSaveData();
    const size_t asked = CStage::kMaxMessageLayers + 50;
    for (size_t i = 0; i < asked; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "m%05zu", i);
        data.textHistory[id] = {CScriptBlock("print", "data", id, 1)};
        data.pageFontStacks[id] = {CFontProperty()};
    }
    data.save(true, true, "many.dat");
    std::vector<std::pair<std::string, const ILayer*>> printed;
    game.e.tagTable["print"] = [&](CScriptBlock& b, bool) {
        EXPECT_EQ(game.e.currentMessageLayer, b.getParam("data"));
        printed.emplace_back(b.getParam("data"), game.e.getStage().getCurrentMessageLayer().get());
    };
    game.harness.takeLog();
    EXPECT_FALSE(data.load("many.dat", true));
    CStage& stage = game.e.getStage();
    EXPECT_EQ(stage.messageLayers.size(), CStage::kMaxMessageLayers);
    // The backlog's and the default one were there before.
    EXPECT_EQ(printed.size(), CStage::kMaxMessageLayers - 2);
    for (const auto& [id, layer] : printed) {
        ASSERT_EQ(stage.messageLayers.count(id), 1u) << id;
        EXPECT_EQ(layer, stage.messageLayers.at(id).first.get()) << id;
    }
    EXPECT_EQ(game.harness.logCount("メッセージレイヤーが多すぎます（4096 個まで）。"), 1u);
    EXPECT_EQ(game.e.currentMessageLayer, "");
    EXPECT_EQ(game.harness.status(), CVelmora::ClickWait);
}

// A slot patched to hold a call stack deeper than calls may nest comes back with its outermost
// kMaxCallDepth frames and scopes and a logged error, from a file and from memory alike; the record's later
// fields still read, and however deep the saved stack, no log line grows with it.
TEST(SlotRestore, ASavedCallStackDeeperThanCallsMayNestIsCut) {
    const std::string script =
        "[var name=a data=1]\n[call label=a]\n[stop]\n*a\n[call label=b]\n[return]\n*b\n[call label=c]\n"
        "[return]\n*c\n@\n[return]\n";
    const size_t saved = CVelmora::kMaxCallDepth + 100;
    std::string slot;
    std::shared_ptr<CMemory> memory;
    {
        auto game = startGame({{"main.iet", script}});
        CVelmora& e = game->engine();
        ASSERT_EQ(game->status(), CVelmora::ClickWait);
        ASSERT_EQ(e.getCallStack().size(), 3u);
        // The innermost caller over and over, each with its scope.
        e.callStack.resize(saved, e.callStack.back());
        while (e.getVariables().getScopeCount() < saved) {
            e.getVariables().pushScope();
        }
        e.getSaveData().save(true, true, "deep.dat");
        slot = readSaveFile("deep.dat");
        CSerializer record;
        record.setSequential(true);
        e.getSaveData().writeSlotRecord(record, true);
        memory = record.finish();
    }
    for (const bool fromMemory : {false, true}) {
        // A blank first line moves every block to another line: no saved position is found again, and the
        // failure of each frame and of the current position is reported.
        auto game = startGame({{"main.iet", "\n" + script}, {"deep.dat", slot}});
        CVelmora& e = game->engine();
        e.getVariables().setString("a", "2");
        game->takeLog();
        if (fromMemory) {
            CSerializer reader;
            reader.setSequential(true);
            reader.beginRead(0, memory);
            e.getSaveData().readSlotRecord(reader);
        } else {
            EXPECT_FALSE(e.getSaveData().load("deep.dat", true));
        }
        EXPECT_EQ(e.getCallStack().size(), CVelmora::kMaxCallDepth) << fromMemory;
        EXPECT_EQ(e.getVariables().getScopeCount(), CVelmora::kMaxCallDepth) << fromMemory;
        EXPECT_EQ(game->variable("a"), "1") << fromMemory << ": the fields after the stack are read";
        EXPECT_EQ(game->status(), CVelmora::ClickWait) << fromMemory;
        EXPECT_TRUE(game->logContains("呼び出しの入れ子が深すぎます")) << fromMemory;
        size_t longest = 0;
        size_t failures = 0;
        for (const std::string& line : game->takeLog()) {
            longest = std::max(longest, line.size());
            failures += line.find("ロードデータの自己修復に失敗しました") != std::string::npos;
        }
        EXPECT_EQ(failures, CVelmora::kMaxCallDepth + 1) << fromMemory;
        EXPECT_LE(longest, 2 * CVelmora::kMaxLogIndentDepth + 200) << fromMemory;
    }
}

// Whatever size the texts of a damaged slot have, the lines that report them do not grow with it: a
// dropped handler of a megabyte, and a position in a script whose name is a megabyte long, which no game has
// and which refuses the load.
TEST(SlotRestore, ReportsOfADamagedSlotStayShort) {
    const std::string huge(1 << 20, 'x');
    const struct {
        const char* what;
        bool hugePosition;
        const char* told;
    } cases[] = {
        {"a handler of a megabyte", false, "セーブデータ内のタグは実行できないため読み込みませんでした。"},
        {"a position in a script of a megabyte's name", true, "再開位置のスクリプトがこのゲームにありません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string slot;
        {
            auto game = startGame({{"main.iet", "[stop]\n"}});
            CVelmora& e = game->engine();
            CScriptBlock handler("jump", "handler", "lyc", 5);
            handler.params.insert_or_assign("data", huge);
            e.pushHandlers[13] = handler;
            if (c.hugePosition) {
                e.getCaret().file = huge + ".iet";
            }
            // An older engine's: no save now writes a position no load takes.
            slot = olderSlotOf(e).file;
            ASSERT_FALSE(slot.empty());
        }
        auto game = startGame({{"main.iet", "[stop]\n"}, {"huge.dat", slot}});
        game->takeLog();
        EXPECT_EQ(game->engine().getSaveData().load("huge.dat", true), c.hugePosition);
        EXPECT_TRUE(game->logContains(c.told));
        EXPECT_TRUE(game->engine().pushHandlers.empty());
        size_t longest = 0;
        for (const std::string& line : game->takeLog()) {
            longest = std::max(longest, line.size());
        }
        EXPECT_LT(longest, 32u * 1024);
    }
}

// A slot holds only game variables: names of the global, system or temporary kind in its variable record
// (a slot patched by hand) are not read, so they cannot reach the global and system files.
TEST(SlotRestore, ASlotCannotSetGlobalSystemOrTemporaryVariables) {
    const std::string script = "[var name=s.volume data=80]\n[stop]\n";
    std::string slot;
    {
        auto game = startGame({{"main.iet", script}});
        for (const auto& [name, value] : {std::pair<const char*, const char*>{"q.unlocked", "1"},
                                          {"q.volume", "0"},
                                          {"q.scratch", "9"},
                                          {"kept", "yes"}}) {
            game->engine().getVariables().setString(name, value);
        }
        game->engine().getSaveData().save(true, true, "slot.dat");
        SSaveContainer container;
        slot = readSaveFile("slot.dat");
        ASSERT_FALSE(
            decodeSaveContainer(reinterpret_cast<const uint8_t*>(slot.data()), slot.size(), container));
        std::string payload(reinterpret_cast<const char*>(container.payload->getData()),
                            static_cast<size_t>(container.payload->getSize()));
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"q.unlocked", "g.unlocked"},
                                       {"q.volume", "s.volume"},
                                       {"q.scratch", "t.scratch"}}) {
            const size_t at = payload.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            payload.replace(at, from.size(), to);
        }
        std::vector<uint8_t> patched;
        ASSERT_FALSE(
            encodeSaveContainer(savefile::kSlot, *CMemory::copyOf(payload.data(), payload.size()), patched));
        slot.assign(patched.begin(), patched.end());
    }
    auto game = startGame({{"main.iet", script}, {"slot.dat", slot}});
    CVelmora& e = game->engine();
    EXPECT_FALSE(e.getSaveData().load("slot.dat", true));
    EXPECT_EQ(game->variable("kept"), "yes") << "the game variables come back";
    EXPECT_FALSE(hasVariable(*game, "g.unlocked"));
    EXPECT_FALSE(hasVariable(*game, "t.scratch"));
    EXPECT_EQ(game->variable("s.volume"), "80");
}

// A slot whose saved position is its own load (and a script that begins with a reset) rebuilds the engine
// over and over: it does so at most twice a frame, and the frames go on.
TEST(SlotRestore, ALoadOfItselfLoadsAtMostTwiceAFrame) {
    const struct {
        const char* what;
        const char* script;
    } cases[] = {
        {"load", "[save file=q.dat]\n[var name=g.rebuilds data=$g.rebuilds+1]\n[load file=q.dat]\n"},
        {"reset", "[var name=g.rebuilds data=$g.rebuilds+1]\n[reset]\n"},
    };
    for (const auto& c : cases) {
        auto game = startGame({{"main.iet", c.script}});
        for (int frames = 1; frames <= 5; ++frames) {
            const int rebuilds = std::stoi(game->variable("g.rebuilds"));
            EXPECT_GE(rebuilds, frames) << c.what << ": the game keeps going";
            EXPECT_LE(rebuilds, 2 * frames) << c.what;
            game->step();
        }
    }
}

}  // namespace
}  // namespace velmora
