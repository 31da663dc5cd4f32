// The methods that give Lua code the engine's services outside the interpreter: text conversion, game
// files and magic paths, the image cache, key, mouse and touch input, the desktop's opener, the clipboard
// and the window.
#include <lauxlib.h>
#include <lua.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

#include "app/CGameWindow.h"
#include "app/CVelmoraInput.h"
#include "app/CVelmoraTouch.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "graphics/CStage.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/codec/CImageLoaders.h"
#include "graphics/codec/CPng.h"
#include "lua/CLua.h"
#include "lua/LuaNumbers.h"
#include "lua/LuaValues.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/GameFiles.h"
#include "text/FontCacheDump.h"

namespace velmora {

namespace {

const char kFileNotFound[] = "指定されたファイルが見つかりません";
const char kPngNotFound[] = "loadPngCommentsで対象のファイルが見つかりません";
const char kPngNoComments[] = "loadPngCommentsで対象のファイルからコメントを読み込めません";
const char kWindowsOnly[] = "initNisはWindowsのみをサポートします";
const char kVitaOnly[] = "dumpMemoryStatusはVitaのみをサポートします";
const char kSwitchOnly[] = "callOeAPIはSwitchのみをサポートします";

// How much of a text the encoding detection looks at.
constexpr size_t kDetectionBytes = 8192;
// Windows' exit code of a process that is still running, which callers compare against.
constexpr uint32_t kStillActive = 259;

enum EKeyQuery { kPush, kDown, kDownEdge, kUpEdge, kDecide };

// Looks the name up among exactly four lowercase names. Any other spelling, such as "UTF8" or
// "shift_jis", returns false and leaves out as it was, so callers can fall back.
bool charsetByName(const std::string& name, ECharset& out) {
    static const std::map<std::string, ECharset> kNames = {{"sjis", ECharset::ShiftJis},
                                                           {"euc", ECharset::EucJp},
                                                           {"jis", ECharset::Iso2022Jp},
                                                           {"utf8", ECharset::Utf8}};
    auto found = kNames.find(name);
    if (found == kNames.end()) {
        return false;
    }
    out = found->second;
    return true;
}

// The UTF-16 output is thrown away; only convertText's result is used, and that result is true
// when the conversion fails, hence the negation.
bool decodesCleanly(const std::string& text, ECharset charset) {
    std::string ignored;
    return !convertText(text, charset, ECharset::Utf16, ignored, false);
}

// The Japanese character set a text is most likely in, from its first bytes: escape sequences with 7-bit
// bytes are ISO-2022-JP, clean UTF-8 is UTF-8, and of Shift_JIS and EUC-JP the one that decodes the text
// (EUC-JP only when every high byte is in its range). Plain ASCII reads as UTF-8.
ECharset detectCharset(const std::string& text) {
    // Only the first kDetectionBytes bytes are judged, so a long text costs at most three trial
    // conversions of 8192 bytes each.
    std::string sample = text.substr(0, kDetectionBytes);
    if (text.size() > kDetectionBytes) {
        // A character cut by the sample's end is not held against its character set.
        size_t cut = 0;
        // Drops at most four trailing high bytes, enough for the longest multibyte character of
        // the candidate sets. A sample that ends in five high bytes keeps the first of them.
        while (cut < 4 && !sample.empty() && static_cast<unsigned char>(sample.back()) >= 0x80) {
            sample.pop_back();
            ++cut;
        }
    }
    bool high = false;
    bool escape = false;
    bool eucRange = true;
    for (char c : sample) {
        auto byte = static_cast<unsigned char>(c);
        escape = escape || byte == 0x1B;
        if (byte >= 0x80) {
            high = true;
            // 0x8E is let through with the 0xA1 and higher bytes. Any other high byte below 0xA1
            // (for example 0x82) makes eucRange false, so EUC-JP then wins only when Shift_JIS
            // fails to decode.
            eucRange = eucRange && (byte >= 0xA1 || byte == 0x8E);
        }
    }
    if (!high) {
        // With no high byte at all, a single ESC byte is enough to pick ISO-2022-JP; otherwise the
        // text is plain ASCII and reads as UTF-8.
        return escape ? ECharset::Iso2022Jp : ECharset::Utf8;
    }
    if (decodesCleanly(sample, ECharset::Utf8)) {
        return ECharset::Utf8;
    }
    bool shiftJis = decodesCleanly(sample, ECharset::ShiftJis);
    bool eucJp = decodesCleanly(sample, ECharset::EucJp);
    // When both decode, EUC-JP needs every high byte in its range. When only EUC-JP decodes, it
    // wins anyway. When neither decodes, Shift_JIS is returned as the last resort.
    if (eucJp && (!shiftJis || eucRange)) {
        return ECharset::EucJp;
    }
    return ECharset::ShiftJis;
}

}  // namespace

// Flushes pending save-data writes. file, isFileExists and loadPngComments call it before they
// look up a game file.
void CLua::waitForSaves() {
    engine->getSaveData().flushWrites();
}

int CLua::convertEncoding(lua_State* L) {
    // Expects a table at stack index 2 with string fields "from", "to" and "source". Fields with a
    // non-string key or value are skipped.
    if (!lua_istable(L, 2)) {
        badArgument(L, "convertEncoding");
        return 0;
    }
    std::string from;
    std::string to;
    std::string source;
    forEachField(L, 2, [&](int key, int value) {
        if (lua_type(L, key) != LUA_TSTRING || lua_type(L, value) != LUA_TSTRING) {
            return;
        }
        std::string name = luaString(L, key);
        if (name == "from") {
            from = luaString(L, value);
        } else if (name == "to") {
            to = luaString(L, value);
        } else if (name == "source") {
            source = luaString(L, value);
        }
    });
    ECharset target;
    // A missing or unrecognised "to" is a bad argument, but a missing or unrecognised "from" is
    // not; the source's character set is detected instead.
    if (!charsetByName(to, target)) {
        badArgument(L, "convertEncoding");
        return 0;
    }
    ECharset origin;
    if (!charsetByName(from, origin)) {
        origin = detectCharset(source);
    }
    // Equal character sets skip convertText, so {from="utf8", to="utf8"} returns source byte for
    // byte, even if it is not valid UTF-8.
    std::string result = origin == target ? source : convertText(source, origin, target);
    lua_pushlstring(L, result.data(), result.size());
    return 1;
}

int CLua::file(lua_State* L) {
    if (lua_type(L, 2) != LUA_TSTRING) {
        badArgument(L, "file");
        return 0;
    }
    waitForSaves();
    std::string contents;
    // readGameFile returns true on failure, and the error is then raised with kFileNotFound at
    // level 1.
    if (readGameFile(luaString(L, 2), contents)) {
        error(L, 1, kFileNotFound);
        return 0;
    }
    lua_pushlstring(L, contents.data(), contents.size());
    return 1;
}

int CLua::isFileExists(lua_State* L) {
    if (lua_type(L, 2) != LUA_TSTRING) {
        badArgument(L, "isFileExists");
        return 0;
    }
    waitForSaves();
    CVelmoraPackFile file;
    // open returns false when it succeeds, so the pushed boolean is its negation. The same lookup
    // as file, so packed files and magic paths count as existing.
    lua_pushboolean(L, !file.open(luaString(L, 2).c_str()));
    return 1;
}

int CLua::setMagicPath(lua_State* L) {
    if (!lua_istable(L, 2)) {
        badArgument(L, "setMagicPath");
        return 0;
    }
    bool named = false;
    std::string name;
    std::string target;
    forEachField(L, 2, [&](int key, int value) {
        // Reads the table as an array {name, target}. Only string values at keys 1 and 2 are used,
        // and every other entry is skipped.
        if (lua_type(L, key) != LUA_TNUMBER || lua_type(L, value) != LUA_TSTRING) {
            return;
        }
        lua_Number index = lua_tonumber(L, key);
        if (index == 1) {
            named = true;
            name = luaString(L, value);
        } else if (index == 2) {
            target = luaString(L, value);
        }
    });
    // Without a string at index 1 nothing changes. With only index 1 given, the name is set with
    // target still empty.
    if (named) {
        CVelmoraPackFile::setMagicPath(name, target);
    }
    return 0;
}

// A glyph cache dump (as the debug server writes it) goes into the glyph cache, read through the game's
// files so that it may lie in a pack archive.
int CLua::restoreFontCache(lua_State* L) {
    if (lua_type(L, 2) != LUA_TSTRING) {
        badArgument(L, "restoreFontCache");
        return 0;
    }
    CStage& stage = engine->getStage();
    // The dump's path is resolved through a fresh CVelmoraPackFile, and the stage's renderer and
    // image loaders rebuild the glyphs.
    velmora::restoreFontCache(luaString(L, 2), std::make_shared<CVelmoraPackFile>(), stage.getRenderer(),
                              stage.getImageLoaders());
    logLimitNotes(L);
    return 0;
}

// The image cache: one more use of an image (loaded now, or queued for the background loader), one use
// less (or the queued load dropped), and its queue.
int CLua::bindSurface(lua_State* L) {
    std::string name;
    if (surfaceName(L, "bindSurface", name)) {
        // kLoadNow makes the load happen in this call, whereas bindSurfaceAsync passes
        // kLoadInBackground and returns at once.
        engine->getStage().getSurfaceManager()->getSurface(name, CSurfaceManager::kLoadNow);
    }
    return 0;
}

int CLua::bindSurfaceAsync(lua_State* L) {
    std::string name;
    if (surfaceName(L, "bindSurfaceAsync", name)) {
        engine->getStage().getSurfaceManager()->getSurface(name, CSurfaceManager::kLoadInBackground);
    }
    return 0;
}

int CLua::unbindSurface(lua_State* L) {
    std::string name;
    if (surfaceName(L, "unbindSurface", name)) {
        // Passed to cancel, which drops a queued load or one use of a loaded image.
        engine->getStage().getSurfaceManager()->cancel(name);
    }
    return 0;
}

int CLua::clearSurfaceLoadQueue(lua_State*) {
    engine->getStage().getSurfaceManager()->clearQueue();
    return 0;
}

int CLua::isLoadingSurface(lua_State* L) {
    CSurfaceManager& images = *engine->getStage().getSurfaceManager();
    // With a string name, asks whether that one image is still queued. With no argument or any
    // other type, asks whether any request is pending at all.
    const bool loading =
        lua_type(L, 2) == LUA_TSTRING ? images.isQueued(luaString(L, 2)) : images.hasPendingRequests();
    lua_pushboolean(L, loading);
    return 1;
}

// Shared check of the image-cache methods. It reports a bad argument under the caller's method
// name and returns false, so the caller skips the cache.
bool CLua::surfaceName(lua_State* L, const char* method, std::string& name) {
    if (lua_type(L, 2) != LUA_TSTRING) {
        badArgument(L, method);
        return false;
    }
    name = luaString(L, 2);
    return true;
}

// The "tEXt" comments of a PNG file of the game (loose, packed or through a magic path).
int CLua::loadPngComments(lua_State* L) {
    if (lua_type(L, 2) != LUA_TSTRING) {
        badArgument(L, "loadPngComments");
        return 0;
    }
    waitForSaves();
    auto file = std::make_shared<CVelmoraPackFile>();
    if (file->open(luaString(L, 2).c_str())) {
        error(L, 1, kPngNotFound);
        return 0;
    }
    std::map<std::string, std::string> comments;
    // readComments returns true on failure. The error is raised only when logLimitNotes returns
    // false; otherwise the method returns nothing.
    if (CPng().readComments(file, comments)) {
        if (!logLimitNotes(L)) {
            error(L, 1, kPngNoComments);
        }
        return 0;
    }
    // The result table is keyed by each comment's keyword with its text as value.
    lua_createtable(L, 0, static_cast<int>(comments.size()));
    for (const auto& [keyword, text] : comments) {
        lua_pushlstring(L, keyword.data(), keyword.size());
        lua_pushlstring(L, text.data(), text.size());
        lua_rawset(L, -3);
    }
    return 1;
}

int CLua::keyQuery(lua_State* L, const char* method, int which) {
    if (lua_type(L, 2) != LUA_TNUMBER) {
        badArgument(L, method);
        return 0;
    }
    // Codes outside 0 to kKeyCodeCount - 1 answer false without consulting the input, so Lua may
    // ask about any number.
    int code = luaNumberToInt(lua_tonumber(L, 2));
    bool answer = false;
    if (code >= 0 && code < kKeyCodeCount) {
        CVelmoraInput& input = engine->getInput();
        switch (which) {
            case kPush:
                answer = input.isPush(code);
                break;
            case kDown:
                answer = input.isDown(code);
                break;
            case kDownEdge:
                answer = input.isDownEdge(code);
                break;
            case kUpEdge:
                answer = input.isUpEdge(code);
                break;
            default:
                // The default covers kDecide and any other value of which.
                answer = input.isDecide(code);
                break;
        }
    }
    lua_pushboolean(L, answer);
    return 1;
}

int CLua::isPush(lua_State* L) {
    return keyQuery(L, "isPush", kPush);
}

int CLua::isDown(lua_State* L) {
    return keyQuery(L, "isDown", kDown);
}

int CLua::isDownEdge(lua_State* L) {
    return keyQuery(L, "isDownEdge", kDownEdge);
}

int CLua::isUpEdge(lua_State* L) {
    return keyQuery(L, "isUpEdge", kUpEdge);
}

int CLua::isDecide(lua_State* L) {
    return keyQuery(L, "isDecide", kDecide);
}

int CLua::getMousePoint(lua_State* L) {
    // The pointer is pushed as stored, unlike getTouchPoint, which applies the input offset and
    // scale itself.
    const TPoint<float>& pointer = engine->getInput().getPointer();
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, pointer.x);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, pointer.y);
    lua_setfield(L, -2, "y");
    return 1;
}

