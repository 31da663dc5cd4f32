// Reading values for the persistence module. The data is untrusted (it may come from a save file): every
// count and length is checked against the bytes that remain before anything is made, every object is a
// valid Lua object from the moment it exists, and functions are rebuilt only on prototypes that the state
// loaded itself, so the data can never bring code of its own; a coroutine's frames must stand exactly where
// that code stops for a call.
#include <lauxlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lua/LuaInternals.h"
#include "lua/LuaPersistFormat.h"
#include "lua/LuaPersistence.h"

namespace velmora {

namespace {

// Size of the smallest record (a reference: two ints); counts of records are checked against it.
constexpr size_t kMinRecord = 8;

// The most stack slots a coroutine may bring.
constexpr size_t kMaxThreadSlots = 1u << 20;

// What a record may stand for where it is read.
enum class EKind { Value, Proto, Upvalue };

// A prototype as the data describes it, before it is matched to a loaded one.
struct SProtoRecord {
    std::vector<TValue> constants;  // kept alive by a table on the stack while matching
    std::vector<Proto*> nested;
    std::vector<Instruction> code;
    const TString* source = nullptr;
    int lineDefined = 0;
    int lastLineDefined = 0;
    uint8_t nups = 0;
    uint8_t numParams = 0;
    uint8_t isVararg = 0;
    uint8_t maxStackSize = 0;
};

bool sameConstant(const TValue* a, const TValue* b) {
    if (ttype(a) != ttype(b)) {
        return false;
    }
    switch (ttype(a)) {
        case LUA_TNIL:
            return true;
        case LUA_TBOOLEAN:
            return bvalue(a) == bvalue(b);
        case LUA_TNUMBER: {
            lua_Number x = nvalue(a);
            lua_Number y = nvalue(b);
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default:
            return gcvalue(a) == gcvalue(b);  // interned strings
    }
}

// The same function in everything that decides what it runs (debug information aside).
bool sameProto(const Proto* a, const Proto* b) {
    if (a == b) {
        return true;
    }
    if (a->source != b->source || a->linedefined != b->linedefined ||
        a->lastlinedefined != b->lastlinedefined || a->nups != b->nups || a->numparams != b->numparams ||
        a->is_vararg != b->is_vararg || a->maxstacksize != b->maxstacksize || a->sizecode != b->sizecode ||
        a->sizek != b->sizek || a->sizep != b->sizep) {
        return false;
    }
    if (std::memcmp(a->code, b->code, sizeof(Instruction) * static_cast<size_t>(a->sizecode)) != 0) {
        return false;
    }
    for (int i = 0; i < a->sizek; ++i) {
        if (!sameConstant(&a->k[i], &b->k[i])) {
            return false;
        }
    }
    for (int i = 0; i < a->sizep; ++i) {
        if (!sameProto(a->p[i], b->p[i])) {
            return false;
        }
    }
    return true;
}

bool matches(const Proto* loaded, const SProtoRecord& record) {
    if (loaded->source != record.source || loaded->linedefined != record.lineDefined ||
        loaded->lastlinedefined != record.lastLineDefined || loaded->nups != record.nups ||
        loaded->numparams != record.numParams || loaded->is_vararg != record.isVararg ||
        loaded->maxstacksize != record.maxStackSize ||
        static_cast<size_t>(loaded->sizecode) != record.code.size() ||
        static_cast<size_t>(loaded->sizek) != record.constants.size() ||
        static_cast<size_t>(loaded->sizep) != record.nested.size()) {
        return false;
    }
    if (!record.code.empty() &&
        std::memcmp(loaded->code, record.code.data(), sizeof(Instruction) * record.code.size()) != 0) {
        return false;
    }
    for (size_t i = 0; i < record.constants.size(); ++i) {
        if (!sameConstant(&loaded->k[i], &record.constants[i])) {
            return false;
        }
    }
    for (size_t i = 0; i < record.nested.size(); ++i) {
        if (!sameProto(loaded->p[i], record.nested[i])) {
            return false;
        }
    }
    return true;
}

class CPersistReader {
public:
    // Stack: 1 permanents, 2 the data string.
    CPersistReader(lua_State* L) : L(L), pause(L) {
        data = reinterpret_cast<const unsigned char*>(lua_tolstring(L, 2, &size));
    }

    void run() {
        lua_newtable(L);
        refs = lua_gettop(L);
        makePlaceholder();
        readRecord(EKind::Value);
    }

private:
    [[noreturn]] void fail(const char* what) {
        luaL_error(L, "unpersist: %s", what);
        __builtin_unreachable();
    }

    size_t remaining() const { return size - offset; }

    void need(size_t bytes) {
        if (remaining() < bytes) {
            fail("the data ends too early");
        }
    }

    int32_t readInt() {
        need(4);
        const unsigned char* p = data + offset;
        offset += 4;
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    }

    uint8_t readByte() {
        need(1);
        return data[offset++];
    }

    // A count of items of at least itemSize bytes each, checked against what remains.
    size_t readCount(size_t itemSize) {
        int32_t count = readInt();
        if (count < 0 || static_cast<size_t>(count) > remaining() / itemSize) {
            fail("a count is larger than the data");
        }
        return static_cast<size_t>(count);
    }

    void pushClosure(Closure* closure) {
        TValue value;
        setclvalue(L, &value, closure);
        luaA_pushobject(L, &value);
    }

    // A Lua closure of n fresh closed upvalues (nil) on the placeholder prototype, pushed: a valid object
    // at once, which the caller completes. Upvalues and prototypes travel in such carriers too.
    Closure* pushCarrier(int n) {
        Closure* closure = luaF_newLclosure(L, n, hvalue(gt(L)));
        closure->l.p = placeholder;
        for (int i = 0; i < n; ++i) {
            closure->l.upvals[i] = luaF_newupval(L);
        }
        pushClosure(closure);
        return closure;
    }

    // A prototype that returns at once, valid from the start; kept at a stack slot of its own.
    void makePlaceholder() {
        Proto* p = luaF_newproto(L);
        Closure* holder = luaF_newLclosure(L, 0, hvalue(gt(L)));
        holder->l.p = p;
        pushClosure(holder);
        p->code = luaM_newvector(L, 1, Instruction);
        p->code[0] = CREATE_ABC(OP_RETURN, 0, 1, 0);
        p->sizecode = 1;
        p->maxstacksize = 2;
        placeholder = p;
    }

    // The object on the top of the stack becomes the one under ref.
    void registerTop(int32_t ref, EKind kind) {
        if (!kinds.emplace(ref, kind).second) {
            fail("a reference number is used twice");
        }
        lua_pushvalue(L, -1);
        lua_rawseti(L, refs, ref);
    }

    // Reads one record and pushes what it stands for: a Lua value, or the carrier of a prototype or an
    // upvalue.
    void readRecord(EKind expected) {
        if (depth >= kPersistMaxDepth) {
            fail("the data is nested too deeply");
        }
        luaL_checkstack(L, 6, "unpersist");
        int32_t first = readInt();
        int32_t ref = readInt();
        if (first == 0) {
            auto found = ref == 0 ? kinds.end() : kinds.find(ref);
            if (found == kinds.end()) {
                if (expected != EKind::Value) {
                    fail("a function prototype or upvalue is missing");
                }
                lua_pushnil(L);
            } else {
                if (found->second != expected) {
                    fail("a reference names a value of the wrong kind");
                }
                lua_rawgeti(L, refs, ref);
            }
            return;
        }
        if (first != 1 || ref <= 0) {
            fail("a record has a bad head");
        }
        int32_t type = readInt();
        EKind kind = type == kPersistProto     ? EKind::Proto
                     : type == kPersistUpvalue ? EKind::Upvalue
                                               : EKind::Value;
        if (kind != expected) {
            fail("a record of the wrong kind");
        }
        ++depth;
        readBody(type, ref);
        --depth;
    }

    void readBody(int32_t type, int32_t ref) {
        switch (type) {
            case kPersistBoolean: {
                int32_t value = readInt();
                if (value != 0 && value != 1) {
                    fail("a boolean is neither 0 nor 1");
                }
                lua_pushboolean(L, value);
                registerTop(ref, EKind::Value);
                break;
            }
            case kPersistLightUserdata:
                lua_pushlightuserdata(
                    L, reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(readInt()))));
                registerTop(ref, EKind::Value);
                break;
            case kPersistNumber: {
                auto low = static_cast<uint32_t>(readInt());
                auto high = static_cast<uint32_t>(readInt());
                uint64_t bits = static_cast<uint64_t>(high) << 32 | low;
                lua_Number number;
                std::memcpy(&number, &bits, sizeof number);
                lua_pushnumber(L, number);
                registerTop(ref, EKind::Value);
                break;
            }
            case kPersistString: {
                size_t length = readCount(1);
                lua_pushlstring(L, reinterpret_cast<const char*>(data + offset), length);
                offset += length;
                registerTop(ref, EKind::Value);
                break;
            }
            case kPersistTable:
                readTable(ref);
                break;
            case kPersistFunction:
                readFunction(ref);
                break;
            case kPersistUserdata:
                readUserdata(ref);
                break;
            case kPersistThread:
                readThread(ref);
                break;
            case kPersistProto:
                readProto(ref);
                break;
            case kPersistUpvalue: {
                Closure* carrier = pushCarrier(1);
                registerTop(ref, EKind::Upvalue);
                readRecord(EKind::Value);
                UpVal* upvalue = carrier->l.upvals[0];
                setobj(L, upvalue->v, L->top - 1);
                luaC_barrier(L, upvalue, L->top - 1);
                lua_pop(L, 1);
                break;
            }
            case kPersistPermanent:
                readRecord(EKind::Value);
                // Lua code may run here (an index metamethod), and may collect.
                forgetLoadedProtos();
                lua_gettable(L, 1);
                registerTop(ref, EKind::Value);
                break;
            default:
                fail("a record has an unknown type");
        }
    }

