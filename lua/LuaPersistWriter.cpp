// Writing values for the persistence module.
#include <lauxlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "lua/LuaInternals.h"
#include "lua/LuaPersistFormat.h"
#include "lua/LuaPersistence.h"

namespace velmora {

namespace {

class CPersistWriter {
public:
    // Stack: 1 permanents, 2 the value.
    explicit CPersistWriter(lua_State* L) : L(L) {}

    void run() {
        lua_newtable(L);
        anchors = lua_gettop(L);
        lua_pushvalue(L, 2);
        writeTop();
    }

    const std::string& bytes() const { return out; }

private:
    // Errors of the format are raised with exactly their text.
    [[noreturn]] void fail(const char* message) {
        lua_pushstring(L, message);
        lua_error(L);
        __builtin_unreachable();
    }

    void writeInt(int32_t value) {
        auto bits = static_cast<uint32_t>(value);
        char bytes[4] = {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
                         static_cast<char>(bits >> 24)};
        out.append(bytes, 4);
    }

    void writeByte(uint8_t value) { out.push_back(static_cast<char>(value)); }

    void writeNil() {
        writeInt(0);
        writeInt(0);
    }

    // A new reference number for an object met for the first time.
    int32_t nextRef() {
        if (counter == INT32_MAX) {
            fail("Too many values to persist");
        }
        return ++counter;
    }

    // Writes the reference of a known object, or registers it and writes the head of its first record.
    // Returns true when the object was known.
    bool writeHead(int32_t& known, bool isKnown) {
        if (isKnown) {
            writeInt(0);
            writeInt(known);
            return true;
        }
        known = nextRef();
        writeInt(1);
        writeInt(known);
        return false;
    }

    // The reference entry of the value on the top of the stack.
    int32_t* findRef(bool& found) {
        const TValue* o = L->top - 1;
        switch (ttype(o)) {
            case LUA_TBOOLEAN: {
                int32_t& ref = bvalue(o) ? trueRef : falseRef;
                found = ref != 0;
                return &ref;
            }
            case LUA_TNUMBER: {
                // By bits: 0 and -0 stay apart, and NaN has a place too.
                uint64_t bits;
                lua_Number number = nvalue(o);
                std::memcpy(&bits, &number, sizeof bits);
                auto [entry, inserted] = numberRefs.try_emplace(bits, 0);
                found = !inserted;
                return &entry->second;
            }
            case LUA_TLIGHTUSERDATA: {
                auto [entry, inserted] = pointerRefs.try_emplace(pvalue(o), 0);
                found = !inserted;
                return &entry->second;
            }
            default: {
                auto [entry, inserted] = objectRefs.try_emplace(gcvalue(o), 0);
                found = !inserted;
                return &entry->second;
            }
        }
    }

    // Writes the value on the top of the stack as a record and pops it.
    void writeTop() {
        if (depth >= kPersistMaxDepth) {
            fail("Structure nested too deeply to persist");
        }
        luaL_checkstack(L, 8, "persist");
        int type = lua_type(L, -1);
        if (type == LUA_TNIL) {
            writeNil();
            lua_pop(L, 1);
            return;
        }
        bool found = false;
        int32_t* entry = findRef(found);
        if (writeHead(*entry, found)) {
            lua_pop(L, 1);
            return;
        }
        if (iscollectable(L->top - 1)) {
            // Kept alive for the call, so that a freed object's address never stands for a new one.
            lua_pushvalue(L, -1);
            lua_rawseti(L, anchors, *entry);
        }
        ++depth;
        lua_pushvalue(L, -1);
        lua_gettable(L, 1);
        if (!lua_isnil(L, -1)) {
            writeInt(kPersistPermanent);
            writeTop();
        } else {
            lua_pop(L, 1);
            writeBody(type);
        }
        --depth;
        lua_pop(L, 1);
    }