int CLua::getTouchCount(lua_State* L) {
    lua_pushinteger(L, engine->getTouch().getTouchCount());
    return 1;
}

int CLua::getTouchPoint(lua_State* L) {
    // Touches come keyed by id, and the result table uses each id, as a number, as the key of an
    // {x, y} table.
    std::map<CVelmoraTouch::TouchId, TPoint<int>> points;
    engine->getTouch().getTouchPoints(points);
    CVelmoraInput& input = engine->getInput();
    float scale = input.getInputScale();
    float offsetX = input.getInputOffsetX();
    float offsetY = input.getInputOffsetY();
    lua_createtable(L, 0, static_cast<int>(points.size()));
    for (const auto& [id, point] : points) {
        lua_pushnumber(L, static_cast<lua_Number>(id));
        lua_createtable(L, 0, 2);
        // Each coordinate has the offset removed, is multiplied by the scale and rounded half up.
        // For example x 301, offset 60 and scale 0.5 give floor(241 * 0.5 + 0.5) = 121.
        lua_pushnumber(L, std::floor((static_cast<float>(point.x) - offsetX) * scale + 0.5f));
        lua_setfield(L, -2, "x");
        lua_pushnumber(L, std::floor((static_cast<float>(point.y) - offsetY) * scale + 0.5f));
        lua_setfield(L, -2, "y");
        lua_rawset(L, -3);
    }
    return 1;
}

