// The Lua bridge's hot paths: calling an empty Lua hook 100,000 times through the engine's bridge (what
// "onEnterFrame" costs every frame), and persisting and restoring a table of 10,000 entries.
#include <benchmark/benchmark.h>
#include <lauxlib.h>
#include <lua.h>

#include <cstdio>
#include <memory>

#include "app/CGameWindow.h"
#include "app/Clock.h"
#include "foundation/SystemSettings.h"
#include "lua/CLua.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/null/CNullWindowSystem.h"
#include "script/CVelmora.h"

namespace velmora {
namespace {

constexpr int kHookCalls = 100000;
constexpr int kTableEntries = 10000;

// The engine on the null desktop, not booted: the bridge is all the benchmarks use.
struct SEngine {
    SEngine() : window(windows) {
        loadSystemIniText("[WINDOWS]\nCHARSET=UTF-8\n");
        setProcessClock(&clock);
        window.create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr);
        engine = std::make_unique<CVelmora>(&window, input, clock);
    }
    ~SEngine() {
        engine.reset();
        setProcessClock(nullptr);
    }

    CNullWindowSystem windows;
    CManualClock clock;
    CNullInputDevice input;
    CGameWindow window;
    std::unique_ptr<CVelmora> engine;
};

void BM_EmptyHook100000Calls(benchmark::State& state) {
    SEngine setup;
    CLua& lua = setup.engine->getLua();
    if (lua.doString("function onFrame(self) end")) {
        state.SkipWithError(lua.resultText.c_str());
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kHookCalls; ++i) {
            if (lua.callFunction("onFrame")) {
                state.SkipWithError(lua.resultText.c_str());
                return;
            }
        }
    }
    state.counters["calls_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kHookCalls, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmptyHook100000Calls)->Unit(benchmark::kMillisecond);

// Runs Lua code that leaves one value; SkipWithError on failure.
bool runLua(benchmark::State& state, lua_State* L, const char* code, int results) {
    if (luaL_loadstring(L, code) != 0 || lua_pcall(L, 0, results, 0) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        return false;
    }
    return true;
}

// Ten thousand entries of a save-like table: numbered records with a number, a string and a shared
// sub-table each.
const char kMakeTable[] =
    "local shared = {kind = 'item'}\n"
    "data = {}\n"
    "for i = 1, 10000 do data[i] = {id = i, name = 'entry' .. i, score = i * 0.5, kind = shared} end\n";

void BM_Persist10000Entries(benchmark::State& state) {
    SEngine setup;
    lua_State* L = setup.engine->getLua().getState();
    if (!runLua(state, L, kMakeTable, 0)) {
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        if (!runLua(state, L, "return pluto.persist({}, data)", 1)) {
            return;
        }
        bytes = lua_objlen(L, -1);
        lua_pop(L, 1);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["entries"] = kTableEntries;
}
BENCHMARK(BM_Persist10000Entries)->Unit(benchmark::kMillisecond);

void BM_Unpersist10000Entries(benchmark::State& state) {
    SEngine setup;
    lua_State* L = setup.engine->getLua().getState();
    if (!runLua(state, L, kMakeTable, 0) || !runLua(state, L, "saved = pluto.persist({}, data)", 0)) {
        return;
    }
    for (auto _ : state) {
        if (!runLua(state, L, "local t = pluto.unpersist({}, saved) assert(#t == 10000)", 0)) {
            return;
        }
    }
    state.counters["entries"] = kTableEntries;
}
BENCHMARK(BM_Unpersist10000Entries)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
