// The interpreter run on small scenario scripts, frame by frame, with its log captured.
#include <gtest/gtest.h>

#include <algorithm>

#include "EngineHarness.h"
#include "app/CFps.h"
#include "app/CVelmoraTouch.h"
#include "foundation/LimitNotes.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "graphics/tween/TTween.h"
#include "graphics/tween/TweenRegistry.h"
#include "lua/CLua.h"
#include "save/CSaveData.h"
#include "script/CVelmoraParser.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

// Reaches the engine's private parts for the tests below.
class CVelmoraTest {
public:
    static void debugReload(CVelmora& engine) { engine.debugReload(false); }
};

namespace {

TEST(CVelmoraBoot, MissingBootScriptFailsTheBoot) {
    CEngineHarness game({});
    EXPECT_TRUE(game.boot());
}

TEST(CVelmoraBoot, TagTableHoldsEveryNameAndNoOthers) {
    CEngineHarness game({{"main.iet", ""}});
    CVelmora& engine = game.engine();
    for (const char* name : {"\x0Bgoto", "tag", "stop", "jump", "call", "return", "exit", "lua", "trophy", "@",
                             "wait", "print", "var", "if", "elseif", "loop", "lyc", "seplay", "video", "/tweenset",
                             "setonclick", "delonsoundfinish", "setonwindowbutton", "httppost"}) {
        EXPECT_TRUE(engine.hasTag(name)) << name;
    }
    int seton = 0, delon = 0;
    for (const auto& [name, handler] : engine.tagTable) {
        seton += name.rfind("seton", 0) == 0;
        delon += name.rfind("delon", 0) == 0;
    }
    EXPECT_EQ(seton, 21);
    EXPECT_EQ(delon, 21);
    EXPECT_FALSE(engine.hasTag("seton"));
    EXPECT_FALSE(engine.hasTag("jumps"));
}

TEST(CVelmoraBoot, FirstBootPublishesSystemVariables) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    ASSERT_FALSE(game.boot());
    EXPECT_EQ(game.variable("s.engineversion"), "3257");
    EXPECT_EQ(game.variable("s.savedataversion"), "1003");
    EXPECT_EQ(game.variable("s.bgmvol"), "1000");
    EXPECT_EQ(game.variable("s.status.automode"), "0");
    EXPECT_EQ(game.variable("s.builddate").size(), 24u);  // "Thu Apr 17 21:58:09 2025"
    // Never the kernel's release: a game comparing it with Windows 8's "6.2" must not find an older system.
    EXPECT_EQ(game.variable("s.windowsversion"), "10.0");
    EXPECT_EQ(game.variable("s.windowstouch"), "0");  // the null desktop has no touch screen
}

TEST(CVelmoraBoot, TouchIsPublishedOnlyWithATouchScreen) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    game.windowSystem().touchScreen = true;
    ASSERT_FALSE(game.boot());
    EXPECT_EQ(game.variable("s.windowstouch"), "1");
}

