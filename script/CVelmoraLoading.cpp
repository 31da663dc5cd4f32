// Loading scripts into the cache, dispatching one block to its tag handler, and the engine log.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/CRestoreBudget.h"
#include "foundation/CVelmoraPackFile.h"
#include "foundation/ContentCheck.h"
#include "foundation/LimitNotes.h"
#include "foundation/LocalText.h"
#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "graphics/CSurface.h"
#include "lua/CLua.h"
#include "save/CSaveData.h"
#include "script/CScriptText.h"
#include "script/CVelmora.h"
#include "script/CVelmoraParser.h"
#include "script/CVelmoraVariables.h"
#include "script/GameFiles.h"

namespace velmora {

namespace {

constexpr size_t kLogBufferSize = 10240;
// The in-memory log keeps at most this much; the oldest lines go first.
constexpr size_t kMemoryLogCap = 1024 * 1024;

const char kUndefinedTag[] = "未知のタグ、または未定義のマクロです。";
// The same for a line that a prefix of "&linetag" took for a line tag (the prefix as given).
const char kUndefinedLineTag[] =
    "未知のタグ、または未定義のマクロです。行頭の「%s」が &linetag の prefix なので、この行はラインタグとして"
    "読まれました。";
const char kStillLoading[] = "このスクリプトはまだ読み込み中です。(%s)";
const char kExpressionTooDeep[] = "式の括弧の入れ子が深すぎます（%d 段まで）。";
const char kUtf8InShiftJisGame[] =
    "%s: このファイルは UTF-8 で書かれていますが、ゲームは Shift_JIS で読みます。UTF-8 のゲームなら "
    "system.ini の [WINDOWS] に CHARSET=UTF-8 と書き、Shift_JIS のゲームならファイルを Shift_JIS で保存して"
    "ください。";
const char kShiftJisInUtf8Game[] =
    "%s: このファイルは Shift_JIS で書かれていますが、ゲームは system.ini の CHARSET=UTF-8 により UTF-8 で"
    "読みます。Shift_JIS のゲームなら CHARSET=UTF-8 を消し、UTF-8 のゲームならファイルを UTF-8 で保存して"
    "ください。";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// A block of a script, or one issued from a known place of one; blocks built by "tag" or Lua have none.
bool hasScriptPlace(const CScriptBlock& block) {
    return block.line > 0 || (block.line < 0 && !block.file.empty());
}

// Appends at most room bytes of text to line, whole characters only; room shrinks by what was appended.
void appendCut(std::string& line, const std::string& text, size_t& room, int encoding) {
    size_t end = 0;
    while (end < text.size()) {
        const size_t next = end + getCharacterLength(text.data(), end, text.size(), encoding);
        if (next > room) {
            break;
        }
        end = next;
    }
    line.append(text, 0, end);
    room -= end;
}

// Reads the little-endian fields of a compiled script; a field that does not fit reads as 0 or empty.
class CCompiledReader {
public:
    explicit CCompiledReader(std::string_view data) : data(data) {}

