#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/CIni.h"
#include "script/CScriptBlock.h"
#include "script/CScriptFile.h"
#include "script/CScriptParser.h"
#include "script/ParserMessages.h"

namespace velmora {

// The engine's script parser: turns one ".iet" text into script blocks, a label table and warnings, with
// the engine's syntax, the line tags of "tag.ini", the preprocessor directives and the structured tags
// "if" ... "/if" and "loop" ... "/loop" compiled into jump blocks. One parser serves one file.
class CVelmoraParser : public CScriptParser {
public:
    // Reads a whole file by name into contents; true on failure. The interpreter connects it to the
    // pack-aware file layer.
    using FileLoader = std::function<bool(const std::string& name, std::string& contents)>;
    // Receives every warning as a finished log line: the file name, the line in parentheses and the text.
    using WarningSink = std::function<void(const std::string& line)>;

    // Without line-tag settings (as when "tag.ini" does not exist).
    CVelmoraParser();
    explicit CVelmoraParser(std::shared_ptr<const CIni> tagSettings);
    // Reads "tag.ini" through the loader.
    explicit CVelmoraParser(const FileLoader& loader);

    // The parsed "tag.ini", or null when it cannot be read. Loaders that parse many files may read it once.
    static std::shared_ptr<const CIni> loadTagSettings(const FileLoader& loader);

    void setFileName(std::string name) { fileName = std::move(name); }
    void setWarningSink(WarningSink sink) { warningSink = std::move(sink); }

    void parse() override;
    // Parses an inserted text as if it stood at the current point of the file. Inserted texts never nest.
    void parseInline(const char* text);
    // Appends "(line): message" at the current line; message is in the encoding of log lines.
    void addWarning(const std::string& message) { addWarningAt(line, message); }

    CScriptFile blocks;
    // Complete once parse has returned.
    std::unordered_map<std::string, int> labels;
    std::vector<std::string> warnings;

protected:
    void onSpecialChar(char c) override;
    void onLineTag(char opener, const std::string& name, const std::vector<std::string>& values) override;
    void onTag(char open, char close, const std::string& name, CParamMap::Items& params) override;
    void onLineHead() override;
    void onText(const std::string& text) override;
    void onLineEnd(const std::string& lastChar) override;
    void onBlankLine() override;
    void onBadInput(EBadInput what, int atLine) override;
    void readText() override;

private:
    void addWarningAt(int atLine, const std::string& message);
    void warn(EParserMessage message) { addWarningAt(tagLine(), getParserMessage(message, encoding)); }
    // The line of the tag being handled: a line tag's own line, a bracket tag's closing bracket.
    int tagLine() const { return blockLine != 0 ? blockLine : line; }
    // jumpSlot: the block of a structure, whose jump target is set later.
    void addBlock(const std::string& name, CParamMap::Items& params, bool jumpSlot = false);
    void addGoto();
    void setJump(int blockIndex, int target);
    int blockCount() const { return static_cast<int>(blocks.size()); }
    void onDirective(const std::string& name, CParamMap::Items& params);
    void readLuaBody(CParamMap::Items& params);
    // A structure still open at the end of the text jumps to the end instead of to the first block.
    void closeOpenStructures();

    std::string blankLineText;
    std::string lineHeadText;
    std::string lineEndText;
    std::map<std::string, std::string> lineEndByChar;
    std::shared_ptr<const CIni> tagSettings;
    const char* segmentStart = nullptr;
    std::vector<int> ifStack;
    std::vector<std::vector<int>> ifExitLists;
    std::vector<int> ifLines;
    std::vector<int> loopStack;
    std::vector<std::pair<std::string, int>> labelOrder;
    // The prefix of "&linetag" that set each line-tag byte, as given.
    std::array<std::string, 256> lineTagPrefixes;
    bool inlineActive = false;
    // While a line tag is handed on: the line it stands on, which its block and warnings take; else 0.
    int blockLine = 0;
    bool luaEscapeTold = false;
    std::string fileName;
    WarningSink warningSink;
};

}  // namespace velmora
