// Reading values for the persistence module. The data is untrusted (it may come from a save file): every
// count and length is checked against the bytes that remain before anything is made, every object is a
// valid Lua object from the moment it exists, and functions are rebuilt only on prototypes that the state
// loaded itself, so the data can never bring code of its own; a coroutine's frames must stand exactly where
// that code stops for a call. The work a read does is counted and bounded, and a request to end stops it.
#include <lauxlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/SystemServices.h"
#include "lua/CLuaBreakpoints.h"
#include "lua/LuaInternals.h"
#include "lua/LuaPersistFormat.h"
#include "lua/LuaPersistence.h"

namespace velmora {

namespace {

// Size of the smallest record (a reference: two ints); counts of records are checked against it.
constexpr size_t kMinRecord = 8;

// The most stack slots a coroutine may bring.
constexpr size_t kMaxThreadSlots = 1u << 20;

// The steps one read may take: a record read, a link of a hash chain walked to store a key in a table or a
// string in Lua's string table (and each 64 bytes of a string compared there), a loaded function compared
// with a function of the data. Real state takes well under one per byte, and long names that Lua's string
// hash partly confuses (a counter among the characters it skips) some tens; keys that all land in one chain
// (numbers whose two halves add up alike, long strings alike in the characters Lua hashes) would take steps
// growing with the square of their number. The bound grows with the data up to a cap of about a second's
// work.
constexpr uint64_t kUnpersistBaseSteps = 1u << 24;
constexpr uint64_t kUnpersistStepsPerByte = 64;
constexpr uint64_t kMaxUnpersistSteps = 1u << 28;
constexpr size_t kBytesPerStep = 64;
// Steps between two looks at a request to end.
constexpr uint64_t kEndCheckSteps = 1u << 16;
// Lua's largest array part (2^26 slots): integer keys above it always go to the hash part.
constexpr int kArrayBits = 26;

// What a record may stand for where it is read; None while its reference is given but it is not built yet.
enum class EKind : uint8_t { None, Value, Proto, Upvalue };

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

// The same function in everything that decides what it runs (debug information aside). work counts the
// steps taken.
bool sameProto(const Proto* a, const Proto* b, uint64_t& work) {
    if (a == b) {
        return true;
    }
    ++work;
    if (a->source != b->source || a->linedefined != b->linedefined ||
        a->lastlinedefined != b->lastlinedefined || a->nups != b->nups || a->numparams != b->numparams ||
        a->is_vararg != b->is_vararg || a->maxstacksize != b->maxstacksize || a->sizecode != b->sizecode ||
        a->sizek != b->sizek || a->sizep != b->sizep) {
        return false;
    }
    work += (sizeof(Instruction) * static_cast<size_t>(a->sizecode) +
             sizeof(TValue) * static_cast<size_t>(a->sizek)) /
            kBytesPerStep;
    if (std::memcmp(a->code, b->code, sizeof(Instruction) * static_cast<size_t>(a->sizecode)) != 0) {
        return false;
    }
    for (int i = 0; i < a->sizek; ++i) {
        if (!sameConstant(&a->k[i], &b->k[i])) {
            return false;
        }
    }
    for (int i = 0; i < a->sizep; ++i) {
        if (!sameProto(a->p[i], b->p[i], work)) {
            return false;
        }
    }
    return true;
}

bool matches(const Proto* loaded, const SProtoRecord& record, uint64_t& work) {
    ++work;
    if (loaded->source != record.source || loaded->linedefined != record.lineDefined ||
        loaded->lastlinedefined != record.lastLineDefined || loaded->nups != record.nups ||
        loaded->numparams != record.numParams || loaded->is_vararg != record.isVararg ||
        loaded->maxstacksize != record.maxStackSize ||
        static_cast<size_t>(loaded->sizecode) != record.code.size() ||
        static_cast<size_t>(loaded->sizek) != record.constants.size() ||
        static_cast<size_t>(loaded->sizep) != record.nested.size()) {
        return false;
    }
    work +=
        (sizeof(Instruction) * record.code.size() + sizeof(TValue) * record.constants.size()) / kBytesPerStep;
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
        if (!sameProto(loaded->p[i], record.nested[i], work)) {
            return false;
        }
    }
    return true;
}

// What a function of the data must have in common with a loaded one to be compared with it at all: its
// chunk, first line and code. Many functions share a chunk, and few share all three.
uint64_t protoKey(const TString* source, int lineDefined, const Instruction* code, size_t size) {
    uint64_t key = 14695981039346656037ull;
    auto mix = [&key](uint64_t value) {
        key ^= value;
        key *= 1099511628211ull;
    };
    mix(reinterpret_cast<uintptr_t>(source));
    mix(static_cast<uint32_t>(lineDefined));
    mix(size);
    for (size_t i = 0; i < size; ++i) {
        mix(code[i]);
    }
    return key;
}

// Where Lua's table puts a key first (its hash in the node array); the chain of keys that share that place
// starts there.
Node* mainPosition(Table* t, const TValue* key) {
    const int size = sizenode(t);
    auto byMask = [&](unsigned int hash) { return gnode(t, lmod(hash, size)); };
    auto byOddModulus = [&](unsigned int hash) {
        return gnode(t, hash % static_cast<unsigned int>((size - 1) | 1));
    };
    switch (ttype(key)) {
        case LUA_TNUMBER: {
            lua_Number number = nvalue(key);
            if (number == 0) {
                return gnode(t, 0);
            }
            unsigned int halves[sizeof(lua_Number) / sizeof(unsigned int)];
            std::memcpy(halves, &number, sizeof halves);
            unsigned int hash = 0;
            for (unsigned int half : halves) {
                hash += half;
            }
            return byOddModulus(hash);
        }
        case LUA_TSTRING:
            return byMask(rawtsvalue(key)->tsv.hash);
        case LUA_TBOOLEAN:
            return byMask(static_cast<unsigned int>(bvalue(key)));
        case LUA_TLIGHTUSERDATA:
            return byOddModulus(IntPoint(pvalue(key)));
        default:
            return byOddModulus(IntPoint(gcvalue(key)));
    }
}

// The key as an index of a table's array part (1 and up), or 0.
int arrayIndex(const TValue* key) {
    if (!ttisnumber(key)) {
        return 0;
    }
    const lua_Number number = nvalue(key);
    if (!(number >= 1 && number <= (1 << kArrayBits))) {
        return 0;
    }
    const int index = static_cast<int>(number);
    return static_cast<lua_Number>(index) == number ? index : 0;
}

// The links Lua walks to store a new key in t: none for a slot of the array part, else the chain at the
// key's main position.
uint64_t tableSteps(Table* t, const TValue* key) {
    const int index = arrayIndex(key);
    uint64_t steps = 1;
    if (index > 0 && index <= t->sizearray) {
        return steps;
    }
    for (const Node* node = mainPosition(t, key); node != nullptr; node = gnext(node)) {
        ++steps;
    }
    return steps;
}

// The array part Lua's own rehash would give a table of these integer keys: the largest power of two n of
// which more than n/2 keys of 1 to n are there. counts[i] holds the keys of 2^(i-1) + 1 to 2^i; inArray is
// set to the keys that go there.
int arraySizeFor(const int counts[], int integerKeys, int& inArray) {
    int below = 0;
    int size = 0;
    inArray = 0;
    for (int i = 0, power = 1; power / 2 < integerKeys && i <= kArrayBits; ++i, power *= 2) {
        if (counts[i] > 0) {
            below += counts[i];
            if (below > power / 2) {
                size = power;
                inArray = below;
            }
        }
        if (below == integerKeys) {
            break;
        }
    }
    return size;
}

class CPersistReader {
public:
    // Stack: 1 permanents, 2 the data string.
    CPersistReader(lua_State* L) : L(L), pause(L) {
        data = reinterpret_cast<const unsigned char*>(lua_tolstring(L, 2, &size));
        maxSteps = std::min(kUnpersistBaseSteps + kUnpersistStepsPerByte * static_cast<uint64_t>(size),
                            kMaxUnpersistSteps);
    }