    bool atEnd() const { return pos >= data.size(); }
    int32_t readInt() {
        if (data.size() - pos < 4) {
            pos = data.size();
            return 0;
        }
        uint32_t v = static_cast<uint8_t>(data[pos]) | static_cast<uint8_t>(data[pos + 1]) << 8 |
                     static_cast<uint8_t>(data[pos + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(data[pos + 3])) << 24;
        pos += 4;
        return static_cast<int32_t>(v);
    }
    // A name field of length n + 1: the text up to its first zero byte.
    std::string readName() {
        int32_t n = readInt();
        if (n < 0 || static_cast<size_t>(n) + 1 > data.size() - pos) {
            pos = data.size();
            return std::string();
        }
        const std::string_view field = data.substr(pos, static_cast<size_t>(n) + 1);
        pos += static_cast<size_t>(n) + 1;
        return std::string(field.substr(0, field.find('\0')));
    }

    const char* position() const { return data.data() + pos; }

private:
    std::string_view data;
    size_t pos = 5;
};

}  // namespace

bool CVelmora::loadCompiledScript(std::string_view data, CScriptFile& blocks,
                                  std::unordered_map<std::string, int>& labels,
                                  const std::function<void(const char*)>& consumed) {
    CCompiledReader reader(data);
    int32_t count = reader.readInt();
    // Every record takes at least 8 bytes, so a count beyond what the file can hold stops at its end.
    for (int32_t i = 0; i < count && !reader.atEnd(); ++i) {
        if (i % 1024 == 0) {
            if (consumed) {
                consumed(reader.position());
            }
            if (isEndRequested()) {
                return true;
            }
        }
        int32_t kind = reader.readInt();
        std::string name = reader.readName();
        if (kind == 1) {
            labels[name] = static_cast<int>(blocks.size());
            continue;
        }
        if (kind != 0) {
            continue;
        }
        const int line = reader.readInt();
        int32_t params = reader.readInt();
        CParamMap::Items items;
        for (int32_t p = 0; p < params && !reader.atEnd(); ++p) {
            std::string key = reader.readName();
            std::string value = reader.readName();
            items.emplace_back(std::move(key), std::move(value));
        }
        CParamMap::sortItems(items, false);  // the first of two equal keys stays
        blocks.add(name, line, items);
    }
    return false;
}

bool CVelmora::loadScript(std::string& fileName, bool neededToGoOn) {
    SParsedScript parsed;
    auto ahead = scriptsAhead.find(fileName);
    if (ahead == scriptsAhead.end()) {
        ahead = scriptsAhead.find(fileName + ".iet");
    }
    if (ahead == scriptsAhead.end() || scriptCache.count(fileName) != 0) {
        switch (parseScript(fileName, neededToGoOn, parsed)) {
            case EParse::Failed:
                return true;
            case EParse::Known:
                return false;
            case EParse::Ahead:
                ahead = scriptsAhead.find(fileName);
                break;
            case EParse::Parsed:
                keepScript(fileName, std::move(parsed));
                return false;
        }
    }
    // The parse a check made ahead of the load, under whatever spelling asked for it.
    parsed = std::move(ahead->second);
    fileName = ahead->first;
    scriptsAhead.erase(ahead);
    aheadIdentities.erase(parsed.identity);
    // Another spelling of the file may have been loaded since.
    if (auto known = scriptIdentities.find(parsed.identity); !parsed.identity.empty() &&
                                                             known != scriptIdentities.end() &&
                                                             scriptCache.count(known->second) != 0) {
        fileName = known->second;
        return false;
    }
    keepScript(fileName, std::move(parsed));
    return false;
}

const CScriptFile* CVelmora::parseScriptAhead(std::string& fileName) {
    for (const std::string& name : {fileName, fileName + ".iet"}) {
        if (auto cached = scriptCache.find(name); cached != scriptCache.end()) {
            fileName = name;
            return &cached->second;
        }
        if (auto ahead = scriptsAhead.find(name); ahead != scriptsAhead.end()) {
            fileName = name;
            return &ahead->second.blocks;
        }
    }
    SParsedScript parsed;
    switch (parseScript(fileName, true, parsed)) {
        case EParse::Failed:
            return nullptr;
        case EParse::Known:
            return &scriptCache.at(fileName);
        case EParse::Ahead:
            return &scriptsAhead.at(fileName).blocks;
        case EParse::Parsed:
            break;
    }
    if (!parsed.identity.empty()) {
        aheadIdentities[parsed.identity] = fileName;
    }
    return &(scriptsAhead[fileName] = std::move(parsed)).blocks;
}

void CVelmora::forgetScriptsAhead() {
    scriptsAhead.clear();
    aheadIdentities.clear();
}

CVelmora::EParse CVelmora::parseScript(std::string& fileName, bool neededToGoOn, SParsedScript& parsed) {
    if (scriptCache.count(fileName) != 0) {
        return EParse::Known;
    }
    if (scriptCache.count(fileName + ".iet") != 0) {
        fileName += ".iet";
        return EParse::Known;
    }
    CVelmoraPackFile file;
    std::string name = fileName;
    if (file.open(name.c_str())) {
        name += ".iet";
        if (file.open(name.c_str())) {
            return EParse::Failed;
        }
    }
    // Another spelling of a file already parsed (letter case, "./", a link) takes its blocks, or the parse a
    // check made ahead of its load.
    const std::string identity = file.getIdentity();
    if (auto known = scriptIdentities.find(identity);
        !identity.empty() && known != scriptIdentities.end() && scriptCache.count(known->second) != 0) {
        fileName = known->second;
        return EParse::Known;
    }
    if (auto ahead = aheadIdentities.find(identity); !identity.empty() && ahead != aheadIdentities.end()) {
        fileName = ahead->second;
        return EParse::Ahead;
    }
    // A name that climbs ("sub/../x.iet", "sub/../../game/x.iet") or is absolute goes by the name the game
    // reaches the same file by from its folder, which a save may carry back (it takes neither from a slot).
    // An archive's entry has no such name: the same name without the climb stands for it when it opens the
    // same entry.
    if (std::string plain; !identity.empty() && !isSafeScriptName(name, textEncoding)) {
        if (file.getNameInBase(plain)) {
            name = std::move(plain);
        } else if (collapseParentSegments(name, textEncoding, plain)) {
            CVelmoraPackFile same;
            if (!same.open(plain.c_str()) && same.getIdentity() == identity) {
                name = std::move(plain);
            }
        }
    }
    // A file's Lua section that asks for the file itself (a jump into it, its size) would parse it again
    // and again, each copy held until the one below it is done.
    for (const auto& [loading, loadingIdentity] : loadingScripts) {
        if (loading == name || (!identity.empty() && loadingIdentity == identity)) {
            log(LogError, kStillLoading, loading.c_str());
            return EParse::Failed;
        }
    }
    CScriptText text;
    if (text.read(file)) {
        scriptLoadStopped = scriptLoadStopped || isEndRequested();
        return EParse::Failed;
    }
    file.close();
    // A restore pays for the scripts it parses; past its budget a script is not parsed, unless the game
    // needs it to go on.
    const int64_t cost = static_cast<int64_t>(text.view().size()) * CRestoreBudget::kScriptByteCost;
    if (neededToGoOn) {
        CRestoreBudget::chargeAnyway(CRestoreBudget::Memory, cost);
    } else if (CRestoreBudget::charge(CRestoreBudget::Memory, cost)) {
        return EParse::Failed;
    }

    CVelmoraParser parser([](const std::string& name, std::string& contents) { return readGameFile(name, contents); });
    parser.setEncoding(textEncoding);
    parser.setFileName(name);
    // The part of the file already turned into blocks goes as the blocks grow.
    const auto release = [&text](const char* consumed) { text.releaseBefore(consumed); };
    const std::string_view bytes = text.view();
    bool stopped;
    if (bytes.size() >= 5 && bytes.compare(0, 3, "VSB") == 0 && bytes[4] == '\0') {
        stopped = loadCompiledScript(bytes, parser.blocks, parser.labels, release);
    } else {
        // A file saved in the other encoding is told for what it is, once, in place of a word on its bytes.
        parsed.otherEncoding = findOtherTextEncoding(bytes, textEncoding);
        if (parsed.otherEncoding >= 0) {
            parser.silenceInvalidBytes();
        }
        // An editor's byte-order mark is no text of the script.
        const size_t mark = bytes.substr(0, 3) == kUtf8Mark ? kUtf8Mark.size() : 0;
        parser.setConsumedHook(release);
        parser.setText(text.data() + mark);
        parser.parse();
        parser.setConsumedHook(nullptr);
        stopped = parser.isStopped();
    }
    text.clear();
    // A part of a script is no script: nothing of it is kept or run, and the next load starts again.
    if (stopped) {
        scriptLoadStopped = true;
        return EParse::Failed;
    }
    fileName = name;
    parsed.identity = identity;
    parsed.blocks = std::move(parser.blocks);
    parsed.labels = std::move(parser.labels);
    parsed.warnings = std::move(parser.warnings);
    return EParse::Parsed;
}

void CVelmora::keepScript(const std::string& fileName, SParsedScript&& parsed) {
    CScriptFile& blocks = parsed.blocks;
    // Only a game whose scripts play a full-window movie loads the movie decoder (and what it links).
    const CName videoTag("video");
    for (size_t i = 0; i < blocks.size() && !fullWindowMovieNamed; ++i) {
        fullWindowMovieNamed = blocks.nameAt(i) == videoTag && !blocks[i].hasParam("id");
    }

    // Lua bodies run once, when their file is loaded, in file order.
    loadingScripts.emplace_back(fileName, parsed.identity);
    struct SLoading {
        std::vector<std::pair<std::string, std::string>>& files;
        ~SLoading() { files.pop_back(); }
    } loading{loadingScripts};
    const CName luaTag("lua");
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks.nameAt(i) != luaTag) {
            continue;
        }
        if (lua->doString(blocks[i].getParam("script"))) {
            log(LogError, "%s(%d): [Lua] %s", fileName.c_str(), blocks.lineAt(i), lua->resultText.c_str());
        }
        blocks.setParam(i, "script", std::string_view());
    }

