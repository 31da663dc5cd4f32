// The bridge itself: the state, running text and global functions, the filters, logging for Lua code and
// the conversions between Lua values and script blocks.
#include "lua/CLua.h"

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#include <luasocket.h>

#include <cstdio>
#include <vector>

#include "foundation/LimitNotes.h"
#include "foundation/LocalText.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "lua/CLuaBreakpoints.h"
#include "lua/LuaNumbers.h"
#include "lua/LuaPersistence.h"
#include "lua/LuaValues.h"
#include "lua/TLuaClass.h"
#include "script/CScriptBlock.h"
#include "script/CVelmora.h"

namespace velmora {

namespace {

// This name is used both to register the engine object's methods and to push this object, so the
// two stay matched.
const char kClassName[] = "CLua";
// Message reported by call when a dotted name does not lead to a function; it passes through
// builtIn before use.
const char kFunctionNotFound[] = "指定されたfunctionが見つかりません";

// Installed with lua_atpanic for errors raised outside any protected call. It only writes the
// message to stderr, and Lua ends the process once it returns.
int panic(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
                 message != nullptr ? message : "");
    std::fflush(stderr);
    return 0;
}

// Names a filter in the error raised when that filter returns a non-number; any value besides 0
// and 1 counts as the log filter.
const char* filterName(int which) {
    switch (which) {
        case 0:
            return "tag filter";
        case 1:
            return "event filter";
        default:
            return "log filter";
    }
}

}  // namespace

// What one protected entry into Lua works on; handed over as a light userdata.
struct CLua::SCall {
    // Filled in by protectedCall, so the C function can reach this object through the light
    // userdata alone.
    CLua* lua = nullptr;
    const std::string* name = nullptr;
    const std::map<std::string, std::string>* params = nullptr;
    // Filters: which one (0 tag, 1 event, 2 log), its reference and what it is offered.
    int which = 0;
    int filterRef = LUA_NOREF;
    const CScriptBlock* block = nullptr;
    const std::string* line = nullptr;
    // Set by callGlobal when the name leads nowhere callable, so call can tell a missing function
    // apart from a Lua error.
    bool notFound = false;
    // Set only once a filter has returned a number; without it, filter leaves the caller's result
    // as it was.
    bool produced = false;
    int result = 0;
};

CLua::CLua(CVelmora* engine)
    : engine(engine),
      breakpoints(std::make_unique<CLuaBreakpoints>()),
      selfRef(LUA_NOREF),
      tagFilter(LUA_NOREF),
      eventFilter(LUA_NOREF),
      logFilter(LUA_NOREF) {
    // Every allocation of the state goes through CLuaBreakpoints::allocate, with the breakpoints
    // object as its user data. On failure, state stays null, and the entry points that check it
    // report Lua as unavailable.
    state = lua_newstate(&CLuaBreakpoints::allocate, breakpoints.get());
    if (state == nullptr) {
        return;
    }
    lua_atpanic(state, &panic);
    const luaL_Reg libraries[] = {
        {"", luaopen_base},
        {LUA_LOADLIBNAME, luaopen_package},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_IOLIBNAME, luaopen_io},
        {LUA_OSLIBNAME, luaopen_os},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math},
        {LUA_DBLIBNAME, luaopen_debug},
    };
    // Each standard library is opened by calling its opener through Lua with its name as the
    // argument, and the base library gets an empty name.
    for (const luaL_Reg& library : libraries) {
        lua_pushcfunction(state, library.func);
        lua_pushstring(state, library.name);
        lua_call(state, 1, 0);
    }
    // These run after the standard libraries; openSocket needs them first, because it reads
    // package.loaded.
    breakpoints->open(state);
    registerClass();
    openPersistence(state);
    openSocket();

    // The engine object is pushed once and kept in the registry; pushSelf later passes this same
    // value as the first argument of every call and filter.
    TLuaClass<CLua>::push(state, kClassName, this);
    selfRef = luaL_ref(state, LUA_REGISTRYINDEX);
}