    void run() {
        lua_newtable(L);
        refs = lua_gettop(L);
        makePlaceholder();
        lua_newtable(L);
        anchors = lua_gettop(L);
        lua_pushnil(L);
        mark = lua_gettop(L);
        readRecord(EKind::Value);
    }

private:
    [[noreturn]] void fail(const char* what) {
        luaL_error(L, "unpersist: %s", what);
        __builtin_unreachable();
    }

    // Counts steps of work; past the bound the read fails, and a request to end stops it where it is.
    void charge(uint64_t work) {
        steps += work;
        if (steps > maxSteps) {
            luaL_error(L,
                       "unpersist: reading the data takes more than %d steps (%d and %d a byte, %d at most)",
                       static_cast<int>(maxSteps), static_cast<int>(kUnpersistBaseSteps),
                       static_cast<int>(kUnpersistStepsPerByte), static_cast<int>(kMaxUnpersistSteps));
        }
        if (steps >= nextEndCheck) {
            nextEndCheck = steps + kEndCheckSteps;
            if (isEndRequested()) {
                luaL_error(L, "%s", CLuaBreakpoints::kStoppedText);
            }
        }
    }

    // Pushes a string. Lua keeps one copy of each string, found through a chain of its string table: the
    // chain Lua is about to walk (and the strings of the same length it compares) is charged first.
    void pushString(const char* text, size_t length) {
        unsigned int hash = static_cast<unsigned int>(length);
        const size_t stride = (length >> 5) + 1;
        for (size_t left = length; left >= stride; left -= stride) {
            hash ^= (hash << 5) + (hash >> 2) + static_cast<unsigned char>(text[left - 1]);
        }
        const stringtable& strings = G(L)->strt;
        uint64_t work = 1;
        for (const GCObject* o = strings.hash[lmod(hash, strings.size)]; o != nullptr; o = o->gch.next) {
            work += 1 + (rawgco2ts(o)->tsv.len == length ? length / kBytesPerStep : 0);
        }
        charge(work);
        lua_pushlstring(L, text, length);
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
        EKind& registered = kinds[static_cast<size_t>(ref)];
        if (registered != EKind::None) {
            fail("a reference number is used twice");
        }
        registered = kind;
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
        charge(1);
        int32_t first = readInt();
        int32_t ref = readInt();
        if (first == 0) {
            const EKind kind = ref > 0 && static_cast<size_t>(ref) < kinds.size()
                                   ? kinds[static_cast<size_t>(ref)]
                                   : EKind::None;
            if (kind == EKind::None) {
                if (expected != EKind::Value) {
                    fail("a function prototype or upvalue is missing");
                }
                lua_pushnil(L);
            } else {
                if (kind != expected) {
                    fail("a reference names a value of the wrong kind");
                }
                lua_rawgeti(L, refs, ref);
            }
            return;
        }
        if (first != 1 || ref <= 0) {
            fail("a record has a bad head");
        }
        // References are numbered in the order their records begin, as the writer numbers them: they index
        // a list, never a hash table the data could fill with collisions.
        if (static_cast<size_t>(ref) < kinds.size()) {
            fail("a reference number is used twice");
        }
        if (static_cast<size_t>(ref) != kinds.size()) {
            fail("a reference number is out of order");
        }
        kinds.push_back(EKind::None);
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
                pushString(reinterpret_cast<const char*>(data + offset), length);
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
                // Lua code may run here (an index metamethod), and may load functions.
                loadedStale = true;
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
        loadedStale = true;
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
        // The entries are all read before any is stored: a table grown one key at a time rehashes every key
        // at each doubling, and keys that share one chain only at the new size would cost the square of
        // their number there, out of sight of the count. Each key and value stays alive under its
        // reference meanwhile (nil is no object).
        std::vector<TValue> entries;
        for (;;) {
            readRecord(EKind::Value);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                break;
            }
            readRecord(EKind::Value);
            if (!lua_isnil(L, -1)) {
                entries.push_back(*(L->top - 2));
                entries.push_back(*(L->top - 1));
            }
            lua_pop(L, 2);
        }
        fillTable(table, entries);
    }

