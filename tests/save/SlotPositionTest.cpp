// Where a slot resumes: at the place it was saved, also when the game returned from a call that saved
// before (a macro, the right-click script), for a slot file, a memory save, the end's autosave and the
// record a debug skip ends with; a position in a script that changed since is found again, also when a
// request to end stopped the load that would have found it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SaveServerSupport.h"
#include "SlotTestSupport.h"
#include "foundation/CSerializer.h"
#include "foundation/SystemServices.h"
#include "lua/CLua.h"
#include "platform/null/CNullSystemServices.h"
#include "save/CSaveWriter.h"
#include "script/CVelmora.h"
#include "tests/graphics/tags/LayerTagTestSupport.h"

namespace velmora {
namespace {

// A macro that saves the slot its caller names.
const char kMacros[] = "*msave\n[save file=$file]\n[return]\n";

const char kRepaired[] = "ロードデータを自己修復しました";

// The markers ("[debugprint data=mark:X]") the game printed in these lines, in order; the trace of the tag
// that prints one is not one.
std::string markersIn(const std::vector<std::string>& lines) {
    std::string markers;
    for (const std::string& line : lines) {
        const size_t at = line.find("mark:");
        if (at != std::string::npos && line.find("[debugprint") == std::string::npos &&
            at + 5 < line.size()) {
            markers += line[at + 5];
        }
    }
    return markers;
}

// Runs frames until the script stops, waits for a click or ends, its saves written on the way; a game that
// loads a slot over and over fails rather than runs for ever.
void runToRest(CEngineHarness& game) {
    for (int frame = 0; frame < 1000; ++frame) {
        const int status = game.status();
        if (status == CVelmora::Stopped || status == CVelmora::ClickWait || status == CVelmora::Exit) {
            return;
        }
        if (status == CVelmora::WriteWait) {
            game.engine().getSaveData().getWriter().waitIdle();
        }
        game.step();
    }
    ADD_FAILURE() << "the script never came to rest";
}

// Boots a game of these files and runs it to its first rest.
std::unique_ptr<CEngineHarness> playGame(
    std::initializer_list<std::pair<const std::string, std::string>> files) {
    auto game = std::make_unique<CEngineHarness>(files, kSaveGameIni);
    EXPECT_FALSE(game->boot());
    runToRest(*game);
    return game;
}

// Ends a click wait and runs to the next rest.
void clickOn(CEngineHarness& game) {
    game.pressRole(kRoleAdvance);
    game.step();
    runToRest(game);
}

// A save after a macro that saved: loading it goes on after that save, once, for a slot file and for a
// memory save alike.
TEST(SlotPosition, ASlotSavedAfterAMacroThatSavedResumesAfterItsOwnSave) {
    struct SCase {
        const char* what;
        const char* keep;
        const char* back;
    };
    const SCase cases[] = {
        {"slot file", "[save file=sl.dat]", "[load file=sl.dat]"},
        {"memory save", "[calllua function=keep]", "[calllua function=back]"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = std::string("[lua]\n") +
                                   "function keep(e) kept = e:saveToMemory() end\n"
                                   "function back(e) e:loadFromMemory(kept) end\n"
                                   "[/lua]\n"
                                   "[debugprint data=mark:A]\n"
                                   "[msave file=m.dat]\n"
                                   "[debugprint data=mark:M]\n" +
                                   c.keep +
                                   "\n"
                                   "[debugprint data=mark:B]\n"
                                   "[if estimate=$g.loaded==0]\n"
                                   "[var name=g.loaded data=1]\n" +
                                   c.back +
                                   "\n"
                                   "[/if]\n"
                                   "[debugprint data=mark:C]\n"
                                   "[stop]\n";
        auto game = playGame({{"main.iet", script}, {"macro.iet", kMacros}});
        EXPECT_EQ(game->status(), CVelmora::Stopped);
        EXPECT_EQ(markersIn(game->log()), "AMBBC");
        EXPECT_EQ(game->logCount(kRepaired), 0u);
    }
}

// The right-click script runs as a call: a save in it leaves the interrupted position with a copy of its
// block, and the game plays on from there before it saves again.
TEST(SlotPosition, ASlotSavedAfterTheRightClickScriptSavedResumesAfterItsOwnSave) {
    auto game = playGame({{"main.iet",
                           "[rclick file=menu.iet]\n"
                           "[debugprint data=mark:A]\n"
                           "@\n"
                           "[debugprint data=mark:M]\n"
                           "[save file=sl.dat]\n"
                           "[debugprint data=mark:B]\n"
                           "[if estimate=$g.loaded==0]\n"
                           "[var name=g.loaded data=1]\n"
                           "[load file=sl.dat]\n"
                           "[/if]\n"
                           "[debugprint data=mark:C]\n"
                           "[stop]\n"},
                          {"menu.iet", "[save file=menu.dat]\n[debugprint data=mark:R]\n[return]\n"}});
    ASSERT_EQ(game->status(), CVelmora::ClickWait);
    game->pressRole(kRoleRightClick);
    game->step();
    runToRest(*game);
    ASSERT_EQ(markersIn(game->log()), "AR");
    ASSERT_EQ(game->status(), CVelmora::ClickWait) << "back at the click wait the menu interrupted";
    clickOn(*game);
    EXPECT_EQ(game->status(), CVelmora::Stopped);
    EXPECT_EQ(markersIn(game->log()), "ARMBBC");
    EXPECT_EQ(game->logCount(kRepaired), 0u);
}

const char kWaitAfterMacro[] =
    "[autosave allow=1]\n"
    "[debugprint data=mark:A]\n"
    "[msave file=m.dat]\n"
    "[debugprint data=mark:M]\n"
    "@\n"
    "[debugprint data=mark:B]\n"
    "[stop]\n";

// The autosave the end writes at a click wait after a macro that saved goes on after that click wait.
TEST(SlotPosition, TheEndsAutosaveAfterAMacroThatSavedResumesAtItsClickWait) {
    std::string autosave;
    {
        auto game = playGame({{"main.iet", kWaitAfterMacro}, {"macro.iet", kMacros}});
        ASSERT_EQ(game->status(), CVelmora::ClickWait);
        ASSERT_EQ(markersIn(game->log()), "AM");
        game->engine().onWindowDestroyed(false);
        ASSERT_FALSE(game->engine().finishPlayerFiles());
        autosave = readSaveFile("autosave.dat");
        ASSERT_FALSE(autosave.empty());
    }
    auto game = playGame({{"main.iet", kWaitAfterMacro}, {"macro.iet", kMacros}, {"autosave.dat", autosave}});
    game->takeLog();
    ASSERT_FALSE(game->engine().getSaveData().load("autosave.dat", true));
    EXPECT_EQ(game->status(), CVelmora::ClickWait);
    clickOn(*game);
    const std::vector<std::string> lines = game->takeLog();
    EXPECT_EQ(markersIn(lines), "B");
    EXPECT_EQ(game->status(), CVelmora::Stopped);
    EXPECT_EQ(linesWith(lines, kRepaired), 0u);
}

// A request to end that stops the game's onEnterFrame hook where it is does not make the hook one that
// failed: the end's autosave keeps it, and the game continued from it runs it again.
TEST(SlotPosition, TheEndsAutosaveKeepsTheHookTheEndStopped) {
    const std::string script =
        "[lua]\n"
        "function hook(e) e:tag{'var', name = 't.hooked', data = 1} end\n"
        "function arm(e) e:setEventHandler{onEnterFrame = 'hook'} end\n"
        "[/lua]\n"
        "[autosave allow=1]\n"
        "[calllua function=arm]\n"
        "@\n";
    std::string autosave;
    {
        auto game = playGame({{"main.iet", script}});
        ASSERT_EQ(game->status(), CVelmora::ClickWait);
        ISystemServices* previous = getSystemServices();
        CNullSystemServices services;
        services.endRequested = true;
        setSystemServices(&services);
        game->step();
        EXPECT_EQ(game->engine().luaHandlers[CVelmora::OnEnterFrame], "hook");
        game->engine().onWindowDestroyed(false);
        const bool failed = game->engine().finishPlayerFiles();
        setSystemServices(previous);
        ASSERT_FALSE(failed);
        autosave = readSaveFile("autosave.dat");
        ASSERT_FALSE(autosave.empty());
    }
    // A game that has not armed the hook itself loads the autosave.
    CEngineHarness game({{"main.iet", script}, {"autosave.dat", autosave}}, kSaveGameIni);
    ASSERT_FALSE(game.boot());
    ASSERT_FALSE(game.engine().getSaveData().load("autosave.dat", true));
    game.step(3);
    EXPECT_EQ(game.engine().luaHandlers[CVelmora::OnEnterFrame], "hook");
    EXPECT_EQ(game.variable("t.hooked"), "1");
}

// A debug skip ends by writing the state it reached and reading it back: after a macro that saved, the
// script waits at the skip's target and goes on from there.
TEST(SlotPosition, ADebugSkipAfterAMacroThatSavedGoesOnAtItsTarget) {
    auto game = playGame({{"main.iet",
                           "[lua]\nfunction skip(e) e:debugSkip{label = 'target'} end\n[/lua]\n"
                           "[debugprint data=mark:A]\n"
                           "[msave file=m.dat]\n"
                           "[debugprint data=mark:M]\n"
                           "[if estimate=$g.skipped==0]\n"
                           "[var name=g.skipped data=1]\n"
                           "[calllua function=skip]\n"
                           "[/if]\n"
                           "[debugprint data=mark:B]\n"
                           "*target\n"
                           "@\n"
                           "[debugprint data=mark:C]\n"
                           "[stop]\n"},
                          {"macro.iet", kMacros}});
    EXPECT_EQ(game->status(), CVelmora::ClickWait);
    EXPECT_EQ(game->engine().debugSkipTarget, 0);
    EXPECT_EQ(markersIn(game->log()), "AMB");
    clickOn(*game);
    EXPECT_EQ(markersIn(game->log()), "AMBC");
    EXPECT_EQ(game->logCount(kRepaired), 0u);
}

// A slot an older engine wrote holds the current position with the copy of the block it last returned to
// (or none): it loads as it always did, its position moved to where that copy stands.
TEST(SlotPosition, ASlotWhosePositionCarriesAnOlderCopyLoadsAsItAlwaysDid) {
    auto game = playGame({{"main.iet", kWaitAfterMacro}, {"macro.iet", kMacros}});
    CVelmora& e = game->engine();
    ASSERT_EQ(game->status(), CVelmora::ClickWait);
    ASSERT_TRUE(e.getCallStack().empty());
    // The copy the return brought back: the block after the macro's tag, the marker M.
    CVelmora::CCaret old = e.getCaret();
    old.block = e.scriptCache.at("main.iet")[3];
    ASSERT_EQ(old.block.getParam("data"), "mark:M");
    const int savedIndex = old.index;
    CSerializer record;
    record.writeObject(old, 3);
    record.writeObjectVector(e.getCallStack(), 4);
    std::vector<uint8_t> file;
    ASSERT_FALSE(encodeSaveContainer('S', *record.finish(), file));
    game->writeFile("old.dat", std::string(file.begin(), file.end()));

    game->takeLog();
    ASSERT_FALSE(e.getSaveData().load("old.dat", true));
    EXPECT_TRUE(game->logContains(std::string(kRepaired) +
                                  " file:main.iet index:" + std::to_string(savedIndex) + "->3"));
    EXPECT_EQ(e.getCaret().index, 3);
    EXPECT_EQ(game->status(), CVelmora::ClickWait);
    clickOn(*game);
    EXPECT_EQ(markersIn(game->takeLog()), "M");
}

// The caret as engines before wrote it when the script rested in a synchronous tween, a transition or a text
// input: that wait's status, which nothing ends once loaded.
class COlderCaret : public ISerializable {
public:
    COlderCaret(const CVelmora::CCaret& caret, int status) : caret(caret), status(status) {}
    void serialize(CSerializer& s) const override {
        s.writeInt32(status, 1);
        s.writeInt32(caret.previousStatus, 2);
        s.writeString(caret.file, 3);
        s.writeInt32(caret.index, 4);
        s.writeObjectVector(caret.pendingBlocks, 6);
        s.writeObject(caret.block, 8);
    }
    void deserialize(CSerializer&) override {}

private:
    const CVelmora::CCaret& caret;
    int status;
};

// A slot an older engine saved in such a wait goes on past it once loaded.
TEST(SlotPosition, AnOlderSlotSavedInAWaitNoLoadEndsGoesOnPastIt) {
    const struct {
        const char* tag;
        CVelmora::STATUS status;
    } waits[] = {
        {"[lytween id=10 param=left from=0 to=200 time=6000 sync=1]", CVelmora::TimedWait},
        {"[trans type=1 time=6000 input=0]", CVelmora::TimedWait},
        {"[trans type=1 time=6000]", CVelmora::TransitionWait},
        {"[ime varname=t.name]", CVelmora::TimedWait},
    };
    for (const auto& wait : waits) {
        SCOPED_TRACE(wait.tag);
        const std::string script = std::string("[lyc id=10 file=red.png]\n[debugprint data=mark:A]\n") +
                                   wait.tag + "\n[debugprint data=mark:B]\n[stop]\n";
        CEngineHarness game({{"main.iet", script}}, kSaveGameIni);
        game.writeFile("red.png", testing::solidPng(16, 8, kSurfaceArgb, 0xFFFF0000u));
        ASSERT_FALSE(game.boot());
        game.step(2);
        ASSERT_EQ(game.status(), wait.status);
        CSerializer record;
        record.writeObject(COlderCaret(game.engine().getCaret(), wait.status), 3);
        record.writeObjectVector(game.engine().getCallStack(), 4);
        std::vector<uint8_t> file;
        ASSERT_FALSE(encodeSaveContainer('S', *record.finish(), file));
        game.writeFile("old.dat", std::string(file.begin(), file.end()));

        game.takeLog();
        ASSERT_FALSE(game.engine().getSaveData().load("old.dat", true));
        game.step(3);
        EXPECT_EQ(markersIn(game.takeLog()), "B");
        EXPECT_EQ(game.status(), CVelmora::Stopped);
    }
}

// A save at a click wait inside a call, loaded into scripts whose blocks moved (the first line split in two,
// every later block one index on): the caller and the current position are both found again. When a request
// to end stops the load before it finds them, the end's autosave keeps what it needs to find them at the
// next load.
TEST(SlotPosition, PositionsAreFoundAgainInChangedScriptsAlsoAfterALoadAnEndStopped) {
    const std::string before =
        "[debugprint data=mark:A]\n[call label=sub]\n[debugprint data=mark:C]\n[stop]\n"
        "*sub\n@\n[debugprint data=mark:B]\n[return]\n";
    const std::string after =
        "[debugprint data=mark:A][var name=x data=1]\n[call label=sub]\n[debugprint data=mark:C]\n[stop]\n"
        "*sub\n@\n[debugprint data=mark:B]\n[return]\n";
    std::string slot;
    {
        auto game = playGame({{"main.iet", before}});
        ASSERT_EQ(game->status(), CVelmora::ClickWait);
        game->engine().getSaveData().save(true, true, "slot.dat");
        slot = readSaveFile("slot.dat");
    }
    for (const bool endDuringLoad : {false, true}) {
        SCOPED_TRACE(endDuringLoad ? "a request to end during the load" : "a plain load");
        std::string loaded = slot;
        if (endDuringLoad) {
            auto game = playGame({{"main.iet", after}, {"slot.dat", slot}});
            ISystemServices* previous = getSystemServices();
            CNullSystemServices services;
            services.endRequested = true;
            setSystemServices(&services);
            game->engine().getSaveData().load("slot.dat", true);
            EXPECT_EQ(game->logCount(kRepaired), 0u) << "the positions stay as saved";
            game->engine().autosaveMode = 1;
            game->engine().onWindowDestroyed(false);
            game->engine().finishPlayerFiles();
            setSystemServices(previous);
            loaded = readSaveFile("autosave.dat");
            ASSERT_FALSE(loaded.empty());
        }
        auto game = playGame({{"main.iet", after}, {"slot.dat", loaded}});
        game->takeLog();
        ASSERT_FALSE(game->engine().getSaveData().load("slot.dat", true));
        EXPECT_EQ(game->logCount(std::string(kRepaired) + " file:main.iet index:2->3"), 1u);
        EXPECT_EQ(game->logCount(std::string(kRepaired) + " file:main.iet index:5->6"), 1u);
        ASSERT_EQ(game->status(), CVelmora::ClickWait);
        clickOn(*game);
        EXPECT_EQ(markersIn(game->takeLog()), "BC");
        EXPECT_EQ(game->status(), CVelmora::Stopped);
    }
}

// The script rests at "@" or at "[stop]" when an onEnterFrame hook begins a wait of its own (a timed one, a
// synchronous tween) and saves: a slot, a memory save and the end's autosave each come back resting where the
// script rested, neither running on past it nor standing in the hook's wait, which nothing ends there.
TEST(SlotPosition, ASaveDuringAHooksWaitKeepsTheWaitTheScriptRestsIn) {
    const struct {
        const char* tag;
        CVelmora::STATUS status;
    } rests[] = {{"@", CVelmora::ClickWait}, {"[stop]", CVelmora::Stopped}};
    const char* const hookWaits[] = {
        "e:tag{'wait', time = 5000}",
        "e:tag{'lytween', id = '!', param = 'alpha', from = 255, to = 255, time = 5000, sync = 1}",
    };
    const struct {
        const char* way;
        const char* save;  // what the hook does after its wait begins
    } ways[] = {
        {"slot", "e:tag{'save', file = 'sl.dat'}"},
        {"memory save", "kept = e:saveToMemory() e:loadFromMemory(kept)"},
        {"end's autosave", ""},
    };
    for (const auto& rest : rests) {
        for (const char* hookWait : hookWaits) {
            for (const auto& way : ways) {
                SCOPED_TRACE(std::string(rest.tag) + ", " + hookWait + ", " + way.way);
                const std::string script = std::string("[lua]\n") +
                                           "function hook(e)\n"
                                           "  if held then return end\n"
                                           "  held = true\n  " +
                                           hookWait + "\n  " + way.save +
                                           "\nend\n"
                                           "function arm(e) e:setEventHandler{onEnterFrame = 'hook'} end\n"
                                           "[/lua]\n"
                                           "[autosave allow=1]\n"
                                           "[calllua function=arm]\n"
                                           "[debugprint data=mark:A]\n" +
                                           rest.tag +
                                           "\n"
                                           "[debugprint data=mark:B]\n"
                                           "[stop]\n";
                auto game = playGame({{"main.iet", script}});
                ASSERT_EQ(game->status(), rest.status);
                // The next frame runs the hook: its wait, then the save.
                game->step();
                game->stepThroughWrites();
                if (std::string(way.way) == "memory save") {
                    // Loaded within the hook, in the same game.
                    EXPECT_EQ(game->status(), rest.status);
                    game->step(3);
                    EXPECT_EQ(game->status(), rest.status);
                    EXPECT_EQ(markersIn(game->log()), "A");
                    continue;
                }
                ASSERT_EQ(game->status(), CVelmora::TimedWait) << "the hook's wait is in force";
                std::string file = "sl.dat";
                if (std::string(way.way) == "end's autosave") {
                    game->engine().onWindowDestroyed(false);
                    ASSERT_FALSE(game->engine().finishPlayerFiles());
                    file = "autosave.dat";
                }
                const std::string saved = readSaveFile(file);
                ASSERT_FALSE(saved.empty());
                // A game of its own loads it, its hook doing nothing there.
                auto next = playGame({{"main.iet", script}, {file, saved}});
                ASSERT_FALSE(next->engine().getLua().doString("function hook(e) end"));
                next->takeLog();
                ASSERT_FALSE(next->engine().getSaveData().load(file, true));
                EXPECT_EQ(next->status(), rest.status);
                next->step(3);
                EXPECT_EQ(next->status(), rest.status);
                EXPECT_EQ(markersIn(next->takeLog()), "");
                if (rest.status == CVelmora::ClickWait) {
                    clickOn(*next);
                    EXPECT_EQ(markersIn(next->takeLog()), "B");
                }
            }
        }
    }
}

// The ways a game is saved while its script waits, and what its onEnterFrame hook does once the script waits:
// nothing (the end's autosave follows), a slot (also from within a wait of its own), or a memory save loaded
// back at once.
const struct {
    const char* way;
    const char* save;
} kSavesDuringAWait[] = {
    {"end's autosave", ""},
    {"hook's slot", "e:tag{'save', file = 'sl.dat'}"},
    {"hook's slot within a wait of its own", "e:tag{'wait', time = 5000} e:tag{'save', file = 'sl.dat'}"},
    {"memory save", "kept = e:saveToMemory() e:loadFromMemory(kept)"},
};

// The waits whose end no load gives back: a synchronous tween (also inside a call, in its delay or in
// a tween set), a transition (with or without input) and the text input. A slot that a hook saves during one
// (also from within a wait of its own), a memory save and the end's autosave each go on past that wait once
// loaded, as past a timed wait, the layer at the tween's end; none stands in a wait that nothing ends.
TEST(SlotPosition, AWaitWhoseEndNoLoadGivesBackIsGonePast) {
    const struct {
        const char* what;
        const char* tag;
        bool tween;
    } rests[] = {
        {"sync tween", "[lytween id=10 param=left from=0 to=200 time=6000 sync=1]", true},
        {"sync tween in a call", "[call label=sub]", true},
        {"sync tween in its delay", "[lytween id=10 param=left from=0 to=200 time=100 delay=6000 sync=1]",
         true},
        {"tween set with a sync member",
         "[tweenset]\n[lytween id=10 param=left from=0 to=200 time=6000 sync=1]\n[/tweenset]", true},
        {"transition without input", "[trans type=1 time=6000 input=0]", false},
        {"transition", "[trans type=1 time=6000]", false},
        {"text input", "[ime varname=t.name]", false},
    };
    for (const auto& rest : rests) {
        for (const auto& way : kSavesDuringAWait) {
            SCOPED_TRACE(std::string(rest.what) + ", " + way.way);
            const bool inCall = std::string(rest.tag) == "[call label=sub]";
            const std::string script = std::string("[lua]\n") +
                                       "function hook(e)\n"
                                       "  local s = e:getScriptStatus()\n"
                                       "  if held or (s ~= 2 and s ~= 4) then return end\n"
                                       "  held = true\n  " +
                                       way.save +
                                       "\nend\n"
                                       "function arm(e) e:setEventHandler{onEnterFrame = 'hook'} end\n"
                                       "[/lua]\n"
                                       "[autosave allow=1]\n"
                                       "[lyc id=10 file=red.png]\n"
                                       "[calllua function=arm]\n"
                                       "[debugprint data=mark:A]\n" +
                                       rest.tag +
                                       "\n"
                                       "[debugprint data=mark:B]\n"
                                       "[stop]\n"
                                       "*sub\n"
                                       "[lytween id=10 param=left from=0 to=200 time=6000 sync=1]\n"
                                       "[return]\n";
            CEngineHarness game({{"main.iet", script}}, kSaveGameIni);
            game.writeFile("red.png", testing::solidPng(16, 8, kSurfaceArgb, 0xFFFF0000u));
            ASSERT_FALSE(game.boot());
            // The script comes to rest in its wait, and the next frame runs the hook.
            game.step(3);
            game.stepThroughWrites();
            if (std::string(way.way) == "memory save") {
                // Loaded within the hook, in the same game: the script goes on past the wait.
                game.step(3);
                EXPECT_EQ(markersIn(game.log()), "AB");
                EXPECT_EQ(game.status(), CVelmora::Stopped);
                if (rest.tween) {
                    EXPECT_EQ(testing::layerAt(game, "10")->getBackProperties()->getLeft(), 200.0f);
                }
                continue;
            }
            ASSERT_EQ(markersIn(game.log()), "A");
            ASSERT_NE(game.status(), CVelmora::Running);
            ASSERT_NE(game.status(), CVelmora::Stopped);
            ASSERT_EQ(game.engine().getCallStack().size(), inCall ? 1u : 0u);
            std::string file = "sl.dat";
            if (std::string(way.way) == "end's autosave") {
                game.engine().onWindowDestroyed(false);
                ASSERT_FALSE(game.engine().finishPlayerFiles());
                file = "autosave.dat";
            }
            const std::string saved = readSaveFile(file);
            ASSERT_FALSE(saved.empty());
            // A game of its own loads it, its hook doing nothing there.
            CEngineHarness next({{"main.iet", script}, {file, saved}}, kSaveGameIni);
            next.writeFile("red.png", testing::solidPng(16, 8, kSurfaceArgb, 0xFFFF0000u));
            ASSERT_FALSE(next.boot());
            ASSERT_FALSE(next.engine().getLua().doString("function hook(e) end"));
            next.takeLog();
            ASSERT_FALSE(next.engine().getSaveData().load(file, true));
            next.step(3);
            EXPECT_EQ(markersIn(next.takeLog()), "B");
            EXPECT_EQ(next.status(), CVelmora::Stopped);
            if (rest.tween) {
                ASSERT_NE(testing::layerAt(next, "10"), nullptr);
                EXPECT_EQ(testing::layerAt(next, "10")->getBackProperties()->getLeft(), 200.0f);
            }
        }
    }
}

// Runs frames until the script stops, however long its server or its writer take.
void runToStop(CEngineHarness& game) {
    EXPECT_TRUE(testing::runUntil([&] {
        game.step();
        return game.status() == CVelmora::Stopped;
    }));
}

// text with each placeholder replaced by its value, in the order given.
std::string filledIn(std::string text, std::initializer_list<std::pair<std::string, std::string>> values) {
    for (const auto& [placeholder, value] : values) {
        for (size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

// A game that waits in {TAG} ({REQUEST} in a call at "sub", Lua's own at "fetch") and whose hook, once the
// test says go and the script waits in status {STATUS}, does {SAVE}. Every save of a.dat is told ("mark:S"),
// and the answer's label is "got".
const char kOutsideWaitGame[] =
    "[lua]\n"
    "function hook(e)\n"
    "  if held or not go or e:getScriptStatus() ~= {STATUS} then return end\n"
    "  held = true\n"
    "  {SAVE}\n"
    "end\n"
    "function saved(e, p) if p.file == 'a.dat' then e:debug('mark:S') end end\n"
    "function arm(e) e:setEventHandler{onEnterFrame = 'hook', onSave = 'saved'} end\n"
    "function fetch(e) e:tag{'httpget', url = '{URL}/ask', varname_data = 't.data', label = 'got'} end\n"
    "[/lua]\n"
    "[autosave allow=1]\n"
    "[var name=s.result data=untouched]\n"
    "[calllua function=arm]\n"
    "[debugprint data=mark:A]\n"
    "{TAG}\n"
    "[debugprint data=mark:B]\n"
    "[stop]\n"
    "*got\n"
    "[debugprint data=mark:G]\n"
    "[stop]\n"
    "*sub\n"
    "{REQUEST}\n"
    "[return]\n";

// The waits whose outcome the script reads next: a request (httpget, httppost, also inside a call), an
// exchange with a save server (unison) and a slot's write (save), each asked for by the script's own tag. A
// slot that a hook saves during one (also from within a wait of its own), a memory save and the end's
// autosave each come back on that tag once loaded: the loaded game asks again and reads that answer, where it
// went on past the tag as if asked (code 0, no label, "s.result" as an earlier run left it). A request that
// Lua asked for is not the script's tag: the load goes on after the Lua call, which is not run twice.
TEST(SlotPosition, AWaitOnTheOutsideIsAskedAgainOnceLoaded) {
    enum class EKind { Request, Exchange, Write, LuaRequest };
    const char kRequest[] = "[httpget url=\"{URL}/ask\" varname_code=t.code varname_data=t.data label=got]";
    const struct {
        const char* what;
        std::string tag;
        EKind kind;
        CVelmora::STATUS status;
    } rests[] = {
        {"httpget", kRequest, EKind::Request, CVelmora::HttpWait},
        {"httppost",
         "[httppost url=\"{URL}/form\" key0=a value0=1 varname_code=t.code varname_data=t.data label=got]",
         EKind::Request, CVelmora::HttpWait},
        {"httpget in a call", "[call label=sub]", EKind::Request, CVelmora::HttpWait},
        {"unison", "[unison file=u.dat server=\"{URL}/save\" appname=a id=b pass=c]", EKind::Exchange,
         CVelmora::ServerWait},
        {"save", "[save file=a.dat]", EKind::Write, CVelmora::WriteWait},
        {"httpget from Lua", "[calllua function=fetch]", EKind::LuaRequest, CVelmora::HttpWait},
    };
    // What the loaded game prints: the request's label, the mark after the tag, each save of the tag's slot.
    auto markersAfter = [](EKind kind) {
        return kind == EKind::Request ? "G" : kind == EKind::Write ? "SB" : "B";
    };
    for (const auto& rest : rests) {
        for (const auto& way : kSavesDuringAWait) {
            SCOPED_TRACE(std::string(rest.what) + ", " + way.way);
            CGatedServer server([](const std::string& request) {
                const bool info = request.find("mode=info") != std::string::npos;
                return std::vector<std::string>{
                    testing::answerWith("200 OK", info ? "NG,denied" : "answered")};
            });
            const std::string script = filledIn(kOutsideWaitGame, {{"{STATUS}", std::to_string(rest.status)},
                                                                   {"{SAVE}", way.save},
                                                                   {"{TAG}", rest.tag},
                                                                   {"{REQUEST}", kRequest},
                                                                   {"{URL}", server.get().url("")}});
            const bool memory = std::string(way.way) == "memory save";
            CEngineHarness game({{"main.iet", script}}, kSaveGameIni);
            ASSERT_FALSE(game.boot());
            auto hold = std::make_unique<CWriterHold>(game.engine().getSaveData().getWriter());
            for (int frame = 0; frame < 100 && game.status() != rest.status; ++frame) {
                game.step();
            }
            ASSERT_EQ(game.status(), rest.status);
            // The hook saves once the server has the first request, in the next frame.
            if (rest.kind != EKind::Write) {
                ASSERT_TRUE(testing::runUntil([&] {
                    game.step();
                    return !server.get().requests().empty();
                }));
            }
            ASSERT_FALSE(game.engine().getLua().doString("go = true"));
            game.step();
            if (memory) {
                // Loaded within the hook, in the same game.
                game.step(3);
                hold->release();
                server.open();
                runToStop(game);
                EXPECT_EQ(markersIn(game.log()),
                          std::string(rest.kind == EKind::Write ? "AS" : "A") + markersAfter(rest.kind));
            } else {
                ASSERT_EQ(markersIn(game.log()), rest.kind == EKind::Write ? "AS" : "A");
                std::string file = "sl.dat";
                if (std::string(way.way) == "end's autosave") {
                    // Asked to end, the game runs a few frames more (the exchange sees the request and stops,
                    // the slot is still being written) before its window goes.
                    ISystemServices* previous = getSystemServices();
                    CNullSystemServices services;
                    services.endRequested = true;
                    setSystemServices(&services);
                    game.step(3);
                    hold->release();
                    game.engine().onWindowDestroyed(false);
                    const bool failed = game.engine().finishPlayerFiles();
                    setSystemServices(previous);
                    ASSERT_FALSE(failed);
                    file = "autosave.dat";
                    if (rest.kind == EKind::Exchange) {
                        EXPECT_EQ(game.logCount("終了が求められたため、サーバとの通信を中断しました"), 1u);
                        EXPECT_EQ(game.variable("s.result"), "untouched")
                            << "the continued game exchanges again and reads that outcome, not the stop";
                    }
                } else {
                    hold->release();
                    game.engine().getSaveData().getWriter().waitIdle();
                }
                const std::string saved = readSaveFile(file);
                ASSERT_FALSE(saved.empty());
                // A game of its own loads it, its hook doing nothing there.
                CEngineHarness next({{"main.iet", script}, {file, saved}}, kSaveGameIni);
                ASSERT_FALSE(next.boot());
                ASSERT_FALSE(next.engine().getLua().doString("function hook(e) end"));
                next.takeLog();
                ASSERT_FALSE(next.engine().getSaveData().load(file, true));
                next.step(3);
                server.open();
                runToStop(next);
                EXPECT_EQ(markersIn(next.log()), markersAfter(rest.kind));
                EXPECT_EQ(next.status(), CVelmora::Stopped);
                if (rest.kind == EKind::Request) {
                    EXPECT_EQ(next.variable("t.code"), "200");
                    EXPECT_EQ(next.variable("t.data"), "answered");
                } else if (rest.kind == EKind::Exchange) {
                    EXPECT_EQ(next.variable("s.result"), "denied");
                } else if (rest.kind == EKind::Write) {
                    EXPECT_TRUE(saveFileExists("a.dat")) << "the loaded game writes the slot again";
                }
            }
            const std::vector<std::string> requests = server.get().requests();
            EXPECT_EQ(requests.size(), rest.kind == EKind::Write        ? 0u
                                       : rest.kind == EKind::LuaRequest ? 1u
                                                                        : 2u);
            EXPECT_EQ(game.logCount("前の httpget"), 0u);
        }
    }
}

// A tag that reads a file whose exchange with a save server runs (here "var" with file_exists, once a window
// button's handler moved the script on past the "unison") waits on its own tag: a slot a hook saves meanwhile
// loads standing on that tag, which runs again in the loaded game.
TEST(SlotPosition, ATagWaitingForAnExchangeRunsAgainOnceLoaded) {
    CGatedServer server(saveServer("NG,denied"));
    const std::string script = filledIn(
        "[lua]\n"
        "function hook(e)\n"
        "  if held or not go or e:getScriptStatus() ~= 11 then return end\n"
        "  held = true\n"
        "  e:tag{'save', file = 'sl.dat'}\n"
        "end\n"
        "function arm(e) e:setEventHandler{onEnterFrame = 'hook'} end\n"
        "[/lua]\n"
        "[setonwindowbutton button=0 label=menu]\n"
        "[calllua function=arm]\n"
        "[unison file=u.dat server=\"{URL}/save\" appname=a id=b pass=c]\n"
        "[stop]\n"
        "*menu\n"
        "[debugprint data=mark:M]\n"
        "[var name=t.found system=file_exists file=u.dat]\n"
        "[debugprint data=mark:F]\n"
        "[stop]\n",
        {{"{URL}", server.get().url("")}});
    CEngineHarness game({{"main.iet", script}}, kSaveGameIni);
    ASSERT_FALSE(game.boot());
    ASSERT_TRUE(testing::runUntil([&] {
        game.step();
        return !server.get().requests().empty();
    }));
    ASSERT_TRUE(game.engine().onWindowButton(0));
    game.step(3);
    ASSERT_EQ(markersIn(game.log()), "M");
    ASSERT_EQ(game.status(), CVelmora::ServerWait) << "the file query waits for the exchange";
    ASSERT_FALSE(game.engine().getLua().doString("go = true"));
    game.step();
    game.engine().getSaveData().getWriter().waitIdle();
    const std::string saved = readSaveFile("sl.dat");
    ASSERT_FALSE(saved.empty());

    CEngineHarness next({{"main.iet", script}, {"sl.dat", saved}}, kSaveGameIni);
    ASSERT_FALSE(next.boot());
    next.takeLog();
    ASSERT_FALSE(next.engine().getSaveData().load("sl.dat", true));
    runToStop(next);
    EXPECT_EQ(markersIn(next.log()), "F");
    EXPECT_EQ(next.variable("t.found"), "0");
    server.open();
}

}  // namespace
}  // namespace velmora
