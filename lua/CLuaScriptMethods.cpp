// The methods through which Lua code drives the interpreter: issuing tags, variables, more Lua code, the
// log, the filters and hooks, the execution position and status, script blocks, memory saves, the debug
// skip, the clock, the frame counter and random numbers.
#include <lauxlib.h>
#include <lua.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Clock.h"
#include "foundation/CFile.h"
#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "foundation/LocalText.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "lua/CLua.h"
#include "lua/LuaNumbers.h"
#include "lua/LuaSourceScan.h"
#include "lua/LuaValues.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "script/GameFiles.h"
#include "script/ParserMessages.h"

namespace velmora {

namespace {

const char kIncludeNotFound[] = "includeで対象のファイルが見つかりません";
const char kSkipTargetNotFound[] =
    "debugSkipのターゲットを見つけられませんでした。lineパラメータまたはlabelパラメータを確認してください";
const char kBlockNotFound[] =
    "getScriptBlockの引数が不正です。指定されたファイルまたはブロックは見つかりません";
const char kScriptNotFound[] = "getScriptSizeの引数が不正です。指定されたファイルは見つかりません";
const char kDamagedMemorySave[] = "inMemoryLoadのデータが壊れているため読み込みませんでした";
// A memory save the game cannot go on from (another game's, a place past its script): why, around it.
const char kUnplaceableMemorySave[] = "inMemoryLoadのデータを読み込みませんでした（%s）";
// A memory save no load would take (past a bound a load keeps to, a place a load refuses): why, around it.
const char kRefusedMemorySave[] = "saveToMemoryで保存しませんでした（%s）";
// The loads and resets that Lua code may have waiting for the frame's safe point at once: each rebuilds the
// whole engine, so the newest decides what the game becomes, and those before it matter only should it fail
// (a slot that does not load).
constexpr size_t kMaxWaitingLoads = 16;
const char kTooManyWaitingLoads[] =
    "待っているロードとリセットが多すぎるため、古いものを取り消しました（%zu 件まで）";

// Clock values and counters reach Lua as non-negative numbers.
constexpr uint32_t kPositiveBits = 0x7FFFFFFFu;

// Lua reads bytes: in a Shift_JIS game the second byte 0x5C of a character in a quoted string is its escape.
// Told at each load of a file that holds one, at the first such string.
void tellEscapeTrail(CVelmora& engine, const std::string& name, const std::string& code) {
    if (engine.textEncoding != kEncodingShiftJis) {
        return;
    }
    const size_t at = findEscapeTrailInLuaStrings(code);
    if (at != std::string::npos) {
        const auto line = 1 + std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        engine.log(CVelmora::LogError, "%s(%d): %s", name.c_str(), static_cast<int>(line),
                   getParserMessage(EParserMessage::LuaStringEscapeByte, engine.textEncoding));
    }
}

// Replaces the filter held in ref by the value at index.
void storeFilter(lua_State* L, int index, int& ref) {
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    lua_pushvalue(L, index);
    ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

}  // namespace

int CLua::include(lua_State* L) {
    if (lua_type(L, 2) != LUA_TSTRING) {
        badArgument(L, "include");
        return 0;
    }
    waitForSaves();
    std::string name = luaString(L, 2);
    std::string code;
    CFile loose;
    if (!loose.open(name.c_str()) && !readWholeFile(loose, code)) {
        // A first line starting with "#" is skipped as Lua's own file loader does; its line feed stays, so
        // line numbers hold.
        if (!code.empty() && code[0] == '#') {
            code.erase(0, code.find('\n') == std::string::npos ? code.size() : code.find('\n'));
        }
        tellEscapeTrail(*engine, name, code);
        std::string chunk = "@" + loose.getPath();
        if (luaL_loadbuffer(L, code.data(), code.size(), chunk.c_str()) == 0) {
            // A file that loaded but failed while running is reported, never run a second time.
            if (lua_pcall(L, 0, 0, 0) != 0) {
                log(L, 1, luaErrorText(L, -1), false);
                lua_pop(L, 1);
            }
            return 0;
        }
        lua_pop(L, 1);
    }
    // Not loose, or not loadable as such: the pack archives (loose files first again, magic paths).
    if (readGameFile(name, code)) {
        error(L, 1, kIncludeNotFound);
        return 0;
    }
    tellEscapeTrail(*engine, name, code);
    if (luaL_loadbuffer(L, code.data(), code.size(), name.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        log(L, 1, luaErrorText(L, -1), false);
        lua_pop(L, 1);
    }
    return 0;
}

int CLua::debug(lua_State* L) {
    if (engine->debugMode == 0) {
        return 0;
    }
    int type = lua_type(L, 2);
    if (type == LUA_TSTRING) {
        log(L, 0, luaString(L, 2), false);
        return 0;
    }
    bool bad = type != LUA_TTABLE;
    int level = 0;
    std::string data;
    bool raw = false;
    if (!bad) {
        forEachField(L, 2, [&](int key, int value) {
            if (lua_type(L, key) != LUA_TSTRING) {
                bad = true;
                return false;
            }
            std::string name = luaString(L, key);
            int valueType = lua_type(L, value);
            if (name == "level" && valueType == LUA_TNUMBER) {
                level = luaNumberToInt(lua_tonumber(L, value));
            } else if (name == "data" && valueType == LUA_TSTRING) {
                data = luaString(L, value);
            } else if (name == "raw" && valueType == LUA_TBOOLEAN) {
                raw = lua_toboolean(L, value) != 0;
            } else {
                bad = true;
                return false;
            }
            return true;
        });
    }
    if (bad) {
        badArgument(L, "debug");
        return 0;
    }
    log(L, level, data, raw);
    return 0;
}

int CLua::debugSkip(lua_State* L) {
    if (!lua_istable(L, 2)) {
        badArgument(L, "debugSkip");
        return 0;
    }
    int index = -1;
    int line = -1;
    std::string label;
    forEachField(L, 2, [&](int key, int value) {
        if (lua_type(L, key) != LUA_TSTRING) {
            return;
        }
        std::string name = luaString(L, key);
        int valueType = lua_type(L, value);
        if (name == "index" && valueType == LUA_TNUMBER) {
            index = luaNumberToInt(lua_tonumber(L, value));
        } else if (name == "line" && valueType == LUA_TNUMBER) {
            line = luaNumberToInt(lua_tonumber(L, value));
        } else if (name == "label" && valueType == LUA_TSTRING) {
            label = luaString(L, value);
        }
    });
    const CVelmora::CCaret& caret = engine->caret;
    int target = -1;
    // A negative index could never be reached: the skip would run the script to its end.
    if (index >= 0) {
        target = index;
    } else if (index == -1 && line != -1) {
        auto script = engine->scriptCache.find(caret.file);
        if (script != engine->scriptCache.end()) {
            for (size_t i = 0; i < script->second.size(); ++i) {
                if (script->second[i].line == line) {
                    target = static_cast<int>(i);
                    break;
                }
            }
        }
    }
    if (target < 0 && index == -1 && !label.empty()) {
        auto labels = engine->labelTable.find(caret.file);
        if (labels != engine->labelTable.end()) {
            auto found = labels->second.find(label);
            if (found != labels->second.end()) {
                target = found->second;
            }
        }
    }
    if (target < 0) {
        error(L, 1, kSkipTargetNotFound);
        return 0;
    }
    engine->setDebugSkipTarget(target);
    return 0;
}

int CLua::setHttpResponse(lua_State* L) {
    if (lua_type(L, 2) != LUA_TSTRING) {
        badArgument(L, "setHttpResponse");
        return 0;
    }
    resultText = luaString(L, 2);
    return 0;
}

int CLua::getFrameNumber(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(engine->frameCount & kPositiveBits));
    return 1;
}

int CLua::now(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(getMilliseconds() & kPositiveBits));
    return 1;
}

int CLua::random(lua_State* L) {
    lua_pushinteger(L, engine->nextRandom());
    return 1;
}

namespace {

// A "load" or "reset" that Lua issued where the engine cannot be rebuilt, waiting for the safe point.
struct SDeferredTag {
    CVelmora* engine;
    CScriptBlock block;
    void operator()() const { engine->executeTag(false, block); }
};

// The game in the memory save; true, with the line that tells why (in the game's encoding), when the game
// cannot go on from it and stays as it was.
bool restoreFromMemory(CVelmora& engine, const std::shared_ptr<CMemory>& bytes, std::string& refusal) {
    CSerializer record;
    record.setSequential(true);
    record.beginRead(0, bytes);
    std::string why;
    if (!engine.getSaveData().readSlotRecord(record, &why)) {
        return false;
    }
    refusal = localText(engine.textEncoding, kUnplaceableMemorySave, why);
    return true;
}

// A memory load waiting for the frame's safe point.
struct SDeferredMemoryLoad {
    CVelmora* engine;
    std::shared_ptr<CMemory> bytes;
    void operator()() const {
        std::string refusal;
        if (restoreFromMemory(*engine, bytes, refusal)) {
            engine->getLua().log(1, refusal, false);
        }
    }
};

bool isRebuild(const std::function<void()>& call) {
    return call.target<SDeferredTag>() != nullptr || call.target<SDeferredMemoryLoad>() != nullptr;
}

// Whether a rebuild may take the place of the one waiting before it, which would run to no end: the same
// load or reset tag again, or any memory load after a memory load (the later replaces all the earlier
// made). A load tag of another file never does: that file may fail to load, which leaves the game as the
// one before made it.
bool takesPlaceOf(const std::function<void()>& next, const std::function<void()>& last) {
    if (const SDeferredTag* tag = next.target<SDeferredTag>()) {
        const SDeferredTag* before = last.target<SDeferredTag>();
        return before != nullptr && before->block.name == tag->block.name &&
               before->block.params == tag->block.params;
    }
    return next.target<SDeferredMemoryLoad>() != nullptr && last.target<SDeferredMemoryLoad>() != nullptr;
}

}  // namespace

bool CLua::issuedBlock(lua_State* L, CScriptBlock& block) {
    // Lua ignores values a function does not take, but a table after the tag reads as the tag's
    // parameters written beside its name: the tag would run without them.
    if (toScriptBlock(L, 2, block) || lua_istable(L, 3)) {
        badArgument(L, "tag");
        return false;
    }
    return true;
}

int CLua::tag(lua_State* L) {
    CScriptBlock block;
    if (!issuedBlock(L, block)) {
        return 0;
    }
    // Loading and resetting rebuild the engine: before this call returns where that is safe, else at the
    // next safe point of the frame.
    if ((block.name == "load" || block.name == "reset") && !engine->restoreSafe) {
        deferRebuild(L, SDeferredTag{engine, std::move(block)});
        return 0;
    }
    engine->executeTag(false, std::move(block));
    return 0;
}

void CLua::deferRebuild(lua_State* L, std::function<void()> rebuild) {
    std::vector<std::function<void()>>& waiting = engine->deferredCalls;
    // Asked for again and again, a rebuild waits once.
    if (!waiting.empty() && takesPlaceOf(rebuild, waiting.back())) {
        waiting.back() = std::move(rebuild);
        return;
    }
    // The frame's other deferred work (the release of a closed text field) is neither counted nor dropped.
    const size_t rebuilds = static_cast<size_t>(std::count_if(waiting.begin(), waiting.end(), isRebuild));
    if (rebuilds == 0) {
        waitingLoadsDropped = false;
    }
    if (rebuilds >= kMaxWaitingLoads) {
        size_t extra = rebuilds - (kMaxWaitingLoads - 1);
        std::erase_if(waiting, [&extra](const std::function<void()>& call) {
            if (extra == 0 || !isRebuild(call)) {
                return false;
            }
            --extra;
            return true;
        });
        // Once until the queue has run: a loop that asks again and again does not flood the log.
        if (!waitingLoadsDropped) {
            waitingLoadsDropped = true;
            char text[256];
            std::snprintf(text, sizeof text, kTooManyWaitingLoads, kMaxWaitingLoads);
            error(L, 1, text);
        }
    }
    waiting.push_back(std::move(rebuild));
}

int CLua::enqueueTag(lua_State* L) {
    CScriptBlock block;
    if (!issuedBlock(L, block)) {
        return 0;
    }
    engine->caret.pendingBlocks.push_back(std::move(block));
    return 0;
}

int CLua::var(lua_State* L) {
    if (lua_type(L, 2) != LUA_TSTRING) {
        badArgument(L, "var");
        return 0;
    }
    std::string result = engine->evaluate(luaString(L, 2), nullptr);
    lua_pushlstring(L, result.data(), result.size());
    return 1;
}

int CLua::setTagFilter(lua_State* L) {
    if (!lua_istable(L, 2)) {
        badArgument(L, "setTagFilter");
        return 0;
    }
    storeFilter(L, 2, tagFilter);
    return 0;
}

int CLua::setEventFilter(lua_State* L) {
    if (!lua_isfunction(L, 2)) {
        badArgument(L, "setEventFilter");
        return 0;
    }
    storeFilter(L, 2, eventFilter);
    return 0;
}

int CLua::setLogFilter(lua_State* L) {
    if (!lua_isfunction(L, 2)) {
        badArgument(L, "setLogFilter");
        return 0;
    }
    storeFilter(L, 2, logFilter);
    return 0;
}

int CLua::getScriptStatus(lua_State* L) {
    lua_pushinteger(L, engine->caret.status);
    return 1;
}

// Written directly, without the side effects of a status change. The interpreter knows only the values 0
// to 15, so others are refused.
int CLua::setScriptStatus(lua_State* L) {
    int status = lua_type(L, 2) == LUA_TNUMBER ? luaNumberToInt(lua_tonumber(L, 2)) : -1;
    if (status < CVelmora::Running || status > CVelmora::Exit) {
        badArgument(L, "setScriptStatus");
        return 0;
    }
    CVelmora::CCaret& caret = engine->caret;
    if (caret.status != status) {
        // The wait Lua leaves is left whole, with what would have ended it: a tween's or a text input's end
        // (its token), a time, text, sound or movie, and the tag a save would ask again. Its end, coming
        // later, would otherwise put the script back into it with nothing left to end it.
        caret.waitToken = 0;
        caret.waitFor = CVelmora::CCaret::SWaitFor();
        caret.askedAt = CVelmora::CCaret::STagPlace();
    }
    caret.setStatusDirect(status);
    // The status Lua writes takes the place of every wait in force: none kept aside comes back later.
    caret.heldWaits.clear();
    return 0;
}

int CLua::getScriptWaitReason(lua_State* L) {
    const CVelmora::CCaret::SWaitFor& wait = engine->caret.waitFor;
    lua_newtable(L);
    if (wait.waitTime) {
        lua_pushnumber(L, static_cast<lua_Number>(wait.waitUntil));
        lua_setfield(L, -2, "time");
    }
    if (wait.waitText) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, "textTween");
    }
    if (wait.waitTextClear) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, "textClearTween");
    }
    if (wait.waitSe) {
        lua_pushlstring(L, wait.waitSeChannel.data(), wait.waitSeChannel.size());
        lua_setfield(L, -2, "sound");
    }
    if (wait.waitVideo) {
        lua_pushlstring(L, wait.waitVideoLayer.data(), wait.waitVideoLayer.size());
        lua_setfield(L, -2, "video");
    }
    return 1;
}