CLua::~CLua() {
    if (state == nullptr) {
        return;
    }
    // Only the filter references are released by hand; lua_close frees the rest of the registry,
    // including the self reference.
    luaL_unref(state, LUA_REGISTRYINDEX, tagFilter);
    luaL_unref(state, LUA_REGISTRYINDEX, eventFilter);
    luaL_unref(state, LUA_REGISTRYINDEX, logFilter);
    tagFilter = eventFilter = logFilter = LUA_NOREF;
    lua_close(state);
    state = nullptr;
}

void CLua::registerClass() {
    using E = ELuaShape;
    // The shape given with each member selects how TLuaClass wraps it, and the string is the name
    // Lua code uses.
    TLuaClass<CLua>(state, kClassName, "Engine Object")
        .def<E::Setter, &CLua::include>("include")
        .def<E::Setter, &CLua::debug>("debug")
        .def<E::Setter, &CLua::debugSkip>("debugSkip")
        .def<E::Setter, &CLua::setHttpResponse>("setHttpResponse")
        .def<E::Getter, &CLua::getFrameNumber>("getFrameNumber")
        .def<E::Getter, &CLua::now>("now")
        .def<E::Getter, &CLua::random>("random")
        .def<E::Function, &CLua::convertEncoding>("convertEncoding")
        .def<E::Function, &CLua::file>("file")
        .def<E::Function, &CLua::isFileExists>("isFileExists")
        .def<E::Setter, &CLua::setMagicPath>("setMagicPath")
        .def<E::Setter, &CLua::tag>("tag")
        .def<E::Setter, &CLua::enqueueTag>("enqueueTag")
        .def<E::Function, &CLua::var>("var")
        .def<E::Setter, &CLua::setTagFilter>("setTagFilter")
        .def<E::Setter, &CLua::setEventFilter>("setEventFilter")
        .def<E::Setter, &CLua::setLogFilter>("setLogFilter")
        .def<E::Getter, &CLua::getScriptStatus>("getScriptStatus")
        .def<E::Setter, &CLua::setScriptStatus>("setScriptStatus")
        .def<E::Getter, &CLua::getScriptWaitReason>("getScriptWaitReason")
        .def<E::Getter, &CLua::getScriptStack>("getScriptStack")
        .def<E::Setter, &CLua::setScriptStack>("setScriptStack")
        .def<E::Function, &CLua::getScriptBlock>("getScriptBlock")
        .def<E::Function, &CLua::getScriptSize>("getScriptSize")
        .def<E::Getter, &CLua::saveToMemory>("saveToMemory")
        .def<E::Setter, &CLua::loadFromMemory>("loadFromMemory")
        .def<E::Setter, &CLua::restoreFontCache>("restoreFontCache")
        .def<E::Setter, &CLua::setEventHandler>("setEventHandler")
        .def<E::Setter, &CLua::bindSurface>("bindSurface")
        .def<E::Setter, &CLua::bindSurfaceAsync>("bindSurfaceAsync")
        .def<E::Setter, &CLua::unbindSurface>("unbindSurface")
        .def<E::Action, &CLua::clearSurfaceLoadQueue>("clearSurfaceLoadQueue")
        .def<E::Function, &CLua::isLoadingSurface>("isLoadingSurface")
        .def<E::Function, &CLua::loadPngComments>("loadPngComments")
        .def<E::Function, &CLua::isPush>("isPush")
        .def<E::Function, &CLua::isDown>("isDown")
        .def<E::Function, &CLua::isDownEdge>("isDownEdge")
        .def<E::Function, &CLua::isUpEdge>("isUpEdge")
        .def<E::Function, &CLua::isDecide>("isDecide")
        .def<E::Getter, &CLua::getMousePoint>("getMousePoint")
        .def<E::Getter, &CLua::getTouchCount>("getTouchCount")
        .def<E::Getter, &CLua::getTouchPoint>("getTouchPoint")
        .def<E::Setter, &CLua::setUseMultiTouch>("setUseMultiTouch")
        .def<E::Setter, &CLua::setUseTouchHold>("setUseTouchHold")
        .def<E::Setter, &CLua::setFlickSensitivity>("setFlickSensitivity")
        .def<E::Setter, &CLua::overrideKey>("overrideKey")
        .def<E::Setter, &CLua::setUseGlobalCapture>("setUseGlobalCapture")
        .def<E::Function, &CLua::initNis>("initNis")
        .def<E::Function, &CLua::callShellExecute>("callShellExecute")
        .def<E::Setter, &CLua::writeClipboard>("writeClipboard")
        .def<E::Getter, &CLua::getWindowHandle>("getWindowHandle")
        .def<E::Getter, &CLua::dumpMemoryStatus>("dumpMemoryStatus")
        .def<E::Setter, &CLua::callOeAPI>("callOeAPI");
}

