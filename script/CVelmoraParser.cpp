/*
 * Turns script text into a list of blocks and a label table. The scanner's hooks (onTag, onText,
 * onLineTag, onSpecialChar and the line hooks) each add blocks. if/elseif/else and loop become
 * plain blocks linked by jump-index parameters, with internal goto blocks inserted; ifStack,
 * ifExitLists and loopStack hold the jumps that are still open until the closing tag or
 * closeOpenStructures fills them. Directives beginning with '&' only change parser settings:
 * line-tag prefixes, text inserted at line ends, heads and blank lines (run through parseInline),
 * and they add no block. Warnings carry a line number and are also passed to warningSink prefixed
 * with fileName.
 */
#include "script/CVelmoraParser.h"

#include <algorithm>
#include <cstring>

#include "foundation/Numbers.h"
#include "foundation/TextEncoding.h"
#include "lua/LuaSourceScan.h"

namespace velmora {

namespace {

// Its length minus the terminator (6) is what readLuaBody skips after the body.
const char kLuaEnd[] = "[/lua]";
const std::string kPrintTag = "print";
const std::string kDataParam = "data";

// The value of key in sorted parameters, or null.
const std::string* findItem(const CParamMap::Items& items, std::string_view key) {
    for (const auto& [k, value] : items) {
        if (k == key) {
            return &value;
        }
    }
    return nullptr;
}

// Sets key in sorted parameters, keeping their order.
void setItem(CParamMap::Items& items, const std::string& key, std::string value) {
    // lower_bound needs items sorted by key; inserting at the found position keeps them sorted,
    // e.g. setting "b" in {a, c} puts it between them.
    auto it = std::lower_bound(items.begin(), items.end(), key,
                               [](const auto& item, const std::string& k) { return item.first < k; });
    if (it != items.end() && it->first == key) {
        it->second = std::move(value);
    } else {
        items.emplace(it, key, std::move(value));
    }
}

}  // namespace

CVelmoraParser::CVelmoraParser() {
    // '@' lines become blocks named "@" (see onSpecialChar); '*' opens label lines; letter line
    // tags start enabled.
    specialChars['@'] = true;
    setLineTagChar('*', true);
    bracketPairs['['] = ']';
    lineComments = {"//", ";"};
    blockComments = {{"/*", "*/"}};
    letterLineTags = true;
    escapeChar = '\\';
}

CVelmoraParser::CVelmoraParser(std::shared_ptr<const CIni> tagSettings) : CVelmoraParser() {
    this->tagSettings = std::move(tagSettings);
}

CVelmoraParser::CVelmoraParser(const FileLoader& loader) : CVelmoraParser(loadTagSettings(loader)) {}

std::shared_ptr<const CIni> CVelmoraParser::loadTagSettings(const FileLoader& loader) {
    std::string contents;
    // When there is no loader, or the loader's result is true, no settings are made; line tags
    // with values then only warn.
    if (!loader || loader("tag.ini", contents)) {
        return nullptr;
    }
    auto ini = CIni::create();
    ini->parse(contents.c_str());
    return ini;
}

void CVelmoraParser::parse() {
    if (current == nullptr) {
        return;
    }
    // Receives the remaining input size in bytes.
    blocks.prepare(static_cast<size_t>(end - current));
    CScriptParser::parse();
    // Closes open structures before labels are stored, so unclosed jumps point past the last
    // block.
    closeOpenStructures();
    // The table is built once at the end: its nodes then lie together instead of scattered among the
    // blocks, which keeps large scripts fast. A label defined again replaces the earlier index.
    labels.reserve(labels.size() + labelOrder.size());
    for (auto& [name, index] : labelOrder) {
        labels[std::move(name)] = index;
    }
    labelOrder.clear();
}

void CVelmoraParser::parseInline(const char* text) {
    // An inserted text cannot insert again: line ends, heads or blank lines inside it add nothing
    // more.
    if (inlineActive) {
        return;
    }
    // A directive inside the inserted text may replace the very text being inserted, so parse a copy.
    const std::string copy(text);
    const char* savedBegin = begin;
    const char* savedCurrent = current;
    const char* savedEnd = end;
    const char* savedSegment = segmentStart;
    const int savedLineStart = lineStart;
    const int savedLine = line;
    // The whole cursor state is swapped to the copy and restored afterwards, so the outer scan
    // resumes where it stopped.
    begin = copy.c_str();
    current = begin;
    end = begin + copy.size();
    lineStart = 1;
    inlineActive = true;
    runMainLoop();
    inlineActive = false;
    begin = savedBegin;
    current = savedCurrent;
    end = savedEnd;
    // readText inside the inserted text overwrote segmentStart, so it is restored too.
    segmentStart = savedSegment;
    lineStart = savedLineStart;
    // Line feeds of inserted texts are not lines of the file.
    line = savedLine;
}

void CVelmoraParser::addWarningAt(int atLine, const std::string& message) {
    // Stored as "(12): message"; the sink also gets the file name in front.
    warnings.push_back("(" + std::to_string(atLine) + "): " + message);
    if (warningSink) {
        warningSink(fileName + warnings.back());
    }
}

void CVelmoraParser::addBlock(const std::string& name, CParamMap::Items& params, bool jumpSlot) {
    // jumpSlot gives the block a jump-index parameter that setJump fills in later.
    blocks.add(name, tagLine(), params, jumpSlot ? std::string_view(kJumpIndexParam) : std::string_view());
}

void CVelmoraParser::addGoto() {
    static const CParamMap::Items none;
    blocks.add(kGotoTag, 0, none, kJumpIndexParam);
}

void CVelmoraParser::setJump(int blockIndex, int target) {
    blocks.setParam(static_cast<size_t>(blockIndex), kJumpIndexParam, std::to_string(target));
}

void CVelmoraParser::onSpecialChar(char c) {
    static const CParamMap::Items none;
    blocks.add(std::string_view(&c, 1), line, none);
}

void CVelmoraParser::onLineTag(char opener, const std::string& name, const std::vector<std::string>& values) {
    if (opener == '*') {
        // A label names the index the next block will get, e.g. a label before any block maps to
        // 0.
        labelOrder.emplace_back(name, blockCount());
        return;
    }
    CParamMap::Items items;
    if (!values.empty()) {
        if (!tagSettings) {
            addWarningAt(lineTagLine, getParserMessage(EParserMessage::LineTagWithoutSettings, encoding));
            return;
        }
        for (size_t i = 0; i < values.size(); ++i) {
            // Value i is named by key "i" in the tag's section of tag.ini; e.g. tag "chara" with
            // two values looks up keys "0" and "1".
            std::string key = tagSettings->getValue(name.c_str(), std::to_string(i).c_str());
            if (key.empty()) {
                addWarningAt(lineTagLine, getParserMessage(EParserMessage::LineTagNotConfigured, encoding));
                // One unconfigured position drops the whole tag, not just that value.
                return;
            }
            items.emplace_back(std::move(key), values[i]);
        }
    }
    CParamMap::sortItems(items, true);
    // The line feed that ended the line tag has been read: its block and whatever the tag tells belong to
    // the line it stands on.
    blockLine = lineTagLine;
    const int before = blockCount();
    onTag('[', ']', name, items);
    blockLine = 0;
    // A line that an author meant as text and a prefix took (one given earlier in the file, say) is told
    // by its prefix when its tag turns out unknown.
    if (opener != 0 && blockCount() > before && blocks.nameAt(blocks.size() - 1) == name) {
        blocks.setLineTagPrefix(blocks.size() - 1, lineTagPrefixes[static_cast<unsigned char>(opener)]);
    }
}

void CVelmoraParser::onTag(char, char, const std::string& name, CParamMap::Items& params) {
    if (!name.empty() && name[0] == '&') {
        onDirective(name, params);
        return;
    }
    // A script cannot name the parser's own jump tag or jump target: such a tag would jump anywhere.
    if (isInternalName(name) || std::any_of(params.begin(), params.end(),
                                            [](const auto& item) { return isInternalName(item.first); })) {
        warn(EParserMessage::InternalName);
        return;
    }
    // Only a few short names are structures; everything else becomes a block at once.
    const bool maybeStructure = name.size() <= 6 && (name[0] == 'i' || name[0] == 'e' || name[0] == '/' ||
                                                     name[0] == 'l');
    if (!maybeStructure) {
        addBlock(name, params);
    } else if (name == "if") {
        // ifStack holds the index of the if or elseif whose false-jump is still open, or -1 once
        // else has been seen.
        ifStack.push_back(blockCount());
        ifExitLists.emplace_back();
        ifLines.push_back(tagLine());
        addBlock(name, params, true);
    } else if (name == "elseif") {
        if (ifStack.empty()) {
            warn(EParserMessage::ElseifWithoutIf);
        } else if (ifStack.back() == -1) {
            warn(EParserMessage::ElseifAfterElse);
        } else {
            // E.g. if(0) print(1) elseif: goto at 2, the if jumps to 3, elseif at 3; print(4)
            // else: goto at 5, elseif jumps to 6; print(6) /if: gotos 2 and 5 jump to 7.
            ifExitLists.back().push_back(blockCount());
            addGoto();
            setJump(ifStack.back(), blockCount());
            ifStack.back() = blockCount();
            addBlock(name, params, true);
        }
    } else if (name == "else") {
        if (ifStack.empty()) {
            warn(EParserMessage::ElseWithoutIf);
        } else if (ifStack.back() == -1) {
            warn(EParserMessage::ElseAfterElse);
        } else {
            ifExitLists.back().push_back(blockCount());
            addGoto();
            setJump(ifStack.back(), blockCount());
            ifStack.back() = -1;
        }
    } else if (name == "/if") {
        if (ifStack.empty()) {
            warn(EParserMessage::EndIfWithoutIf);
        } else {
            if (ifStack.back() != -1) {
                setJump(ifStack.back(), blockCount());
            }
            for (int exit : ifExitLists.back()) {
                setJump(exit, blockCount());
            }
            ifStack.pop_back();
            ifExitLists.pop_back();
            ifLines.pop_back();
        }
    } else if (name == "loop") {
        // The goto added by /loop jumps back here, and this block's own jump goes just past that
        // goto.
        loopStack.push_back(blockCount());
        addBlock(name, params, true);
    } else if (name == "/loop") {
        if (loopStack.empty()) {
            warn(EParserMessage::EndLoopWithoutLoop);
        } else {
            addGoto();
            setJump(blockCount() - 1, loopStack.back());
            setJump(loopStack.back(), blockCount());
            loopStack.pop_back();
        }
    } else if (name == "lua") {
        readLuaBody(params);
        addBlock(name, params);
    } else {
        addBlock(name, params);
    }
}

void CVelmoraParser::readLuaBody(CParamMap::Items& params) {
    const int openLine = tagLine();
    const int startLine = line;  // where the body begins
    const char* start = current;
    // An unclosed body consumes the rest of the input.
    while (*current != 0 && !startsWith(current, kLuaEnd)) {
        consumeChar();
    }
    if (*current == 0) {
        // The warning points at the [lua] tag, and the params get no "script".
        addWarningAt(openLine, getParserMessage(EParserMessage::LuaNotClosed, encoding));
        return;
    }
    const std::string_view body(start, static_cast<size_t>(current - start));
    // Lua reads bytes: in a Shift_JIS game the second byte 0x5C of a character in a quoted string is its
    // escape. Told once per file, at the first such string.
    if (encoding == kEncodingShiftJis && !luaEscapeTold) {
        const size_t at = findEscapeTrailInLuaStrings(body);
        if (at != std::string_view::npos) {
            luaEscapeTold = true;
            // The line counted is the one holding the string, found by counting line feeds in the
            // body before it.
            addWarningAt(startLine + static_cast<int>(std::count(body.begin(), body.begin() + at, '\n')),
                         getParserMessage(EParserMessage::LuaStringEscapeByte, encoding));
        }
    }
    setItem(params, "script", std::string(body));
    advance(sizeof(kLuaEnd) - 1);
}

void CVelmoraParser::onDirective(const std::string& name, CParamMap::Items& params) {
    auto param = [&params](const char* key) { return findItem(params, key); };
    if (name == "&linetag") {
        const std::string* allow = param("allow");
        const std::string* prefix = param("prefix");
        // A missing or zero allow keeps only '*' label lines.
        if (allow == nullptr || atoi32(allow->c_str()) == 0) {
            clearLineTagChars();
            setLineTagChar('*', true);
            letterLineTags = false;
        } else if (prefix != nullptr && !prefix->empty()) {
            // The prefix is its first byte; its first character is how the author wrote it.
            setLineTagChar((*prefix)[0], true);
            lineTagPrefixes[static_cast<unsigned char>((*prefix)[0])] =
                prefix->substr(0, getCharacterLength(prefix->data(), 0, prefix->size(), encoding));
            letterLineTags = false;
        } else {
            clearLineTagChars();
            setLineTagChar('*', true);
            letterLineTags = true;
        }
    } else if (name == "&scpsupport") {
        // With no parameters the directive clears every line-end insertion, just as mode=init
        // does.
        if (params.empty()) {
            lineEndByChar.clear();
            return;
        }
        const std::string* mode = param("mode");
        if (mode != nullptr && *mode == "init") {
            lineEndByChar.clear();
        } else if (mode != nullptr && (*mode == "add" || *mode == "addsp")) {
            const std::string* command = param("command");
            std::string text;
            // A command starting with '@' contributes only "@"; any other is wrapped as a tag,
            // e.g. "p" adds "[p]".
            if (command != nullptr && !command->empty() && (*command)[0] == '@') {
                text = "@";
            } else {
                text = "[" + (command != nullptr ? *command : std::string()) + "]";
            }
            const std::string* character = param("char");
            // Entries add up per end character; the empty key is the fallback for any character.
            lineEndByChar[character != nullptr ? *character : std::string()] += text;
        } else {
            warn(EParserMessage::ScpSupportBadMode);
        }
    } else if (name == "&autoinsert") {
        const std::string* target = param("target");
        const std::string* command = param("command");
        std::string text = command != nullptr ? *command : std::string();
        // Without a target nothing changes; without a command the target's text becomes empty,
        // which turns that insertion off.
        if (target == nullptr) {
            return;
        }
        if (*target == "blankline") {
            blankLineText = text;
        } else if (*target == "linehead") {
            lineHeadText = text;
        } else if (*target == "lineend") {
            lineEndText = text;
        }
    } else {
        addWarningAt(tagLine(), getParserMessage(EParserMessage::UnknownDirectiveBefore, encoding) + name +
                                    getParserMessage(EParserMessage::UnknownDirectiveAfter, encoding));
    }
}

void CVelmoraParser::readText() {
    // Remembers where the raw source of this text begins, for onText's escaped-space check.
    segmentStart = current;
    CScriptParser::readText();
}

void CVelmoraParser::onText(const std::string& text) {
    if (text.empty()) {
        return;
    }
    size_t spaces = 0;
    while (spaces < text.size() && text[spaces] == ' ') {
        ++spaces;
    }
    if (spaces > 0 && segmentStart != nullptr) {
        // An escaped space after the leading spaces keeps itself and everything behind it. Only the
        // segment's own source is examined.
        const size_t sourceLength = static_cast<size_t>(current - segmentStart);
        size_t k = 0;
        while (k < sourceLength && segmentStart[k] == ' ') {
            ++k;
        }
        if (k + 1 < sourceLength && segmentStart[k] == escapeChar && segmentStart[k + 1] == ' ') {
            spaces = k;
        }
    }
    // Text made only of spaces adds no block.
    if (spaces < text.size()) {
        blocks.add(kPrintTag, line, kDataParam, std::string_view(text).substr(spaces));
    }
}

void CVelmoraParser::onLineEnd(const std::string& lastChar) {
    auto it = lineEndByChar.find(lastChar);
    // The entry for the line's last character wins over the fallback, and only one of them runs;
    // lineEndText then runs as well.
    if (it == lineEndByChar.end()) {
        it = lineEndByChar.find(std::string());
    }
    if (it != lineEndByChar.end()) {
        parseInline(it->second.c_str());
    }
    if (!lineEndText.empty()) {
        parseInline(lineEndText.c_str());
    }
}

void CVelmoraParser::onLineHead() {
    if (!lineHeadText.empty()) {
        parseInline(lineHeadText.c_str());
    }
}

void CVelmoraParser::onBlankLine() {
    if (!blankLineText.empty()) {
        parseInline(blankLineText.c_str());
    }
}

void CVelmoraParser::onBadInput(EBadInput what, int atLine) {
    // Any value not listed in the switch is reported as invalid bytes.
    EParserMessage message = EParserMessage::InvalidBytes;
    switch (what) {
        case EBadInput::TagNotClosed: message = EParserMessage::TagNotClosed; break;
        case EBadInput::QuoteNotClosed: message = EParserMessage::QuoteNotClosed; break;
        case EBadInput::CommentNotClosed: message = EParserMessage::CommentNotClosed; break;
        case EBadInput::InvalidBytes: message = EParserMessage::InvalidBytes; break;
    }
    addWarningAt(atLine, getParserMessage(message, encoding));
}

void CVelmoraParser::closeOpenStructures() {
    const int endIndex = blockCount();
    std::vector<std::pair<int, EParserMessage>> reports;
    for (size_t i = 0; i < ifStack.size(); ++i) {
        reports.emplace_back(ifLines[i], EParserMessage::IfNotClosed);
        if (ifStack[i] != -1) {
            // An unclosed if, elseif or its gotos jump to the end of the script.
            setJump(ifStack[i], endIndex);
        }
        for (int exit : ifExitLists[i]) {
            setJump(exit, endIndex);
        }
    }
    for (int loop : loopStack) {
        reports.emplace_back(blocks.lineAt(static_cast<size_t>(loop)), EParserMessage::LoopNotClosed);
        setJump(loop, endIndex);
    }
    // Stable, so at the same line the if reports stay ahead of the loop reports.
    std::stable_sort(reports.begin(), reports.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [atLine, message] : reports) {
        addWarningAt(atLine, getParserMessage(message, encoding));
    }
    // Emptied so that a later parse starts with no open structures.
    ifStack.clear();
    ifExitLists.clear();
    ifLines.clear();
    loopStack.clear();
}

}  // namespace velmora
