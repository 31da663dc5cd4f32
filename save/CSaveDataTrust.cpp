// What a restored slot may bring back. A save file is outside input: every event target and handler block
// in it must be one the game itself made (a block of its scripts, or one the running game executed), the
// Lua hooks it names must be functions of the game's own Lua, and the scripts and every other file it names
// stay inside the game. Anything else is dropped with a logged message before any of it runs.
#include <array>

#include "foundation/FilePaths.h"
#include "lua/CLua.h"
#include "save/CSaveData.h"
#include "save/ReplayRules.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "text/CBackLog.h"

namespace velmora {

namespace {

const char kDropped[] = "セーブデータ内のタグは実行できないため読み込みませんでした。";
const char kBadScriptName[] = "セーブデータ内のスクリプト名は使えないため読み込みませんでした。 file:%s";
const char kBadFileName[] = "セーブデータ内のファイル名は使えないため読み込みませんでした。 file:%s";
const char kMoreBadFileNames[] =
    "セーブデータ内のファイル名は使えないため読み込みませんでした。 file:%s（ほか %zu 件）";
const char kBadLuaHook[] = "セーブデータ内のLua関数名は使えないため読み込みませんでした。 function:%s";

// The blocks the running game executed are kept up to this many, the oldest forgotten first, so that a
// game registering ever new targets does not grow without end.
constexpr size_t kMaxRunBlocks = 4096;

// Tags whose "file" and "label" name where an event goes rather than an image, a sound or a movie.
bool isEventRegistration(const std::string& name) {
    return name.compare(0, 5, "seton") == 0 || name == "lyevent" || name == "lytween" || name == "link";
}

// A registration that names no script keeps the one that made it: a link always, an event with a label
// that label's. The game records it with that "file" added, and a slot brings that form back.
bool addsOwnFile(const CScriptBlock& block) {
    return !block.hasParam("file") &&
           (block.name == "link" || (block.name.compare(0, 5, "seton") == 0 && block.hasParam("label")));
}

// A "$" value is evaluated again when the handler runs, against variables the save itself restores.
bool holdsExpression(const CScriptBlock& block) {
    for (const auto& [key, value] : block.params) {
        if (!value.empty() && value[0] == '$') {
            return true;
        }
    }
    return false;
}

void appendPiece(std::string& key, const std::string& piece) {
    const auto size = static_cast<uint32_t>(piece.size());
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key += piece;
}

// The tag name and every parameter, each length-prefixed so that no two blocks share a key.
std::string trustKey(const std::string& name, const CScriptBlock::Params& params) {
    std::string key;
    appendPiece(key, name);
    for (const auto& [param, value] : params) {
        appendPiece(key, param);
        appendPiece(key, value);
    }
    return key;
}

}  // namespace

// A script that a save names stays inside the game's files: a relative path without "..".
bool isSafeScriptName(const std::string& name, int encoding) {
    std::string path;
    if (!convertPathToUtf8(name, encoding, path) || (!path.empty() && path[0] == '/')) {
        return false;
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (path.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

namespace {

// The parameters of a saved block that name a file of the game: pictures and their masks, movies, sounds
// and voices, the source of an edit, fonts, and the script of an event target.
constexpr std::array<const char*, 5> kFileParams = {"file", "mask", "intermediate_render_mask", "face",
                                                    "rubyface"};
// And the pictures of a slider, which it alone names so.
constexpr std::array<const char*, 2> kControlFileParams = {"background_path", "controller_path"};

// A slider writes the variable it is bound to whenever the player drags it.
bool isControl(const CScriptBlock& block) {
    return block.name == "slider";
}

}  // namespace

bool CSaveData::carriesEventTarget(const CScriptBlock& block) {
    return block.hasParam("handler") ||
           ((block.hasParam("file") || block.hasParam("label")) && isEventRegistration(block.name));
}

void CSaveData::trustBlock(const CScriptBlock& block, bool fromScript, const std::string& file) {
    if (!(carriesEventTarget(block) || isControl(block)) || holdsExpression(block)) {
        return;
    }
    std::vector<CScriptBlock::Params> forms = {block.params};
    if (addsOwnFile(block) && !file.empty()) {
        forms.push_back(block.params);
        forms.back()["file"] = file;
    }
    std::vector<std::string> keys;
    for (const CScriptBlock::Params& params : forms) {
        keys.push_back(trustKey(block.name, params));
        // The block an event with a handler queues: the handler tag with every parameter of the target.
        auto handler = params.find("handler");
        if (handler != params.end() && !handler->second.empty()) {
            keys.push_back(trustKey(handler->second, params));
        }
    }
    for (std::string& key : keys) {
        if (fromScript) {
            scriptTrusted.insert(std::move(key));
        } else if (runTrusted.insert(key).second) {
            runTrustedOrder.push_back(std::move(key));
            if (runTrustedOrder.size() > kMaxRunBlocks) {
                runTrusted.erase(runTrustedOrder.front());
                runTrustedOrder.pop_front();
            }
        }
    }
}

void CSaveData::trustScriptBlocks(const CScriptFile& blocks, const std::string& file) {
    for (const CScriptBlock& block : blocks) {
        trustBlock(block, true, file);
    }
}

void CSaveData::trustRunBlock(const CScriptBlock& block, const std::string& file) {
    trustBlock(block, false, file);
}

bool CSaveData::isTrusted(const CScriptBlock& block) const {
    if (holdsExpression(block)) {
        return false;
    }
    const std::string key = trustKey(block.name, block.params);
    return scriptTrusted.count(key) != 0 || runTrusted.count(key) != 0;
}

bool CSaveData::admitEventBlock(const CScriptBlock& block) {
    if (block.name.empty() || isTrusted(block)) {
        return true;
    }
    // A target without a handler only moves the script, which the saved position does anyway; it may name
    // no script outside the game.
    if (!block.hasParam("handler") && !holdsExpression(block) &&
        (!block.hasParam("file") || isSafeScriptName(block.getParam("file"), engine->textEncoding))) {
        return true;
    }
    reportDropped(block);
    return false;
}

void CSaveData::reportDropped(const CScriptBlock& block) {
    engine->logBlock(CVelmora::LogError, &block, kDropped);
}

// A recorded tag comes back when it records itself for replay; one that carries an event target must be
// admitted as such too.
bool CSaveData::admitReplay(const CScriptBlock& block) {
    if (block.name.empty()) {
        return true;
    }
    if (!isReplayableTag(block.name)) {
        reportDropped(block);
        return false;
    }
    return !carriesEventTarget(block) || admitEventBlock(block);
}

// The controls a slot brings back are sliders, and only from its own list of them. One bound to a variable
// that no slot holds (a global, system or temporary one) would let a slot set it through the player's drag:
// such a slider comes back only as the game itself made it.
bool CSaveData::admitControl(const CScriptBlock& block) {
    if (isControl(block) &&
        (CVelmoraVariables::isSlotVariable(block.getParam("var_name")) || isTrusted(block))) {
        return true;
    }
    reportDropped(block);
    return false;
}

// Blocks waiting to run are handler blocks of events, or the continuation the engine queues when text
// overflows its layer ("@", "rp", the link it cut and the rest of the text).
bool CSaveData::admitPending(const CScriptBlock& block) {
    if (block.hasParam("handler")) {
        return admitEventBlock(block);
    }
    if (block.name == "@" || block.name == "rp") {
        return true;
    }
    return admitReplay(block);
}

void CSaveData::dropUnsafeBlocks() {
    CVelmora& e = *engine;
    // An empty handler (a block the reader dropped) handles nothing.
    auto eraseTargets = [this](auto& map) {
        for (auto it = map.begin(); it != map.end();) {
            it = !it->second.name.empty() && admitEventBlock(it->second) ? std::next(it) : map.erase(it);
        }
    };
    eraseTargets(e.pushHandlers);
    eraseTargets(e.pushRepeatHandlers);
    eraseTargets(e.windowButtonHandlers);
    for (CScriptBlock* target :
         {&e.onAutomodeIn, &e.onAutomodeOut, &e.onCommandSkipIn, &e.onCommandSkipOut, &e.onControlSkipIn,
          &e.onControlSkipOut, &e.onHideIn, &e.onHideOut, &e.onBacklogIn, &e.onBacklogOut,
          &e.windowButtonHandler, &e.onDirectionChange}) {
        if (!admitEventBlock(*target)) {
            *target = CScriptBlock();
        }
    }

    auto filterPending = [this](CVelmora::CCaret& caret) {
        std::vector<CScriptBlock> kept;
        for (CScriptBlock& block : caret.pendingBlocks) {
            if (admitPending(block)) {
                kept.push_back(std::move(block));
            }
        }
        caret.pendingBlocks = std::move(kept);
    };
    filterPending(e.caret);
    for (CVelmora::CCaret& frame : e.callStack) {
        filterPending(frame);
    }

    auto filterHistory = [this](std::map<std::string, std::vector<CScriptBlock>>& history) {
        for (auto& [id, blocks] : history) {
            std::vector<CScriptBlock> kept;
            for (CScriptBlock& block : blocks) {
                if (!block.name.empty() && admitReplay(block)) {
                    kept.push_back(std::move(block));
                }
            }
            blocks = std::move(kept);
        }
    };
    filterHistory(textHistory);
    filterHistory(tagHistory);
    auto eraseUnsafe = [this](std::map<std::string, CScriptBlock>& map) {
        for (auto it = map.begin(); it != map.end();) {
            it = admitReplay(it->second) ? std::next(it) : map.erase(it);
        }
    };
    for (const auto& [current, pageStart] : ruleBlocks()) {
        eraseUnsafe(*current);
        eraseUnsafe(*pageStart);
    }
    eraseUnsafe(soundEffectBlocks);
    std::erase_if(controlBlocks, [this](const auto& entry) { return !admitControl(entry.second); });
    if (bgmPlaying && !admitReplay(bgmBlock)) {
        bgmPlaying = false;
        bgmBlock = CScriptBlock();
    }
}

bool CSaveData::admitFileName(const std::string& name) {
    if (name.empty() || isSafeScriptName(name, engine->textEncoding)) {
        return true;
    }
    if (unsafeFileNames++ == 0) {
        firstUnsafeFileName = name;
    }
    return false;
}

bool CSaveData::admitFileNames(const CScriptBlock& block) {
    bool admitted = true;
    const auto admit = [&](const auto& keys) {
        for (const char* key : keys) {
            auto value = block.params.find(key);
            admitted = (value == block.params.end() || admitFileName(value->second)) && admitted;
        }
    };
    admit(kFileParams);
    if (isControl(block)) {
        admit(kControlFileParams);
    }
    return admitted;
}

void CSaveData::eraseUnsafeFileNames(CScriptBlock& block) {
    for (const char* key : kFileParams) {
        auto value = block.params.find(key);
        if (value != block.params.end() && !admitFileName(value->second)) {
            block.params.erase(key);
        }
    }
}

void CSaveData::eraseUnsafeFaces(CFontProperty& style, const std::string& defaultFace) {
    for (std::string* face : {&style.face, &style.rubyface}) {
        if (!admitFileName(*face)) {
            *face = defaultFace;
        }
    }
}

void CSaveData::dropUnsafeFileNames(const std::string& defaultFace) {
    CVelmora& e = *engine;
    unsafeFileNames = 0;
    firstUnsafeFileName.clear();
    // What builds a layer or plays a sound goes whole: a picture, movie or sound of its own is all it is
    // for. Text keeps its blocks (a page's styles nest), losing only the names.
    auto admitted = [this](const CScriptBlock& block) { return admitFileNames(block); };
    for (auto& [id, blocks] : tagHistory) {
        std::erase_if(blocks, [&](const CScriptBlock& block) { return !admitted(block); });
    }
    std::erase_if(soundEffectBlocks, [&](const auto& entry) { return !admitted(entry.second); });
    std::erase_if(controlBlocks, [&](const auto& entry) { return !admitted(entry.second); });
    if (bgmPlaying && !admitted(bgmBlock)) {
        bgmPlaying = false;
        bgmBlock = CScriptBlock();
    }
    auto eraseInBlocks = [this](std::vector<CScriptBlock>& blocks) {
        for (CScriptBlock& block : blocks) {
            eraseUnsafeFileNames(block);
        }
    };
    auto eraseInStyles = [&](std::deque<CFontProperty>& stack) {
        for (CFontProperty& style : stack) {
            eraseUnsafeFaces(style, defaultFace);
        }
    };
    for (auto& [id, blocks] : textHistory) {
        eraseInBlocks(blocks);
    }
    for (const auto& maps : ruleBlocks()) {
        for (RuleBlocks* map : {maps.first, maps.second}) {
            for (auto& [id, block] : *map) {
                eraseUnsafeFileNames(block);
            }
        }
    }
    for (auto& [id, stack] : pageFontStacks) {
        eraseInStyles(stack);
    }
    eraseUnsafeFaces(e.defaultFont, defaultFace);
    e.backLog->editPages([&](std::vector<CScriptBlock>& blocks, std::deque<CFontProperty>& styles) {
        eraseInBlocks(blocks);
        eraseInStyles(styles);
    });
    // Blocks that run later: those waiting on each caret, and the event handlers.
    auto dropPending = [&](CVelmora::CCaret& caret) {
        std::erase_if(caret.pendingBlocks, [&](const CScriptBlock& block) { return !admitted(block); });
    };
    dropPending(e.caret);
    for (CVelmora::CCaret& frame : e.callStack) {
        dropPending(frame);
    }
    for (auto* handlers : {&e.pushHandlers, &e.pushRepeatHandlers, &e.windowButtonHandlers}) {
        std::erase_if(*handlers, [&](const auto& entry) { return !admitted(entry.second); });
    }
    for (CScriptBlock* handler :
         {&e.onAutomodeIn, &e.onAutomodeOut, &e.onCommandSkipIn, &e.onCommandSkipOut, &e.onControlSkipIn,
          &e.onControlSkipOut, &e.onHideIn, &e.onHideOut, &e.onBacklogIn, &e.onBacklogOut,
          &e.windowButtonHandler, &e.onDirectionChange}) {
        if (!admitted(*handler)) {
            *handler = CScriptBlock();
        }
    }
    if (!admitFileName(e.avoidFile)) {
        e.avoidFile.clear();
    }
    if (unsafeFileNames == 1) {
        e.log(CVelmora::LogError, kBadFileName, firstUnsafeFileName.c_str());
    } else if (unsafeFileNames > 1) {
        e.log(CVelmora::LogError, kMoreBadFileNames, firstUnsafeFileName.c_str(), unsafeFileNames - 1);
    }
}

void CSaveData::dropUnsafeLuaHooks() {
    CVelmora& e = *engine;
    for (std::string& name : e.luaHandlers) {
        if (!name.empty() && !e.lua->isGameFunction(name)) {
            e.log(CVelmora::LogError, kBadLuaHook, name.c_str());
            name.clear();
        }
    }
}

void CSaveData::dropUnsafeScriptNames() {
    CVelmora& e = *engine;
    auto check = [&](std::string& name, const std::string& replacement) {
        if (!isSafeScriptName(name, e.textEncoding)) {
            e.log(CVelmora::LogError, kBadScriptName, name.c_str());
            name = replacement;
        }
    };
    // A position in no script ends its call level, as one in a script that is gone does.
    check(e.caret.file, "");
    for (CVelmora::CCaret& frame : e.callStack) {
        check(frame.file, "");
    }
    check(e.rclickFile, "rclick.iet");
    std::vector<std::string> macros;
    for (const std::string& file : e.macroFiles) {
        if (isSafeScriptName(file, e.textEncoding)) {
            macros.push_back(file);
        } else {
            e.log(CVelmora::LogError, kBadScriptName, file.c_str());
        }
    }
    e.macroFiles = std::move(macros);
}

}  // namespace velmora