int CLua::getScriptStack(lua_State* L) {
    auto pushCaret = [&](const CVelmora::CCaret& caret) {
        lua_createtable(L, 0, 3);
        lua_pushlstring(L, caret.file.data(), caret.file.size());
        lua_setfield(L, -2, "file");
        lua_pushinteger(L, caret.index);
        lua_setfield(L, -2, "index");
        lua_createtable(L, static_cast<int>(caret.pendingBlocks.size()), 0);
        int number = 1;
        for (const CScriptBlock& block : caret.pendingBlocks) {
            blockToTable(L, block);
            lua_rawseti(L, -2, number++);
        }
        lua_setfield(L, -2, "reservedCommands");
    };
    lua_createtable(L, static_cast<int>(engine->callStack.size()) + 1, 0);
    int number = 1;
    for (const CVelmora::CCaret& caret : engine->callStack) {
        pushCaret(caret);
        lua_rawseti(L, -2, number++);
    }
    pushCaret(engine->caret);
    lua_rawseti(L, -2, number);
    return 1;
}

int CLua::setScriptStack(lua_State* L) {
    if (!lua_istable(L, 2)) {
        badArgument(L, "setScriptStack");
        return 0;
    }
    forEachField(L, 2, [&](int key, int value) {
        if (lua_type(L, key) != LUA_TSTRING) {
            return;
        }
        std::string name = luaString(L, key);
        if (name == "file" && lua_type(L, value) == LUA_TSTRING) {
            engine->caret.file = luaString(L, value);
        } else if (name == "index" && lua_type(L, value) == LUA_TNUMBER) {
            engine->caret.index = luaNumberToInt(lua_tonumber(L, value));
        }
    });
    return 0;
}

