// Where a slot resumes: at the place it was saved, also when the game returned from a call that saved
// before (a macro, the right-click script), for a slot file, a memory save, the end's autosave and the
// record a debug skip ends with; a position in a script that changed since is found again, also when a
// request to end stopped the load that would have found it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SlotTestSupport.h"
#include "foundation/CSerializer.h"
#include "foundation/SystemServices.h"
#include "lua/CLua.h"
#include "platform/null/CNullSystemServices.h"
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
    const struct {
        const char* way;
        const char* save;  // what the hook does once the script rests in the wait
    } ways[] = {
        {"end's autosave", ""},
        {"hook's slot", "e:tag{'save', file = 'sl.dat'}"},
        {"hook's slot within a wait of its own", "e:tag{'wait', time = 5000} e:tag{'save', file = 'sl.dat'}"},
        {"memory save", "kept = e:saveToMemory() e:loadFromMemory(kept)"},
    };
    for (const auto& rest : rests) {
        for (const auto& way : ways) {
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

}  // namespace
}  // namespace velmora
