// Breakpoints of the debug library: setting, listing and clearing them, hits, the handler, hooks that Lua
// code sets beside them, coroutines and collected code. And the same hook's stop of Lua code once the
// desktop asks the process to end.
#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <string>

#include "foundation/SystemServices.h"
#include "lua/CLuaBreakpoints.h"
#include "platform/null/CNullSystemServices.h"

namespace velmora {
namespace {

// The chunk "@code.lua" used by most tests; line numbers matter.
const char kCode[] =
    "local total = 0\n"                                        // 1
    "local function add(n)\n"                                  // 2
    "  total = total + n\n"                                    // 3
    "  return total\n"                                         // 4
    "end\n"                                                    // 5
    "function run()\n"                                         // 6
    "  for i = 1, 3 do\n"                                      // 7
    "    add(i)\n"                                             // 8
    "  end\n"                                                  // 9
    "  return total\n"                                         // 10
    "end\n"                                                    // 11
    "-- a comment\n"                                           // 12
    "function locals() local secret = 7 return secret end\n";  // 13

// Each case gets its own Lua state with the standard libraries and the breakpoint functions in
// debug. kCode is run as "@code.lua", so run and locals are globals and total starts at 0.
class CLuaBreakpointsTest : public ::testing::Test {
protected:
    CLuaBreakpointsTest() {
        // The state allocates through CLuaBreakpoints::allocate, with the breakpoints object as
        // its user data.
        L = lua_newstate(&CLuaBreakpoints::allocate, &breakpoints);
        luaL_openlibs(L);
        breakpoints.open(L);
        load(kCode, "@code.lua");
    }
    // lua_close runs in the destructor body, before the breakpoints member is destroyed, so the
    // allocator's user data is still alive while the state closes.
    ~CLuaBreakpointsTest() override { lua_close(L); }

    void load(const std::string& code, const std::string& name) {
        // This chunk name is what sethalt, gethalts and getchunknames match against.
        ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), name.c_str()), 0);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    }

    // Returns the error message of code that fails, or an empty string when it runs. Popping the
    // message keeps the stack balanced across calls.
    std::string run(const std::string& code) {
        if (luaL_dostring(L, code.c_str()) == 0) {
            return std::string();
        }
        std::string message = lua_tostring(L, -1);
        lua_pop(L, 1);
        return message;
    }

    CLuaBreakpoints breakpoints;
    lua_State* L;
};

TEST_F(CLuaBreakpointsTest, SetListAndClear) {
    // sethalt returns a value for a line that has code, the same value for a repeated line, and
    // nil for a comment line or an unknown chunk. gethalts lists each breakpoint with its chunk
    // name in s, and clearhalt here removes both.
    EXPECT_EQ(
        run("p3 = debug.sethalt('@code.lua', 3)\n"
            "assert(p3 == 1, 'the first instruction of the local function, found before the main chunk')\n"
            "assert(debug.sethalt('@code.lua', 3) == p3, 'the same line twice is one breakpoint')\n"
            "assert(debug.sethalt('@code.lua', '8'), 'a numeric string is a line')\n"
            "assert(debug.sethalt('@code.lua', 12) == nil, 'a comment has no code')\n"
            "assert(debug.sethalt('@other.lua', 3) == nil)\n"
            "local halts = debug.gethalts()\n"
            "assert(#halts == 2)\n"
            "for _, h in ipairs(halts) do assert(h.s == '@code.lua') end\n"
            "assert(debug.getchunknames()['@code.lua'] == true)\n"
            "debug.clearhalt('anything')\n"
            "assert(#debug.gethalts() == 0)"),
        "");
    // Wrong argument types raise Lua errors that name the expected type.
    EXPECT_NE(run("debug.sethalt(1, 3)").find("string expected"), std::string::npos);
    EXPECT_NE(run("debug.sethalt('@code.lua', 'x')").find("number expected"), std::string::npos);
}

TEST_F(CLuaBreakpointsTest, HitsCallTheHandlerOnEveryPassWithTheStackAsItWas) {
    EXPECT_EQ(run("hits = 0\n"
                  "function __halt__()\n"
                  "  hits = hits + 1\n"
                  "  local info = debug.getinfo(2, 'Sl')\n"
                  "  where = info.short_src .. ':' .. info.currentline\n"
                  "  seen = debug.getlocal(2, 1)\n"
                  "end\n"
                  "debug.sethalt('@code.lua', 3)\n"
                  "assert(run() == 6)\n"
                  "assert(hits == 3, hits)\n"
                  "assert(where == 'code.lua:3', where)\n"
                  "assert(seen == 'n', seen)\n"
                  "debug.clearhalt('')\n"
                  "run()\n"
                  "assert(hits == 3, 'cleared breakpoints do not fire')"),
              "");
}

TEST_F(CLuaBreakpointsTest, AMissingHandlerIsAnErrorAtTheBreakpoint) {
    EXPECT_EQ(run("debug.sethalt('@code.lua', 13)"), "");
    EXPECT_NE(run("locals()").find("code.lua:13: halt handler not found: _G.__halt__"), std::string::npos);
    EXPECT_EQ(run("__halt__ = function() end assert(locals() == 7)"), "");
    // The breakpoint stays.
    EXPECT_EQ(run("assert(#debug.gethalts() == 1)"), "");
}