int CLua::getScriptBlock(lua_State* L) {
    if (!lua_istable(L, 2)) {
        badArgument(L, "getScriptBlock");
        lua_newtable(L);
        return 1;
    }
    std::string name;
    int index = 0;
    forEachField(L, 2, [&](int key, int value) {
        if (lua_type(L, key) != LUA_TSTRING) {
            return;
        }
        std::string field = luaString(L, key);
        if (field == "file" && lua_type(L, value) == LUA_TSTRING) {
            name = luaString(L, value);
        } else if (field == "index" && lua_type(L, value) == LUA_TNUMBER) {
            index = luaNumberToInt(lua_tonumber(L, value));
        }
    });
    if (name.empty()) {
        name = engine->caret.file;
    }
    // Loading may run the file's Lua sections; the cache is looked at only afterwards.
    engine->loadScript(name);
    auto script = engine->scriptCache.find(name);
    if (script == engine->scriptCache.end() || index < 0 ||
        static_cast<size_t>(index) >= script->second.size()) {
        error(L, 1, kBlockNotFound);
        lua_newtable(L);
        return 1;
    }
    blockToTable(L, script->second[static_cast<size_t>(index)]);
    return 1;
}

int CLua::getScriptSize(lua_State* L) {
    if (lua_type(L, 2) != LUA_TSTRING) {
        badArgument(L, "getScriptSize");
        return 0;
    }
    std::string name = luaString(L, 2);
    if (name.empty()) {
        name = engine->caret.file;
    }
    engine->loadScript(name);
    auto script = engine->scriptCache.find(name);
    if (script == engine->scriptCache.end()) {
        error(L, 1, kScriptNotFound);
        return 0;
    }
    lua_pushinteger(L, static_cast<lua_Integer>(script->second.size()));
    return 1;
}

