#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

struct lua_State;
struct lua_Debug;

namespace velmora {

// Breakpoints in loaded Lua code, for game authors: "debug.sethalt" (chunk, line) marks the instruction
// that starts that line in the newest loaded function of the chunk, and reaching it calls the global
// "__halt__" as a hook would, so the handler can inspect the stack. "debug.clearhalt", "debug.gethalts"
// and "debug.getchunknames" complete the set.
//
// Breakpoints belong to function prototypes: they vanish when the collector frees the prototype (the
// state's allocator tells this object) and never change the code. While any exist, every thread runs a
// line hook; the debug library's own sethook and gethook are replaced by versions that keep the author's
// hook beside it.
//
// The same hook stops the game's Lua code when the desktop asks the process to end: every thread counts
// its instructions (by the author's count when there is one, else kStopCheckInstructions), and once a
// request waits a Lua error ("the game is asked to end") unwinds to the engine's call. From then on every
// thread looks at every instruction, so that code that catches the stop cannot run on; each counts as
// before once the request is taken.
class CLuaBreakpoints {
public:
    // The state's allocator (ud is this object): the process heap.
    static void* allocate(void* ud, void* block, size_t oldSize, size_t newSize);

    // Adds the functions to the already opened "debug" table and starts the count on the state's thread
    // (threads made later inherit it).
    void open(lua_State* L);

    // The same look, as a call into the engine returns: a loop of long calls (a save of a large game each)
    // stops at the one it is in, however few instructions it runs between them.
    static void stopWhenEndRequested(lua_State* L) { of(L).checkStop(L); }

    // Instructions between two looks at a request to end: a look costs a call, and even a slow machine
    // runs this many in well under a millisecond.
    static constexpr int kStopCheckInstructions = 10000;
    static constexpr const char* kStoppedText = "the game is asked to end: its Lua code stops here";

private:
    struct SBreakpoint {
        int pc;    // instruction index in its prototype
        int line;  // the line that was asked for
    };

    static CLuaBreakpoints& of(lua_State* L);
    static int setHalt(lua_State* L);
    static int clearHalt(lua_State* L);
    static int getHalts(lua_State* L);
    static int getChunkNames(lua_State* L);
    static int setHook(lua_State* L);
    static int getHook(lua_State* L);
    static void hook(lua_State* L, lua_Debug* ar);

    // Calls "__halt__" when the running function has a breakpoint on this line.
    void checkHit(lua_State* L, int line);
    // Raises the stop when a request to end waits; puts a stopped thread's count back once it is taken.
    void checkStop(lua_State* L);
    // Installs on every thread the author's hook joined with the line hook that breakpoints need.
    void applyHooks(lua_State* L);
    // thread is on the top of L's stack; it stays there.
    void applyHook(lua_State* L, lua_State* thread);

    // Keyed by prototype address; entries go when the allocator frees the prototype.
    std::unordered_map<const void*, std::vector<SBreakpoint>> breakpoints;
    // Lua code has set a hook of its own at some time: only then does the hook look for one.
    bool userHooksSet = false;
    // A stop has made every thread look at every instruction; each counts as before when it next runs.
    bool countsLowered = false;
};

}  // namespace velmora