    void writeBody(int type) {
        int object = lua_gettop(L);
        switch (type) {
            case LUA_TBOOLEAN:
                writeInt(kPersistBoolean);
                writeInt(lua_toboolean(L, object) ? 1 : 0);
                break;
            case LUA_TLIGHTUSERDATA: {
                auto pointer = reinterpret_cast<uintptr_t>(lua_touserdata(L, object));
                if (pointer > UINT32_MAX) {
                    fail("Can't persist a light userdata wider than 32 bits");
                }
                writeInt(kPersistLightUserdata);
                writeInt(static_cast<int32_t>(static_cast<uint32_t>(pointer)));
                break;
            }
            case LUA_TNUMBER: {
                writeInt(kPersistNumber);
                uint64_t bits;
                lua_Number number = lua_tonumber(L, object);
                std::memcpy(&bits, &number, sizeof bits);
                writeInt(static_cast<int32_t>(static_cast<uint32_t>(bits)));
                writeInt(static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
                break;
            }
            case LUA_TSTRING: {
                size_t length = 0;
                const char* text = lua_tolstring(L, object, &length);
                if (length > INT32_MAX) {
                    fail("Can't persist a string longer than 2147483647 bytes");
                }
                writeInt(kPersistString);
                writeInt(static_cast<int32_t>(length));
                out.append(text, length);
                break;
            }
            case LUA_TTABLE:
                writeInt(kPersistTable);
                if (!writeSpecial(object, true)) {
                    writeTable(object);
                }
                break;
            case LUA_TFUNCTION:
                writeFunction(object);
                break;
            case LUA_TUSERDATA:
                writeInt(kPersistUserdata);
                if (!writeSpecial(object, false)) {
                    size_t length = lua_objlen(L, object);
                    if (length > INT32_MAX) {
                        fail("Can't persist a userdata larger than 2147483647 bytes");
                    }
                    writeInt(static_cast<int32_t>(length));
                    out.append(static_cast<const char*>(lua_touserdata(L, object)), length);
                    pushMetatable(object);
                    writeTop();
                }
                break;
            case LUA_TTHREAD:
                writeThread(lua_tothread(L, object));
                break;
            default:
                fail("Can't persist a value of this type");
        }
    }

    void pushMetatable(int object) {
        if (!lua_getmetatable(L, object)) {
            lua_pushnil(L);
        }
    }

    // The "__persist" metafield's choice: writes the special flag, and for 1 the rebuild function.
    // Returns true when the object was written that way.
    bool writeSpecial(int object, bool literalByDefault) {
        if (!lua_getmetatable(L, object)) {
            lua_pushnil(L);
        } else {
            lua_pushliteral(L, "__persist");
            lua_rawget(L, -2);
            lua_remove(L, -2);
        }
        if (lua_isnil(L, -1)) {
            if (!literalByDefault) {
                fail("Type not literally persistable by default");
            }
            lua_pop(L, 1);
            writeInt(0);
            return false;
        }
        if (lua_isboolean(L, -1)) {
            if (!lua_toboolean(L, -1)) {
                fail("Metatable forbade persistence");
            }
            lua_pop(L, 1);
            writeInt(0);
            return false;
        }
        if (!lua_isfunction(L, -1)) {
            fail("__persist not nil, boolean, or function");
        }
        lua_pushvalue(L, object);
        lua_call(L, 1, 1);
        if (!lua_isfunction(L, -1)) {
            fail("__persist function did not return a function");
        }
        writeInt(1);
        writeTop();
        return true;
    }

    void writeTable(int table) {
        pushMetatable(table);
        writeTop();
        lua_pushnil(L);
        while (lua_next(L, table) != 0) {
            lua_pushvalue(L, -2);
            writeTop();
            writeTop();
        }
        writeNil();
    }

    void writeFunction(int object) {
        if (lua_iscfunction(L, object)) {
            fail("Attempt to persist a C function");
        }
        Closure* closure = clvalue(L->base + (object - 1));
        writeInt(kPersistFunction);
        writeByte(closure->l.nupvalues);
        writeProto(closure->l.p);
        for (int i = 0; i < closure->l.nupvalues; ++i) {
            writeUpvalue(closure->l.upvals[i]);
        }
        if (closure->l.env == hvalue(gt(L))) {
            writeNil();
        } else {
            TValue env;
            sethvalue(L, &env, closure->l.env);
            luaA_pushobject(L, &env);
            writeTop();
        }
    }

    void writeUpvalue(UpVal* upvalue) {
        auto [entry, inserted] = objectRefs.try_emplace(upvalue, 0);
        if (writeHead(entry->second, !inserted)) {
            return;
        }
        writeInt(kPersistUpvalue);
        luaA_pushobject(L, upvalue->v);
        writeTop();
    }

    // A coroutine: its stack up to the top, its call frames, status, base, top and error function, then
    // its open upvalues with their stack slots. One suspended by a yield has the yielding native function
    // in its top frame, which cannot be written: its slot is written as nil (the reader puts a stand-in
    // there, since resuming only moves the results into that slot). A coroutine that ended in an error is
    // written as one that ended.
    void writeThread(lua_State* co) {
        if (co == L || (co->status == 0 && co->ci != co->base_ci)) {
            // The running one, or one waiting for a coroutine it resumed: neither can be resumed later.
            fail("Can't persist currently running thread");
        }
        const bool yielded = co->status == LUA_YIELD;
        if (yielded && (co->ci - co->base_ci < 2 || f_isLua(co->ci))) {
            fail("Can't persist a coroutine suspended inside a hook");
        }
        writeInt(kPersistThread);
        if (co->status != 0 && !yielded) {
            writeInt(1);
            writeNil();
            writeInt(1);
            writeFrame(1, 0, 1 + LUA_MINSTACK, 0, 0);
            writeByte(0);
            writeInt(1);
            writeInt(1);
            writeInt(0);
            writeNil();
            return;
        }
        const auto slots = static_cast<int32_t>(co->top - co->stack);
        const auto yieldingFunction = yielded ? static_cast<int32_t>(co->ci->func - co->stack) : -1;
        writeInt(slots);
        // By index: a "__persist" function met on the way may run the collector, which may move the stack.
        for (int32_t i = 0; i < slots; ++i) {
            if (i == yieldingFunction || co->stack + i >= co->top) {
                writeNil();
                continue;
            }
            luaL_checkstack(L, 2, "persist");
            luaA_pushobject(L, co->stack + i);
            writeTop();
        }
        writeInt(static_cast<int32_t>(co->ci - co->base_ci) + 1);
        for (CallInfo* ci = co->base_ci; ci <= co->ci; ++ci) {
            int32_t pc = 0;
            int32_t results = 0;
            if (ci != co->base_ci) {
                results = ci->nresults;
                if (f_isLua(ci)) {
                    pc = static_cast<int32_t>(ci->savedpc - ci_func(ci)->l.p->code);
                }
            }
            writeFrame(static_cast<int32_t>(ci->base - co->stack), static_cast<int32_t>(ci->func - co->stack),
                       static_cast<int32_t>(ci->top - co->stack), results, pc);
        }
        writeByte(yielded ? 1 : 0);
        writeInt(static_cast<int32_t>(co->base - co->stack));
        writeInt(slots);
        writeInt(static_cast<int32_t>(co->errfunc));
        for (GCObject* o = co->openupval; o != nullptr; o = o->gch.next) {
            UpVal* upvalue = gco2uv(o);
            writeUpvalue(upvalue);
            writeInt(static_cast<int32_t>(upvalue->v - co->stack));
        }
        writeNil();
    }

    void writeFrame(int32_t base, int32_t function, int32_t top, int32_t results, int32_t pc) {
        writeInt(base);
        writeInt(function);
        writeInt(top);
        writeInt(results);
        writeInt(pc);
    }

    void pushString(const TString* text) {
        if (text == nullptr) {
            lua_pushliteral(L, "");
        } else {
            lua_pushlstring(L, getstr(text), text->tsv.len);
        }
    }

    void writeProto(Proto* p) {
        auto [entry, inserted] = objectRefs.try_emplace(p, 0);
        if (writeHead(entry->second, !inserted)) {
            return;
        }
        if (depth >= kPersistMaxDepth) {
            fail("Structure nested too deeply to persist");
        }
        ++depth;
        luaL_checkstack(L, 8, "persist");
        writeInt(kPersistProto);
        writeInt(p->sizek);
        for (int i = 0; i < p->sizek; ++i) {
            luaA_pushobject(L, &p->k[i]);
            writeTop();
        }
        writeInt(p->sizep);
        for (int i = 0; i < p->sizep; ++i) {
            writeProto(p->p[i]);
        }
        writeInt(p->sizecode);
        for (int i = 0; i < p->sizecode; ++i) {
            writeInt(static_cast<int32_t>(p->code[i]));
        }
        writeInt(p->sizeupvalues);
        for (int i = 0; i < p->sizeupvalues; ++i) {
            pushString(p->upvalues[i]);
            writeTop();
        }
        writeInt(p->sizelocvars);
        for (int i = 0; i < p->sizelocvars; ++i) {
            pushString(p->locvars[i].varname);
            writeTop();
            writeInt(p->locvars[i].startpc);
            writeInt(p->locvars[i].endpc);
        }
        pushString(p->source);
        writeTop();
        writeInt(p->sizelineinfo);
        for (int i = 0; i < p->sizelineinfo; ++i) {
            writeInt(p->lineinfo[i]);
        }
        writeInt(p->linedefined);
        writeInt(p->lastlinedefined);
        writeByte(p->nups);
        writeByte(p->numparams);
        writeByte(p->is_vararg);
        writeByte(p->maxstacksize);
        --depth;
    }

    lua_State* L;
    std::string out;
    int anchors = 0;
    int depth = 0;
    int32_t counter = 0;
    int32_t trueRef = 0;
    int32_t falseRef = 0;
    std::unordered_map<uint64_t, int32_t> numberRefs;
    // Light userdata by the pointer they hold, which may well be the address of an object too.
    std::unordered_map<const void*, int32_t> pointerRefs;
    // Collectable objects, light userdata, prototypes and upvalues, by address.
    std::unordered_map<const void*, int32_t> objectRefs;
};

}  // namespace

int luaPersist(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);
    std::string bytes;
    {
        CPersistWriter writer(L);
        writer.run();
        bytes = writer.bytes();
    }
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
}

}  // namespace velmora
