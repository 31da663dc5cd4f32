// The persistence module on a plain state: the byte form, round trips of shared and cyclic structures and
// closures, the "__persist" metafield, permanents, and damaged or forged input.
#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstring>
#include <random>
#include <string>

#include "LuaTestSupport.h"
#include "foundation/SystemServices.h"
#include "lua/CLuaBreakpoints.h"
#include "lua/LuaPersistence.h"
#include "platform/null/CNullSystemServices.h"
#include "save/CSaveData.h"
#include "script/CVelmoraVariables.h"

namespace velmora {
namespace {

class LuaPersistence : public ::testing::Test {
protected:
    LuaPersistence() { L = newState(); }
    ~LuaPersistence() override { lua_close(L); }

    static lua_State* newState() {
        lua_State* state = luaL_newstate();
        luaL_openlibs(state);
        openPersistence(state);
        return state;
    }

    // Runs code; the error message, or "" on success.
    static std::string run(lua_State* state, const std::string& code) {
        if (luaL_dostring(state, code.c_str()) == 0) {
            return std::string();
        }
        std::string message = lua_isstring(state, -1) ? lua_tostring(state, -1) : "(no message)";
        lua_pop(state, 1);
        return message;
    }
    std::string run(const std::string& code) { return run(L, code); }

    // The bytes of a global string.
    std::string global(const char* name) {
        lua_getglobal(L, name);
        size_t size = 0;
        const char* bytes = lua_tolstring(L, -1, &size);
        std::string result(bytes != nullptr ? bytes : "", size);
        lua_pop(L, 1);
        return result;
    }

    void setGlobal(const char* name, const std::string& bytes) {
        lua_pushlstring(L, bytes.data(), bytes.size());
        lua_setglobal(L, name);
    }

    // Unpersists bytes in protected mode; "" when it worked.
    std::string unpersist(const std::string& bytes) {
        setGlobal("blob", bytes);
        return run("result = pluto.unpersist({}, blob)");
    }

    // A table of count entries whose keys keyFor(i) gives as whole records (each entry's value is true).
    template <class F>
    static std::string tableOf(int count, F&& keyFor) {
        std::string out = ints({1, 1, 5, 0, 0, 0});
        int32_t ref = 1;
        for (int i = 0; i < count; ++i) {
            out += keyFor(++ref, i);
            out += i == 0 ? ints({1, ++ref, 1, 1}) : ints({0, 3});
        }
        return out + ints({0, 0});
    }

    // The record of a number whose two 32-bit halves add up alike for every i: Lua 5.1 hashes a number by
    // that sum, so all of them share one chain.
    static std::string collidingNumber(int32_t ref, int i) {
        const auto high = static_cast<uint32_t>(0x40000000 + i);
        const uint32_t low = 0x12345678u - high;
        return ints({1, ref, 3, static_cast<int32_t>(low), static_cast<int32_t>(high)});
    }

    static std::string ints(std::initializer_list<int32_t> values) {
        std::string out;
        for (int32_t v : values) {
            auto u = static_cast<uint32_t>(v);
            out += {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                    static_cast<char>(u >> 24)};
        }
        return out;
    }