// A memory save is checked as a slot's save is: what no load would take is not handed out.
int CLua::saveToMemory(lua_State* L) {
    CSerializer record;
    record.setSequential(true);
    CSaveData& data = engine->getSaveData();
    data.writeSlotRecord(record, true);
    std::shared_ptr<CMemory> bytes = record.finish();
    const std::string why =
        data.whyNoLoadTakes(record, bytes != nullptr ? static_cast<size_t>(bytes->getSize()) : 0);
    if (bytes == nullptr || !why.empty()) {
        log(L, 1, localText(engine->textEncoding, kRefusedMemorySave, why), false);
        lua_pushnil(L);
        return 1;
    }
    lua_pushlstring(L, reinterpret_cast<const char*>(bytes->getData()),
                    static_cast<size_t>(bytes->getSize()));
    return 1;
}

// The engine is rebuilt before the call returns, so that the Lua code after it sees the loaded game. Where
// the engine cannot be rebuilt under the running Lua code (inside a tag handler, an event or log filter,
// another restore) the restore waits for the next safe point of the frame.
int CLua::loadFromMemory(lua_State* L) {
    if (lua_type(L, 2) != LUA_TSTRING) {
        badArgument(L, "inMemoryLoad");
        return 0;
    }
    size_t size = 0;
    const char* data = lua_tolstring(L, 2, &size);
    std::shared_ptr<CMemory> bytes = CMemory::copyOf(data, size);
    // Refused before the engine is reset, as a damaged save file is: a text that is no memory save (its
    // object index does not read) would otherwise end the running game for a record that holds nothing.
    {
        CSerializer probe;
        probe.setSequential(true);
        probe.beginRead(0, bytes);
        if (probe.hasFailed()) {
            error(L, 1, kDamagedMemorySave);
            return 0;
        }
    }
    if (engine->restoreSafe) {
        std::string refusal;
        if (restoreFromMemory(*engine, bytes, refusal)) {
            log(L, 1, refusal, false);
        }
        return 0;
    }
    deferRebuild(L, SDeferredMemoryLoad{engine, std::move(bytes)});
    return 0;
}

int CLua::setEventHandler(lua_State* L) {
    if (!lua_istable(L, 2)) {
        badArgument(L, "setEventHandler");
        return 0;
    }
    static const struct {
        const char* key;
        CVelmora::ELuaHandler field;
    } kHooks[] = {
        {"onEnterFrame", CVelmora::OnEnterFrame},
        {"onClickWait", CVelmora::OnClickWait},
        {"onClickWaitIn", CVelmora::OnClickWait},
        {"onClickWaitOut", CVelmora::OnClickWaitOut},
        {"onSave", CVelmora::OnSave},
        {"onLoad", CVelmora::OnLoad},
        {"onInputEvent", CVelmora::OnInputEvent},
        {"onDebugSkipOut", CVelmora::OnDebugSkipOut},
    };
    forEachField(L, 2, [&](int key, int value) {
        if (lua_type(L, key) != LUA_TSTRING || lua_type(L, value) != LUA_TSTRING) {
            return;
        }
        std::string name = luaString(L, key);
        for (const auto& hook : kHooks) {
            if (name == hook.key) {
                engine->luaHandlers[hook.field] = luaString(L, value);
            }
        }
    });
    return 0;
}

}  // namespace velmora