int CLua::setUseMultiTouch(lua_State* L) {
    if (lua_type(L, 2) != LUA_TNUMBER) {
        badArgument(L, "setUseMultiTouch");
        return 0;
    }
    // The number is converted by luaNumberToInt and then set as the touch limit.
    engine->getTouch().setTouchLimit(luaNumberToInt(lua_tonumber(L, 2)));
    return 0;
}

int CLua::setUseTouchHold(lua_State* L) {
    if (lua_type(L, 2) != LUA_TBOOLEAN) {
        badArgument(L, "setUseTouchHold");
        return 0;
    }
    engine->getTouch().setTouchHold(lua_toboolean(L, 2) != 0);
    return 0;
}

int CLua::setFlickSensitivity(lua_State* L) {
    if (lua_type(L, 2) != LUA_TNUMBER) {
        badArgument(L, "setFlickSensitivity");
        return 0;
    }
    engine->getTouch().setFlickSensitivity(luaNumberToInt(lua_tonumber(L, 2)));
    return 0;
}

int CLua::overrideKey(lua_State* L) {
    if (!lua_istable(L, 2)) {
        badArgument(L, "overrideKey");
        return 0;
    }
    // A missing or non-number "key" or "status" stays -1. The input's overrideKey decides whether
    // that is acceptable and returns true to reject, which reports a bad argument.
    int key = -1;
    int status = -1;
    forEachField(L, 2, [&](int field, int value) {
        if (lua_type(L, field) != LUA_TSTRING || lua_type(L, value) != LUA_TNUMBER) {
            return;
        }
        std::string name = luaString(L, field);
        if (name == "key") {
            key = luaNumberToInt(lua_tonumber(L, value));
        } else if (name == "status") {
            status = luaNumberToInt(lua_tonumber(L, value));
        }
    });
    if (engine->getInput().overrideKey(key, status)) {
        badArgument(L, "overrideKey");
    }
    return 0;
}

