// The bridge through the engine: hooks, the three filters, "calllua", Lua-issued tags and the messages of
// failures and bad arguments.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LuaTestSupport.h"
#include "script/CVelmoraVariables.h"

namespace velmora {
namespace {

// A game that evaluates each Lua expression in a function of its own, called by a "calllua" of its own after
// the script's lines, and keeps what the expression gives, as text, in results[1], results[2], ...
std::unique_ptr<CEngineHarness> gameEvaluating(const std::vector<std::string>& expressions,
                                               std::string script) {
    // Builds one Lua function per expression, case1, case2 and so on, each storing tostring of its
    // expression in results. For {"1+1"} it writes "function case1(self) results[1] =
    // tostring(1+1) end".
    std::string lua = "results = {}\n";
    for (size_t n = 1; n <= expressions.size(); ++n) {
        lua += "function case" + std::to_string(n) + "(self) results[" + std::to_string(n) + "] = tostring(" +
               expressions[n - 1] + ") end\n";
        // The matching calls go after the caller's script lines. script is taken by value, so the
        // caller's string is untouched.
        script += "[calllua function=case" + std::to_string(n) + "]\n";
    }
    return luaGame(lua, script);
}

// n counts from 1, as the caseN functions do.
std::string result(CEngineHarness& game, size_t n) {
    return luaText(game, "results[" + std::to_string(n) + "]");
}

TEST(CLuaBridge, HooksRunAndAFailingHookIsReportedOnceAndSwitchedOff) {
    auto game = luaGame(
        "frames = 0\n"
        "function tick(self) frames = frames + 1 end\n"
        "function bad(self) error('boom') end\n"
        "function init(self) self:setEventHandler{onEnterFrame = 'tick', onClickWait = 'bad', onClickWaitOut "
        "= 'nowhere'} end",
        "[calllua function=init]\n[@]\n");
    // [@] leaves the engine waiting for a click.
    EXPECT_EQ(game->status(), CVelmora::ClickWait);
    // The failing onClickWait handler is reported under the name onClickWaitIn, and its slot is
    // emptied so it does not fail again.
    EXPECT_TRUE(game->logContains("[Lua] onClickWaitIn bad: [string \"...\"]:4: boom"));
    EXPECT_TRUE(game->engine().luaHandlers[CVelmora::OnClickWait].empty());
    double before = luaNumber(*game, "frames");
    // onEnterFrame runs once per frame, so three steps add exactly three.
    game->step(3);
    EXPECT_EQ(luaNumber(*game, "frames"), before + 3);
    // Leaving the click wait fires onClickWaitOut, whose function does not exist.
    game->pressRole(0);
    game->step();
    // A name that leads nowhere fails as a missing function, once.
    EXPECT_EQ(countLines(*game, "[Lua] onClickWaitOut nowhere: 指定されたfunctionが見つかりません"), 1);
    EXPECT_TRUE(game->engine().luaHandlers[CVelmora::OnClickWaitOut].empty());
    EXPECT_EQ(game->engine().luaHandlers[CVelmora::OnEnterFrame], "tick");
}

TEST(CLuaBridge, AMissingDebugSkipHookIsReportedAfterTheSkip) {
    auto game = luaGame(
        "function init(self)\n"
        "  self:setEventHandler{onDebugSkipOut = 'missing'}\n"
        "  self:debugSkip{label = 'target'}\n"
        "end",
        "[calllua function=init]\n[var name=skipped data=1]\n*target\n[var name=reached data=1]\n");
    // The skip reaches target, and then the missing onDebugSkipOut handler is reported once, under
    // the name luaOnDebugSkipOut.
    EXPECT_EQ(countLines(*game, "[Lua] luaOnDebugSkipOut missing: 指定されたfunctionが見つかりません"), 1);
    EXPECT_TRUE(game->engine().luaHandlers[CVelmora::OnDebugSkipOut].empty());
    // The skip target goes back to 0 once the skip is done.
    EXPECT_EQ(game->engine().debugSkipTarget, 0);
    EXPECT_EQ(game->variable("reached"), "1");
}

TEST(CLuaBridge, TagFilterConsumesTagsAndAFailingOneLetsTheTagRun) {
    auto game = luaGame(
        "function init(self)\n"
        "  self:setTagFilter{debugprint = function(self, p)\n"
        "    if p.data == 'drop' then return 1 elseif p.data == 'broken' then return nil end\n"
        "    return 0 end}\n"
        "end\n"
        "function issue(self) self:tag{'debugprint', data = 'drop'} end",
        "[calllua function=init]\n[debugprint data=keep]\n[debugprint data=drop]\n[debugprint data=broken]\n"
        "[calllua function=issue]\n");
    EXPECT_EQ(countLines(*game, "main.iet(10): keep"), 1);
    EXPECT_EQ(countLines(*game, "main.iet(11): drop"), 0);
    EXPECT_TRUE(
        game->logContains("[Lua] TagFilter debugprint: the tag filter returned nil instead of a number"));
    // A filter that returns nil is reported, and the tag still runs.
    EXPECT_EQ(countLines(*game, "main.iet(12): broken"), 1);
    // A tag that Lua issues has no line of the script and never meets the filter.
    EXPECT_EQ(countLines(*game, "main.iet(-1): drop"), 1);
}

TEST(CLuaBridge, AFailingLogFilterIsRemovedAndBothLinesAreWritten) {
    auto game = luaGame(
        "function init(self)\n"
        "  self:setLogFilter(function(self, line)\n"
        "    if line:find('secret') then return 1 end\n"
        "    if line:find('explode') then error('log filter broke', 0) end\n"
        "    return 0 end)\n"
        "end",
        "[calllua function=init]\n[debugprint data=secret]\n[debugprint data=explode]\n[debugprint "
        "data=secret-again]\n");
    // The same layout puts secret at 10, explode at 11 and secret-again at 12. Returning 1 keeps a
    // line out of the log.
    EXPECT_FALSE(game->logContains("main.iet(10): secret"));
    EXPECT_EQ(countLines(*game, "[Lua] LogFilter: log filter broke"), 1);
    // The line that made the filter fail is still written, beside the report of the failure.
    EXPECT_EQ(countLines(*game, "main.iet(11): explode"), 1);
    // The filter is gone after its error, so a line it would have hidden now appears.
    EXPECT_EQ(countLines(*game, "main.iet(12): secret-again"), 1);
}

TEST(CLuaBridge, EventFilterDecidesWhetherAndHowAnEventIsDispatched) {
    auto game = luaGame(
        "function init(self)\n"
        "  self:setEventFilter(function(self, name, p) seen = name .. ':' .. p.label return "
        "tonumber(p.result) end)\n"
        "end",
        "[calllua function=init]\n*target\n");
    CVelmora& engine = game->engine();
    // A hand-made setonclick block. Its result parameter becomes the filter's return value through
    // tonumber.
    CScriptBlock event("setonclick", 0);
    event.params["label"] = "target";
    event.params["result"] = "2";
    EXPECT_TRUE(engine.dispatchEvent(event));  // suppressed, reported as not dispatched
    EXPECT_EQ(luaText(*game, "seen"), "setonclick:target");
    event.params["result"] = "1";
    EXPECT_FALSE(engine.dispatchEvent(event));  // suppressed, reported as dispatched
    EXPECT_EQ(engine.getStatus(), CVelmora::Stopped);
    event.params["result"] = "0";
    EXPECT_FALSE(engine.dispatchEvent(event));  // dispatched: the jump clears the stop
    EXPECT_EQ(engine.getStatus(), CVelmora::Running);
    // tonumber("x") is nil, which is reported as a wrong return value.
    event.params["result"] = "x";
    EXPECT_FALSE(engine.dispatchEvent(event));
    EXPECT_TRUE(
        game->logContains("[Lua] EventFilter setonclick: the event filter returned nil instead of a number"));
}

TEST(CLuaBridge, CallluaPassesTheWholeParameterMapAndReportsFailures) {
    auto game = luaGame(
        "t = {}\n"
        "function t.f(self, p) got = tostring(self) .. ',' .. p['function'] .. ',' .. p.x end\n"
        "function fails(self) error('bad call') end",
        "[calllua function=t.f x=42]\n[calllua function=nothere]\n[calllua function=t.missing]\n"
        "[calllua function=fails]\n[calllua]\n");
    // self is the engine object, and p carries every parameter of the tag, the function name
    // included.
    EXPECT_EQ(luaText(*game, "got"), "Engine Object,t.f,42");
    EXPECT_TRUE(
        game->logContains("main.iet(7): [calllua function=\"nothere\"] 指定されたfunctionが見つかりません"));
    EXPECT_TRUE(game->logContains(
        "main.iet(8): [calllua function=\"t.missing\"] 指定されたfunctionが見つかりません"));
    EXPECT_TRUE(game->logContains("main.iet(9): [calllua function=\"fails\"] [string \"...\"]:4: bad call"));
    // A calllua with no function parameter at all gets the same missing-function message.
    EXPECT_TRUE(game->logContains("main.iet(10): [calllua] 指定されたfunctionが見つかりません"));
}

TEST(CLuaBridge, CallOfAFieldPassesTheEngineNotTheTable) {
    auto game = luaGame("t = {}\nfunction t.f(a) first = (a == t) and 'table' or tostring(a) end", "");
    // callFunction returns false on success. The dotted name is resolved through t, but the engine
    // object is passed as the first argument, not t.
    EXPECT_FALSE(game->engine().getLua().callFunction("t.f"));
    EXPECT_EQ(luaText(*game, "first"), "Engine Object");
    // A string part of the way can be indexed (through its metatable) but leads to no function.
    EXPECT_FALSE(game->engine().getLua().doString("s = 'text'"));
    EXPECT_TRUE(game->engine().getLua().callFunction("s.len.x"));
    // An empty name also fails without raising.
    EXPECT_TRUE(game->engine().getLua().callFunction(""));
}

TEST(CLuaBridge, BadArgumentsAreReportedUnderTheMethodsName) {
    struct SCase {
        const char* call;
        const char* message;
    };
    // Each call has a bad argument. Some methods report under another name: loadFromMemory as
    // inMemoryLoad, and enqueueTag as tag.
    const SCase cases[] = {
        {"self:var(1)", "varの引数が不正です"},
        {"self:tag(5)", "tagの引数が不正です"},
        {"self:enqueueTag(true)", "tagの引数が不正です"},
        {"self:loadFromMemory(1)", "inMemoryLoadの引数が不正です"},
        {"self:setTagFilter(print)", "setTagFilterの引数が不正です"},
        {"self:setLogFilter({})", "setLogFilterの引数が不正です"},
        {"self:setScriptStatus('3')", "setScriptStatusの引数が不正です"},
        {"self:setScriptStatus(16)", "setScriptStatusの引数が不正です"},
        {"self:overrideKey{key = 320}", "overrideKeyの引数が不正です"},
        {"self:debug{level = 1, data = 'x', extra = 1}", "debugの引数が不正です"},
        {"self:convertEncoding{to = 'SJIS', source = 'a'}", "convertEncodingの引数が不正です"},
        {"self:initNis('x')", "initNisの引数が不正です"},
        {"self:callOeAPI(1)", "callOeAPIの引数が不正です"},
        {"self:isPush('13')", "isPushの引数が不正です"},
        {"self:bindSurface(1)", "bindSurfaceの引数が不正です"},
    };
    std::vector<std::string> expressions;
    for (const SCase& c : cases) {
        // Wrapping the call in type() turns a nil result into the text "nil".
        expressions.push_back(std::string("type(") + c.call + ")");
    }
    auto game = gameEvaluating(expressions, "");
    size_t n = 0;
    for (const SCase& c : cases) {
        EXPECT_TRUE(game->logContains(std::string("Lua: ") + c.message)) << c.call;
        // The method gives nil instead of raising, so each caseN after it still runs and stores
        // its result.
        EXPECT_EQ(result(*game, ++n), "nil") << c.call;
    }
    EXPECT_EQ(game->status(), CVelmora::Stopped);
}

// Lua drops the values a function does not take, and games rely on it: string.gsub gives the text and a
// count, and a method called with what it returned must act on the text alone. Every shape of method is
// here, each with a value more than it takes.
TEST(CLuaBridge, MethodsIgnoreValuesBeyondThoseTheyTake) {
    struct SCase {
        const char* expression;
        const char* result;
    };
    // Each expression passes one value more than the method takes. For the first, gsub gives "x"
    // and 1, so var reads x, which the script sets to 7.
    const SCase cases[] = {
        {"self:var(('y'):gsub('y', 'x'))", "7"},
        {"self:file(('main_iet'):gsub('_', '.')):sub(1, 5)", "[lua]"},
        {"(self:debug(('a\\\\b'):gsub('\\\\', '/'))) or 'logged'", "logged"},
        {"type(self:random(6))", "number"},
        {"type(self:now(1))", "number"},
        {"type(self:getFrameNumber('x'))", "number"},
        {"self:getScriptStatus(1)", "0"},
        {"self:isFileExists('main.iet', false)", "true"},
        {"self:isLoadingSurface('none.png', 1)", "false"},
        {"self:isPush(13, 1)", "false"},
        {"self:convertEncoding({to = 'utf8', source = 'abc'}, 'sjis')", "abc"},
        {"type(self:getScriptSize('main.iet', 1))", "number"},
        {"type(self:getScriptBlock({index = 0}, 1).command)", "string"},
        {"(self:tag({'var', name = 't.a', data = 5}, 1)) or self:var('t.a')", "5"},
        {"(self:tag(('w'):gsub('w', 'rt'))) or 'ran'", "ran"},
        {"(self:enqueueTag({'var', name = 't.q', data = 6}, 'later')) or 'queued'", "queued"},
        {"(self:setEventHandler({onSave = 'saved'}, 1)) or 'set'", "set"},
        {"(self:clearSurfaceLoadQueue(true)) or 'cleared'", "cleared"},
        {"(self:setScriptStack({}, 1)) or 'moved'", "moved"},
    };
    std::vector<std::string> expressions;
    for (const SCase& c : cases) {
        expressions.emplace_back(c.expression);
    }
    // The file call reads main.iet, which opens with the [lua] line, so its first five characters
    // are "[lua]".
    auto game = gameEvaluating(expressions, "[var name=x data=7]\n");
    size_t n = 0;
    for (const SCase& c : cases) {
        EXPECT_EQ(result(*game, ++n), c.result) << c.expression;
    }
    for (const std::string& line : game->log()) {
        EXPECT_EQ(line.find("の引数が不正です"), std::string::npos) << line;
    }
    // The debug case logs its text with the backslash already replaced, exactly once.
    EXPECT_EQ(countLines(*game, "Lua: a/b"), 1);
    // The queued tag has run by the time the game is inspected, so t.q holds 6.
    EXPECT_EQ(game->engine().getVariables().getString("t.q"), "6");
    EXPECT_EQ(game->engine().luaHandlers[CVelmora::OnSave], "saved");
}

// The parameters of a tag go into its table: written after the name as a second value, they once ran the
// tag without any, and the text showed what the variable held before.
TEST(CLuaBridge, ATagWithItsParametersBesideItsNameIsRefusedAndNotRun) {
    auto game = luaGame("function wrong(self) self:tag('var', {name = 't.n', data = 3}) "
                        "self:enqueueTag('var', {name = 't.q', data = 4}) end\n"
                        "function right(self) self:tag({'var', name = 't.n', data = 3}) end",
                        "[var name=t.n data=0][var name=t.q data=0][calllua function=wrong]");
    // Both calls that put their parameters beside the name are refused, and neither sets its
    // variable.
    EXPECT_EQ(countLines(*game, "Lua: tagの引数が不正です"), 2);
    EXPECT_EQ(game->engine().getVariables().getString("t.n"), "0");
    EXPECT_EQ(game->engine().getVariables().getString("t.q"), "0");
    // The table form runs the tag; callFunction gives false on success.
    EXPECT_FALSE(game->engine().getLua().callFunction("right"));
    EXPECT_EQ(game->engine().getVariables().getString("t.n"), "3");
}

TEST(CLuaBridge, LuaIssuedTagsTakeFlooredSinglePrecisionNumbersAndTheirPositionFromLoadedFiles) {
    // Numbers in tag parameters go to single precision and then down to the next whole number.
    const struct {
        const char* lua;
        const char* text;
    } cases[] = {
        {"1000.9", "1000"},
        {"3.7", "3"},
        {"-1.5", "-2"},
        {"-0.5", "-1"},
        {"2.5", "2"},
        {"-3", "-3"},
        {"16777217", "16777216"},
        {"16777219", "16777220"},
        {"0.99999999", "1"},
        {"1e12", "2147483647"},
        {"-1e12", "-2147483648"},
        {"0/0", "0"},
        {"2147483647.5", "2147483647"},
    };
    std::string lua = "function issue(self)\n";
    int n = 0;
    for (const auto& c : cases) {
        // Each case becomes a var tag that sets v0, v1 and so on to the number as Lua evaluates
        // it.
        lua += "  self:tag{'var', name = 'v" + std::to_string(n++) + "', data = " + c.lua + "}\n";
    }
    // An array entry after the name is ignored. A table without a name and an empty string are
    // dropped without an unknown-tag report. Including a file that does not exist yet is reported.
    lua +=
        "  self:tag{'var', name = 'c', data = 7, [2] = 'ignored'}\n"
        "  self:tag{name = 'nameless'}\n"
        "  self:tag('')\n"
        "  self:include('issue.lua')\n"
        "end";
    auto game = luaGame(lua, "[calllua function=issue]\n");
    n = 0;
    // 16777217 is 2^24 + 1, which single precision cannot hold, so it becomes 16777216 before
    // flooring, and 16777219 rounds to 16777220. 0.99999999 rounds to 1.0f first, so floor leaves
    // 1. 2147483647.5 rounds up to 2^31 as a float and is clamped back to 2147483647.
    for (const auto& c : cases) {
        EXPECT_EQ(game->variable("v" + std::to_string(n++)), c.text) << c.lua;
    }
    EXPECT_EQ(game->variable("c"), "7");
    EXPECT_FALSE(game->logContains("未知のタグ"));
    EXPECT_TRUE(game->logContains("Lua: includeで対象のファイルが見つかりません"));
    // Once issue.lua exists, calling issue again includes it and defines fromFile.
    game->writeFile("issue.lua", "\n\nfunction fromFile(self)\n  self:tag{'debugprint', data = 'f'}\nend\n");
    EXPECT_FALSE(game->engine().getLua().callFunction("issue"));
    EXPECT_FALSE(game->engine().getLua().callFunction("fromFile"));
    EXPECT_TRUE(game->logContains("issue.lua(4): [debugprint data=\"f\"]"));
}

// A tag that a Lua section's code issues has no place in a script of its own: what it logs is told at the
// "calllua" that ran the code.
TEST(CLuaBridge, TagsIssuedByASectionAreReportedAtTheCallThatRanIt) {
    const std::string lua =
        "function issue(self)\n"
        "  self:tag('var,name,t.a,data,1')\n"
        "  self:tag{'\x0Bgoto', ['\x0Bindex'] = '0'}\n"
        "end";
    auto game = luaGame(lua, "[var name=x data=1]\n[calllua function=issue]\n");
    // "[lua]", the code's four lines and "[/lua]" come first.
    EXPECT_EQ(countLines(*game, "main.iet(8): [var,name,t.a,data,1] 未知のタグ、または未定義のマクロです。"),
              1);
    EXPECT_EQ(countLines(*game, "main.iet(8): [\x0Bgoto ", "エンジン内部の名前はスクリプトから使えません。"),
              1);
}

TEST(CLuaBridge, WithTheDebugModeOffIssuedBlocksCarryNoPosition) {
    auto game = luaGame("function issue(self) self:enqueueTag{'var', name = 'x', data = 'y'} end",
                        "[calllua function=issue]\n", "[WINDOWS]\nCHARSET=UTF-8\n");
    EXPECT_EQ(game->variable("x"), "y");
    // Empties the queue so that back() is the block this call queues.
    game->engine().getCaret().pendingBlocks.clear();
    EXPECT_FALSE(game->engine().getLua().callFunction("issue"));
    const CScriptBlock& queued = game->engine().getCaret().pendingBlocks.back();
    EXPECT_EQ(queued.line, -1);
    EXPECT_TRUE(queued.file.empty());
}

TEST(CLuaBridge, LuaErrorsNeverReachTheEngine) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    // boot gives false on success, as doString and callFunction do.
    ASSERT_FALSE(game.boot());
    CLua& lua = game.engine().getLua();
    // doString returns true on a Lua error and keeps the message text in resultText.
    EXPECT_TRUE(lua.doString("error({})"));
    EXPECT_EQ(lua.resultText, "");  // neither a string nor a number
    EXPECT_TRUE(lua.doString("error(42, 0)"));
    EXPECT_EQ(lua.resultText, "42");
    EXPECT_TRUE(lua.doString("local t = nil; t.x = 1"));
    EXPECT_NE(lua.resultText.find("attempt to index"), std::string::npos);
    // The libraries the engine loads are present: socket, pluto, the breakpoint functions and the
    // CLua class.
    EXPECT_FALSE(lua.doString("assert(socket._VERSION and pluto.persist and debug.sethalt and CLua)"));
    EXPECT_FALSE(lua.doString("assert(socket._VERSION == 'LuaSocket 2.0.2')"));
    EXPECT_FALSE(lua.doString("assert(require('socket.core') == socket)"));
    EXPECT_FALSE(lua.doString("assert(tostring(CLua()) == 'Engine Object')"));
    EXPECT_TRUE(lua.doString("CLua():now()"));  // an object made by Lua belongs to no engine
    EXPECT_NE(lua.resultText.find("belongs to no engine"), std::string::npos);
    // Calling a method with a plain table as self also fails, and the error is caught the same
    // way.
    EXPECT_TRUE(lua.doString("CLua.now({})"));
}

}  // namespace
}  // namespace velmora