    lua_State* L;
};

TEST_F(LuaPersistence, SimpleValuesHaveTheirByteForm) {
    ASSERT_EQ(run("a = pluto.persist({}, true) b = pluto.persist({}, 'abc') c = pluto.persist({}, nil)"
                  " d = pluto.persist({}, {})"),
              "");
    EXPECT_EQ(global("a"), ints({1, 1, 1, 1}));
    EXPECT_EQ(global("b"), ints({1, 1, 4, 3}) + "abc");
    EXPECT_EQ(global("c"), ints({0, 0}));
    EXPECT_EQ(global("d"), ints({1, 1, 5, 0, 0, 0, 0, 0}));
    // Equal values met again are references.
    ASSERT_EQ(run("e = pluto.persist({}, {x = 'x'})"), "");
    EXPECT_EQ(global("e"), ints({1, 1, 5, 0, 0, 0, 1, 2, 4, 1}) + "x" + ints({0, 2, 0, 0}));
}

TEST_F(LuaPersistence, SharedAndCyclicTablesComeBackShared) {
    EXPECT_EQ(run("local shared = {n = 1}\n"
                  "local t = {a = shared, b = shared, [shared] = 'key', list = {1, 2, 3}}\n"
                  "t.self = t\n"
                  "setmetatable(t, {__index = function(_, k) return k .. '!' end})\n"
                  "local r = pluto.unpersist({}, pluto.persist({}, t))\n"
                  "assert(r ~= t and r.self == r and r.a == r.b and r[r.a] == 'key')\n"
                  "assert(r.a.n == 1 and #r.list == 3 and r.list[3] == 3 and r.missing == 'missing!')"),
              "");
}

TEST_F(LuaPersistence, NumbersKeepEveryBit) {
    // Zero comes from a variable: the compiler would fold -0.0 and 0.0 into one constant.
    EXPECT_EQ(run("local z = 0 local t = {nan = 0/0, negzero = -z, zero = z, big = 2^53 + 1, tiny = 5e-324}\n"
                  "local r = pluto.unpersist({}, pluto.persist({}, t))\n"
                  "assert(r.nan ~= r.nan and 1/r.negzero == -math.huge and 1/r.zero == math.huge)\n"
                  "assert(r.big == t.big and r.tiny == t.tiny)\n"
                  "assert(pluto.unpersist({}, pluto.persist({}, 'a\\0b')) == 'a\\0b')"),
              "");
}

TEST_F(LuaPersistence, ClosuresKeepSharedUpvaluesNestedFunctionsAndEnvironments) {
    EXPECT_EQ(run("local function counter()\n"
                  "  local n = 0\n"
                  "  local function inc() n = n + 1 return n end\n"
                  "  local function get() return n end\n"
                  "  return inc, get\n"
                  "end\n"
                  "local inc, get = counter()\n"
                  "inc()\n"
                  "local function fact(k) if k <= 1 then return 1 end return k * fact(k - 1) end\n"
                  "local env = {}\n"
                  "local function inEnv() return marker end\n"
                  "setfenv(inEnv, env) env.marker = 'env'\n"
                  "local r = pluto.unpersist({}, pluto.persist({}, {inc, get, fact, inEnv}))\n"
                  "assert(r[1]() == 2 and r[2]() == 2, 'the restored pair shares its upvalue')\n"
                  "assert(get() == 1, 'the original is untouched')\n"
                  "assert(r[3](5) == 120, 'a recursive local function finds itself')\n"
                  "assert(r[4]() == 'env' and getfenv(r[4]) ~= env)"),
              "");
}

TEST_F(LuaPersistence, FunctionsAreRebuiltOnlyOnCodeTheStateHasLoaded) {
    const char* chunk =
        "function make(step)\n"
        "  local total = 0\n"
        "  return function() total = total + step return total end\n"
        "end\n";
    ASSERT_EQ(run(chunk), "");
    ASSERT_EQ(run("local f = make(5) f() saved = pluto.persist({}, f)"), "");
    std::string saved = global("saved");

    // Another state (the game started again): the data alone brings no code.
    lua_State* other = newState();
    lua_pushlstring(other, saved.data(), saved.size());
    lua_setglobal(other, "saved");
    EXPECT_NE(run(other, "pluto.unpersist({}, saved)").find("whose code is not loaded"), std::string::npos);
    // Once the same chunk is loaded, the closure comes back with its state.
    luaL_loadbuffer(other, chunk, std::strlen(chunk), chunk);
    lua_pcall(other, 0, 0, 0);
    EXPECT_EQ(run(other, "local f = pluto.unpersist({}, saved) assert(f() == 10)"), "");
    lua_close(other);
}

// Lua code that a read runs (a rebuild function) may load the code of a function read after it, store into
// the table being read, and have the collector run: the function still finds its code, the table keeps
// both the entries of the data and what the code stored, and code listed before is never lost.
TEST_F(LuaPersistence, LuaCodeRunByAReadMayLoadCodeStoreAndCollect) {
    const char* chunk =
        "triple = 'return function(x) return x * 3 end'\n"
        "add = 'return function(x) return x + 100 end'\n"
        "function makeRebuild(target)\n"
        "  return function()\n"
        "    kept = loadstring(triple, '=triple') collectgarbage('collect') target.extra = 'stored' return "
        "{}\n"
        "  end\n"
        "end\n";
    ASSERT_EQ(run(chunk), "");
    ASSERT_EQ(run("local holder = {name = 'data'}\n"
                  "local rebuild = makeRebuild(holder)\n"
                  "holder[1] = rebuild\n"
                  "holder[2] = setmetatable({}, {__persist = function() return rebuild end})\n"
                  "holder[3] = loadstring(triple, '=triple')()\n"
                  "holder[4] = loadstring(add, '=add')()\n"
                  "saved = pluto.persist({}, holder)"),
              "");
    std::string saved = global("saved");

    // Another state, where the code of holder[3] exists only once the rebuild function has run, and that of
    // holder[4] only as an unused copy loaded before the read, which the rebuild's collection would free.
    lua_State* other = newState();
    luaL_loadbuffer(other, chunk, std::strlen(chunk), chunk);
    lua_pcall(other, 0, 0, 0);
    lua_pushlstring(other, saved.data(), saved.size());
    lua_setglobal(other, "saved");
    EXPECT_EQ(run(other,
                  "loadstring(add, '=add')\n"
                  "local t = pluto.unpersist({}, saved)\n"
                  "assert(type(t[1]) == 'function' and type(t[2]) == 'table')\n"
                  "assert(t[3](2) == 6 and t[4](2) == 102)\n"
                  "assert(t.name == 'data' and t.extra == 'stored')"),
              "");
    lua_close(other);
}

TEST_F(LuaPersistence, PersistMetafieldChoosesHowAnObjectIsWritten) {
    EXPECT_EQ(run("local mt = {__persist = true, kind = 'literal'}\n"
                  "local r = pluto.unpersist({}, pluto.persist({}, setmetatable({v = 1}, mt)))\n"
                  "assert(getmetatable(r).kind == 'literal' and r.v == 1)\n"
                  "local special = setmetatable({}, {__persist = function(obj)\n"
                  "  return function() return {rebuilt = true} end end})\n"
                  "assert(pluto.unpersist({}, pluto.persist({}, special)).rebuilt)"),
              "");
    // An object that its own rebuild function reaches is not there yet when the function is written.
    EXPECT_EQ(run("local holder = {}\n"
                  "local special = setmetatable({}, {__persist = function(obj)\n"
                  "  return function() return {seen = holder.me} end end})\n"
                  "holder.me = special\n"
                  "assert(pluto.unpersist({}, pluto.persist({}, special)).seen == nil)"),
              "");
}

TEST_F(LuaPersistence, PermanentsStandForWhatCannotBeWritten) {
    EXPECT_EQ(run("local data = pluto.persist({[print] = 'print'}, {f = print})\n"
                  "assert(pluto.unpersist({print = print}, data).f == print)\n"
                  "assert(pluto.unpersist({}, data).f == nil)"),
              "");
}

TEST_F(LuaPersistence, WhatCannotBeWrittenFailsWithItsMessage) {
    struct SCase {
        const char* value;
        const char* message;
    };
    const SCase cases[] = {
        {"print", "Attempt to persist a C function"},
        {"setmetatable({}, {__persist = false})", "Metatable forbade persistence"},
        {"setmetatable({}, {__persist = 1})", "__persist not nil, boolean, or function"},
        {"setmetatable({}, {__persist = function() return 1 end})",
         "__persist function did not return a function"},
        {"newproxy()", "Type not literally persistable by default"},
        {"newproxy(true)", "Type not literally persistable by default"},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(run(std::string("local ok, message = pcall(pluto.persist, {}, ") + c.value +
                      ") assert(not ok) assert(message == [[" + c.message + "]], message)"),
                  "")
            << c.value;
    }
    EXPECT_EQ(run("local co = coroutine.create(function()\n"
                  "  local ok, message = pcall(pluto.persist, {}, coroutine.running())\n"
                  "  assert(message == \"Can't persist currently running thread\", message) end)\n"
                  "assert(coroutine.resume(co))"),
              "");
    EXPECT_NE(run("pluto.persist(1, 2)").find("table expected"), std::string::npos);
    EXPECT_NE(run("pluto.unpersist({}, {})").find("string expected"), std::string::npos);
}

TEST_F(LuaPersistence, CoroutinesComeBackWhereTheyWereSuspended) {
    EXPECT_EQ(
        run("local function round(co) return pluto.unpersist({}, pluto.persist({}, co)) end\n"
            // Suspended in its own body, with locals and an upvalue of a nested function.
            "local co = coroutine.create(function(a)\n"
            "  local total = a\n"
            "  local function add(x) total = total + x return total end\n"
            "  for i = 1, 3 do total = total + (coroutine.yield(add(i)) or 0) end\n"
            "  return 'done', total\n"
            "end)\n"
            "assert(select(2, coroutine.resume(co, 10)) == 11)\n"
            "local r = round(co)\n"
            "assert(coroutine.status(r) == 'suspended')\n"
            "assert(select(2, coroutine.resume(r, 100)) == 113)\n"
            "assert(select(2, coroutine.resume(r, 0)) == 116)\n"
            "local ok, what, total = coroutine.resume(r, 0)\n"
            "assert(ok and what == 'done' and total == 116 and coroutine.status(r) == 'dead')\n"
            "assert(select(2, coroutine.resume(co, 0)) == 13, 'the original goes on by itself')\n"
            // Suspended two Lua calls deep, and by a tail call.
            "local function inner(x) local y = coroutine.yield(x * 2) return y + 1 end\n"
            "local deep = coroutine.create(function(x) local a = inner(x) local b = inner(a) return a + b "
            "end)\n"
            "assert(select(2, coroutine.resume(deep, 5)) == 10)\n"
            "local rd = round(deep)\n"
            "assert(select(2, coroutine.resume(rd, 7)) == 16)\n"
            "assert(select(2, coroutine.resume(rd, 1)) == 10)\n"
            "assert(debug.traceback(round(deep)))\n"
            "local tail = coroutine.create(function(x) return coroutine.yield(x) end)\n"
            "coroutine.resume(tail, 1)\n"
            "local ok2, back = coroutine.resume(round(tail), 'back')\n"
            "assert(ok2 and back == 'back')\n"
            // Not started, ended, and ended in an error.
            "local fresh = round(coroutine.create(function(a) return a * 3 end))\n"
            "assert(coroutine.status(fresh) == 'suspended' and select(2, coroutine.resume(fresh, 4)) == 12)\n"
            "local ended = coroutine.create(function() end) coroutine.resume(ended)\n"
            "assert(coroutine.status(round(ended)) == 'dead')\n"
            "local failed = coroutine.create(function() error('x') end) coroutine.resume(failed)\n"
            "assert(coroutine.status(round(failed)) == 'dead')\n"
            "assert(not coroutine.resume(round(failed)))"),
        "");
}

TEST_F(LuaPersistence, AnUpvalueOpenOnACoroutinesStackStaysShared) {
    // Written closure first (its upvalue is opened again when the coroutine comes) and coroutine first.
    for (const char* order : {"{getter, co}", "{co, getter}"}) {
        EXPECT_EQ(run(std::string("local getter\n"
                                  "local co = coroutine.create(function()\n"
                                  "  local n = 1\n"
                                  "  getter = function() return n end\n"
                                  "  while true do n = n + coroutine.yield(n) end\n"
                                  "end)\n"
                                  "coroutine.resume(co)\n"
                                  "local list = ") +
                      order +
                      "\n"
                      "local r = pluto.unpersist({}, pluto.persist({}, list))\n"
                      "local get, c = r[1], r[2]\n"
                      "if type(get) ~= 'function' then get, c = c, get end\n"
                      "assert(get() == 1)\n"
                      "assert(select(2, coroutine.resume(c, 5)) == 6 and get() == 6)\n"
                      "assert(getter() == 1, 'the original is untouched')\n"
                      "collectgarbage('collect')\n"
                      "assert(select(2, coroutine.resume(c, 1)) == 7 and get() == 7)"),
                  "")
            << order;
    }
}

TEST_F(LuaPersistence, CoroutinesThatCannotBeResumedLaterAreNotWritten) {
    EXPECT_EQ(run("local outer\n"
                  "outer = coroutine.create(function()\n"
                  "  local inner = coroutine.create(function() return pcall(pluto.persist, {}, outer) end)\n"
                  "  return coroutine.resume(inner)\n"
                  "end)\n"
                  "local ok, innerOk, persisted, message = coroutine.resume(outer)\n"
                  "assert(ok and innerOk and not persisted)\n"
                  "assert(message == \"Can't persist currently running thread\", message)"),
              "");
}

// A coroutine's frames come from the data: every cut and every changed int of a suspended one either fails
// or gives a coroutine that resumes, errs or ends; the state stays whole.
TEST_F(LuaPersistence, DamagedCoroutinesNeverBreakTheState) {
    ASSERT_EQ(run("local function step(x) local y = coroutine.yield(x + 1) return y * 2 end\n"
                  "local co = coroutine.create(function(a) local b = step(a) local c = coroutine.yield(b) "
                  "return c end)\n"
                  "coroutine.resume(co, 1)\n"
                  "keep = {co, step}\n"
                  "blob = pluto.persist({}, co)"),
              "");
    std::string blob = global("blob");
    auto check = [&](const std::string& bytes) {
        if (unpersist(bytes).empty()) {
            EXPECT_EQ(
                run("for i = 1, 3 do pcall(coroutine.resume, result, i) end pcall(debug.traceback, result)"),
                "");
        }
    };
    for (size_t cut = 0; cut < blob.size(); ++cut) {
        EXPECT_NE(unpersist(blob.substr(0, cut)), "") << cut;
    }
    const int32_t values[] = {-1, 0, 1, 2, 3, 7, 20, 1000, INT32_MAX};
    for (size_t at = 0; at + 4 <= blob.size(); at += 4) {
        for (int32_t value : values) {
            std::string changed = blob;
            std::memcpy(&changed[at], ints({value}).data(), 4);
            check(changed);
        }
        if (at % 64 == 0) {
            ASSERT_EQ(run("collectgarbage('collect')"), "");
        }
    }
    ASSERT_EQ(unpersist(blob), "");
    EXPECT_EQ(run("local ok, v = coroutine.resume(result, 5) assert(ok and v == 10, tostring(v))"), "");
}

// Keys that Lua's hashes put in one chain make each store walk all the keys before it. Such data is refused
// once its steps pass what its size allows, instead of holding the game for minutes: numbers whose two
// halves add up alike, and strings longer than 32 bytes that differ only where Lua's string hash does not
// look (as keys, and as values, which Lua's string table chains alike).
TEST_F(LuaPersistence, KeysThatCollideInLuasHashesAreRefusedWithinTheBound) {
    // 64 bytes: Lua hashes every third byte from the end, so bytes 1, 2, 4, 5... tell them apart unseen.
    auto alike = [](int i) {
        std::string text(64, '_');
        for (size_t at = 1; i > 0; at += at % 3 == 1 ? 1 : 2, i /= 26) {
            text[at] = static_cast<char>('a' + i % 26);
        }
        return text;
    };
    auto longString = [&](int32_t ref, int i) { return ints({1, ref, 4, 64}) + alike(i); };
    const struct {
        const char* what;
        std::string data;
    } cases[] = {
        {"number keys", tableOf(14000, collidingNumber)},
        {"long string keys", tableOf(10000, longString)},
        {"long string values",
         [&] {
             // A list: keys 1, 2, ... (numbers that collide with nothing), each value a new string.
             std::string out = ints({1, 1, 5, 0, 0, 0});
             int32_t ref = 1;
             for (int i = 0; i < 12000; ++i) {
                 const double key = i + 1;
                 char bytes[sizeof key];
                 std::memcpy(bytes, &key, sizeof key);
                 out += ints({1, ++ref, 3}) + std::string(bytes, sizeof bytes);
                 out += longString(++ref, i);
             }
             return out + ints({0, 0});
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_NE(unpersist(c.data).find("reading the data takes more than"), std::string::npos) << c.what;
        EXPECT_EQ(
            run("collectgarbage('collect') assert(pluto.unpersist({}, pluto.persist({}, {x = 1})).x == 1)"),
            "")
            << c.what;
    }
}

// As the Lua reference tells games to: Lua state kept as a pluto string in a slot's variable comes back in
// the load hook. A slot whose string holds colliding keys fails that hook with one line, at once.
TEST_F(LuaPersistence, StateKeptInASlotComesBackInTheLoadHookAndCollidingKeysFailItOnce) {
    auto game = luaGame(
        "state = {}\n"
        "function keep(e) e:tag({'var', name = 'lua_state', data = pluto.persist({}, state)}) end\n"
        "function restore(e) restored = pluto.unpersist({}, e:var('lua_state')) end\n"
        "function setup(e)\n"
        "  e:setEventHandler({onLoad = 'restore'})\n"
        "  for i = 1, 2000 do state['flag' .. i] = i state[i] = {i, 'text' .. i} end\n"
        "end",
        "[calllua function=setup][calllua function=keep][save file=slot.dat]");
    CSaveData& saves = game->engine().getSaveData();
    ASSERT_FALSE(saves.load("slot.dat", false));
    EXPECT_EQ(luaText(*game, "restored.flag777 + restored[1999][1]"), "2776");
    EXPECT_EQ(luaText(*game, "restored[12][2]"), "text12");

    game->engine().getVariables().setString("lua_state", tableOf(12000, collidingNumber));
    saves.save(false, false, "colliding.dat");
    saves.flushWrites();
    ASSERT_FALSE(saves.load("colliding.dat", false));
    EXPECT_EQ(countLines(*game, "[Lua] onLoad restore: ", "unpersist: reading the data takes more than"), 1);
}

// The bound leaves real state alone: a large table of many kinds of keys reads back whole, among them long
// file names that Lua's string hash partly confuses: it looks at one byte in three of a 66-byte name, and
// sees one digit of the counter, so a thousand names share each chain (Lua walks them in play too).
TEST_F(LuaPersistence, LargeRealStateReadsBackWhole) {
    ASSERT_EQ(
        run("state = {list = {}, seen = {}, cg = {}, flags = {}, nested = {}}\n"
            "for i = 1, 30000 do state.list[i] = i * 0.5 end\n"
            "for i = 1, 10000 do\n"
            "  state.seen[string.format('image/event/chapter%02d/scene_%04d_face%02d_large.png', i % 12, i, "
            "i "
            "% 7)] = i\n"
            "  "
            "state.cg[string.format('image/event/chapter_common/background/evening/scene_variant_%04d.png', "
            "i)] = -i\n"
            "  state.flags['flag_' .. i] = (i % 3 == 0)\n"
            "  state.nested[i] = {id = i, name = 'n' .. i, pos = {x = i, y = -i}}\n"
            "end\n"
            "for i = 1, 5000 do state.list[-i] = 'negative' .. i state.list[i + 0.25] = i end\n"
            "blob = pluto.persist({}, state)"),
        "");
    ASSERT_EQ(unpersist(global("blob")), "");
    EXPECT_EQ(
        run("for _, name in ipairs({'seen', 'cg'}) do\n"
            "  local n = 0 for k, v in pairs(result[name]) do assert(state[name][k] == v) n = n + 1 end\n"
            "  assert(n == 10000)\n"
            "end\n"
            "for i = 1, 30000 do assert(result.list[i] == i * 0.5) end\n"
            "assert(#result.list == 30000 and result.list[-7] == 'negative7' and result.list[9.25] == 9)\n"
            "for i = 1, 10000 do\n"
            "  local a, b = result.nested[i], state.nested[i]\n"
            "  assert(a.id == b.id and a.name == b.name and a.pos.x == i and a.pos.y == -i)\n"
            "  assert(result.flags['flag_' .. i] == state.flags['flag_' .. i])\n"
            "end"),
        "");
}

// A request to end the game stops a read where it is, as it stops the game's own Lua code; without one the
// same data reads.
TEST_F(LuaPersistence, ARequestToEndStopsARead) {
    ASSERT_EQ(run("local t = {} for i = 1, 20000 do t['key' .. i] = {i} end blob = pluto.persist({}, t)"),
              "");
    const std::string blob = global("blob");
    CNullSystemServices services;
    setSystemServices(&services);
    services.endRequested = true;
    EXPECT_NE(unpersist(blob).find(CLuaBreakpoints::kStoppedText), std::string::npos);
    services.endRequested = false;
    EXPECT_EQ(unpersist(blob), "");
    setSystemServices(nullptr);
    EXPECT_EQ(run("assert(result.key77[1] == 77)"), "");
}

TEST_F(LuaPersistence, DeepStructuresFailInsteadOfOverflowing) {
    EXPECT_NE(
        run("local t = {} for i = 1, 5000 do t = {t} end pluto.persist({}, t)").find("nested too deeply"),
        std::string::npos);
    std::string deep;
    for (int i = 0; i < 5000; ++i) {
        deep += ints({1, 2 * i + 1, 5, 0, 0, 0, 1, 2 * i + 2, 3}) + std::string(8, '\0');
    }
    EXPECT_NE(unpersist(deep).find("nested too deeply"), std::string::npos);
}

// Reading checks what it is given: each of these fails with an error and leaves a working state.
TEST_F(LuaPersistence, DamagedRecordsFailCleanly) {
    struct SCase {
        const char* what;
        std::string bytes;
        const char* message;
    };
    const SCase cases[] = {
        {"empty", "", "ends too early"},
        {"string longer than the data", ints({1, 1, 4, 1000}) + "abc", "count is larger"},
        {"negative length", ints({1, 1, 4, -1}), "count is larger"},
        {"unknown type", ints({1, 1, 77}), "unknown type"},
        {"bad head", ints({2, 1, 1, 1}), "bad head"},
        {"reference 0 given as new", ints({1, 0, 1, 1}), "bad head"},
        {"prototype where a value goes", ints({1, 1, 9}), "wrong kind"},
        {"upvalue where a value goes", ints({1, 1, 10, 0, 0}), "wrong kind"},
        {"reference used twice", ints({1, 1, 5, 0, 0, 0, 1, 1, 1, 1}), "used twice"},
        {"reference skipping ahead", ints({1, 1, 5, 0, 0, 0, 1, 3, 1, 1}), "out of order"},
        {"boolean of 2", ints({1, 1, 1, 2}), "neither 0 nor 1"},
        {"coroutine without a stack", ints({1, 1, 8, 0}), "bad size"},
        {"coroutine with a stack larger than the data", ints({1, 1, 8, 1000}), "count is larger"},
        {"literal userdata with a plain metatable",
         ints({1, 1, 7, 0, 4}) + "abcd" + ints({1, 2, 5, 0, 0, 0, 0, 0}), "does not allow"},
        {"literal userdata without a metatable", ints({1, 1, 7, 0, 0, 0, 0}), "does not allow"},
        {"rebuild that is no function", ints({1, 1, 5, 1, 1, 2, 3}) + std::string(8, '\0'), "not a function"},
        {"function without a prototype", ints({1, 1, 6}) + std::string(1, '\0') + ints({0, 0}), "missing"},
    };
    for (const SCase& c : cases) {
        EXPECT_NE(unpersist(c.bytes).find(c.message), std::string::npos)
            << c.what << ": " << unpersist(c.bytes);
        EXPECT_EQ(
            run("collectgarbage('collect') assert(pluto.unpersist({}, pluto.persist({}, {1})) [1] == 1)"), "")
            << c.what;
    }
}

TEST_F(LuaPersistence, ForgedCodeIsRefused) {
    ASSERT_EQ(run("function add(a, b) return a + b end saved = pluto.persist({}, add)"), "");
    std::string saved = global("saved");
    EXPECT_EQ(unpersist(saved), "");
    // The prototype record: type 9, no constants, no nested functions, three instructions.
    size_t at = saved.find(ints({9, 0, 0, 3}));
    ASSERT_NE(at, std::string::npos);
    std::string forged = saved;
    forged[at + 16] = static_cast<char>(forged[at + 16] ^ 0x40);
    EXPECT_NE(unpersist(forged).find("whose code is not loaded"), std::string::npos);
}

// Every cut and many single-byte changes of a rich structure either read or fail with a Lua error; the
// state stays whole (the collector walks everything that was built).
TEST_F(LuaPersistence, TruncatedAndMutatedDataNeverBreaksTheState) {
    ASSERT_EQ(run("local function make() local n = 0 return function() n = n + 1 return n end, function() "
                  "return n end end\n"
                  "local a, b = make()\n"
                  "local t = {a = a, b = b, s = 'text', list = {1, 2.5, true}, mt = setmetatable({}, "
                  "{__persist = true})}\n"
                  "t.self = t\n"
                  "keep = t\n"
                  "blob = pluto.persist({}, t)"),
              "");
    std::string blob = global("blob");
    for (size_t cut = 0; cut < blob.size(); ++cut) {
        EXPECT_NE(unpersist(blob.substr(0, cut)), "") << cut;
    }
    std::mt19937 random(7);
    for (size_t i = 0; i < blob.size(); ++i) {
        for (int round = 0; round < 4; ++round) {
            std::string mutated = blob;
            mutated[i] = static_cast<char>(round == 0 ? 0xFF : random());
            unpersist(mutated);
            if (i % 16 == 0) {
                ASSERT_EQ(run("collectgarbage('collect')"), "");
            }
        }
    }
    EXPECT_EQ(unpersist(blob), "");
    EXPECT_EQ(run("assert(result.a() == 1 and result.b() == 1 and result.self == result)"), "");
}

}  // namespace
}  // namespace velmora