// The compiled core of LuaSocket as the global "socket" (and as the module "socket.core", so that Lua code
// that requires it finds the same table). Starting it cannot fail on this system; if it ever did, Lua
// code would find no "socket" rather than the process ending.
void CLua::openSocket() {
    // The core is opened under lua_pcall, so a failure leaves an error message on the stack
    // instead of reaching the panic handler.
    lua_pushcfunction(state, &luaopen_socket_core);
    if (lua_pcall(state, 0, 1, 0) != 0) {
        std::fprintf(stderr, "velmora: LuaSocket did not start: %s\n", luaErrorText(state, -1).c_str());
        lua_pop(state, 1);
        return;
    }
    // Games check the version of the core they were written for; this core keeps every function of that
    // one (and adds its IPv6 ones).
    lua_pushliteral(state, "LuaSocket 2.0.2");
    lua_setfield(state, -2, "_VERSION");
    // The stack holds the module table. One copy becomes the global, then package and
    // package.loaded are fetched, and the module, now at -3, is stored as socket.core. The final
    // pop removes package, loaded and the module.
    lua_pushvalue(state, -1);
    lua_setglobal(state, "socket");
    lua_getglobal(state, LUA_LOADLIBNAME);
    lua_getfield(state, -1, "loaded");
    lua_pushvalue(state, -3);
    lua_setfield(state, -2, "socket.core");
    lua_pop(state, 3);
}

void CLua::pushSelf(lua_State* L) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, selfRef);
}

// Keys and values are pushed with their lengths, so embedded zero bytes survive; rawset skips
// metamethods on the new table.
void CLua::pushParams(lua_State* L, const std::map<std::string, std::string>& params) {
    lua_createtable(L, 0, static_cast<int>(params.size()));
    for (const auto& [key, value] : params) {
        lua_pushlstring(L, key.data(), key.size());
        lua_pushlstring(L, value.data(), value.size());
        lua_rawset(L, -3);
    }
}

void CLua::afterCall(lua_State* L) {
    CLuaBreakpoints::stopWhenEndRequested(L);
}

// Runs what in protected mode with call as its only argument, so a Lua error comes back as a
// status and text rather than unwinding through C++. On error it returns true and sets resultText.
// Either way the stack is cut back to its height on entry.
bool CLua::protectedCall(int (*what)(lua_State*), SCall& call) {
    if (state == nullptr) {
        resultText = "Lua is not available";
        return true;
    }
    call.lua = this;
    // The game's code is cut like any other once a request to end waits, even inside a save.
    CPlayerFilesScope gameCode(false);
    int top = lua_gettop(state);
    lua_pushcfunction(state, what);
    lua_pushlightuserdata(state, &call);
    int status = lua_pcall(state, 1, 0, 0);
    if (status != 0) {
        resultText = luaErrorText(state, -1);
    }
    lua_settop(state, top);
    return status != 0;
}

bool CLua::doString(const std::string& code) {
    if (state == nullptr) {
        resultText = "Lua is not available";
        return true;
    }
    CPlayerFilesScope gameCode(false);
    int top = lua_gettop(state);
    // The chunk is named by its own text, so messages quote its first line.
    int status = luaL_loadbuffer(state, code.data(), code.size(), code.c_str());
    if (status == 0) {
        // Load errors and run errors land in resultText alike.
        status = lua_pcall(state, 0, 0, 0);
    }
    if (status != 0) {
        resultText = luaErrorText(state, -1);
    }
    lua_settop(state, top);
    return status != 0;
}