    // Special 1: the object is what its rebuild function gives.
    bool readRebuilt(int32_t ref) {
        int32_t special = readInt();
        if (special == 0) {
            return false;
        }
        if (special != 1) {
            fail("a special flag is neither 0 nor 1");
        }
        readRecord(EKind::Value);
        if (!lua_isfunction(L, -1)) {
            fail("a rebuild function is not a function");
        }
        forgetLoadedProtos();
        lua_call(L, 0, 1);
        registerTop(ref, EKind::Value);
        return true;
    }

    void readTable(int32_t ref) {
        if (readRebuilt(ref)) {
            return;
        }
        lua_newtable(L);
        int table = lua_gettop(L);
        registerTop(ref, EKind::Value);
        readRecord(EKind::Value);
        if (lua_istable(L, -1)) {
            lua_setmetatable(L, table);
        } else {
            lua_pop(L, 1);
        }
        for (;;) {
            readRecord(EKind::Value);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                break;
            }
            readRecord(EKind::Value);
            lua_rawset(L, table);
        }
    }

    void readUserdata(int32_t ref) {
        if (readRebuilt(ref)) {
            return;
        }
        size_t length = readCount(1);
        void* block = lua_newuserdata(L, length);
        int object = lua_gettop(L);
        registerTop(ref, EKind::Value);
        std::memcpy(block, data + offset, length);
        offset += length;
        // Only a metatable that allows literal writing can have been written with the raw bytes; anything
        // else (the class of a native object, say) would hand native code a block of forged bytes.
        readRecord(EKind::Value);
        bool allowed = false;
        if (lua_istable(L, -1)) {
            lua_pushliteral(L, "__persist");
            lua_rawget(L, -2);
            allowed = lua_isboolean(L, -1) && lua_toboolean(L, -1);
            lua_pop(L, 1);
        }
        if (!allowed) {
            fail("a userdata's metatable does not allow it to be written literally");
        }
        lua_setmetatable(L, object);
    }