    // A save may bring back as event targets only those the game's own scripts hold.
    saveData->trustScriptBlocks(blocks, fileName);
    scriptCache[fileName] = std::move(blocks);
    labelTable[fileName] = std::move(parsed.labels);
    if (!parsed.identity.empty()) {
        scriptIdentities[parsed.identity] = fileName;
    }
    if (parsed.otherEncoding == kEncodingUtf8) {
        log(LogError, kUtf8InShiftJisGame, fileName.c_str());
    } else if (parsed.otherEncoding == kEncodingShiftJis) {
        log(LogError, kShiftJisInUtf8Game, fileName.c_str());
    }
    for (const std::string& warning : parsed.warnings) {
        log(LogError, "%s%s", fileName.c_str(), warning.c_str());
    }
}

void CVelmora::evaluateParameters(CScriptBlock& block, std::string* trace) {
    // By position: a changed value gives the parameters storage of their own, so entries are read anew.
    for (size_t i = 0; i < block.params.size(); ++i) {
        const SParam& param = block.params.begin()[i];
        const CName key = param.first;
        const CParamValue value = param.second;
        if (isInternalName(key)) {
            continue;
        }
        // The save server's password is sent as the server needs it but never shown in the log.
        const bool secret = CScriptBlock::isSecretParam(key);
        if (trace != nullptr) {
            *trace += ' ';
            *trace += key.str();
            *trace += "=\"";
            *trace += secret ? std::string_view(CScriptBlock::kMaskedValue) : value.view();
            *trace += '"';
        }
        size_t dollars = 0;
        while (dollars < value.size() && value[dollars] == '$') {
            ++dollars;
        }
        if (dollars == 0) {
            continue;
        }
        std::string result = value.substr(dollars);
        for (size_t d = 0; d < dollars; ++d) {
            result = evaluate(result, &block);
        }
        block.params.insert_or_assign(key, result);
        if (trace != nullptr && !secret) {
            *trace += '(';
            *trace += result;
            *trace += ')';
        }
    }
}