// Resolves a dotted name such as "ui.menu.open" from the globals one piece at a time, honouring
// __index metamethods. It then calls the function with the engine object and, when the parameters
// are given and non-empty, a table of them. Because it runs inside protectedCall, errors from
// lua_call become protectedCall's status.
int CLua::callGlobal(lua_State* L) {
    SCall& call = *static_cast<SCall*>(lua_touserdata(L, 1));
    CLua& self = *call.lua;
    std::vector<std::string> pieces;
    splitText(call.name->c_str(), pieces, ".", self.engine->textEncoding);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    for (const std::string& piece : pieces) {
        // Only tables and values with an index metamethod can be indexed; anything else ends the walk.
        bool indexable = lua_istable(L, -1);
        // A value that is not a table can be indexed only when it is truthy and its metatable has
        // __index. getmetafield pushes that field, so it is popped again.
        if (!indexable && lua_toboolean(L, -1) && luaL_getmetafield(L, -1, "__index")) {
            lua_pop(L, 1);
            indexable = true;
        }
        if (!indexable) {
            call.notFound = true;
            return 0;
        }
        lua_pushlstring(L, piece.data(), piece.size());
        lua_gettable(L, -2);
        // The container is replaced by the value found, leaving exactly one value for the next
        // piece.
        lua_remove(L, -2);
    }
    if (!lua_isfunction(L, -1)) {
        call.notFound = true;
        return 0;
    }
    self.pushSelf(L);
    int arguments = 1;
    // An empty or absent map passes the engine object alone, so the Lua function sees nil as its
    // second argument.
    if (call.params != nullptr && !call.params->empty()) {
        self.pushParams(L, *call.params);
        ++arguments;
    }
    lua_call(L, arguments, 0);
    return 0;
}

// True on failure, and resultText then says why: Lua unavailable, a Lua error, or no function at
// the name.
bool CLua::call(const std::string& dottedName, const std::map<std::string, std::string>* params) {
    SCall call;
    call.name = &dottedName;
    call.params = params;
    if (protectedCall(&callGlobal, call)) {
        return true;
    }
    if (call.notFound) {
        resultText = builtIn(kFunctionNotFound);
        return true;
    }
    return false;
}

// Tells whether calling dottedName would reach a Lua-written function without running any other
// code on the way, meaning no __index metamethod and no C function. A name that leads to nothing
// also passes, since a call would only report it missing.
bool CLua::isGameFunction(const std::string& dottedName) {
    if (state == nullptr) {
        return false;
    }
    std::vector<std::string> pieces;
    splitText(dottedName.c_str(), pieces, ".", engine->textEncoding);
    const int top = lua_gettop(state);
    // Walked as a call walks it, but raw: where a call would ask a metamethod, the name is refused.
    lua_pushvalue(state, LUA_GLOBALSINDEX);
    bool harmless = true;
    for (const std::string& piece : pieces) {
        // nil or false: the walk ends here with nothing found.
        if (!lua_toboolean(state, -1)) {
            // A call stops here and reports the function missing.
            break;
        }
        // A truthy value that is not a table could run a metamethod if indexed, so it is refused.
        if (!lua_istable(state, -1)) {
            harmless = false;
            break;
        }
        lua_pushlstring(state, piece.data(), piece.size());
        lua_rawget(state, -2);
        // A raw nil, with __index present in the metatable, means a real call would have consulted
        // the metamethod.
        if (lua_isnil(state, -1) && luaL_getmetafield(state, -2, "__index")) {
            lua_pop(state, 1);
            harmless = false;
            break;
        }
        lua_remove(state, -2);
    }
    if (harmless && lua_isfunction(state, -1)) {
        // C functions are refused; only a Lua function, or nothing at all, passes.
        harmless = !lua_iscfunction(state, -1);
    } else if (harmless && lua_toboolean(state, -1)) {
        // Something that is no function: a call would report it missing, but it is no hook either.
        harmless = false;
    }
    lua_settop(state, top);
    return harmless;
}

