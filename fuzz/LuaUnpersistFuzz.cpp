// Feeds arbitrary bytes to the persistence module's reader ("pluto.unpersist") on a state that has loaded
// a chunk of functions, so that records of their prototypes can match. Reading must end in a value or a
// Lua error, never in a crash, a read past the data or a state that the collector cannot walk: every run
// writes what was read back out, calls what is callable, and steps the collector.
//
// With VELMORA_LUA_SEEDS set to a folder, the target first writes seed records of typical values there
// (made by the module's own writer from the same chunk).
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "lua/LuaPersistence.h"

namespace {

const char kChunk[] =
    "function make(step)\n"
    "  local total = 0\n"
    "  local function add() total = total + step return total end\n"
    "  local function get() return total end\n"
    "  return add, get\n"
    "end\n"
    "function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end\n"
    "add, get = make(2)\n"
    "keep = {add, get, fact}\n"
    "function check(value, seen)\n"
    "  if seen[value] then return end\n"
    "  seen[value] = true\n"
    "  if type(value) == 'function' then pcall(value, 3) end\n"
    "  if type(value) == 'table' then\n"
    "    for k, v in pairs(value) do check(k, seen) check(v, seen) end\n"
    "  end\n"
    "end\n"
    "function roundTrip(data)\n"
    "  local value = pluto.unpersist({}, data)\n"
    "  pcall(pluto.persist, {}, value)\n"
    "  if value ~= nil then check(value, {}) end\n"
    "end\n";

const char* const kSeeds[][2] = {
    {"nil", "nil"},
    {"boolean", "true"},
    {"number", "3.25"},
    {"string", "'text with \\0 zero'"},
    {"table", "{1, 2, x = 'y', [true] = false}"},
    {"cycle", "(function() local t = {} t.self = t t.list = {t, t} return t end)()"},
    {"metatable", "setmetatable({v = 1}, {__persist = true, __index = {w = 2}})"},
    {"closures", "{add, get}"},
    {"recursive", "fact"},
    {"environment", "(function() local f = make(1) setfenv(f, {}) return f end)()"},
};

lua_State* makeState() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    velmora::openPersistence(L);
    if (luaL_dostring(L, kChunk) != 0) {
        std::abort();
    }
    return L;
}

void writeSeeds(lua_State* L, const std::string& folder) {
    for (const auto& seed : kSeeds) {
        std::string code = std::string("return pluto.persist({}, ") + seed[1] + ")";
        if (luaL_dostring(L, code.c_str()) != 0) {
            std::abort();
        }
        size_t size = 0;
        const char* bytes = lua_tolstring(L, -1, &size);
        std::ofstream(folder + "/" + seed[0], std::ios::binary)
            .write(bytes, static_cast<std::streamsize>(size));
        lua_pop(L, 1);
    }
}

lua_State* state = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    state = makeState();
    if (const char* folder = std::getenv("VELMORA_LUA_SEEDS")) {
        writeSeeds(state, folder);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lua_getglobal(state, "roundTrip");
    lua_pushlstring(state, reinterpret_cast<const char*>(data), size);
    lua_pcall(state, 1, 0, 0);
    lua_settop(state, 0);
    lua_gc(state, LUA_GCSTEP, 64);
    static unsigned runs = 0;
    if (++runs % 1000 == 0) {
        lua_gc(state, LUA_GCCOLLECT, 0);
    }
    return 0;
}