std::string CVelmora::evaluate(const std::string& expression, const CScriptBlock* block) {
    std::string result = variables->evaluate(expression.c_str());
    switch (variables->getRefusal()) {
        case CCompute::ERefusal::TooDeep:
            logBlock(LogError, block, kExpressionTooDeep, CCompute::kMaxDepth);
            break;
        case CCompute::ERefusal::TooLong:
            logBlock(LogError, block, kTextTooLong, CCompute::kMaxTextBytes);
            break;
        case CCompute::ERefusal::None:
            break;
    }
    return result;
}

void CVelmora::executeTag(bool replaying, CScriptBlock block) {
    if (hasInternalName(block)) {
        logBlock(LogError, &block, kInternalName);
        return;
    }
    dispatchBlock(replaying, block);
}

void CVelmora::dispatchBlock(bool replaying, CScriptBlock& block) {
    if (block.name.empty()) {
        return;
    }
    if (tagDepth >= kMaxTagDepth) {
        logBlock(LogError, &block, kTagTooDeep, kMaxTagDepth);
        return;
    }
    ++dispatchCount;
    // Counted down however the block ends (a Lua error may unwind through it).
    struct SDepth {
        CVelmora& engine;
        const CScriptBlock* running;
        const CScriptBlock* placed;
        SDepth(CVelmora& engine, const CScriptBlock& block)
            : engine(engine), running(engine.innermostBlock), placed(engine.placedBlock) {
            ++engine.tagDepth;
            engine.innermostBlock = &block;
            if (hasScriptPlace(block)) {
                engine.placedBlock = &block;
            }
        }
        ~SDepth() {
            --engine.tagDepth;
            engine.innermostBlock = running;
            engine.placedBlock = placed;
        }
    } depth(*this, block);
    if (!replaying && !isInternalName(block.name)) {
        bool tracing = debugMode != 0 && debugLevel >= LogTrace;
        if (tracing) {
            std::string trace;
            evaluateParameters(block, &trace);
            if (block.line > 0) {
                log(LogTrace, "%s(%d): [%s%s]", caret.file.c_str(), block.line, block.name.c_str(), trace.c_str());
            } else if (block.line < 0) {
                log(LogTrace, "%s(%d): [%s%s]", block.file.c_str(), -block.line, block.name.c_str(),
                    trace.c_str());
            } else {
                log(LogTrace, "[%s%s]", block.name.c_str(), trace.c_str());
            }
        } else {
            evaluateParameters(block, nullptr);
        }
    }
    if (!replaying) {
        // Targets the running game registers itself, "$" evaluated.
        saveData->trustRunBlock(block, caret.file);
    }
    if (!replaying && block.line >= 0) {
        int result = 0;
        const uint32_t boots = bootCount;
        if (lua->filterTag(block, result)) {
            log(LogError, "[Lua] TagFilter %s: %s", block.name.c_str(), lua->resultText.c_str());
        } else if (result != 0) {
            return;
        }
        // A filter that loaded or reset rebuilt the engine: the block belongs to the game before that.
        if (bootCount != boots) {
            return;
        }
    }
    if (TagHandler* handler = findHandler(block.name)) {
        // Only "calllua" lets the Lua code it runs rebuild the engine under it; every other handler goes on
        // with what it holds after calling out.
        static const CName callLua("calllua");
        CRestoreScope scope(*this, restoreSafe && block.name == callLua);
        // The table entry stays valid: handlers never change the table.
        (*handler)(block, replaying);
        // Limits met by what the tag opened are reported where it stands.
        logLimitsMet(block);
        return;
    }
    if (dispatchMacro(block)) {
        return;
    }
    if (&block == &runningBlock && currentScript != nullptr && runningIndex < currentScript->size()) {
        if (const std::string* prefix = currentScript->lineTagPrefixAt(runningIndex)) {
            logBlock(LogError, &block, kUndefinedLineTag, prefix->c_str());
            return;
        }
    }
    logBlock(LogError, &block, kUndefinedTag);
}