int CLua::setUseGlobalCapture(lua_State* L) {
    if (lua_type(L, 2) != LUA_TBOOLEAN) {
        badArgument(L, "setUseGlobalCapture");
        return 0;
    }
    engine->getInput().setUseGlobalCapture(lua_toboolean(L, 2) != 0);
    return 0;
}

int CLua::initNis(lua_State* L) {
    if (lua_type(L, 2) != LUA_TNUMBER) {
        badArgument(L, "initNis");
        return 0;
    }
    // A number argument is still required, but a valid call always ends in this error at level 2.
    error(L, 2, kWindowsOnly);
    return 0;
}

int CLua::callShellExecute(lua_State* L) {
    if (!lua_istable(L, 2)) {
        badArgument(L, "callShellExecute");
        return 0;
    }
    std::string target;
    std::string option;
    bool hide = false;
    bool block = false;
    // Recognises "file" and "option" as strings and "hide" and "block" as booleans. Any field of
    // another type is ignored and keeps its default.
    forEachField(L, 2, [&](int key, int value) {
        if (lua_type(L, key) != LUA_TSTRING) {
            return;
        }
        std::string name = luaString(L, key);
        int valueType = lua_type(L, value);
        if (name == "file" && valueType == LUA_TSTRING) {
            target = luaString(L, value);
        } else if (name == "option" && valueType == LUA_TSTRING) {
            option = luaString(L, value);
        } else if (name == "hide" && valueType == LUA_TBOOLEAN) {
            hide = lua_toboolean(L, value) != 0;
        } else if (name == "block" && valueType == LUA_TBOOLEAN) {
            block = lua_toboolean(L, value) != 0;
        }
    });
    uint32_t exitCode = 0;
    // Both strings are converted from the engine's text encoding to UTF-8 before being handed
    // over. shellExecute returns true when it fails.
    bool failed = shellExecute(encodingToUtf8(target, engine->textEncoding),
                               encodingToUtf8(option, engine->textEncoding), hide, block, &exitCode);
    if (failed) {
        // The result is 0 on failure, kStillActive when not blocking, and the process's exit code
        // only for a blocking call that started.
        exitCode = 0;
    } else if (!block) {
        // Started and not waited for: it counts as still running.
        exitCode = kStillActive;
    }
    lua_pushnumber(L, static_cast<lua_Number>(exitCode));
    return 1;
}

