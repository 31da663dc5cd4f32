/*
 * Runs one C hook on every Lua thread that joins three jobs: raising the stop when the process is
 * asked to end, calling "__halt__" when a breakpoint line is reached, and forwarding events to the
 * hook that Lua code set through the replaced debug.sethook. The author's hooks live in a registry
 * table keyed weakly by thread, and breakpoints live in a map keyed by prototype address that the
 * allocator prunes as prototypes are freed. Setting and clearing breakpoints walks the live
 * objects and reinstalls the hook on every thread, so the line mask is on exactly while
 * breakpoints exist. open must run after the debug library is opened.
 */
#include "lua/CLuaBreakpoints.h"

#include <lauxlib.h>
#include <lualib.h>

#include <cstdlib>
#include <cstring>

#include "foundation/SystemServices.h"
#include "lua/LuaInternals.h"

namespace velmora {

namespace {

// Registry key of the table thread -> {function, mask, count} of the hooks Lua code set.
const char kUserHooksKey = 'h';

const char* const kHookNames[] = {"call", "return", "line", "count", "tail return"};

// The hooks table, made on first use; it does not keep threads alive.
void pushUserHooks(lua_State* L) {
    // The key is the address of kUserHooksKey, which nothing else in the registry can share; raw
    // access avoids any metamethods.
    lua_pushlightuserdata(L, const_cast<char*>(&kUserHooksKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) {
        return;
    }
    lua_pop(L, 1);
    lua_newtable(L);
    // A metatable with __mode "k" makes the thread keys weak, so an entry goes away with its
    // thread.
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, const_cast<char*>(&kUserHooksKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Pushes the author's hook entry of the thread on the top of the stack (nil when none).
void pushUserHook(lua_State* L) {
    // Expects the thread on top; after pushUserHooks it sits at -2, the raw lookup replaces its
    // copy by the entry, and removing the hooks table leaves the entry above the thread.
    pushUserHooks(L);
    lua_pushvalue(L, -2);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

// Entry fields are 1 the function, 2 the mask, 3 the count; a missing field reads as 0.
int entryField(lua_State* L, int entry, int field) {
    lua_rawgeti(L, entry, field);
    int value = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return value;
}

// The public API can push only the running thread, so the value is built with the internal macro.
void pushThread(lua_State* L, lua_State* thread) {
    TValue value;
    setthvalue(L, &value, thread);
    luaA_pushobject(L, &value);
}

// Return and tail return both fall to the default and map to the return mask.
int eventMask(int event) {
    switch (event) {
        case LUA_HOOKCALL:
            return LUA_MASKCALL;
        case LUA_HOOKLINE:
            return LUA_MASKLINE;
        case LUA_HOOKCOUNT:
            return LUA_MASKCOUNT;
        default:
            return LUA_MASKRET;
    }
}

// The argument layout of the debug library: an optional thread first.
lua_State* threadArgument(lua_State* L, int& arg) {
    // With a thread first, the function, mask and count follow at arg + 1, + 2 and + 3.
    if (lua_isthread(L, 1)) {
        arg = 1;
        return lua_tothread(L, 1);
    }
    arg = 0;
    return L;
}

// A breakpoint sits on an instruction that starts a step: not on the jump after a test, the count word
// of a SETLIST or the upvalue words of a CLOSURE.
int adjustToStep(const Proto* p, int pc) {
    // Example: a CLOSURE at 4 whose prototype has 2 upvalues is followed by two MOVE or GETUPVAL
    // words; a pc of 6 walks back to 4 and, since 6 - 4 <= 2, moves to 4. A JMP after a test
    // instruction and the count word after a SETLIST with C 0 move back by one.
    if (pc > 0) {
        Instruction previous = p->code[pc - 1];
        if (GET_OPCODE(previous) == OP_SETLIST && GETARG_C(previous) == 0) {
            return pc - 1;
        }
        if (GET_OPCODE(p->code[pc]) == OP_JMP && testTMode(GET_OPCODE(previous))) {
            return pc - 1;
        }
    }
    OpCode op = GET_OPCODE(p->code[pc]);
    if (op == OP_MOVE || op == OP_GETUPVAL) {
        int closure = pc - 1;
        while (closure >= 0 &&
               (GET_OPCODE(p->code[closure]) == OP_MOVE || GET_OPCODE(p->code[closure]) == OP_GETUPVAL)) {
            --closure;
        }
        if (closure >= 0 && GET_OPCODE(p->code[closure]) == OP_CLOSURE) {
            int nested = GETARG_Bx(p->code[closure]);
            if (nested < p->sizep && pc - closure <= p->p[nested]->nups) {
                return closure;
            }
        }
    }
    return pc;
}

}  // namespace

// Lua frees with newSize 0; a freed block of a prototype's size may be a prototype, and erasing an
// address that is not a key changes nothing. The empty check skips the hash lookup in the common
// case.
void* CLuaBreakpoints::allocate(void* ud, void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        auto* self = static_cast<CLuaBreakpoints*>(ud);
        if (block != nullptr && oldSize == sizeof(Proto) && !self->breakpoints.empty()) {
            self->breakpoints.erase(block);
        }
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, newSize);
}

// The ud given with the allocator is this object, so every static entry point reaches it through
// the state.
CLuaBreakpoints& CLuaBreakpoints::of(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return *static_cast<CLuaBreakpoints*>(ud);
}

void CLuaBreakpoints::open(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"sethalt", &setHalt},   {"clearhalt", &clearHalt},
        {"gethalts", &getHalts}, {"getchunknames", &getChunkNames},
        {"sethook", &setHook},   {"gethook", &getHook},
    };
    lua_getglobal(L, LUA_DBLIBNAME);
    for (const luaL_Reg& function : functions) {
        lua_pushcfunction(L, function.func);
        lua_setfield(L, -2, function.name);
    }
    lua_pop(L, 1);
    // applyHook expects the thread on top of the stack.
    lua_pushthread(L);
    applyHook(L, L);
    lua_pop(L, 1);
}

// Arguments are the chunk name and the line; the walk stops at the first prototype that holds the
// line, and the result is the 1-based pc or nil when no prototype holds it.
int CLuaBreakpoints::setHalt(lua_State* L) {
    luaL_checktype(L, 1, LUA_TSTRING);
    int line = static_cast<int>(luaL_checkinteger(L, 2));
    // Strings are interned: the chunk's name is the same object as the source of its prototypes.
    const TString* chunk = rawtsvalue(L->base);
    CLuaBreakpoints& self = of(L);
    int position = 0;
    bool firstBreakpoint = false;
    forEachLiveObject(L, [&](GCObject* o) {
        if (position != 0 || o->gch.tt != LUA_TPROTO) {
            return;
        }
        Proto* p = gco2p(o);
        if (p->source != chunk || p->lineinfo == nullptr || p->sizelineinfo == 0) {
            return;
        }
        // A lastlinedefined of 0 marks a main chunk, which spans the whole file, so it gets no
        // range check.
        if (p->lastlinedefined != 0 && (line < p->linedefined || line > p->lastlinedefined)) {
            return;
        }
        int candidate = -1;
        // The scan stops at the first instruction of the line, or at the first one past it.
        int count = p->sizecode < p->sizelineinfo ? p->sizecode : p->sizelineinfo;
        for (int pc = 0; pc < count; ++pc) {
            if (p->lineinfo[pc] == line) {
                candidate = pc;
                break;
            }
            if (p->lineinfo[pc] > line) {
                break;
            }
        }
        if (candidate < 0) {
            return;
        }
        int pc = adjustToStep(p, candidate);
        // Read before operator[], which creates the prototype's list.
        bool wasEmpty = self.breakpoints.empty();
        std::vector<SBreakpoint>& list = self.breakpoints[p];
        bool known = false;
        for (const SBreakpoint& breakpoint : list) {
            known = known || breakpoint.pc == pc;
        }
        if (!known) {
            list.push_back({pc, line});
        }
        // Only the first breakpoint of an empty map needs the line mask added to every thread.
        firstBreakpoint = wasEmpty;
        // A nonzero position also makes the rest of the walk return at once.
        position = pc + 1;
    });
    if (firstBreakpoint) {
        self.applyHooks(L);
    }
    if (position == 0) {
        lua_pushnil(L);
    } else {
        lua_pushinteger(L, position);
    }
    return 1;
}

int CLuaBreakpoints::clearHalt(lua_State* L) {
    luaL_checktype(L, 1, LUA_TSTRING);
    CLuaBreakpoints& self = of(L);
    // Every breakpoint goes, whatever chunk is named; reapplying drops the line mask from every
    // thread.
    self.breakpoints.clear();
    self.applyHooks(L);
    return 0;
}

// Gives a list of {s = chunk, l = line}, with the line as asked rather than the adjusted
// instruction.
int CLuaBreakpoints::getHalts(lua_State* L) {
    CLuaBreakpoints& self = of(L);
    lua_newtable(L);
    int number = 1;
    forEachLiveObject(L, [&](GCObject* o) {
        if (o->gch.tt != LUA_TPROTO) {
            return;
        }
        Proto* p = gco2p(o);
        auto found = self.breakpoints.find(p);
        if (found == self.breakpoints.end() || p->source == nullptr) {
            return;
        }
        for (const SBreakpoint& breakpoint : found->second) {
            lua_createtable(L, 0, 2);
            lua_pushlstring(L, getstr(p->source), p->source->tsv.len);
            lua_setfield(L, -2, "s");
            lua_pushinteger(L, breakpoint.line);
            lua_setfield(L, -2, "l");
            lua_rawseti(L, -2, number++);
        }
    });
    return 1;
}

// Chunk names are keys of the result, so a chunk with many prototypes appears once.
int CLuaBreakpoints::getChunkNames(lua_State* L) {
    lua_newtable(L);
    forEachLiveObject(L, [&](GCObject* o) {
        if (o->gch.tt != LUA_TPROTO || gco2p(o)->source == nullptr) {
            return;
        }
        const TString* source = gco2p(o)->source;
        lua_pushlstring(L, getstr(source), source->tsv.len);
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
    });
    return 1;
}

// Mirrors debug.sethook: without a function the mask stays 0 and the thread's entry is removed; a
// count above 0 adds the count mask.
int CLuaBreakpoints::setHook(lua_State* L) {
    int arg = 0;
    lua_State* thread = threadArgument(L, arg);
    int mask = 0;
    int count = 0;
    if (!lua_isnoneornil(L, arg + 1)) {
        const char* letters = luaL_checkstring(L, arg + 2);
        luaL_checktype(L, arg + 1, LUA_TFUNCTION);
        count = luaL_optint(L, arg + 3, 0);
        mask |= std::strchr(letters, 'c') != nullptr ? LUA_MASKCALL : 0;
        mask |= std::strchr(letters, 'r') != nullptr ? LUA_MASKRET : 0;
        mask |= std::strchr(letters, 'l') != nullptr ? LUA_MASKLINE : 0;
        mask |= count > 0 ? LUA_MASKCOUNT : 0;
    }
    pushUserHooks(L);
    pushThread(L, thread);
    if (mask == 0) {
        lua_pushnil(L);
    } else {
        // Never reset, so once set the hook keeps looking up entries.
        of(L).userHooksSet = true;
        lua_createtable(L, 3, 0);
        lua_pushvalue(L, arg + 1);
        lua_rawseti(L, -2, 1);
        lua_pushinteger(L, mask);
        lua_rawseti(L, -2, 2);
        lua_pushinteger(L, count);
        lua_rawseti(L, -2, 3);
    }
    lua_rawset(L, -3);
    lua_pop(L, 1);
    // applyHook again needs the thread on top.
    pushThread(L, thread);
    of(L).applyHook(L, thread);
    lua_pop(L, 1);
    return 0;
}

// Gives the function, the letters and the count, or nil, "" and 0 when the thread has no entry.
int CLuaBreakpoints::getHook(lua_State* L) {
    int arg = 0;
    lua_State* thread = threadArgument(L, arg);
    pushThread(L, thread);
    pushUserHook(L);
    if (!lua_istable(L, -1)) {
        lua_pushnil(L);
        lua_pushliteral(L, "");
        lua_pushinteger(L, 0);
        return 3;
    }
    int entry = lua_gettop(L);
    int mask = entryField(L, entry, 2);
    // At most three letters; the length is passed, so no terminator is needed.
    char letters[4];
    int n = 0;
    if ((mask & LUA_MASKCALL) != 0) {
        letters[n++] = 'c';
    }
    if ((mask & LUA_MASKRET) != 0) {
        letters[n++] = 'r';
    }
    if ((mask & LUA_MASKLINE) != 0) {
        letters[n++] = 'l';
    }
    lua_rawgeti(L, entry, 1);
    lua_pushlstring(L, letters, static_cast<size_t>(n));
    lua_pushinteger(L, entryField(L, entry, 3));
    return 3;
}

void CLuaBreakpoints::applyHooks(lua_State* L) {
    forEachLiveObject(L, [&](GCObject* o) {
        if (o->gch.tt == LUA_TTHREAD) {
            lua_State* thread = gco2th(o);
            pushThread(L, thread);
            applyHook(L, thread);
            lua_pop(L, 1);
        }
    });
}

// Example: an author's hook with "l" and no count becomes line | count with a count of
// kStopCheckInstructions; an author's count is used for the stop check as well.
void CLuaBreakpoints::applyHook(lua_State* L, lua_State* thread) {
    pushUserHook(L);
    int mask = 0;
    int count = 0;
    if (lua_istable(L, -1)) {
        mask = entryField(L, lua_gettop(L), 2);
        count = entryField(L, lua_gettop(L), 3);
    }
    lua_pop(L, 1);
    if (!breakpoints.empty()) {
        mask |= LUA_MASKLINE;
    }
    if ((mask & LUA_MASKCOUNT) == 0) {
        mask |= LUA_MASKCOUNT;
        count = kStopCheckInstructions;
    }
    lua_sethook(thread, &hook, mask, count);
}

void CLuaBreakpoints::checkStop(lua_State* L) {
    if (isEndRequested()) {
        // A count of 1 means this thread was already lowered; otherwise every thread is lowered
        // first. luaL_error does not return.
        if (lua_gethookcount(L) != 1) {
            // Every thread looks at every instruction from now on, so that code that catches the stop
            // (a pcall, a coroutine resumed again and again) is stopped at its next step.
            forEachLiveObject(L, [](GCObject* o) {
                if (o->gch.tt == LUA_TTHREAD) {
                    lua_State* thread = gco2th(o);
                    lua_sethook(thread, &hook, lua_gethookmask(thread) | LUA_MASKCOUNT, 1);
                }
            });
            countsLowered = true;
        }
        luaL_error(L, "%s", kStoppedText);
    }
    // The request is no longer pending and this thread still looks at every instruction, so its
    // own mask and count return.
    if (countsLowered && lua_gethookcount(L) == 1) {
        // The request was taken: the thread counts as it did before.
        lua_pushthread(L);
        applyHook(L, L);
        lua_pop(L, 1);
    }
}

void CLuaBreakpoints::hook(lua_State* L, lua_Debug* ar) {
    CLuaBreakpoints& self = of(L);
    // The stop comes first, so neither the halt handler nor the author's hook runs once the end is
    // asked for.
    self.checkStop(L);
    if (ar->event == LUA_HOOKLINE && !self.breakpoints.empty()) {
        self.checkHit(L, ar->currentline);
    }
    if (!self.userHooksSet) {
        return;
    }
    lua_pushthread(L);
    pushUserHook(L);
    // The C hook also fires for line and count events the author did not ask for; only events in
    // the author's mask reach the Lua hook.
    if (lua_istable(L, -1) && (entryField(L, lua_gettop(L), 2) & eventMask(ar->event)) != 0) {
        lua_rawgeti(L, -1, 1);
        lua_pushstring(L, kHookNames[ar->event]);
        if (ar->currentline >= 0) {
            lua_pushinteger(L, ar->currentline);
        } else {
            lua_pushnil(L);
        }
        // The hook gets the event name and the line, or nil when the line is unknown (-1).
        lua_call(L, 2, 0);
    }
    // Pops the entry and the thread.
    lua_pop(L, 2);
}

void CLuaBreakpoints::checkHit(lua_State* L, int line) {
    CallInfo* ci = L->ci;
    // Only Lua functions have prototypes and line info.
    if (!isLua(ci)) {
        return;
    }
    const Proto* p = ci_func(ci)->l.p;
    auto found = breakpoints.find(p);
    if (found == breakpoints.end() || p->lineinfo == nullptr) {
        return;
    }
    bool hit = false;
    for (const SBreakpoint& breakpoint : found->second) {
        // A breakpoint hits whenever this prototype enters the line recorded at its instruction.
        hit = hit || (breakpoint.pc < p->sizelineinfo && p->lineinfo[breakpoint.pc] == line);
    }
    if (!hit) {
        return;
    }
    // Looked up on every hit, so the game may replace or remove the handler at any time.
    lua_getfield(L, LUA_GLOBALSINDEX, "__halt__");
    if (!lua_isfunction(L, -1)) {
        // Reported at the breakpoint, where the running code sees the error.
        luaL_where(L, 0);
        lua_pushliteral(L, "halt handler not found: _G.__halt__");
        lua_concat(L, 2);
        lua_error(L);
    }
    lua_call(L, 0, 0);
}

}  // namespace velmora