bool CVelmora::dispatchMacro(const CScriptBlock& block) {
    // Later-added macro files override earlier ones. A copy: the call below may load scripts.
    std::vector<std::string> files = macroFiles;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        // At the depth limit a defined macro is refused where it stands, not taken for an undefined one.
        if (callStack.size() >= kMaxCallDepth) {
            if (!hasLabel(*it, block.name)) {
                continue;
            }
            logBlock(LogError, &block, kCallTooDeep, kMaxCallDepth);
            return true;
        }
        if (callScript(*it, block.name, false)) {
            continue;
        }
        CVelmoraVariables* scope = variables->getLocalScope();
        if (scope != nullptr) {
            for (const auto& [key, value] : block.params) {
                scope->setString(key, value);
            }
        }
        return true;
    }
    return false;
}

void CVelmora::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(level, nullptr, format, args);
    va_end(args);
}

void CVelmora::logBlock(int level, const CScriptBlock* block, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(level, block, format, args);
    va_end(args);
}

void CVelmora::logAtTag(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(level, innermostBlock, format, args);
    va_end(args);
}

void CVelmora::vlog(int level, const CScriptBlock* block, const char* format, va_list args) {
    if (debugMode == 0 || level > debugLevel) {
        return;
    }
    std::string line = logIndent();
    if (block != nullptr) {
        // The position and the block are cut as the message is: a script name or a block of any length (a
        // damaged save holds such) makes no longer line.
        size_t room = kLogBufferSize - 1;
        char position[64];
        const std::string* file = nullptr;
        const CScriptBlock* place = hasScriptPlace(*block) ? block : placedBlock;
        if (place != block && block->originLine > 0 && !block->file.empty()) {
            std::snprintf(position, sizeof position, "(%d): ", block->originLine);
            file = &block->file;
        } else if (place != nullptr && place->line > 0) {
            std::snprintf(position, sizeof position, "(%d): ", place->line);
            file = &caret.file;
        } else if (place != nullptr) {
            std::snprintf(position, sizeof position, "(%d): ", -place->line);
            file = &place->file;
        }
        if (file != nullptr) {
            appendCut(line, *file, room, textEncoding);
            appendCut(line, position, room, textEncoding);
        }
        // A few bytes more than fit, so that the cut falls between whole characters.
        appendCut(line, block->toText(room + 8), room, textEncoding);
        line += ' ';
    }
    // Our formats are UTF-8; what fills them in is the game's text, or ours made into a line by localText.
    const std::string local = localFormat(format, textEncoding);
    char buffer[kLogBufferSize];
    std::vsnprintf(buffer, sizeof buffer, local.c_str(), args);
    line += buffer;

    int result = 0;
    if (lua->filterLog(line, result)) {
        // The bridge has dropped the failing filter, so this report is not filtered again.
        log(LogError, "[Lua] LogFilter: %s", lua->resultText.c_str());
    } else if (result != 0) {
        return;
    }
    line += '\n';
    writeLog(line);
}

