// The flow and system tags: "tag", "jump", "stop", plug-in calls, "debug", the window title and opening
// web pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TagTestSupport.h"
#include "foundation/FilePaths.h"
#include "foundation/SystemServices.h"
#include "lua/CLua.h"
#include "net/CServerSocket.h"
#include "platform/null/CNullSystemServices.h"
#include "platform/null/CNullWindowSystem.h"

namespace velmora {
namespace {

TEST(FlowTags, TagBuildsABlockFromTextAndRunsIt) {
    auto game = runScript(
        "[tag data=\"debugprint,data,hello\"]\n"
        "[tag data=\"var,name,built,data,a\\\\,b\"]\n"
        "[tag data=\"debugprint\\\\,x\"]\n"
        "[tag data=\"var,name\"]\n"
        "[tag]\n"
        "[var name=after data=1]");
    EXPECT_TRUE(game->logContains("main.iet(0): hello"));  // the built block has no line
    EXPECT_EQ(game->variable("built"), "a,b");
    // An escaped comma stays in the tag name; the built block is reported where its "tag" stands.
    EXPECT_TRUE(game->logContains("main.iet(3): [debugprint,x] 未知のタグ、または未定義のマクロです。"));
    // Two pieces are a name and a key without a value.
    EXPECT_TRUE(game->logContains("main.iet(4): [tag data=\"var,name\"] パラメータが不正です。"));
    EXPECT_EQ(game->variable("after"), "1");
}

// A line tag's trace, its own output and its errors name the line it stands on, as a bracket tag's do.
TEST(FlowTags, LineTagsAreLoggedAtTheirOwnLine) {
    CEngineHarness game({{"main.iet", "[var name=a data=1]\n\ndebugprint L3\nnosuchtag\n[stop]\n"},
                         {"tag.ini", "[debugprint]\n0=data\n"}},
                        kUtf8Game);
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_TRUE(game.logContains("main.iet(3): [debugprint data=\"L3\"]"));
    EXPECT_TRUE(game.logContains("main.iet(3): L3"));
    EXPECT_TRUE(game.logContains("main.iet(4): [nosuchtag] 未知のタグ、または未定義のマクロです。"));
    EXPECT_TRUE(game.logContains("main.iet(5): [stop]"));
}

// Script text never reaches the names of the parser's own jumps: a tag written with them is dropped when
// the script is read, a block built from text or an event's handler naming them is refused, and the
// script goes on where it was.
TEST(FlowTags, ScriptsCannotNameTheParsersJumps) {
    auto game = runScript(
        "[var name=a data=1]\n"
        "[\x0Bgoto \x0Bindex=-1]\n"
        "[var name=b data=1]\n"
        "[tag data=\"\x0Bgoto,\x0Bindex,0\"]\n"
        "[tag data=\"var,name,c,data,1,\x0Bindex,0\"]\n"
        "[var name=d data=1]");
    EXPECT_TRUE(game->logContains("main.iet(2): エンジン内部の名前はスクリプトに書けません。無視されます。"));
    EXPECT_EQ(game->variable("b"), "1") << "the script went on after the dropped tag";
    EXPECT_EQ(game->variable("c"), "") << "the built block was refused";
    EXPECT_EQ(game->variable("d"), "1");
    auto refusedLines = [&game](const std::string& start) {
        size_t n = 0;
        for (const std::string& line : game->log()) {
            n += line.rfind(start, 0) == 0 &&
                         line.find("エンジン内部の名前はスクリプトから使えません。") != std::string::npos
                     ? 1
                     : 0;
        }
        return n;
    };
    EXPECT_EQ(refusedLines(""), 2u);
    // Each at the "tag" that built it.
    EXPECT_EQ(refusedLines("main.iet(4): ["), 1u);
    EXPECT_EQ(refusedLines("main.iet(5): [var "), 1u);
    CScriptBlock event("lyevent");
    event.params = {{"handler", "\x0Bgoto"}};
    CVelmora& e = game->engine();
    const int index = e.getCaret().index;
    EXPECT_TRUE(e.dispatchEvent(event));
    EXPECT_EQ(e.getCaret().index, index) << "no jump, no call";
    EXPECT_TRUE(e.getCaret().pendingBlocks.empty());
    EXPECT_EQ(game->status(), CVelmora::Stopped);
    EXPECT_EQ(refusedLines(""), 3u);
}

// A tag built with more parameters than any real one is refused with a logged error; at the limit it runs.
TEST(FlowTags, TagBuildsBlocksOfAtMostItsParameterLimit) {
    std::string most = "var,name,r,data,built";
    for (int i = 2; i < 1024; ++i) {
        most += ",p" + std::to_string(i) + ",x";
    }
    auto game = runScript("[tag data=\"" + most + ",extra,x\"]\n[tag data=\"" + most + "\"]\n",
                          "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
    EXPECT_EQ(game->variable("r"), "built");
    ASSERT_EQ(game->log().size(), 1u);
    EXPECT_EQ(game->log()[0].substr(0, 18), "main.iet(1): [tag ");
    EXPECT_NE(game->log()[0].find("\"] パラメータが多すぎます（1024 個まで）。"), std::string::npos);
}

TEST(FlowTags, JumpWithoutParametersRestartsTheCurrentFile) {
    auto game = runScript("[var name=n data=$n+1]\n[if estimate=$n<3]\n[jump]\n[/if]");
    EXPECT_EQ(game->variable("n"), "3");
}

// A jump or call whose label or file is not there is logged where it stands, and the script goes on with the
// tag after it, in its own file and with no call made.
TEST(FlowTags, AJumpToAMissingPlaceGoesOnAfterItsTag) {
    struct SCase {
        const char* tag;
        const char* logged;
    };
    for (const SCase& c :
         {SCase{"[jump label=nowhere]", "[jump label=\"nowhere\"]"},
          SCase{"[jump file=other.iet label=nowhere]", "[jump file=\"other.iet\" label=\"nowhere\"]"},
          SCase{"[jump file=missing.iet]", "[jump file=\"missing.iet\"]"},
          SCase{"[call label=nowhere]", "[call label=\"nowhere\"]"},
          SCase{"[call file=other.iet label=nowhere]", "[call file=\"other.iet\" label=\"nowhere\"]"}}) {
        CEngineHarness game(
            {{"main.iet", std::string("[var name=a data=1]\n") + c.tag + "\n[var name=b data=1]\n[stop]\n"},
             {"other.iet", "*here\n[var name=c data=1]\n[stop]\n"}});
        ASSERT_FALSE(game.boot());
        game.step();
        EXPECT_TRUE(
            game.logContains(std::string("main.iet(2): ") + c.logged + " 指定された場所は見つかりません。"))
            << c.tag;
        EXPECT_EQ(game.variable("b"), "1") << c.tag;
        EXPECT_EQ(game.variable("c"), "") << c.tag;
        EXPECT_EQ(game.engine().getCaret().file, "main.iet") << c.tag;
        EXPECT_EQ(game.engine().getCallStack().size(), 0u) << c.tag;
        EXPECT_EQ(game.status(), CVelmora::Stopped) << c.tag;
    }
}

// A label or a macro that calls itself without end stops at the depth limit with a logged error where the
// refused call stands (a defined macro is never taken for an undefined one), and every call made returns:
// the game goes on after the first one.
TEST(FlowTags, CallsNestOnlyToTheirLimit) {
    const struct {
        const char* name;
        std::string main;
        std::string macros;
        std::string refused;
    } cases[] = {
        {"call",
         "[call label=a]\n[var name=back data=1]\n[stop]\n"
         "*a\n[var name=depth data=$depth+1]\n[call label=a]\n[return]\n",
         "", "main.iet(6): [call label=\"a\"] 呼び出しの入れ子が深すぎます（10000 段まで）。"},
        {"macro", "[m]\n[var name=back data=1]\n[stop]\n",
         "*m\n[var name=depth data=$depth+1]\n[m]\n[return]\n",
         "macro.iet(3): [m] 呼び出しの入れ子が深すぎます（10000 段まで）。"},
    };
    for (const auto& c : cases) {
        CEngineHarness game({{"main.iet", c.main}, {"macro.iet", c.macros}},
                            "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
        ASSERT_FALSE(game.boot());
        game.step();
        CVelmora& e = game.engine();
        EXPECT_EQ(game.status(), CVelmora::Stopped) << c.name;
        EXPECT_EQ(game.variable("depth"), std::to_string(CVelmora::kMaxCallDepth)) << c.name;
        EXPECT_EQ(game.variable("back"), "1") << c.name;
        EXPECT_TRUE(e.getCallStack().empty()) << c.name;
        EXPECT_EQ(e.getVariables().getScopeCount(), 0u) << c.name;
        int refused = 0;
        for (const std::string& line : game.log()) {
            refused += line.find(c.refused) != std::string::npos;
        }
        EXPECT_EQ(refused, 1) << c.name << ": the refused call is logged once, where it stands";
        EXPECT_EQ(game.log().size(), 1u) << c.name << ": nothing else is reported";
    }
}

// A tag that builds itself again, from the script or from Lua, stops at the nesting limit with one logged
// error; every level returns and the script goes on.
TEST(FlowTags, TagsRunInsideTagsOnlyToTheirLimit) {
    const std::string rebuild = "[var name=t data=\"tag,data,$t\"]\n";
    const struct {
        const char* name;
        std::string script;
    } cases[] = {
        {"script", rebuild + "[tag data=$t]\n"},
        {"Lua", "[lua]\nfunction again(self) self:tag{'tag', data = 'tag,data,$t'} end\n[/lua]\n" + rebuild +
                    "[calllua function=again]\n"},
    };
    const std::string refusal =
        std::string(" タグの入れ子が深すぎます（") + std::to_string(CVelmora::kMaxTagDepth) + " 段まで）。";
    for (const auto& c : cases) {
        auto game = runScript(c.script + "[debugprint data=survived]", kUtf8Game);
        int refused = 0;
        for (const std::string& line : game->log()) {
            refused += line.find(refusal) != std::string::npos;
        }
        EXPECT_EQ(refused, 1) << c.name;
        EXPECT_TRUE(game->logContains("survived")) << c.name;
    }
}

TEST(FlowTags, StopWaitsAndKeepsTheWayBack) {
    auto game = runScript("");
    CVelmora& engine = game->engine();
    EXPECT_EQ(engine.getCaret().previousStatus, CVelmora::Running);
    // A stop while already stopped (an event handler's, say) keeps the way back to running.
    engine.executeTag(false, CScriptBlock("stop", 1));
    EXPECT_EQ(game->status(), CVelmora::Stopped);
    EXPECT_EQ(engine.getCaret().previousStatus, CVelmora::Running);
    engine.getCaret().setStatusDirect(CVelmora::Dead);
    engine.executeTag(false, CScriptBlock("stop", 1));
    EXPECT_EQ(game->status(), CVelmora::Dead);
}

// Hands the process a null services object for the test and takes it back after.
class CServicesScope {
public:
    CServicesScope() : previous(getSystemServices()) { setSystemServices(&services); }
    ~CServicesScope() {
        freePlugins();
        setSystemServices(previous);
    }
    CNullSystemServices services;

private:
    ISystemServices* previous;
};

std::vector<std::string> g_freed;

extern "C" const char* echoPlugin(const char* argument) {
    std::string text = std::string("echo:") + argument;
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

extern "C" const char* staticPlugin(const char*) {
    return "static";
}

extern "C" const char* nullPlugin(const char*) {
    return nullptr;
}

extern "C" void deletePlugin(const char* text) {
    g_freed.push_back(text);
    delete[] text;
}

TEST(FlowTags, CallnativeStoresThePluginAnswerOrNothing) {
    CEngineHarness game({{"main.iet",
                          "[callnative module=echo.dll method=Echo param=hi result=r]\n"
                          "[callnative module=echo.dll method=Missing param=hi result=missing]\n"
                          "[callnative module=../echo.so method=Echo param=hi result=outside]\n"
                          "[callnative module=other.so method=Echo param=hi result=noDelete]\n"
                          "[stop]\n"},
                         {"echo.so", "not a real library"},
                         {"other.so", "not a real library"}},
                        kUtf8Game);
    CServicesScope scope;
    std::string folder = CFileBases::getGameFolder();
    scope.services.libraries[folder + "/echo.so"].symbols = {
        {"Echo", reinterpret_cast<void*>(&echoPlugin)}, {"Delete", reinterpret_cast<void*>(&deletePlugin)}};
    scope.services.libraries[folder + "/other.so"].symbols = {
        {"Echo", reinterpret_cast<void*>(&staticPlugin)}};
    g_freed.clear();
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(game.variable("r"), "echo:hi");
    EXPECT_EQ(g_freed, std::vector<std::string>{"echo:hi"});  // the plug-in frees its own text
    EXPECT_TRUE(hasVariable(game, "missing"));
    EXPECT_EQ(game.variable("missing"), "");
    EXPECT_EQ(game.variable("outside"), "");
    EXPECT_EQ(game.variable("noDelete"), "");
    EXPECT_EQ(scope.services.loads.size(), 2u);
}

// A call that gets no answer says why, with the block, in a game that logs errors and warnings; a plug-in
// that answers with nothing (a null text) is not a fault of the script and says nothing.
TEST(FlowTags, CallnativeTellsWhyItGotNoAnswer) {
    CEngineHarness game({{"main.iet",
                          "[callnative module=nothere method=Echo param=hi result=r1]\n"
                          "[callnative module=../echo.so method=Echo param=hi result=r2]\n"
                          "[callnative module=broken.so method=Echo param=hi result=r3]\n"
                          "[callnative module=echo.so method=Ecko param=hi result=r4]\n"
                          "[callnative module=other.so method=Echo param=hi result=r5]\n"
                          "[callnative module=echo.so method=Nothing param=hi result=r6]\n"
                          "[callnative module=echo.so method=Echo param=hi result=r7]\n"
                          "[stop]\n"},
                         {"echo.so", "not a real library"},
                         {"other.so", "not a real library"},
                         {"broken.so", "not a library at all"}},
                        "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=2\n");
    CServicesScope scope;
    std::string folder = CFileBases::getGameFolder();
    scope.services.libraries[folder + "/echo.so"].symbols = {
        {"Echo", reinterpret_cast<void*>(&echoPlugin)},
        {"Nothing", reinterpret_cast<void*>(&nullPlugin)},
        {"Delete", reinterpret_cast<void*>(&deletePlugin)}};
    scope.services.libraries[folder + "/other.so"].symbols = {
        {"Echo", reinterpret_cast<void*>(&staticPlugin)}};
    ASSERT_FALSE(game.boot());
    game.step();
    const std::vector<std::string> expected = {
        "main.iet(1): [callnative method=\"Echo\" module=\"nothere\" param=\"hi\" result=\"r1\"] "
        "プラグインが見つかりません。(nothere)",
        "main.iet(2): [callnative method=\"Echo\" module=\"../echo.so\" param=\"hi\" result=\"r2\"] "
        "プラグインはゲームフォルダの中から相対パスで指定してください。(../echo.so)",
        "main.iet(3): [callnative method=\"Echo\" module=\"broken.so\" param=\"hi\" result=\"r3\"] "
        "プラグインを読み込めませんでした。(broken.so)",
        "main.iet(4): [callnative method=\"Ecko\" module=\"echo.so\" param=\"hi\" result=\"r4\"] "
        "プラグインに関数がありません。(echo.so Ecko)",
        "main.iet(5): [callnative method=\"Echo\" module=\"other.so\" param=\"hi\" result=\"r5\"] "
        "プラグインに Delete 関数がないため、答えを受け取れません。(other.so)",
    };
    EXPECT_EQ(game.log(), expected);
    for (const char* name : {"r1", "r2", "r3", "r4", "r5", "r6"}) {
        EXPECT_EQ(game.variable(name), "") << name;
    }
    EXPECT_EQ(game.variable("r7"), "echo:hi");
}

CNullSystemServices* g_watched = nullptr;

extern "C" const char* markPlugin(const char*) {
    return g_watched != nullptr && g_watched->playerFilesWritten ? "waited for" : "cut";
}

extern "C" void keepPluginText(const char*) {}

// Once a request to end waits, the watchdog waits only for writes of the player's files: a plug-in, which
// may never return, is cut like anything else, even when the game's Lua calls it while a save runs its
// hook; the save itself is waited for while it writes, and only then.
TEST(FlowTags, OnlyWritesOfThePlayersFilesAreWaitedFor) {
    CEngineHarness game({{"main.iet",
                          "[lua]\n"
                          "function setHook(self) self:setEventHandler{onSave = 'hook'} end\n"
                          "function hook(self)\n"
                          "  self:tag{'callnative', module = 'mark.so', method = 'Mark', param = 'x', "
                          "result = 'inHook'}\nend\n[/lua]\n"
                          "[callnative module=mark.so method=Mark param=x result=r]\n"
                          "[calllua function=setHook]\n[save file=slot.dat]\n[stop]\n"},
                         {"mark.so", "not a real library"}},
                        kUtf8Game);
    CServicesScope scope;
    g_watched = &scope.services;
    scope.services.libraries[CFileBases::getGameFolder() + "/mark.so"].symbols = {
        {"Mark", reinterpret_cast<void*>(&markPlugin)}, {"Delete", reinterpret_cast<void*>(&keepPluginText)}};
    ASSERT_FALSE(game.boot());
    game.step();
    // The slot is written before the services the writer uses go.
    game.stepThroughWrites();
    EXPECT_EQ(game.variable("r"), "cut");
    EXPECT_EQ(game.variable("inHook"), "cut");
    EXPECT_GT(scope.services.playerFileWrites, 0);
    EXPECT_FALSE(scope.services.playerFilesWritten);
    g_watched = nullptr;
}

// The compiled form of a script of count "var" blocks that set n, then one that sets arrived.
std::string compiledScript(int count) {
    auto int32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto name = [&](const std::string& s) {
        return int32(static_cast<int32_t>(s.size())) + s + std::string(1, '\0');
    };
    std::string compiled = std::string("VSB") + 'x' + '\0' + int32(count + 1);
    for (int i = 0; i <= count; ++i) {
        compiled += int32(0) + name("var") + int32(i + 1) + int32(2) + name("name") +
                    name(i < count ? "n" : "arrived") + name("data") +
                    name(i < count ? std::to_string(i) : "1");
    }
    return compiled;
}

// A request to end that comes while a jump loads a long script stops the load where it is: nothing of the
// script is kept or run, the jump is not made and not reported as a missing place, the caret stays on it
// (so that the orderly end saves the place before it) and the script runs no further. A game that goes on
// (the request taken) makes the jump in full.
TEST(FlowTags, AJumpThatARequestToEndStopsStaysOnItsBlock) {
    std::string text = "[lua]\nluaRan = true\n[/lua]\n";
    for (int i = 0; i < 20000; ++i) {
        text += "[var name=n data=" + std::to_string(i) + "]\n";
    }
    text += "[var name=arrived data=1]\n";
    for (const auto& [form, contents] :
         {std::pair<const char*, std::string>{"text", text},
          std::pair<const char*, std::string>{"compiled", compiledScript(20000)}}) {
        SCOPED_TRACE(form);
        CEngineHarness game({{"main.iet",
                              "[var name=before data=1]\n[jump file=long.iet]\n[var name=after data=1]\n"
                              "[stop]\n"},
                             {"long.iet", contents}},
                            kUtf8Game);
        CServicesScope scope;
        ASSERT_FALSE(game.boot());
        CVelmora& e = game.engine();
        // The request comes while the jump runs (the caret has moved past it), not before.
        scope.services.endRequestWhen = [&e] {
            return e.getCaret().file == "main.iet" && e.getCaret().index == 2;
        };
        game.step();
        EXPECT_EQ(game.variable("before"), "1");
        EXPECT_EQ(e.scriptCache.count("long.iet"), 0u);
        EXPECT_EQ(game.variable("n"), "");
        EXPECT_FALSE(e.getLua().doString("assert(not luaRan)")) << "the script's Lua did not run";
        EXPECT_FALSE(game.logContains("指定された場所は見つかりません。"));
        EXPECT_EQ(e.getCaret().file, "main.iet");
        EXPECT_EQ(e.getCaret().index, 1);
        EXPECT_EQ(game.variable("after"), "");
        game.step(3);
        EXPECT_EQ(e.getCaret().index, 1) << "the script waits for the main loop to take the request";

        scope.services.endRequestWhen = nullptr;
        scope.services.endRequested = false;
        game.step(3);
        EXPECT_EQ(game.variable("arrived"), "1");
        EXPECT_EQ(game.variable("after"), "");
        const bool isText = std::string(form) == "text";
        EXPECT_EQ(e.scriptCache.at("long.iet").size(), isText ? 20002u : 20001u);
        EXPECT_EQ(e.getLua().doString("assert(luaRan)"), !isText);
    }
}

TEST(FlowTags, DebugSetsModeAndLevelAndAcceptsOnlyServerPortsInRange) {
    auto game = runScript(
        "[debug level=1]\n[debugprint level=2 data=hidden]\n[debug level=3]\n[debugprint level=2 "
        "data=shown]\n"
        "[debug server=80]\n[debug server=49152]\n[debug server=1024]\n[debug server=49151]\n[debug "
        "server=66560]\n"
        "[debug mode=0]\n[debugprint data=silent]\n[debug mode=2]");
    EXPECT_FALSE(game->logContains("hidden"));
    EXPECT_TRUE(game->logContains("main.iet(4): shown"));
    EXPECT_FALSE(game->logContains("silent"));
    EXPECT_EQ(game->engine().getDebugMode(), 2);
    EXPECT_EQ(game->engine().getDebugLevel(), 3);
    // Ports outside 1024..49151 (after cutting to 16 bits) are refused without a word.
    EXPECT_FALSE(game->logContains("[debug server=\"80\"] "));
    EXPECT_FALSE(game->logContains("[debug server=\"49152\"] "));
    // Each accepted port replaces the server; only the last one is ever set up, and it tells how that went
    // at its first poll.
    ASSERT_NE(game->engine().debugServer, nullptr);
    EXPECT_EQ(game->engine().debugServer->getPort(), 1024);
    game->step();
    EXPECT_FALSE(game->logContains("main.iet(7): [debug server=\"1024\"] デバッグサーバ"));
    EXPECT_FALSE(game->logContains("main.iet(8): [debug server=\"49151\"] デバッグサーバ"));
    EXPECT_TRUE(game->logContains("main.iet(9): [debug server=\"66560\"] デバッグサーバ"));
}

// The channel is looked for by any "debug" tag while the mode is 2, whether the mode came from the
// settings or from an earlier tag; a tag that sets another mode looks for none.
TEST(FlowTags, DebugLooksForTheChannelWheneverTheModeIsTwo) {
    auto levelOnly = runScript("[debug level=3]");
    EXPECT_EQ(levelOnly->engine().getDebugMode(), 2);
    EXPECT_NE(levelOnly->engine().debugChannel, nullptr);
    auto server = runScript("[debug server=1024]");
    EXPECT_NE(server->engine().debugChannel, nullptr);
    auto otherMode = runScript("[debug mode=1 level=3]");
    EXPECT_EQ(otherMode->engine().debugChannel, nullptr);
}

// The server says it listens at its first poll, when another script may run: the line names the "debug"
// tag's own file and line.
TEST(FlowTags, DebugServerReportNamesTheTagsOwnPlace) {
    CEngineHarness game({{"main.iet", "; a comment\n\n\n[debug server=1024]\n[jump file=sub.iet]\n"},
                         {"sub.iet", "[wait time=10]\n[wait time=10]\n[wait time=10]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step(3);
    EXPECT_TRUE(game.logContains("main.iet(4): [debug server=\"1024\"] デバッグサーバ"));
    EXPECT_FALSE(game.logContains("sub.iet(4): [debug server"));
}

std::string windowTitle(CEngineHarness& game) {
    return static_cast<CNullWindow*>(game.engine().getWindow()->getHandle())->title;
}

TEST(FlowTags, CaptionSetsTheWindowTitleInUtf8) {
    auto utf8 = runScript("[caption data=\"題名 1\"]");
    EXPECT_EQ(windowTitle(*utf8), "題名 1");
    utf8.reset();
    auto shiftJis = runScript("[caption data=\"\x91\xe8\x96\xbc\"]", kShiftJisGame);
    EXPECT_EQ(windowTitle(*shiftJis), "題名");
}

TEST(FlowTags, OpenbrowserOpensWebAddressesAndGameDocumentsOnly) {
    CEngineHarness game({{"main.iet",
                          "[openbrowser url=\"https://example.com/a?b=c\"]\n"
                          "[openbrowser url=\"file:///etc/passwd\"]\n"
                          "[openbrowser url=\"javascript:alert(1)\"]\n"
                          "[openbrowser url=\"--help\"]\n"
                          "[openbrowser url=読んでね.txt]\n"
                          "[openbrowser]\n"
                          "[stop]\n"},
                         {"読んでね.txt", "hello"}},
                        kUtf8Game);
    CServicesScope scope;
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(game.status(), CVelmora::Stopped);
    std::vector<std::string> expected = {"https://example.com/a?b=c",
                                         CFileBases::getGameFolder() + "/読んでね.txt"};
    EXPECT_EQ(scope.services.opened, expected);
}

}  // namespace
}  // namespace velmora