TEST_F(CLuaBreakpointsTest, HooksOfLuaCodeKeepWorkingBesideBreakpoints) {
    // While breakpoints are active, gethook still reports the author's line hook and its mask.
    EXPECT_EQ(run("lines = 0\n"
                  "local function counter(event, line) if event == 'line' then lines = lines + 1 end end\n"
                  "debug.sethook(counter, 'l')\n"
                  "halts = 0\n"
                  "function __halt__()\n"
                  "  halts = halts + 1\n"
                  "  debug.sethalt('@code.lua', 10)\n"  // breakpoints and hooks do not fire in here
                  "  inner = run\n"
                  "end\n"
                  "debug.sethalt('@code.lua', 3)\n"
                  "run()\n"
                  "local hook, mask = debug.gethook()\n"
                  "debug.sethook()\n"
                  "assert(hook == counter and mask == 'l')\n"
                  "assert(halts == 4, halts)\n"  // three passes of line 3 and line 10 once
                  "assert(lines > 8, lines)"),
              "");
    EXPECT_EQ(run("local hook = debug.gethook() assert(hook == nil)\n"
                  "debug.clearhalt('') halts = 0 run() assert(halts == 0)"),
              "");
}

TEST_F(CLuaBreakpointsTest, CoroutinesMadeBeforeTheBreakpointStopToo) {
    EXPECT_EQ(run("co = coroutine.create(function() coroutine.yield() return run() end)\n"
                  "coroutine.resume(co)\n"
                  "hits = 0 function __halt__() hits = hits + 1 end\n"
                  "debug.sethalt('@code.lua', 8)\n"
                  "local ok, total = coroutine.resume(co)\n"
                  "assert(ok and total == 6 and hits == 3, hits)"),
              "");
}

TEST_F(CLuaBreakpointsTest, BreakpointsGoWithTheCodeTheyBelongTo) {
    // f is a local of this chunk only, so once the chunk returns, nothing refers to the code of
    // "@gone.lua".
    EXPECT_EQ(run("local f = loadstring('local x = 1\\nreturn x', '@gone.lua')\n"
                  "assert(debug.sethalt('@gone.lua', 2))\n"
                  "assert(#debug.gethalts() == 1)"),
              "");
    EXPECT_EQ(run("collectgarbage('collect') collectgarbage('collect')\n"
                  "assert(#debug.gethalts() == 0) assert(debug.getchunknames()['@gone.lua'] == nil)"),
              "");
    // A chunk loaded again gets the breakpoint on its newest copy only.
    load(kCode, "@code.lua");
    // Only one breakpoint is set, even though functions from the first load of "@code.lua" may not
    // have been collected yet.
    EXPECT_EQ(run("debug.sethalt('@code.lua', 3) assert(#debug.gethalts() == 1)"), "");
}

// A request to end stops Lua code however it loops: the stop is a Lua error that code which catches it
// (pcall, a coroutine) cannot outrun. Once the request is taken, Lua runs as before, an author's count hook
// at its own count.
TEST_F(CLuaBreakpointsTest, ARequestToEndStopsLuaCodeHoweverItLoops) {
    // setSystemServices is given a pointer to this local, so it is cleared again before the case
    // ends.
    CNullSystemServices services;
    setSystemServices(&services);
    EXPECT_EQ(run("local n = 0 for i = 1, 100000 do n = n + 1 end assert(n == 100000)"), "")
        << "without a request the count hook changes nothing";
    // Each snippet below loops forever unless the stop reaches it, so a failing case hangs rather
    // than fails.
    services.endRequested = true;
    for (const char* code : {
             "while true do end",
             "while true do pcall(function() while true do end end) end",
             "while true do pcall(error, 'caught') end",
             "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
             "local co = coroutine.wrap(function() while true do coroutine.yield() end end) while true do "
             "co() end",
             "hits = 0 function __halt__() hits = hits + 1 end debug.sethalt('@code.lua', 8) while true do "
             "run() end",
         }) {
        SCOPED_TRACE(code);
        // Each snippet must end with the stop text in its error, even through pcall and coroutine
        // boundaries.
        EXPECT_NE(run(code).find(CLuaBreakpoints::kStoppedText), std::string::npos);
    }
    services.endRequested = false;
    // The author's count hook is set to 1000 instructions, and the bounds check that it is called
    // at about that rate over the loop, not far more or less often.
    EXPECT_EQ(run("debug.clearhalt('')\n"
                  "counts = 0\n"
                  "debug.sethook(function() counts = counts + 1 end, '', 1000)\n"
                  "for i = 1, 100000 do end\n"
                  "debug.sethook()\n"
                  "assert(counts > 50 and counts < 1000, counts)"),
              "");
    // Resets the global before services goes out of scope. Failed EXPECTs above do not return
    // early, so this line always runs.
    setSystemServices(nullptr);
}

}  // namespace
}  // namespace velmora