bool CVelmora::logLimitNotes(const CScriptBlock* block) {
    const std::vector<SLimitNote> notes = takeLimitNotes();
    for (const SLimitNote& note : notes) {
        // A restore tells each limit once, however many of a slot's items meet it.
        if (!CRestoreBudget::toldBefore(note.format)) {
            logBlock(LogError, block, note.format, note.value);
        }
    }
    return !notes.empty();
}

bool CVelmora::logLimitsMet(const CScriptBlock& block) {
    // What a restore's budget refused is told once, by the restore.
    if (CRestoreBudget::spentNow()) {
        takeRefusedSurfacesHere();
        takeLimitNotes();
        return true;
    }
    const bool refused = takeRefusedSurfacesHere();
    if (refused && !CRestoreBudget::toldBefore(kSurfacesTooLarge)) {
        logBlock(LogError, &block, kSurfacesTooLarge, kMaxSurfaceMiB);
    }
    return logLimitNotes(&block) || refused;
}

void CVelmora::logFailure(const CScriptBlock& block, const char* format, ...) {
    if (logLimitsMet(block)) {
        return;
    }
    va_list args;
    va_start(args, format);
    vlog(LogError, &block, format, args);
    va_end(args);
}

std::string CVelmora::logIndent() const {
    return std::string(std::min(callStack.size(), kMaxLogIndentDepth) * 2, ' ');
}

void CVelmora::writeLog(const std::string& line) {
    if (logSink) {
        logSink(line);
    }
    if (debugMode == 1) {
        // The console is standard error, always UTF-8.
        std::string text = encodingToUtf8(line, textEncoding);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    } else if (debugMode == 2) {
        memoryLog += line;
        if (memoryLog.size() > kMemoryLogCap) {
            // Whole lines leave from the front until the log fits again, with a quarter to spare, so that a
            // log kept full by a flood of lines moves its bytes once every so many lines rather than for
            // each.
            size_t cut = memoryLog.size() - kMemoryLogCap + kMemoryLogCap / 4;
            size_t lineEnd = memoryLog.find('\n', cut);
            memoryLog.erase(0, lineEnd == std::string::npos ? memoryLog.size() : lineEnd + 1);
        }
    }
}

std::string CVelmora::fromUtf8(const std::string& text) const {
    return textEncoding == kEncodingShiftJis ? utf8ToEncoding(text, kEncodingShiftJis) : text;
}

std::string CVelmora::toUtf8(const std::string& text) const {
    return textEncoding == kEncodingShiftJis ? encodingToUtf8(text, kEncodingShiftJis) : text;
}

}  // namespace velmora
