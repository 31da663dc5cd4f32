#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

struct lua_State;

namespace velmora {

class CLuaBreakpoints;
class CScriptBlock;
class CVelmora;

// The Lua bridge: one Lua 5.1 state with the standard libraries, the engine's class "CLua", the
// persistence module "pluto", LuaSocket's core as "socket" and the breakpoint functions of "debug". The
// engine runs "lua" sections and calls global functions (the "calllua" tag, the hooks) through it, and
// offers every executed tag, dispatched event and log line to the filters that Lua code installs.
//
// Lua code reaches the engine through methods of the engine object it receives as the first argument of
// every call (self). Each method takes at most one argument and, as Lua's own functions do, ignores any
// further values; an argument that is not of the expected type is reported as "<name>の引数が不正です" and
// the method gives nil or nothing.
class CLua {
public:
    explicit CLua(CVelmora* engine);
    CLua(const CLua&) = delete;
    CLua& operator=(const CLua&) = delete;
    virtual ~CLua();

    // Each returns true on failure, with the message in resultText. Lua errors never reach the caller.
    bool doString(const std::string& code);
    // Calls the global function of the dotted name with self and, when params holds any, a table of them.
    bool call(const std::string& dottedName, const std::map<std::string, std::string>* params);
    bool callFunction(const std::string& name) { return call(name, nullptr); }
    // Whether calling the dotted name can reach only a function written in Lua (one the game's own code
    // defined) or nothing at all, never a native function of the engine or the libraries. Looked at
    // without running any Lua code: a name a call would resolve through a metamethod is refused.
    bool isGameFunction(const std::string& dottedName);
    // result is set only when a filter ran and gave a number; other than 0 it consumes the tag, the event
    // or the log line.
    bool filterTag(const CScriptBlock& block, int& result);
    bool filterEvent(const CScriptBlock& block, int& result);
    bool filterLog(const std::string& line, int& result);

    // A line in the engine's log on behalf of Lua code: the calling Lua file and line in front unless raw.
    void log(int level, const std::string& text, bool raw);
    // One of the engine's own messages (written in UTF-8 here), in the game's encoding.
    void error(int level, const std::string& message);

    // The Lua value at index as a block that Lua code issues: a tag name, or a table of element 1 and
    // string keys. True when the value is neither.
    bool toScriptBlock(lua_State* L, int index, CScriptBlock& block);
    // Pushes {command = name, line = line, parameter = {...}}.
    void blockToTable(lua_State* L, const CScriptBlock& block);

    lua_State* getState() const { return state; }
    // Runs as every method of the engine object returns: once the game is asked to end, its Lua code stops
    // at the call into the engine it is in, however few instructions it runs between its calls (a loop
    // that saves a large game again and again).
    void afterCall(lua_State* L);

    std::string resultText;

private:
    struct SCall;

    void registerClass();
    void openSocket();
    // Runs what with the calling Lua state known to log(); a Lua error becomes resultText and true.
    bool protectedCall(int (*what)(lua_State*), SCall& call);
    static int callGlobal(lua_State* L);
    static int runFilter(lua_State* L);
    // which: 0 the tag filter, 1 the event filter, 2 the log filter.
    bool filter(int& filterRef, int which, const CScriptBlock* block, const std::string* line, int& result);
    void pushSelf(lua_State* L);
    void pushParams(lua_State* L, const std::map<std::string, std::string>& params);
    void log(lua_State* L, int level, const std::string& text, bool raw);
    void error(lua_State* L, int level, const std::string& message);
    void badArgument(lua_State* L, const char* method);
    // Logs at the Lua caller's position the limits that readers noted on this thread since the last call;
    // true when there were any.
    bool logLimitNotes(lua_State* L);
    // A built-in message (UTF-8 in the source) in the game's encoding.
    std::string builtIn(const std::string& message) const;
    // Waits until the saves made so far are on the disk: the file methods then see a slot saved just before,
    // as the script's own file queries do.
    void waitForSaves();
    // The Lua caller's chunk and line (chunks loaded from files only); false when there is none.
    bool callerPosition(lua_State* L, std::string& file, int& line);
    // Queues a load or reset for the frame's safe point, in place of the one waiting last when it would
    // only undo that one. Past kMaxWaitingLoads waiting, the oldest goes, with a logged error: the newest
    // is the one the game asked for last.
    void deferRebuild(lua_State* L, std::function<void()> rebuild);