// Touch gestures switched off (as while a dialog is open) work again in the game a reset starts.
TEST(CVelmoraBoot, ResetTurnsTouchGesturesBackOn) {
    CEngineHarness game({{"main.iet", "[stop]\n"}, {"again.iet", "[reset]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    game.engine().getTouch().setGesturesDisabled(true);
    ASSERT_FALSE(game.engine().jumpTo("", "again.iet"));
    game.step(2);
    EXPECT_FALSE(game.engine().getTouch().areGesturesDisabled());
}

TEST(CVelmoraRun, ScriptOfNonWaitingTagsRunsToItsEndInOneFrameAndExits) {
    CEngineHarness game({{"main.iet", "[jump label=b]\n*a\n[jump label=c]\n*b\n[jump label=a]\n*c\n"}});
    ASSERT_FALSE(game.boot());
    EXPECT_EQ(game.status(), CVelmora::Running);
    game.step();
    EXPECT_EQ(game.status(), CVelmora::Exit);
    EXPECT_TRUE(game.engine().isExiting());
}

TEST(CVelmoraRun, UnknownTagIsReportedWithItsPositionAndTheGameGoesOn) {
    CEngineHarness game({{"main.iet", "[stop]\n"}, {"start.iet", "\n\n[nosuchtag b=2 a=\"x y\"]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    ASSERT_TRUE(game.engine().jumpTo("", "start.iet") == false);
    game.takeLog();
    game.step();
    std::vector<std::string> lines = game.takeLog();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "start.iet(3): [nosuchtag a=\"x y\" b=\"2\"] 未知のタグ、または未定義のマクロです。"),
              lines.end());
    EXPECT_EQ(game.status(), CVelmora::Stopped);
}

// A line that a prefix of "&linetag" took for a line tag whose tag is unknown is told with that prefix as
// the script gave it, in the game's encoding: the author who meant to trade "#" for "%" (a prefix adds to
// those given before it) sees why the "#" line is no text; so does one whose full-width prefix shares its
// first byte with "「" in Shift_JIS. Other unknown tags are told as before.
TEST(CVelmoraRun, AnUnknownLineTagNamesThePrefixThatTookItsLine) {
    const std::string told =
        "未知のタグ、または未定義のマクロです。"
        "行頭の「%s」が &linetag の prefix なので、この行はラインタグとして読まれました。";
    const auto withPrefix = [&told](const std::string& prefix) {
        std::string line = told;
        line.replace(line.find("%s"), 2, prefix);
        return line;
    };
    const struct {
        const char* ini;
        int encoding;
    } games[] = {
        {"[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n", kEncodingUtf8},
        {"[WINDOWS]\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n", kEncodingShiftJis},
    };
    for (const auto& g : games) {
        SCOPED_TRACE(g.encoding);
        const auto local = [&g](const std::string& text) { return utf8ToEncoding(text, g.encoding); };
        CEngineHarness game({{"main.iet", local("[&linetag allow=1 prefix=#]\n[&linetag allow=1 prefix=%]\n"
                                                "#はい、そうです\n%nosuch\n[nobracket]\n[stop]\n")}},
                            g.ini);
        ASSERT_FALSE(game.boot());
        game.step();
        EXPECT_TRUE(game.logContains(local("main.iet(3): [はい、そうです] " + withPrefix("#"))));
        EXPECT_TRUE(game.logContains(local("main.iet(4): [nosuch] " + withPrefix("%"))));
        EXPECT_TRUE(
            game.logContains(local("main.iet(5): [nobracket] 未知のタグ、または未定義のマクロです。")));
        EXPECT_EQ(game.logCount(local("prefix")), 2u);
    }
    // "＊" is 81 96 and "「" 81 75: the bracketed line is a line tag of the name after the byte 81.
    CEngineHarness game(
        {{"main.iet", utf8ToEncoding("[&linetag allow=1 prefix=＊]\n「はい」\n[stop]\n", kEncodingShiftJis)}},
        "[WINDOWS]\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n");
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_TRUE(game.logContains("main.iet(2): [\x75" +
                                 utf8ToEncoding("はい」] " + withPrefix("＊"), kEncodingShiftJis)));
}

TEST(CVelmoraRun, TraceShowsEachBlockIndentedByCallDepth) {
    CEngineHarness game({{"main.iet", "[call label=sub]\n[stop]\n*sub\n[jump label=inner]\n*inner\n[return]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    std::vector<std::string> lines = game.takeLog();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "main.iet(1): [call label=\"sub\"]");
    EXPECT_EQ(lines[1], "  main.iet(4): [jump label=\"inner\"]");
    EXPECT_EQ(lines[2], "  main.iet(6): [return]");
    EXPECT_EQ(lines[3], "main.iet(2): [stop]");
}

// Past kMaxLogIndentDepth calls the indentation stops growing: a deep call stack cannot make every line of
// the log, the engine's and Lua's alike, long.
TEST(CVelmoraRun, IndentationStopsGrowingAtItsLimit) {
    const size_t depth = CVelmora::kMaxLogIndentDepth + 20;
    CEngineHarness game(
        {{"main.iet", "[lua]\nfunction say(self) self:debug('deep') end\n[/lua]\n*r\n[if estimate=$d<" +
                          std::to_string(depth) +
                          "][var name=d data=$d+1][call label=r][/if]\n[nosuchtag]\n"
                          "[calllua function=say]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    ASSERT_EQ(game.engine().getCallStack().size(), depth);
    int found = 0;
    for (const std::string& line : game.takeLog()) {
        if (line.find("[nosuchtag]") != std::string::npos || line.find("deep") != std::string::npos) {
            ++found;
            EXPECT_EQ(line.find_first_not_of(' '), 2 * CVelmora::kMaxLogIndentDepth) << line;
        }
    }
    EXPECT_GE(found, 2);
}

TEST(CVelmoraRun, DollarParametersAreEvaluatedAndTraced) {
    CEngineHarness game({{"main.iet", "[debugprint data=$x]\n[debugprint data=$$x]\n[debugprint data=$]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.engine().getVariables().setString("x", "y");
    game.engine().getVariables().setInt("y", 3);
    game.step();
    EXPECT_TRUE(game.logContains("main.iet(1): [debugprint data=\"$x\"(y)]"));
    EXPECT_TRUE(game.logContains("main.iet(1): y"));
    EXPECT_TRUE(game.logContains("main.iet(2): 3"));
    EXPECT_TRUE(game.logContains("main.iet(3): "));
}

TEST(CVelmoraCalls, CallPushesAScopeAndReturnRestoresTheCaller) {
    CEngineHarness game({{"main.iet", "[call file=sub label=deep]\n[stop]\n"},
                         {"sub.iet", "*deep\n[call label=deeper]\n[return]\n*deeper\n[stop]\n[return]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    CVelmora& engine = game.engine();
    EXPECT_EQ(game.status(), CVelmora::Stopped);
    EXPECT_EQ(engine.getCallStack().size(), 2u);
    EXPECT_EQ(engine.getVariables().getScopeCount(), 2u);
    EXPECT_EQ(engine.getCaret().file, "sub.iet");  // the extension was added while loading
    engine.setStatus(CVelmora::Running);
    game.step();
    EXPECT_EQ(engine.getCallStack().size(), 0u);
    EXPECT_EQ(engine.getVariables().getScopeCount(), 0u);
    EXPECT_EQ(engine.getCaret().file, "main.iet");
    EXPECT_EQ(engine.getCaret().index, 2);
    EXPECT_EQ(game.status(), CVelmora::Stopped);
}

TEST(CVelmoraCalls, ReturnOnAnEmptyStackExitsAndMissingTargetsAreReported) {
    CEngineHarness game({{"main.iet", "[jump label=nowhere]\n[call file=missing]\n[return]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(game.status(), CVelmora::Exit);
    EXPECT_TRUE(game.logContains("main.iet(1): [jump label=\"nowhere\"] 指定された場所は見つかりません。"));
    EXPECT_TRUE(game.logContains("main.iet(2): [call file=\"missing\"] 指定された場所は見つかりません。"));
}

TEST(CVelmoraMacros, MacroRunsAsACallWithItsParametersAsLocals) {
    CEngineHarness game({{"main.iet", "[greet who=world]\n[debugprint data=$who]\n[stop]\n"},
                         {"macro.iet", "*greet\n[debugprint data=$who]\n[return]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    std::vector<std::string> lines = game.takeLog();
    // Inside the macro the parameter is a local variable; after the return it is gone.
    EXPECT_TRUE(game.logContains("  macro.iet(2): world"));
    EXPECT_TRUE(game.logContains("main.iet(2): 0"));
    EXPECT_EQ(game.engine().getVariables().getScopeCount(), 0u);
}

TEST(CVelmoraMacros, TagNamesWinOverMacrosAndLaterMacroFilesOverrideEarlierOnes) {
    CEngineHarness game({{"main.iet", "[stop]\n"},
                         {"macro.iet", "*stop\n[debugprint data=macro-stop]\n[return]\n*m\n[debugprint data=first]\n[return]\n"},
                         {"more.iet", "*m\n[debugprint data=second]\n[return]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(game.status(), CVelmora::Stopped);
    EXPECT_FALSE(game.logContains("macro-stop"));
    game.engine().macroFiles.push_back("more.iet");
    game.engine().executeTag(false, CScriptBlock("m", 1));
    game.engine().setStatus(CVelmora::Running);
    game.step();
    EXPECT_TRUE(game.logContains("second"));
    EXPECT_FALSE(game.logContains("first"));
}

TEST(CVelmoraWaits, ClickWaitEndsOnTheAdvanceRole) {
    CEngineHarness game({{"main.iet", "[@]\n[debugprint data=after]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step(3);
    EXPECT_EQ(game.status(), CVelmora::ClickWait);
    EXPECT_FALSE(game.logContains("after"));
    game.pressRole(0);
    game.step();
    EXPECT_TRUE(game.logContains("after"));
    EXPECT_EQ(game.status(), CVelmora::Stopped);
}

// The hide view waits in its own status; the show role brings back the wait it interrupted.
TEST(CVelmoraWaits, HideRoleHidesAtAClickWaitAndShowRoleComesBack) {
    CEngineHarness game({{"main.iet", "[@]\n[debugprint data=after]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step(3);
    ASSERT_EQ(game.status(), CVelmora::ClickWait);
    game.engine().hideAllowed = true;
    game.pressRole(kRoleHide);
    game.step();
    EXPECT_EQ(game.status(), CVelmora::HideMode);
    game.pressRole(kRoleShow);
    game.step();
    EXPECT_EQ(game.status(), CVelmora::ClickWait);
    EXPECT_FALSE(game.logContains("after"));
}

TEST(CVelmoraWaits, TimedWaitEndsWhenItsTimeHasPassedOrOnAClickWithInput) {
    CEngineHarness game({{"main.iet", "[wait time=100]\n[debugprint data=timed]\n[wait time=100000 input=1]\n"
                                      "[debugprint data=clicked]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(game.status(), CVelmora::TimedWait);
    game.step(5);  // 80 ms
    EXPECT_FALSE(game.logContains("timed"));
    game.step(2);
    EXPECT_TRUE(game.logContains("timed"));
    EXPECT_EQ(game.status(), CVelmora::ClickWait);
    EXPECT_TRUE(game.engine().getCaret().waitFor.waitTime);
    game.pressRole(0);
    game.step();
    EXPECT_TRUE(game.logContains("clicked"));
    EXPECT_EQ(game.variable("s.clickskip"), "1");
}

TEST(CVelmoraWaits, WaitEnteredAgainKeepsTheWayBack) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    CVelmora& engine = game.engine();
    engine.setStatus(CVelmora::Running);
    uint32_t first = engine.beginWait(CVelmora::TimedWait);
    uint32_t second = engine.beginWait(CVelmora::TimedWait);
    EXPECT_EQ(engine.getCaret().previousStatus, CVelmora::Running);
    engine.endWait(first);  // an older wait's finish does not end the newer one
    EXPECT_EQ(game.status(), CVelmora::TimedWait);
    engine.endWait(second);
    EXPECT_EQ(game.status(), CVelmora::Running);
}

// Waits nest: each ends in its own time, in any order. The newest wait still in force holds the script, and
// once every one has ended the script is back in the state the first one interrupted.
TEST(CVelmoraWaits, WaitsNestAndEachEndsInItsOwnTime) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    CVelmora& engine = game.engine();
    const CVelmora::STATUS waits[] = {CVelmora::HttpWait, CVelmora::WriteWait, CVelmora::ServerWait};
    std::vector<int> order = {0, 1, 2};
    do {
        std::string name;
        for (int i : order) {
            name += std::to_string(i);
        }
        SCOPED_TRACE("ending order " + name);
        ASSERT_EQ(game.status(), CVelmora::Stopped);
        uint32_t tokens[3];
        for (int i = 0; i < 3; ++i) {
            tokens[i] = engine.beginWait(waits[i]);
            EXPECT_EQ(game.status(), waits[i]);
        }
        std::set<int> inForce = {0, 1, 2};
        for (int i : order) {
            engine.endWait(tokens[i]);
            inForce.erase(i);
            EXPECT_EQ(game.status(), inForce.empty() ? CVelmora::Stopped : waits[*inForce.rbegin()]);
            EXPECT_NE(engine.getCaret().previousStatus, game.status()) << "a status is never its own way back";
        }
        // A wait that has ended ends nothing more.
        engine.endWait(tokens[order.back()]);
        EXPECT_EQ(game.status(), CVelmora::Stopped);
    } while (std::next_permutation(order.begin(), order.end()));
}

// A wait interrupted by another keeps what it waits for: a timed wait under a dialog's wait and a click wait
// begun on top runs its time after both have ended, not at once.
TEST(CVelmoraWaits, AnInterruptedWaitKeepsWhatItWaitsFor) {
    CEngineHarness game({{"main.iet", "[wait time=1000]\n[var name=t.after data=1]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    CVelmora& engine = game.engine();
    ASSERT_EQ(game.status(), CVelmora::TimedWait);
    const uint32_t dialog = engine.beginWait(CVelmora::DialogWait);
    engine.beginWait(CVelmora::ClickWait);
    game.pressRole(0);
    game.step();
    EXPECT_EQ(game.status(), CVelmora::DialogWait) << "the click ends the click wait and no more";
    engine.endWait(dialog);
    EXPECT_EQ(game.status(), CVelmora::TimedWait);
    game.step();
    EXPECT_EQ(game.variable("t.after"), "") << "the timed wait still runs its time";
    game.step(70);
    EXPECT_EQ(game.variable("t.after"), "1");
}

// A timed wait that begins within a timed wait (a hook's "wait", a sync tween's) is one of its own: each
// ends at its own time, and the script's own wait still runs its whole time.
TEST(CVelmoraWaits, ATimedWaitWithinATimedWaitEndsInItsOwnTime) {
    const char* lua = "[lua]\nstarted = false\n"
                      "function arm(e) e:setEventHandler{onEnterFrame = 'hook'} end\n"
                      "function hook(e)\n"
                      "  if started or e:getScriptStatus() ~= 4 then return end\n"
                      "  started = true\n"
                      "  e:tag{'wait', time = 100}\n"
                      "end\n[/lua]\n";
    for (const bool fromLua : {true, false}) {
        SCOPED_TRACE(fromLua ? "a hook's wait" : "a wait that its token ends");
        CEngineHarness game({{"main.iet", std::string(fromLua ? lua : "") + (fromLua ? "[calllua function=arm]\n" : "") +
                                              "[wait time=1000]\n[var name=t.after data=1]\n[stop]\n"}});
        ASSERT_FALSE(game.boot());
        game.step();
        ASSERT_EQ(game.status(), CVelmora::TimedWait);
        if (!fromLua) {
            CVelmora& engine = game.engine();
            const uint32_t token = engine.beginWait(CVelmora::TimedWait);
            game.step(2);
            engine.endWait(token);
            EXPECT_EQ(game.status(), CVelmora::TimedWait) << "the script's wait is in force again";
        }
        game.step(20);
        EXPECT_EQ(game.variable("t.after"), "") << "the script's wait still runs its time";
        game.step(60);
        EXPECT_EQ(game.variable("t.after"), "1");
    }
}

// A status that would be its own way back (written directly, as Lua may) gives way to the running script
// rather than return to itself: the loop never spins on it within a frame.
TEST(CVelmoraWaits, NoStatusIsItsOwnWayBack) {
    CEngineHarness game({{"main.iet", "[stop]\n*go\n[var name=t.after data=1]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    CVelmora& engine = game.engine();
    for (int status : {CVelmora::WriteWait, CVelmora::ServerWait, CVelmora::HttpWait}) {
        SCOPED_TRACE(status);
        ASSERT_FALSE(engine.jumpTo("go", ""));
        engine.getCaret().setStatusDirect(status);
        engine.getCaret().setStatusDirect(status);
        EXPECT_NE(engine.getCaret().previousStatus, status);
        engine.getVariables().setString("t.after", "");
        game.step(2);
        EXPECT_EQ(game.status(), CVelmora::Stopped);
        EXPECT_EQ(game.variable("t.after"), "1");
    }
}

TEST(CVelmoraStatus, DeadIgnoresEveryChange) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    ASSERT_FALSE(game.boot());
    CVelmora& engine = game.engine();
    engine.getCaret().setStatusDirect(CVelmora::Dead);
    engine.setStatus(CVelmora::Running);
    EXPECT_EQ(game.status(), CVelmora::Dead);
    EXPECT_EQ(engine.beginWait(CVelmora::ClickWait), 0u);
    EXPECT_EQ(game.status(), CVelmora::Dead);
    game.step(2);  // no spinning either
    EXPECT_EQ(game.status(), CVelmora::Dead);
}

TEST(CVelmoraStatus, StatusOutsideTheKnownValuesEndsTheFrame) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.engine().getCaret().setStatusDirect(42);
    game.step();
    EXPECT_EQ(static_cast<int>(game.status()), 42);
}

TEST(CVelmoraEvents, HandlerOnlyEventRunsTheTagAndResumesWhereItWas) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    CVelmora& engine = game.engine();
    CScriptBlock target("setonclick");
    target.params["handler"] = "debugprint";
    target.params["data"] = "handled";
    EXPECT_FALSE(engine.dispatchEvent(target));
    EXPECT_EQ(engine.getCallStack().size(), 1u);
    game.step();
    EXPECT_TRUE(game.logContains("handled"));
    EXPECT_EQ(engine.getCallStack().size(), 0u);
    EXPECT_EQ(game.status(), CVelmora::Stopped);  // the interrupted STATUS comes back
}

TEST(CVelmoraEvents, FileAndHandlerJumpAndRunTheHandlerFirst) {
    CEngineHarness game({{"main.iet", "[stop]\n*there\n[debugprint data=at-target]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    CScriptBlock target("setonclick");
    target.params["label"] = "there";
    target.params["handler"] = "debugprint";
    target.params["data"] = "handler-first";
    target.params["call"] = "0";  // "0" jumps
    EXPECT_FALSE(game.engine().dispatchEvent(target));
    EXPECT_EQ(game.engine().getCallStack().size(), 0u);
    game.step();
    std::vector<std::string> lines = game.log();
    auto first = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find(": handler-first") != std::string::npos; });
    auto second = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find(": at-target") != std::string::npos; });
    ASSERT_NE(first, lines.end());
    ASSERT_NE(second, lines.end());
    EXPECT_LT(first - lines.begin(), second - lines.begin());
    CScriptBlock missing("setonclick");
    missing.params["label"] = "nowhere";
    EXPECT_TRUE(game.engine().dispatchEvent(missing));
    EXPECT_TRUE(game.engine().dispatchEvent(CScriptBlock()));
}

TEST(CVelmoraEvents, EventsDuringAModeWaitForItsEnd) {
    CEngineHarness game({{"main.iet", "[@]\n[stop]\n*clicked\n[debugprint data=got-click]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    CVelmora& engine = game.engine();
    engine.getCaret().setStatusDirect(CVelmora::TransitionWait);
    CScriptBlock target("setonclick");
    target.params["label"] = "clicked";
    engine.onLayerEvent(0, false, target);
    engine.onLayerEvent(0, false, target);  // a second non-penetrating click in the frame is dropped
    EXPECT_EQ(engine.queuedEvents.size(), 1u);
    engine.restoreStatus();
    EXPECT_TRUE(engine.queuedEvents.empty());
    game.step();
    EXPECT_TRUE(game.logContains("got-click"));
}

// A debug reload empties the script cache: a jump into the file of the last jump (not one of the carets'
// files, so not reloaded at once) loads it again instead of finding it gone.
TEST(CVelmoraRun, AJumpAfterADebugReloadLoadsTheFileOfTheLastJumpAgain) {
    CEngineHarness game({{"main.iet", "[call file=other.iet label=x]\n[stop]\n"},
                         {"other.iet", "*x\n[var name=f.hits data=$f.hits+1]\n[return]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    ASSERT_EQ(game.variable("f.hits"), "1");
    ASSERT_EQ(game.engine().getCaret().file, "main.iet");
    CVelmoraTest::debugReload(game.engine());
    ASSERT_FALSE(game.engine().jumpTo("x", "other.iet"));
    game.step();
    EXPECT_EQ(game.variable("f.hits"), "2");
}

// The marks of two files taken in turn, and a copy marked apart from its original.
TEST(CVelmoraReadMarks, MarksOfFilesInTurnAndOfACopyStayApart) {
    CReadMarks marks;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(marks.mark(i % 2 == 0 ? "a.iet" : "b.iet", i));
    }
    EXPECT_FALSE(marks.mark("a.iet", 2));
    CReadMarks copy = marks;
    EXPECT_TRUE(copy.mark("a.iet", 9));
    EXPECT_FALSE(marks.isRead("a.iet", 9));
    EXPECT_TRUE(copy.isRead("a.iet", 9));
    EXPECT_EQ(marks.getIndexes("a.iet"), (std::set<int>{0, 2}));
    EXPECT_EQ(marks.getIndexes("b.iet"), (std::set<int>{1, 3}));
    marks.clear();
    EXPECT_FALSE(marks.isRead("a.iet", 0));
    EXPECT_TRUE(marks.mark("a.iet", 0));
    EXPECT_EQ(copy.getIndexes("a.iet"), (std::set<int>{0, 2, 9}));
}

// A block past CReadMarks::kMaxIndex gets no mark (no script of over a million blocks is real, and the
// global file keeps none past it): the first one refused is handed over once, for the engine to tell.
TEST(CVelmoraReadMarks, AMarkPastTheLimitIsRefusedAndToldOnce) {
    CReadMarks marks;
    EXPECT_TRUE(marks.mark("a.iet", CReadMarks::kMaxIndex));
    EXPECT_FALSE(marks.takeRefusal());
    EXPECT_FALSE(marks.mark("a.iet", CReadMarks::kMaxIndex + 1));
    EXPECT_FALSE(marks.mark("b.iet", CReadMarks::kMaxIndex + 7));
    EXPECT_FALSE(marks.isRead("a.iet", CReadMarks::kMaxIndex + 1));
    EXPECT_EQ(marks.getIndexes("a.iet"), (std::set<int>{CReadMarks::kMaxIndex}));
    EXPECT_EQ(marks.getFiles(), (std::vector<std::string>{"a.iet"}));
    const SReadMarkChanges changes = marks.takeChanges();
    ASSERT_EQ(changes.files.size(), 1u);
    EXPECT_EQ(changes.files[0].added, (std::vector<int32_t>{CReadMarks::kMaxIndex}));
    EXPECT_TRUE(marks.takeRefusal());
    EXPECT_FALSE(marks.mark("a.iet", CReadMarks::kMaxIndex + 2));
    EXPECT_FALSE(marks.takeRefusal()) << "told once";
    EXPECT_EQ(CReadMarks::kMaxIndex, CSaveData::kMaxMarkIndex);
}

// A script longer than marks reach: the first block read past the limit is told once, at the block, and
// the game goes on; the blocks within the limit keep their marks.
TEST(CVelmoraReadMarks, ReadingPastTheMarkLimitIsToldOnceAtTheBlock) {
    std::string script = "[jump label=end]\n";
    for (int i = 0; i < CReadMarks::kMaxIndex; ++i) {
        script += "[r]";
    }
    script += "\n*end\n[var name=f.a data=1]\n[var name=f.b data=2]\n[stop]\n";
    CEngineHarness game({{"main.iet", script}});
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_GT(game.engine().scriptCache.at("main.iet").size(),
              static_cast<size_t>(CReadMarks::kMaxIndex) + 2);
    EXPECT_EQ(game.variable("f.b"), "2");
    EXPECT_EQ(game.engine().getReadMarks().getIndexes("main.iet"), (std::set<int>{0}));
    const std::vector<std::string> log = game.takeLog();
    const auto told = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find("スクリプトのブロックが多すぎます（1048576 個まで）。") != std::string::npos;
    });
    ASSERT_NE(told, log.end());
    EXPECT_EQ(told->find("main.iet("), 0u) << *told;
    EXPECT_EQ(std::count_if(told, log.end(),
                            [](const std::string& line) {
                                return line.find("ブロックが多すぎます") != std::string::npos;
                            }),
              1);
}

TEST(CVelmoraReadMarks, CommandSkipStopsAtTheFirstUnreadBlock) {
    CEngineHarness game({{"main.iet", "[@]\n[@]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    CVelmora& engine = game.engine();
    EXPECT_EQ(engine.getReadMarks().getIndexes("main.iet"), (std::set<int>{0}));
    engine.readMarks.mark("main.iet", 1);
    engine.setCommandSkip(true, false);
    EXPECT_EQ(game.variable("s.status.commandskip"), "1");
    // Skipping clicks through each wait (one per frame), then stops at the unread "stop".
    game.step(2);
    EXPECT_FALSE(engine.commandSkip);
    EXPECT_EQ(game.variable("s.status.alreadyread"), "0");
    EXPECT_EQ(game.status(), CVelmora::Stopped);
}

TEST(CVelmoraLoading, CompiledScriptsLoadAndOversizedCountsStopAtTheEnd) {
    auto int32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto name = [&](const std::string& s) { return int32(static_cast<int32_t>(s.size())) + s + std::string(1, '\0'); };
    std::string compiled = std::string("VSB") + 'x' + '\0' + int32(3) + int32(1) + name("top") + int32(0) +
                           name("debugprint") + int32(7) + int32(1) + name("data") + name("compiled");
    compiled += int32(0) + name("stop") + int32(8) + int32(1000000);  // more parameters than bytes
    CEngineHarness game({{"main.iet", compiled}});
    ASSERT_FALSE(game.boot());
    const auto& blocks = game.engine().scriptCache.at("main.iet");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].line, 7);
    EXPECT_EQ(blocks[1].name, "stop");
    EXPECT_EQ(game.engine().labelTable.at("main.iet").at("top"), 0);
    game.step();
    EXPECT_TRUE(game.logContains("main.iet(7): compiled"));
}

TEST(CVelmoraLoading, ALargeCompiledScriptLoadsEveryRecordWhileItsReadPartGoes) {
    auto int32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto name = [&](const std::string& s) { return int32(static_cast<int32_t>(s.size())) + s + std::string(1, '\0'); };
    const int count = 40000;
    std::string compiled = std::string("VSB") + 'x' + '\0' + int32(count * 2);
    for (int i = 0; i < count; ++i) {
        compiled += int32(1) + name("l" + std::to_string(i));
        compiled += int32(0) + name("var") + int32(i + 1) + int32(2) + name("name") + name("f.n") + name("data") +
                    name("value " + std::to_string(i));
    }
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.writeFile("big.iet", compiled);
    std::string file = "big.iet";
    ASSERT_FALSE(game.engine().loadScript(file));
    const auto& blocks = game.engine().scriptCache.at(file);
    ASSERT_EQ(blocks.size(), static_cast<size_t>(count));
    for (int i : {0, 1, count / 2, count - 1}) {
        EXPECT_EQ(blocks[static_cast<size_t>(i)].getParam("data"), "value " + std::to_string(i));
        EXPECT_EQ(blocks.lineAt(static_cast<size_t>(i)), i + 1);
        EXPECT_EQ(game.engine().labelTable.at(file).at("l" + std::to_string(i)), i);
    }
}

TEST(CVelmoraLoading, LuaBodiesRunAtLoadAndTheirFailureIsReported) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.writeFile("lua.iet", "[lua]\nx = 1\n[/lua]\n[lua]\nx = = 2\n[/lua]\n");
    std::string name = "lua";
    EXPECT_FALSE(game.engine().loadScript(name));
    EXPECT_EQ(name, "lua.iet");
    // The block carries the line of its end; the chunk is named by its text (which starts with a line feed).
    EXPECT_TRUE(game.logContains("lua.iet(6): [Lua] [string \"...\"]:2: unexpected symbol near '='"));
    EXPECT_FALSE(game.engine().getLua().doString("assert(x == 1)"));
    for (const CScriptBlock& block : game.engine().scriptCache.at("lua.iet")) {
        EXPECT_TRUE(block.getParam("script").empty());
    }
}

// An editor that saves UTF-8 (with its byte-order mark or without) in a Shift_JIS game, or Shift_JIS in a
// UTF-8 game: the log names the file and the setting that reads it as it is, once, in place of the parser's
// word on bytes that are no characters. A file in the game's own encoding and a file of ASCII alone are not
// told.
TEST(CVelmoraLoading, AScriptInTheOtherEncodingIsNamedOnce) {
    const std::string utf8 =
        "\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x99\n[r]\n";
    const std::string shiftJis = "\x83\x5A\x81\x5B\x83\x75\x82\xB5\x82\xDC\x82\xB7\n[r]\n";
    const struct {
        const char* what;
        const char* ini;
        std::string script;
        bool told;
    } cases[] = {
        {"UTF-8 in a Shift_JIS game", "[WINDOWS]\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n", utf8, true},
        {"UTF-8 with its mark", "[WINDOWS]\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n", "\xEF\xBB\xBF" + utf8, true},
        {"UTF-8 after a long part of ASCII", "[WINDOWS]\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n",
         std::string(200000, ';').append("\n") + utf8, true},
        {"Shift_JIS in a UTF-8 game", "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n", shiftJis,
         true},
        {"Shift_JIS in a Shift_JIS game", "[WINDOWS]\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n", shiftJis, false},
        {"UTF-8 in a UTF-8 game", "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n", utf8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CEngineHarness game({{"main.iet", "[stop]\n"}, {"other.iet", c.script}}, c.ini);
        ASSERT_FALSE(game.boot());
        game.takeLog();
        std::string name = "other.iet";
        ASSERT_FALSE(game.engine().loadScript(name));
        const std::vector<std::string> log = game.takeLog();
        EXPECT_EQ(log.size(), c.told ? 1u : 0u) << (log.empty() ? "" : log[0]);
        if (c.told && !log.empty()) {
            EXPECT_EQ(log[0].rfind("other.iet", 0), 0u) << log[0];
            EXPECT_NE(log[0].find("CHARSET=UTF-8"), std::string::npos) << log[0];
        }
    }
}

// A byte-order mark that an editor put before the script is no text of it: the label on its first line is a
// label, and nothing is printed for the mark.
TEST(CVelmoraLoading, AByteOrderMarkBeforeTheScriptIsNoText) {
    CEngineHarness game({{"main.iet", "[stop]\n"}, {"marked.iet", "\xEF\xBB\xBF*start\n[r]\n"}},
                        "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
    ASSERT_FALSE(game.boot());
    std::string name = "marked.iet";
    ASSERT_FALSE(game.engine().loadScript(name));
    ASSERT_EQ(game.engine().scriptCache.at(name).size(), 1u);
    EXPECT_EQ(game.engine().scriptCache.at(name)[0].name, "r");
    EXPECT_TRUE(game.engine().hasLabel(name, "start"));
    EXPECT_TRUE(game.takeLog().empty());
}

// Lua reads the byte 0x5C as its escape wherever it stands in a quoted string, also as the second byte of a
// Shift_JIS character ("ソ" 83 5C, "表" 95 5C): the load of a script or of a Lua file tells it once per
// file, at the first such string, and a long bracket string (which reads no escapes) keeps the text whole.
// Comments, long strings and an escaped backslash say nothing, nor do UTF-8 games, whose characters hold
// no such byte.
TEST(CVelmoraLoading, AShiftJisLuaStringHoldingTheEscapeByteIsToldOnce) {
    const std::string text = "\x83\x5C\x83\x74\x83\x67\x95\x5C\x8E\xA6";  // ソフト表示
    const std::string sjisGame = "[WINDOWS]\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n";
    CEngineHarness game({{"main.iet", "[stop]\n"},
                         {"lua.iet", "[lua]\n-- " + text + "\nlong = [[" + text +
                                         "]]\nplain = 'a\\\\b'\n[/lua]\n"
                                         "*x\n[lua]\nquoted = \"" +
                                         text + "\"\nagain = '" + text + "'\n[/lua]\n"}},
                        sjisGame);
    ASSERT_FALSE(game.boot());
    game.takeLog();
    std::string name = "lua.iet";
    ASSERT_FALSE(game.engine().loadScript(name));
    const std::vector<std::string> log = game.takeLog();
    ASSERT_EQ(log.size(), 1u) << (log.empty() ? "" : log[0]);
    EXPECT_EQ(log[0].rfind("lua.iet(8): ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find("[[...]]"), std::string::npos) << log[0];
    EXPECT_FALSE(game.engine().getLua().doString(
        "assert(long == string.char(0x83, 0x5C, 0x83, 0x74, 0x83, 0x67, 0x95, 0x5C, 0x8E, 0xA6))\n"
        "assert(#plain == 3 and #quoted == 8)"))
        << game.engine().getLua().resultText;
    // A Lua file the game includes is told the same way, at each load.
    game.writeFile("strings.lua", "a = 1\nb = '" + text + "'\n");
    ASSERT_FALSE(game.engine().getLua().doString("function inc(e) e:include('strings.lua') end"));
    EXPECT_FALSE(game.engine().getLua().callFunction("inc"));
    const std::vector<std::string> included = game.takeLog();
    ASSERT_EQ(included.size(), 1u);
    EXPECT_EQ(included[0].rfind("strings.lua(2): ", 0), 0u) << included[0];

    CEngineHarness utf8Game({{"main.iet", "[stop]\n"}, {"lua.iet", "[lua]\nx = '\xE3\x82\xBD'\n[/lua]\n"}},
                            "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
    ASSERT_FALSE(utf8Game.boot());
    utf8Game.takeLog();
    name = "lua.iet";
    ASSERT_FALSE(utf8Game.engine().loadScript(name));
    EXPECT_TRUE(utf8Game.takeLog().empty());
}

// A script is parsed once whatever spelling names it (letter case, "./", a doubled separator, the ".iet"
// left off): later names take the blocks cached under the first.
TEST(CVelmoraLoading, EverySpellingOfAScriptParsesItOnce) {
    CEngineHarness game({{"main.iet", "[stop]\n"},
                         {"Scripts/Big.iet", "[lua]\nparsed = (parsed or 0) + 1\n[/lua]\n*x\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    for (const char* spelling :
         {"Scripts/Big.iet", "scripts/big.iet", "./Scripts/Big.iet", "SCRIPTS\\BIG", "scripts//big.iet"}) {
        SCOPED_TRACE(spelling);
        std::string name = spelling;
        ASSERT_FALSE(game.engine().loadScript(name));
        EXPECT_EQ(name, "Scripts/Big.iet");
    }
    EXPECT_EQ(game.engine().scriptCache.count("Scripts/Big.iet"), 1u);
    EXPECT_EQ(game.engine().scriptCache.size(), 2u);
    EXPECT_FALSE(game.engine().getLua().doString("assert(parsed == 1)"));
    ASSERT_FALSE(game.engine().jumpTo("x", "./scripts/BIG.iet"));
    EXPECT_EQ(game.engine().getCaret().file, "Scripts/Big.iet");
}

TEST(CVelmoraLoading, ALargeScriptGivesTheSameBlocksAsItsTextWhileItsReadPartGoes) {
    // Everything that reads across lines or looks back within a segment, repeated past many release steps:
    // inserted line-head, line-end and blank-line texts, escaped leading spaces, an escaped line feed,
    // quoted values and comments over lines, Lua bodies, labels and structures.
    const std::string scene =
        "[&autoinsert target=linehead command=\"[h]\"][&autoinsert target=lineend command=\"[e]\"]"
        "[&autoinsert target=blankline command=\"[b]\"]\n"
        "*scene\n  \\ two spaces kept\n\nline one \\\ncontinued[r]\n"
        "[lyc id=bg file=\"a\nb\" alpha=255] /* a comment\nover lines */ text\n"
        "[if estimate=$f.x>3]\n  [var name=f.x data=0]\n[else]\n[var name=f.x data=1]\n[/if]\n"
        "[lua]\nlocal y = 1 -- ]\n[/lua]\n; note\n\xE3\x81\x82\xE3\x80\x82@\n";
    std::string script;
    while (script.size() < (size_t{3} << 20) / 2) {
        script += scene;
    }
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.writeFile("large.iet", script);
    std::string name = "large.iet";
    ASSERT_FALSE(game.engine().loadScript(name));
    const CScriptFile& loaded = game.engine().scriptCache.at(name);

    CVelmoraParser parser;
    parser.setEncoding(kEncodingUtf8);
    parser.setText(script.c_str());
    parser.parse();
    ASSERT_EQ(loaded.size(), parser.blocks.size());
    for (size_t i = 0; i < loaded.size(); ++i) {
        CScriptBlock block = parser.blocks[i];
        if (block.name == "lua") {
            block.params.insert_or_assign("script", std::string());  // the loader has run it
        }
        ASSERT_EQ(loaded[i].toText(), block.toText()) << "block " << i;
        ASSERT_EQ(loaded.lineAt(i), parser.blocks.lineAt(i)) << "block " << i;
    }
    EXPECT_EQ(game.engine().labelTable.at(name), parser.labels);
}

TEST(CVelmoraFrames, SelfLoopingScriptStillEndsEachFrame) {
    CEngineHarness game({{"main.iet", "*a\n[jump label=a]\n"}}, "[WINDOWS]\nCHARSET=UTF-8\n");
    ASSERT_FALSE(game.boot());
    game.step(2);
    EXPECT_EQ(game.status(), CVelmora::Running);
}

// The blocks that a block runs inside itself count against the frame's budget: a loop over a Lua call
// that issues a thousand tags ends its frame after some hundred turns, not tens of thousands.
TEST(CVelmoraFrames, BlocksRunInsideBlocksCountAgainstTheFrame) {
    CEngineHarness game(
        {{"main.iet",
          "[lua]\nfunction many(self) for i = 1, 1000 do self:tag('trophy') end "
          "end\n[/lua]\n*a\n[var name=n data=$n+1]\n[calllua function=many]\n[jump label=a]\n"}},
        "[WINDOWS]\nCHARSET=UTF-8\n");
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(game.status(), CVelmora::Running);
    const int turns = std::stoi(game.variable("n"));
    EXPECT_GT(turns, 0);
    EXPECT_LT(turns, 200);
    game.step();
    EXPECT_GT(std::stoi(game.variable("n")), turns) << "the loop goes on in the next frame";
}

// Tags that are each slow (a large picture, software drawing) in a loop that never waits: the frame hands the
// rest to the next one once it has worked kMaxFrameWorkMilliseconds, long before the block budget, so the
// window keeps drawing and answering. Every traced block takes 10 ms of the test's clock here.
TEST(CVelmoraFrames, AFrameThatWorkedTooLongGoesOnInTheNext) {
    CEngineHarness game({{"main.iet", "*a\n[var name=n data=$n+1]\n[jump label=a]\n"}});
    ASSERT_FALSE(game.boot());
    game.engine().setLogSink([&game](const std::string&) { game.clock().advance(10); });
    constexpr int kMostTurns = static_cast<int>(kMaxFrameWorkMilliseconds / 10 / 2 + 1);
    game.step();
    EXPECT_EQ(game.status(), CVelmora::Running);
    const int turns = std::stoi(game.variable("n"));
    EXPECT_GT(turns, 0);
    EXPECT_LE(turns, kMostTurns);
    game.step();
    const int more = std::stoi(game.variable("n")) - turns;
    EXPECT_GT(more, 0) << "the loop goes on in the next frame";
    EXPECT_LE(more, kMostTurns);
}

TEST(CVelmoraFrames, MissingRightClickScriptDoesNotLoopWithinTheFrame) {
    CEngineHarness game({{"main.iet", "[@]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    game.engine().rclickRequested = true;
    game.step();
    EXPECT_EQ(game.status(), CVelmora::ClickWait);
    EXPECT_TRUE(game.logContains("rclick.iet: 指定されたファイルが見つかりません。"));
    // A right-click script without its "leave" label cannot loop either, and the log names the label.
    game.writeFile("rclick.iet", "[@]\n");
    game.engine().rclickRequested = true;
    game.step();
    EXPECT_TRUE(game.engine().inRclick);
    game.engine().rclickRequested = true;
    game.step();
    EXPECT_EQ(game.status(), CVelmora::ClickWait);
    EXPECT_EQ(game.logCount("rclick.iet: 指定された場所は見つかりません。(*leave)"), 1u);
}

// What a missed target or right-click script is told with comes from what its own jump met, not from a second
// load: an event sent, by the Lua section of a script, into that script while it still loads is refused once
// and told as a script that does not load; a right-click script whose "leave" is missing is named as the one
// the jump looked in, also when the script it loaded names another right-click script.
TEST(CVelmoraFrames, AMissedTargetIsToldFromWhatItsJumpMet) {
    CEngineHarness game(
        {{"main.iet", "[setonautomodein file=self.iet label=x]\n@\n[stop]\n"},
         {"self.iet", "[lua]\nengine:tag{'exec', command = 'automode'}\n[/lua]\n*x\n[stop]\n"},
         {"rclick.iet", "[rclick file=menu.iet]\n@\n"},
         {"menu.iet", "[lua]\nengine:tag{'rclick', file = 'gone.iet'}\n[/lua]\n@\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    ASSERT_FALSE(game.engine().getLua().doString("function keep(e) engine = e end"));
    ASSERT_FALSE(game.engine().getLua().callFunction("keep"));
    game.takeLog();
    std::string name = "self.iet";
    ASSERT_FALSE(game.engine().loadScript(name));
    EXPECT_EQ(game.logCount("このスクリプトはまだ読み込み中です。(self.iet)"), 1u);
    std::vector<std::string> missed;
    for (const std::string& line : game.takeLog()) {
        if (line.find("指定されたファイルが見つかりません。") != std::string::npos) {
            missed.push_back(line);
        }
    }
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_EQ(missed[0].rfind("main.iet(1): [setonautomodein", 0), 0u) << missed[0];

    game.engine().rclickRequested = true;
    game.step();
    ASSERT_TRUE(game.engine().inRclick);
    game.engine().rclickRequested = true;
    game.step();
    EXPECT_EQ(game.engine().rclickFile, "gone.iet");
    EXPECT_EQ(game.logCount("menu.iet: 指定された場所は見つかりません。(*leave)"), 1u);
    EXPECT_EQ(game.logCount("gone.iet: "), 0u);
}

TEST(CVelmoraFrames, TweensRunFirstSoThatTheirEndReachesTheSameFrame) {
    CEngineHarness game({{"main.iet", "[wait time=100000]\n[debugprint data=after]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    ASSERT_EQ(game.status(), CVelmora::TimedWait);
    CVelmora& engine = game.engine();
    std::vector<uint32_t> frames;
    auto* tween = new TTween<float>([&](float) { frames.push_back(engine.getFrameTime()); }, 0, 1, 0, 0);
    // What a synchronous layer tween does at its end.
    tween->setOnFinish([&] { engine.getCaret().setStatusDirect(CVelmora::Running); });
    registerTween(tween);
    game.step();
    EXPECT_EQ(frames, std::vector<uint32_t>{game.clock().getMilliseconds()});
    EXPECT_FALSE(game.logContains("after"));
    game.step();
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_TRUE(game.logContains("after"));
    EXPECT_EQ(game.status(), CVelmora::Stopped);
}

TEST(CVelmoraBoot, BootFinishesTheTransitionStillRunning) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    CVelmora& engine = game.engine();
    std::vector<float> values;
    int finishes = 0;
    auto* transition = new TTween<float>([&](float v) { values.push_back(v); }, 0, 1, 1000, 0);
    transition->setOnFinish([&] { ++finishes; });
    engine.transitionTweenId = registerTween(transition);
    game.step();
    ASSERT_FALSE(engine.boot(true));
    EXPECT_EQ(values, (std::vector<float>{0, 1}));
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(engine.transitionTweenId, 0);
    // Boot again with the tween gone: nothing to finish.
    ASSERT_FALSE(engine.boot(true));
    EXPECT_EQ(finishes, 1);
}

TEST(CVelmoraFrames, DeferredCallsThatDeferOthersRunAFrameLater) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    ASSERT_FALSE(game.boot());
    CVelmora& engine = game.engine();
    std::vector<int> order;
    engine.deferredCalls.push_back([&] {
        order.push_back(1);
        engine.deferredCalls.push_back([&] { order.push_back(2); });
    });
    game.step();
    EXPECT_EQ(order, (std::vector<int>{1}));
    game.step();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(CVelmoraLog, InMemoryLogKeepsItsNewestMegabyte) {
    CEngineHarness game({{"main.iet", "*a\n[debugprint data=$t.line]\n[wait time=0]\n[jump label=a]\n"}});
    ASSERT_FALSE(game.boot());
    game.engine().getVariables().setString("t.line", std::string(2000, 'x'));
    game.step(700);
    const std::string& memory = game.engine().getMemoryLog();
    EXPECT_LE(memory.size(), 1024u * 1024u);
    EXPECT_GT(memory.size(), 1000u * 1000u);
    // Whole lines leave from the front: what stays starts with a line of its own.
    EXPECT_EQ(memory.back(), '\n');
    EXPECT_EQ(memory.rfind("main.iet(", 0), 0u);
}

TEST(CVelmoraLog, LevelsFilterAndModeZeroWritesNothing) {
    CEngineHarness game({{"main.iet", "[debugprint data=zero]\n[debugprint level=3 data=three]\n[stop]\n"}},
                        "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=2\n");
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_TRUE(game.logContains(": zero"));
    EXPECT_FALSE(game.logContains("three"));
    EXPECT_FALSE(game.logContains("[debugprint"));  // no trace below level 3
}

// A limit that a reader met outside any tag (drawing, a hook) is reported by the frame, once however often
// it was met, without a position.
TEST(CVelmoraLog, LimitsMetOutsideATagAreReportedByTheFrameOnce) {
    static const char kLimit[] = "テストの限度です（%lld 個まで）。";
    CEngineHarness game({{"main.iet", "[stop]\n"}},
                        "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
    ASSERT_FALSE(game.boot());
    game.step();
    noteLimit(kLimit, 7);
    noteLimit(kLimit, 7);
    game.step(2);
    EXPECT_EQ(game.log(), std::vector<std::string>{"テストの限度です（7 個まで）。"});
}

// The engine's own messages reach a Shift_JIS game's log in Shift_JIS, also where a tag hands one over
// whole to be filled in: a key that leads nowhere, a picture saved outside the save folder.
TEST(CVelmoraLog, OurMessagesAreInTheGamesEncodingWhereverTheyAreFilledIn) {
    CEngineHarness game({{"main.iet",
                          "[lyc id=a width=4 height=4 color=FF0000]\n[lysave id=a file=../out.png]\n"
                          "[setonpush key=65 label=nowhere]\n[stop]\n"}},
                        "[WINDOWS]\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
    ASSERT_FALSE(game.boot());
    game.step(2);
    ASSERT_EQ(game.status(), CVelmora::Stopped);
    game.tapKey(65);
    game.step(2);
    for (const char* message :
         {"セーブフォルダの外にはファイルを書き込めません。", "指定された場所は見つかりません。"}) {
        EXPECT_TRUE(game.logContains(utf8ToEncoding(message, kEncodingShiftJis))) << message;
    }
}

}  // namespace
}  // namespace velmora