    // Stores the pairs (key, value, key, ...) in the table at index, which is first given the room they
    // need, so that no store rehashes; each store is charged the chain it walks.
    void fillTable(int table, const std::vector<TValue>& entries) {
        if (entries.empty()) {
            return;
        }
        if (entries.size() / 2 > static_cast<size_t>(INT_MAX / 2)) {
            fail("a table has too many entries");
        }
        luaL_checkstack(L, 4, "unpersist");
        int counts[kArrayBits + 1] = {};
        int integerKeys = 0;
        for (size_t i = 0; i < entries.size(); i += 2) {
            const int index = arrayIndex(&entries[i]);
            if (index > 0) {
                ++counts[ceillog2(static_cast<unsigned int>(index))];
                ++integerKeys;
            }
        }
        int inArray = 0;
        const int arraySize = arraySizeFor(counts, integerKeys, inArray);
        Table* t = hvalue(L->base + (table - 1));
        // Lua code run on the way (a rebuild function) may have stored keys already: they are moved over.
        const int stored = t->sizearray + (t->lsizenode > 0 || !ttisnil(gkey(t->node)) ? sizenode(t) : 0);
        lua_createtable(L, arraySize, static_cast<int>(entries.size() / 2) - inArray + stored);
        const int earlier = lua_gettop(L);
        Table* fresh = hvalue(L->top - 1);
        std::swap(t->array, fresh->array);
        std::swap(t->sizearray, fresh->sizearray);
        std::swap(t->node, fresh->node);
        std::swap(t->lsizenode, fresh->lsizenode);
        std::swap(t->lastfree, fresh->lastfree);
        lua_pushnil(L);
        while (lua_next(L, earlier) != 0) {
            charge(tableSteps(t, L->top - 2));
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, table);
        }
        lua_pop(L, 1);
        for (size_t i = 0; i < entries.size(); i += 2) {
            charge(tableSteps(t, &entries[i]));
            luaA_pushobject(L, &entries[i]);
            luaA_pushobject(L, &entries[i + 1]);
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
            // A coroutine read later may open this upvalue on its stack again: it then looks at each of the
            // closure's upvalues, so the closure is listed once for all its upvalues that share it.
            std::vector<Closure*>& users = upvalueUsers[upvalue];
            if (users.empty() || users.back() != closure) {
                users.push_back(closure);
            }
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

    // Room on the coroutine's stack for size slots; never shrinks it. It grows by doubling, as Lua grows
    // stacks, so that filling a large stack slot by slot copies it only a few times.
    static void reserveStack(lua_State* co, size_t size) {
        if (static_cast<size_t>(co->stack_last - co->stack) < size) {
            luaD_reallocstack(co, static_cast<int>(std::max(size, 2 * static_cast<size_t>(co->stacksize))));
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
        std::vector<bool> openSlots(slots);
        for (const auto& [carrier, slot] : open) {
            if (slot < 1 || slot >= n || openSlots[static_cast<size_t>(slot)]) {
                fail("an open upvalue is outside the stack");
            }
            openSlots[static_cast<size_t>(slot)] = true;
        }
        // Lua keeps a coroutine's open upvalues from the highest slot down and finds the place of a new one
        // by walking from the highest: opened from the lowest slot up, each goes first at once.
        std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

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
                charge(static_cast<uint64_t>(user->l.nupvalues));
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

    // The loaded prototype that the record describes. Loaded prototypes are listed once; after Lua code has
    // run on the way only the objects made since are looked at again (the collector puts new objects in
    // front of its list, before the mark left after each listing). Each listed prototype is held by a
    // carrier, so that a collection that such code asks for never frees one the listing still names.
    Proto* findLoaded(const SProtoRecord& record) {
        if (lua_isnil(L, mark) || loadedStale) {
            listLoaded();
        }
        const uint64_t key =
            protoKey(record.source, record.lineDefined, record.code.data(), record.code.size());
        auto [first, last] = loadedProtos.equal_range(key);
        for (auto it = first; it != last; ++it) {
            uint64_t work = 0;
            const bool same = matches(it->second, record, work);
            charge(work);
            if (same) {
                return it->second;
            }
        }
        return nullptr;
    }

    void listLoaded() {
        global_State* g = G(L);
        const GCObject* listedBefore = lua_isnil(L, mark) ? nullptr : gcvalue(L->base + (mark - 1));
        std::vector<Proto*> found;
        for (GCObject* o = g->rootgc; o != nullptr && o != listedBefore; o = o->gch.next) {
            if (o->gch.tt == LUA_TPROTO && gco2p(o) != placeholder && !isdead(g, o)) {
                found.push_back(gco2p(o));
            }
        }
        for (Proto* p : found) {
            loadedProtos.emplace(
                protoKey(p->source, p->linedefined, p->code, static_cast<size_t>(p->sizecode)), p);
            Closure* carrier = pushCarrier(0);
            carrier->l.p = p;
            luaC_objbarrier(L, carrier, p);
            lua_rawseti(L, anchors, static_cast<int>(loadedProtos.size()));
        }
        // The newest object from here on, kept alive where the next listing stops.
        lua_newtable(L);
        lua_replace(L, mark);
        loadedStale = false;
    }

    lua_State* L;
    // The collector waits for the whole read: nothing half built is ever walked or freed by it.
    CGcPause pause;
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    int refs = 0;
    // The table holding the carriers of listed prototypes, and the mark of the last listing (nil before).
    int anchors = 0;
    int mark = 0;
    int depth = 0;
    uint64_t steps = 0;
    uint64_t maxSteps = 0;
    uint64_t nextEndCheck = 0;
    Proto* placeholder = nullptr;
    // The kind of each reference given so far (0 is nil's and stays None).
    std::vector<EKind> kinds = {EKind::None};
    bool loadedStale = false;
    std::unordered_multimap<uint64_t, Proto*> loadedProtos;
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