// The tag filter is a table indexed by block name, and a block with no entry there runs nothing;
// the event and log filters are functions. Arguments are the engine object, then the block name
// for events, then either the log line or a table of the block's parameters. Exactly one result is
// expected.
int CLua::runFilter(lua_State* L) {
    SCall& call = *static_cast<SCall*>(lua_touserdata(L, 1));
    CLua& self = *call.lua;
    lua_rawgeti(L, LUA_REGISTRYINDEX, call.filterRef);
    if (call.which == 0) {
        lua_getfield(L, -1, call.block->name.c_str());
        if (!lua_isfunction(L, -1)) {
            return 0;
        }
    }
    self.pushSelf(L);
    int arguments = 1;
    if (call.which == 1) {
        lua_pushlstring(L, call.block->name.data(), call.block->name.size());
        ++arguments;
    }
    if (call.which == 2) {
        lua_pushlstring(L, call.line->data(), call.line->size());
        ++arguments;
    } else {
        // The block's parameters are copied into a std::map to fit pushParams.
        std::map<std::string, std::string> params(call.block->params.begin(), call.block->params.end());
        self.pushParams(L, params);
        ++arguments;
    }
    lua_call(L, arguments, 1);
    // A result that is not a number becomes a Lua error, which protectedCall reports as a failure.
    if (lua_type(L, -1) != LUA_TNUMBER) {
        lua_pushfstring(L, "the %s returned %s instead of a number", filterName(call.which),
                        luaL_typename(L, -1));
        lua_error(L);
    }
    call.result = luaNumberToInt(lua_tonumber(L, -1));
    call.produced = true;
    return 0;
}

bool CLua::filter(int& filterRef, int which, const CScriptBlock* block, const std::string* line,
                  int& result) {
    // With no filter set, nothing runs, result stays untouched, and the call counts as a success.
    if (filterRef == LUA_NOREF) {
        return false;
    }
    // Events and log lines are offered from anywhere in the engine: Lua code there never rebuilds it.
    CVelmora::CRestoreScope scope(*engine, which == 0 && engine->restoreSafe);
    SCall call;
    call.which = which;
    call.filterRef = filterRef;
    call.block = block;
    call.line = line;
    if (protectedCall(&runFilter, call)) {
        return true;
    }
    // result changes only when the filter produced a number, so a tag filter with no entry for the
    // block leaves it as it was.
    if (call.produced) {
        result = call.result;
    }
    return false;
}

bool CLua::filterTag(const CScriptBlock& block, int& result) {
    return filter(tagFilter, 0, &block, nullptr, result);
}

bool CLua::filterEvent(const CScriptBlock& block, int& result) {
    return filter(eventFilter, 1, &block, nullptr, result);
}

bool CLua::filterLog(const std::string& line, int& result) {
    // After a failure the log filter is dropped, so later lines are logged unfiltered.
    if (!filter(logFilter, 2, nullptr, &line, result)) {
        return false;
    }
    // A failing log filter would fail again on the report of its own failure.
    luaL_unref(state, LUA_REGISTRYINDEX, logFilter);
    logFilter = LUA_NOREF;
    return true;
}

// Finds the file and line of the Lua function that called the current C function, one level up the
// stack. Only sources loaded from files, marked by a leading '@', qualify; chunks named by their
// own text, as doString names them, do not.
bool CLua::callerPosition(lua_State* L, std::string& file, int& line) {
    lua_Debug ar;
    if (L == nullptr || !lua_getstack(L, 1, &ar) || !lua_getinfo(L, "Sl", &ar) || ar.source == nullptr ||
        ar.source[0] != '@') {
        return false;
    }
    file = ar.source + 1;
    line = ar.currentline;
    return true;
}

void CLua::log(int level, const std::string& text, bool raw) {
    log(state, level, text, raw);
}