    void readFunction(int32_t ref) {
        uint8_t upvalues = readByte();
        Closure* closure = pushCarrier(upvalues);
        int function = lua_gettop(L);
        registerTop(ref, EKind::Value);
        Proto* p = readProto();
        if (p->nups != upvalues) {
            fail("a function's upvalues do not match its code");
        }
        closure->l.p = p;
        luaC_objbarrier(L, closure, p);
        for (int i = 0; i < upvalues; ++i) {
            readRecord(EKind::Upvalue);
            UpVal* upvalue = clvalue(L->top - 1)->l.upvals[0];
            closure->l.upvals[i] = upvalue;
            luaC_objbarrier(L, closure, upvalue);
            // A coroutine read later may open this upvalue on its stack again.
            upvalueUsers[upvalue].push_back(closure);
            lua_pop(L, 1);
        }
        readRecord(EKind::Value);
        if (lua_istable(L, -1)) {
            lua_setfenv(L, function);
        } else if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
        } else {
            fail("a function's environment is not a table");
        }
    }

    struct SFrame {
        int32_t base;
        int32_t function;
        int32_t top;
        int32_t results;
        int32_t pc;
    };

    // The next record is the nil record: consumed.
    bool readEndMark() {
        need(kMinRecord);
        const unsigned char* p = data + offset;
        for (size_t i = 0; i < kMinRecord; ++i) {
            if (p[i] != 0) {
                return false;
            }
        }
        offset += kMinRecord;
        return true;
    }

    // Room on the coroutine's stack for size slots; never shrinks it.
    static void reserveStack(lua_State* co, size_t size) {
        if (static_cast<size_t>(co->stack_last - co->stack) < size) {
            luaD_reallocstack(co, static_cast<int>(size));
        }
    }

    // A coroutine. The data only says where the frames are; everything that decides what runs is checked
    // against the code the frames run (matched loaded prototypes): a yielded coroutine is a chain of Lua
    // frames, each stopped right after the call of the next one, under the frame of the native function
    // that yielded. Anything else fails.
    void readThread(int32_t ref) {
        lua_State* co = lua_newthread(L);
        const int thread = lua_gettop(L);
        registerTop(ref, EKind::Value);
        // Nobody may resume it while it is half built (Lua code may run on the way: rebuild functions,
        // an index metamethod of the permanents).
        co->status = LUA_ERRRUN;

        const size_t slots = readCount(kMinRecord);
        if (slots == 0 || slots > kMaxThreadSlots) {
            fail("a coroutine's stack has a bad size");
        }
        for (size_t i = 0; i < slots; ++i) {
            readRecord(EKind::Value);
            reserveStack(co, i + 1 + LUA_MINSTACK);
            setobj2s(co, co->stack + i, L->top - 1);
            co->top = co->stack + i + 1;
            lua_pop(L, 1);
        }
        const size_t count = readCount(5 * 4);
        if (count == 0 || count > LUAI_MAXCALLS) {
            fail("a coroutine has a bad number of call frames");
        }
        std::vector<SFrame> frames(count);
        for (SFrame& frame : frames) {
            frame.base = readInt();
            frame.function = readInt();
            frame.top = readInt();
            frame.results = readInt();
            frame.pc = readInt();
        }
        const uint8_t status = readByte();
        const int32_t base = readInt();
        const int32_t top = readInt();
        const int32_t errorFunction = readInt();
        // The carriers of the open upvalues stay on the stack until they are opened.
        std::vector<std::pair<int, int32_t>> open;
        while (!readEndMark()) {
            luaL_checkstack(L, 2, "unpersist");
            readRecord(EKind::Upvalue);
            open.emplace_back(lua_gettop(L), readInt());
        }

        const auto n = static_cast<int32_t>(slots);
        if (top != n || base < 1 || base > n || errorFunction != 0 || (status != 0 && status != LUA_YIELD)) {
            fail("a coroutine's state does not hold together");
        }
        if (frames[0].function != 0 || frames[0].base != 1) {
            fail("a coroutine's base frame is not where it belongs");
        }
        int32_t highestTop = n + LUA_MINSTACK;
        int32_t yieldingFunction = -1;
        if (status == 0) {
            // Not started yet (its function and arguments on the stack), or ended.
            if (count != 1 || base != 1 || !open.empty()) {
                fail("a coroutine that is not suspended has frames");
            }
        } else {
            if (count < 3) {
                fail("a suspended coroutine has too few frames");
            }
            for (size_t i = 1; i + 1 < count; ++i) {
                const SFrame& frame = frames[i];
                const SFrame& next = frames[i + 1];
                if (frame.function < 1 || frame.function >= n) {
                    fail("a call frame's function is outside the stack");
                }
                const TValue* function = co->stack + frame.function;
                if (!ttisfunction(function) || clvalue(function)->c.isC ||
                    clvalue(function)->l.p == placeholder) {
                    fail("a call frame does not run a Lua function");
                }
                const Proto* p = clvalue(function)->l.p;
                const bool baseFits = p->is_vararg
                                          ? frame.base >= frame.function + 1 + p->numparams && frame.base <= n
                                          : frame.base == frame.function + 1;
                if (!baseFits || frame.top != frame.base + p->maxstacksize ||
                    (i == 1 && frame.results != LUA_MULTRET) || frame.pc < 1 || frame.pc >= p->sizecode) {
                    fail("a call frame does not fit its function");
                }
                const Instruction call = p->code[frame.pc - 1];
                const bool last = i + 2 == count;
                const bool isCall = GET_OPCODE(call) == OP_CALL;
                if (!(isCall || (last && GET_OPCODE(call) == OP_TAILCALL)) ||
                    next.function != frame.base + GETARG_A(call) ||
                    next.results != (isCall ? GETARG_C(call) - 1 : LUA_MULTRET)) {
                    fail("a call frame is not stopped at the call of the next one");
                }
                highestTop = std::max(highestTop, frame.top);
            }
            // The native frame's top lies the minimum stack above where the call's arguments ended, which
            // is inside the calling frame.
            const SFrame& native = frames[count - 1];
            if (native.function >= n || native.base != native.function + 1 || base < native.base ||
                native.top < native.base || native.top > frames[count - 2].top + LUA_MINSTACK) {
                fail("the frame of the yield does not hold together");
            }
            highestTop = std::max(highestTop, native.top);
            yieldingFunction = native.function;
        }
        std::vector<int32_t> openSlots;
        for (const auto& [carrier, slot] : open) {
            if (slot < 1 || slot >= n ||
                std::find(openSlots.begin(), openSlots.end(), slot) != openSlots.end()) {
                fail("an open upvalue is outside the stack");
            }
            openSlots.push_back(slot);
        }

        // No Lua code runs from here on: the coroutine is built as the frames say.
        reserveStack(co, static_cast<size_t>(highestTop) + LUA_MINSTACK);
        for (TValue* slot = co->stack + n; slot < co->stack + co->stacksize; ++slot) {
            setnilvalue(slot);
        }
        if (yieldingFunction >= 0) {
            lua_pushcfunction(L, &yieldedNative);
            setobj2s(co, co->stack + yieldingFunction, L->top - 1);
            lua_pop(L, 1);
        }
        if (static_cast<size_t>(co->size_ci) < 2 * count) {
            luaD_reallocCI(co, static_cast<int>(2 * count));
        }
        for (size_t i = 0; i < count; ++i) {
            const SFrame& frame = frames[i];
            CallInfo* ci = co->base_ci + i;
            ci->func = co->stack + frame.function;
            ci->base = co->stack + frame.base;
            ci->top = co->stack + frame.top;
            ci->nresults = frame.results;
            ci->tailcalls = 0;
            ci->savedpc = i > 0 && i + 1 < count ? clvalue(ci->func)->l.p->code + frame.pc : nullptr;
        }
        co->base_ci->top = co->stack + n + LUA_MINSTACK;
        co->ci = co->base_ci + count - 1;
        co->savedpc = count >= 3 ? co->base_ci[count - 2].savedpc : nullptr;
        co->base = co->stack + base;
        co->top = co->stack + n;
        co->errfunc = 0;
        for (const auto& [carrierIndex, slot] : open) {
            Closure* carrier = clvalue(L->base + (carrierIndex - 1));
            UpVal* closed = carrier->l.upvals[0];
            if (closed->v != &closed->u.value) {
                fail("an upvalue is open on two stacks");
            }
            UpVal* opened = luaF_findupval(co, co->stack + slot);
            carrier->l.upvals[0] = opened;
            luaC_objbarrier(L, carrier, opened);
            for (Closure* user : upvalueUsers[closed]) {
                for (int i = 0; i < user->l.nupvalues; ++i) {
                    if (user->l.upvals[i] == closed) {
                        user->l.upvals[i] = opened;
                        luaC_objbarrier(L, user, opened);
                    }
                }
            }
            upvalueUsers[opened] = std::move(upvalueUsers[closed]);
            upvalueUsers.erase(closed);
        }
        co->status = status;
        lua_settop(L, thread);
    }

    // The stand-in for the native function that yielded: resuming only moves the results into its slot.
    static int yieldedNative(lua_State* L) { return lua_gettop(L); }

    Proto* readProto() {
        readRecord(EKind::Proto);
        Proto* p = clvalue(L->top - 1)->l.p;
        lua_pop(L, 1);
        return p;
    }

    // Reads a string record and pops it (the string stays alive under its reference).
    const TString* readString() {
        readRecord(EKind::Value);
        if (lua_type(L, -1) != LUA_TSTRING) {
            fail("a name is not a string");
        }
        const TString* text = rawtsvalue(L->top - 1);
        lua_pop(L, 1);
        return text;
    }

    // Every record read here is registered under its reference, which keeps the strings among the
    // constants and names alive until the prototype is matched.
    void readProto(int32_t ref) {
        SProtoRecord record;
        size_t count = readCount(kMinRecord);
        record.constants.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            readRecord(EKind::Value);
            int type = lua_type(L, -1);
            if (type != LUA_TNIL && type != LUA_TBOOLEAN && type != LUA_TNUMBER && type != LUA_TSTRING) {
                fail("a constant is not a nil, boolean, number or string");
            }
            record.constants.push_back(*(L->top - 1));
            lua_pop(L, 1);
        }
        count = readCount(kMinRecord);
        record.nested.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            record.nested.push_back(readProto());
        }
        count = readCount(4);
        record.code.resize(count);
        for (size_t i = 0; i < count; ++i) {
            record.code[i] = static_cast<Instruction>(readInt());
        }
        count = readCount(kMinRecord);
        for (size_t i = 0; i < count; ++i) {
            readString();
        }
        count = readCount(kMinRecord + 8);
        for (size_t i = 0; i < count; ++i) {
            readString();
            readInt();
            readInt();
        }
        record.source = readString();
        count = readCount(4);
        offset += 4 * count;
        record.lineDefined = readInt();
        record.lastLineDefined = readInt();
        record.nups = readByte();
        record.numParams = readByte();
        record.isVararg = readByte();
        record.maxStackSize = readByte();
        Proto* loaded = findLoaded(record);
        if (loaded == nullptr) {
            fail("the data holds a function whose code is not loaded");
        }
        Closure* carrier = pushCarrier(0);
        carrier->l.p = loaded;
        luaC_objbarrier(L, carrier, loaded);
        registerTop(ref, EKind::Proto);
    }

    // The loaded prototypes by source, listed once per stretch of reading in which no Lua code ran (Lua
    // code may collect, and a collected prototype must never be picked).
    Proto* findLoaded(const SProtoRecord& record) {
        if (!loadedListed) {
            loadedProtos.clear();
            forEachLiveObject(L, [&](GCObject* o) {
                if (o->gch.tt == LUA_TPROTO && gco2p(o) != placeholder) {
                    loadedProtos.emplace(gco2p(o)->source, gco2p(o));
                }
            });
            loadedListed = true;
        }
        auto [first, last] = loadedProtos.equal_range(record.source);
        for (auto it = first; it != last; ++it) {
            if (matches(it->second, record)) {
                return it->second;
            }
        }
        return nullptr;
    }

    void forgetLoadedProtos() { loadedListed = false; }

    lua_State* L;
    // The collector waits for the whole read: nothing half built is ever walked or freed by it.
    CGcPause pause;
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    int refs = 0;
    int depth = 0;
    Proto* placeholder = nullptr;
    std::unordered_map<int32_t, EKind> kinds;
    bool loadedListed = false;
    std::unordered_multimap<const TString*, Proto*> loadedProtos;
    // The closures that hold each upvalue read so far.
    std::unordered_map<UpVal*, std::vector<Closure*>> upvalueUsers;
};

}  // namespace

int luaUnpersist(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TSTRING);
    lua_settop(L, 2);
    CPersistReader reader(L);
    reader.run();
    return 1;
}

void openPersistence(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"persist", &luaPersist}, {"unpersist", &luaUnpersist}, {nullptr, nullptr}};
    luaL_register(L, "pluto", functions);
    lua_pop(L, 1);
}

}  // namespace velmora