    // Script control (CLuaScriptMethods.cpp).
    int include(lua_State* L);
    int debug(lua_State* L);
    int debugSkip(lua_State* L);
    int setHttpResponse(lua_State* L);
    int getFrameNumber(lua_State* L);
    int now(lua_State* L);
    int random(lua_State* L);
    int tag(lua_State* L);
    int enqueueTag(lua_State* L);
    // The block "tag" and "enqueueTag" issue; false (reported) when the value is no tag, or when a table
    // follows it (parameters written beside the name).
    bool issuedBlock(lua_State* L, CScriptBlock& block);
    int var(lua_State* L);
    int setTagFilter(lua_State* L);
    int setEventFilter(lua_State* L);
    int setLogFilter(lua_State* L);
    int getScriptStatus(lua_State* L);
    int setScriptStatus(lua_State* L);
    int getScriptWaitReason(lua_State* L);
    int getScriptStack(lua_State* L);
    int setScriptStack(lua_State* L);
    int getScriptBlock(lua_State* L);
    int getScriptSize(lua_State* L);
    int saveToMemory(lua_State* L);
    int loadFromMemory(lua_State* L);
    int setEventHandler(lua_State* L);
    // System, files, surfaces and input (CLuaSystemMethods.cpp).
    int convertEncoding(lua_State* L);
    int file(lua_State* L);
    int isFileExists(lua_State* L);
    int setMagicPath(lua_State* L);
    int restoreFontCache(lua_State* L);
    int bindSurface(lua_State* L);
    int bindSurfaceAsync(lua_State* L);
    int unbindSurface(lua_State* L);
    int clearSurfaceLoadQueue(lua_State* L);
    int isLoadingSurface(lua_State* L);
    int loadPngComments(lua_State* L);
    int isPush(lua_State* L);
    int isDown(lua_State* L);
    int isDownEdge(lua_State* L);
    int isUpEdge(lua_State* L);
    int isDecide(lua_State* L);
    int getMousePoint(lua_State* L);
    int getTouchCount(lua_State* L);
    int getTouchPoint(lua_State* L);
    int setUseMultiTouch(lua_State* L);
    int setUseTouchHold(lua_State* L);
    int setFlickSensitivity(lua_State* L);
    int overrideKey(lua_State* L);
    int setUseGlobalCapture(lua_State* L);
    int initNis(lua_State* L);
    int callShellExecute(lua_State* L);
    int writeClipboard(lua_State* L);
    int getWindowHandle(lua_State* L);
    int dumpMemoryStatus(lua_State* L);
    int callOeAPI(lua_State* L);
    // The five key queries share their checks.
    int keyQuery(lua_State* L, const char* method, int which);
    // The image name argument; false (reported) when it is not a string.
    bool surfaceName(lua_State* L, const char* method, std::string& name);

    CVelmora* engine;
    // Owns the allocator hook that forgets breakpoints of freed functions, so it outlives the state.
    std::unique_ptr<CLuaBreakpoints> breakpoints;
    lua_State* state = nullptr;
    // Registry references; the filters are LUA_NOREF while unset, so a tag costs one comparison.
    int selfRef;
    int tagFilter;
    int eventFilter;
    int logFilter;
    // Loads and resets were dropped for kMaxWaitingLoads since the queue last ran (logged once).
    bool waitingLoadsDropped = false;
};

}  // namespace velmora