// Writes only in debug mode, and only for levels at or below debugLevel. Unless raw, the text is
// prefixed with the calling Lua file and line, as in "main.lua(12): ", or with "Lua: " when the
// position is unknown.
void CLua::log(lua_State* L, int level, const std::string& text, bool raw) {
    if (engine->debugMode == 0 || level > engine->debugLevel) {
        return;
    }
    std::string line = engine->logIndent();
    if (!raw) {
        std::string file;
        int at = 0;
        if (callerPosition(L, file, at)) {
            line += file;
            line += '(';
            line += std::to_string(at);
            line += "): ";
        } else {
            line += "Lua: ";
        }
    }
    line += text;
    line += '\n';
    engine->writeLog(line);
}

// A built-in message passes through ours and then localText in the engine's text encoding.
std::string CLua::builtIn(const std::string& message) const {
    return localText(engine->textEncoding, ours(message));
}

void CLua::error(int level, const std::string& message) {
    error(state, level, message);
}

void CLua::error(lua_State* L, int level, const std::string& message) {
    log(L, level, builtIn(message), false);
}

void CLua::badArgument(lua_State* L, const char* method) {
    log(L, 1, builtIn(std::string(method) + "の引数が不正です"), false);
}

// Each pending note is formatted from its own format and value into 256 bytes, so longer text is
// cut, and logged at level 1. Returns true when any notes were pending.
bool CLua::logLimitNotes(lua_State* L) {
    const std::vector<SLimitNote> notes = takeLimitNotes();
    for (const SLimitNote& note : notes) {
        char text[256];
        std::snprintf(text, sizeof text, note.format, note.value);
        error(L, 1, text);
    }
    return !notes.empty();
}

// Returns true only when the value is neither a string nor a table. A string becomes a block with
// just that name. A table takes its name from [1] when that is a string, and its parameters from
// string keys with string or number values: {"wait", time=2} gives the name wait and time "2".
bool CLua::toScriptBlock(lua_State* L, int index, CScriptBlock& block) {
    block = CScriptBlock();
    // The index is made absolute so it stays valid as keys and values are pushed during the loop
    // below.
    index = luaAbsIndex(L, index);
    int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TTABLE) {
        return true;
    }
    // The line used when no caller position is known or debug mode is off.
    block.line = -1;
    std::string file;
    int line = 0;
    // Issued blocks carry a negative line, so the tag filter never sees them.
    if (engine->debugMode != 0 && callerPosition(L, file, line) && line > 0) {
        block.file = file;
        block.line = -line;
    }
    if (type == LUA_TSTRING) {
        block.name = luaString(L, index);
        return false;
    }
    forEachField(L, index, [&](int key, int value) {
        int valueType = lua_type(L, value);
        if (lua_type(L, key) == LUA_TNUMBER) {
            // Only key 1 names the block; other numeric keys are ignored, as are values that are
            // neither strings nor numbers.
            if (lua_tonumber(L, key) == 1 && valueType == LUA_TSTRING) {
                block.name = luaString(L, value);
            }
            return;
        }
        if (lua_type(L, key) != LUA_TSTRING) {
            return;
        }
        if (valueType == LUA_TNUMBER) {
            block.params[luaString(L, key)] = std::to_string(luaNumberToFlooredInt(lua_tonumber(L, value)));
        } else if (valueType == LUA_TSTRING) {
            block.params[luaString(L, key)] = luaString(L, value);
        }
    });
    return false;
}

// Pushes a single table holding command, line and a parameter subtable, with the parameters copied
// raw and byte for byte.
void CLua::blockToTable(lua_State* L, const CScriptBlock& block) {
    lua_createtable(L, 0, 3);
    lua_pushlstring(L, block.name.data(), block.name.size());
    lua_setfield(L, -2, "command");
    lua_pushinteger(L, block.line);
    lua_setfield(L, -2, "line");
    lua_createtable(L, 0, static_cast<int>(block.params.size()));
    for (const auto& [key, value] : block.params) {
        lua_pushlstring(L, key.data(), key.size());
        lua_pushlstring(L, value.data(), value.size());
        lua_rawset(L, -3);
    }
    lua_setfield(L, -2, "parameter");
}

}  // namespace velmora