int CLua::writeClipboard(lua_State* L) {
    if (lua_type(L, 2) != LUA_TSTRING) {
        badArgument(L, "writeClipboard");
        return 0;
    }
    CGameWindow* window = engine->getWindow();
    // With no window the text is dropped silently and nothing is returned either way.
    if (window != nullptr) {
        // A clipboard that cannot be written leaves the text unwritten; nothing is kept to leak.
        window->getWindowSystem().setClipboardText(encodingToUtf8(luaString(L, 2), engine->textEncoding));
    }
    return 0;
}

// The window system's own handle (the X11 window id), which a plug-in or another program can use; "0" where
// the window system gives none.
int CLua::getWindowHandle(lua_State* L) {
    CGameWindow* window = engine->getWindow();
    const uint64_t handle =
        window != nullptr && window->getHandle() != nullptr ? window->getHandle()->getNativeHandle() : 0;
    // Only the low 32 bits are kept and printed as a signed number, so a handle of 0xFFFFFFFF
    // reads "-1" and 0x80000000 reads "-2147483648".
    std::string text = std::to_string(static_cast<int32_t>(static_cast<uint32_t>(handle)));
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int CLua::dumpMemoryStatus(lua_State* L) {
    // Raises its error on every call, without looking at the arguments.
    error(L, 2, kVitaOnly);
    return 0;
}

int CLua::callOeAPI(lua_State* L) {
    if (!lua_istable(L, 2)) {
        badArgument(L, "callOeAPI");
        return 0;
    }
    // As with initNis, a table argument is checked first, and a valid call then always raises this
    // error at level 2.
    error(L, 2, kSwitchOnly);
    return 0;
}

}  // namespace velmora
