/*
 * Implements the tokenizer of the tag language. setText fixes the text and resets the position,
 * line count and stop flag; parse rebuilds the lookup tables from the character tables and runs
 * the main loop. For each element the loop skips blanks and comments, then dispatches on the next
 * byte to a special character, a tag, a blank line, a line tag or text. Every move forward goes
 * through advance, consumeChar or takeChar, which keep line and lineStart current, and charLength,
 * so a trail byte is never read as a delimiter.
 */
#include "script/CScriptParser.h"

#include <cstring>

#include "foundation/SystemServices.h"
#include "foundation/TextEncoding.h"

namespace velmora {

namespace {

// Elements between two looks at a request to end: a look costs a call, and even a slow machine parses this
// many in a few milliseconds.
constexpr unsigned kStopCheckElements = 1024;

}  // namespace

// The terminating zero byte is never added, so zero can join a set only through add.
CScriptParser::CByteSet::CByteSet(const char* bytes) {
    for (const char* p = bytes; *p != 0; ++p) {
        add(static_cast<unsigned char>(*p));
    }
}

// The encoding starts from g_textEncoding; setEncoding can change it before parse.
CScriptParser::CScriptParser() : encoding(g_textEncoding) {}

// lineStart starts at 1, so the first element counts as the head of a line. invalidReported is not
// reset here, so bad bytes are reported once per parser object.
void CScriptParser::setText(const char* text) {
    begin = text;
    current = text;
    end = text + std::strlen(text);
    line = 1;
    lineStart = 1;
    stopped = false;
}

// blankStart has no space: spaces count as text except where skipBlanks is asked to skip them.
// textRun is 0 for each byte that needs a decision (zero, line feed, escape, a blank or comment
// start, a special character, an opening bracket). For example, with a line comment "//", a lone
// '/' gets 0 and goes the slow way, and is taken as text once skipBlanks finds no comment.
void CScriptParser::prepareTables() {
    blankStart.fill(false);
    blankStart['\t'] = true;
    blankStart['\r'] = true;
    for (const std::string& marker : lineComments) {
        if (!marker.empty()) {
            blankStart[static_cast<unsigned char>(marker[0])] = true;
        }
    }
    for (const auto& pair : blockComments) {
        if (!pair.first.empty()) {
            blankStart[static_cast<unsigned char>(pair.first[0])] = true;
        }
    }
    for (int c = 0; c < 256; ++c) {
        bool stop = c == 0 || c == '\n' || c == static_cast<unsigned char>(escapeChar) || blankStart[c] ||
                    specialChars[c] || bracketPairs[c] != 0;
        textRun[c] = stop ? 0 : (c < 0x80 ? 1 : 2);
    }
}

// Used only to judge validity; an unknown encoding accepts any byte.
bool CScriptParser::isTrailByte(unsigned char c) const {
    switch (encoding) {
        case kEncodingShiftJis: return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
        case kEncodingEucJp: return c >= 0xA1 && c <= 0xFE;
        case kEncodingUtf8: return (c & 0xC0) == 0x80;
        default: return true;
    }
}

// Only charLength calls this, so c is at least 0x80; in UTF-8 a count of 1 then marks a stray
// trail byte. If a lead byte is followed directly by a line feed, the loop stops at i = 1 and
// returns 1, so the caller still sees the line feed. Only the first invalid sequence is reported.
size_t CScriptParser::multibyteLength(const char* p) {
    auto c = static_cast<unsigned char>(*p);
    size_t n = getCharacterLength(c, encoding);
    bool valid = !(encoding == kEncodingUtf8 && (n == 1 || n > 4));
    if (n > 4) {
        n = 1;  // no character is that long: a byte such as 0xFF must not swallow what follows
    }
    for (size_t i = 1; i < n; ++i) {
        auto b = static_cast<unsigned char>(p[i]);
        if (b < kLowestTrailByte) {  // the zero byte, a line break, a quote: never a second byte
            n = i;
            valid = false;
            break;
        }
        if (!isTrailByte(b)) {
            valid = false;
        }
    }
    if (!valid && !invalidReported) {
        invalidReported = true;
        onBadInput(EBadInput::InvalidBytes, line);
    }
    return n;
}

// Stops on the zero byte, so loops that call this at the end of the text never step past the
// terminator.
void CScriptParser::consumeChar() {
    if (*current == '\n') {
        ++current;
        ++line;
        lineStart = 1;
    } else if (*current != 0) {
        advance(charLength(current));
    }
}

void CScriptParser::takeChar(std::string& out) {
    if (*current == '\n') {
        out += '\n';
        consumeChar();
        return;
    }
    size_t n = charLength(current);
    out.append(current, n);
    advance(n);
}

// An empty marker never matches, so an empty comment marker cannot make skipBlanks loop without
// moving.
bool CScriptParser::startsWith(const char* p, const std::string& marker) const {
    // The text ends at a zero byte, which never matches a marker byte, so this never reads past it.
    for (size_t i = 0; i < marker.size(); ++i) {
        if (p[i] != marker[i]) {
            return false;
        }
    }
    return !marker.empty();
}

// Leaves current on the line feed or the zero byte, so the caller still sees the line end and
// counts it.
void CScriptParser::skipLineComment() {
    // No character of any encoding swallows a line feed (see charLength), so a plain scan finds the same
    // line end as a walk by characters.
    const char* p = current;
    while (*p != 0 && *p != '\n') {
        ++p;
    }
    advance(static_cast<size_t>(p - current));
}

// consumeChar counts the lines inside the comment. An unclosed comment is reported at the line
// where it opened, and current is left on the zero byte.
void CScriptParser::skipBlockComment(const std::string& endMarker) {
    const int startLine = line;
    while (*current != 0) {
        if (startsWith(current, endMarker)) {
            advance(endMarker.size());
            return;
        }
        consumeChar();
    }
    onBadInput(EBadInput::CommentNotClosed, startLine);
}

// Line comments are tried before block comments, and the first marker that matches wins. A line
// comment leaves current on its line feed; with newlines false, the next pass returns there.
bool CScriptParser::skipBlanks(bool spaces, bool newlines) {
    bool skipped = false;
    for (;;) {
        char c = *current;
        if (c == '\t' || c == '\r') {
            ++current;  // blanks leave the start-of-line state alone
        } else if (c == ' ' && spaces) {
            advance(1);
        } else if (c == '\n' && newlines) {
            consumeChar();
        } else {
            // A byte that may start a comment but starts none (a '/' alone, for instance) also
            // ends the skip.
            if (!blankStart[static_cast<unsigned char>(c)]) {
                return skipped;
            }
            bool comment = false;
            for (const std::string& marker : lineComments) {
                if (startsWith(current, marker)) {
                    advance(marker.size());
                    skipLineComment();
                    comment = true;
                    break;
                }
            }
            if (!comment) {
                for (const auto& [open, close] : blockComments) {
                    if (startsWith(current, open)) {
                        advance(open.size());
                        skipBlockComment(close);
                        comment = true;
                        break;
                    }
                }
            }
            if (!comment) {
                return skipped;
            }
        }
        skipped = true;
    }
}

void CScriptParser::readUntil(const CByteSet& stops, std::string* out) {
    readRun(stops, out, false);
}

void CScriptParser::readToken(const CByteSet& stops, std::string* out) {
    readRun(stops, out, true);
}

// A run of bytes that are not stops and have a nonzero textRun is appended in one piece. The byte
// that breaks the run decides: the zero byte or a stop returns with current on it, for the caller
// to consume. A blank or comment ends a token. The escape character takes the next character
// literally. Any other byte (a line feed, a special character, a bracket) is taken as an ordinary
// character.
void CScriptParser::readRun(const CByteSet& stops, std::string* out, bool blanksEnd) {
    for (;;) {
        // Ordinary characters go in one piece; only the bytes that may need a decision stop the run.
        const char* p = current;
        for (;;) {
            auto b = static_cast<unsigned char>(*p);
            if (stops.has(b) || textRun[b] == 0 || (blanksEnd && blankStart[b])) {
                break;
            }
            // Stops are tested only on lead bytes; charLength jumps over the trail bytes.
            p += b < 0x80 ? 1 : charLength(p);
        }
        if (p != current) {
            out->append(current, p);
            advance(static_cast<size_t>(p - current));
        }
        char c = *current;
        if (c == 0 || stops.has(static_cast<unsigned char>(c))) {
            return;
        }
        // This is false when the byte starts no comment; that byte then falls through and is taken
        // as a character.
        if (blanksEnd && skipBlanks(false, false)) {
            return;
        }
        // Example: readUntil with quoteStops on a\"b" yields a"b and stops at the last quote.
        if (c == escapeChar) {
            advance(1);
            if (*current == 0) {
                return;
            }
        }
        takeChar(*out);
    }
}

// The name runs to a space or line feed. A line that ends right after the name reports no values,
// and an empty name is dropped. Otherwise comma-separated values follow up to a carriage return or
// line feed, so "a,,b" gives three values and "a," gives two.
void CScriptParser::readLineTag(char opener) {
    static const CByteSet nameStops(" \n");
    static const CByteSet valueStops(",\r\n");
    lineTagLine = line;
    skipBlanks(true, false);
    std::string name;
    readToken(nameStops, &name);
    if (*current == '\n') {
        consumeChar();
        if (!name.empty()) {
            onLineTag(opener, name, {});
        }
        return;
    }
    skipBlanks(true, false);
    if (*current == 0) {
        if (!name.empty()) {
            onLineTag(opener, name, {});
        }
        return;
    }
    std::vector<std::string> values;
    for (;;) {
        values.emplace_back();
        readUntil(valueStops, &values.back());
        if (*current != ',') {
            break;
        }
        advance(1);
    }
    consumeChar();  // the carriage return or line feed that ended the list (nothing at the end of the text)
    onLineTag(opener, name, values);
}

// The stop sets are cached per closing bracket. A bare token becomes a positional parameter keyed
// "0", "1", and so on. Example: [wait 100 time=5] gives ("0","100") and ("time","5"). A pair with
// an empty key, as in =x, is dropped.
void CScriptParser::readTag(char open) {
    const char close = bracketPairs[static_cast<unsigned char>(open)];
    if (close != stopsClose) {
        stopsClose = close;
        tagNameStops = CByteSet(" \n");
        tagNameStops.add(static_cast<unsigned char>(close));
        tagKeyStops = CByteSet(" \n=");
        tagKeyStops.add(static_cast<unsigned char>(close));
    }
    const CByteSet& nameStops = tagNameStops;
    const CByteSet& keyStops = tagKeyStops;
    static const CByteSet quoteStops("\"");
    const int startLine = line;

    skipBlanks(true, false);
    std::string name;
    readToken(nameStops, &name);
    if (*current == close) {
        advance(1);
        if (!name.empty()) {
            tagItems.clear();
            onTag(open, close, name, tagItems);
        }
        return;
    }
    skipBlanks(true, true);
    // Collected in source order and sorted once at the end, so a tag with very many parameters costs
    // n log n; a later value for a key replaces an earlier one.
    CParamMap::Items& items = tagItems;
    items.clear();
    int position = 0;
    for (;;) {
        // The tag is dropped; onTag is not called.
        if (*current == 0) {
            onBadInput(EBadInput::TagNotClosed, startLine);
            return;
        }
        std::string key;
        readToken(keyStops, &key);
        if (*current == close) {
            if (!key.empty()) {
                items.emplace_back(std::to_string(position++), std::move(key));
            }
            break;
        }
        if (*current != '=') {
            skipBlanks(true, true);
            if (*current != '=') {
                items.emplace_back(std::to_string(position++), std::move(key));
                continue;
            }
        }
        advance(1);
        skipBlanks(true, true);
        std::string value;
        if (*current == '"') {
            const int quoteLine = line;
            advance(1);
            readUntil(quoteStops, &value);
            if (*current != '"') {
                onBadInput(EBadInput::QuoteNotClosed, quoteLine);
                return;
            }
            advance(1);
        } else {
            // The value stops only at a blank or the closer, so a=b=c gives the value "b=c".
            readToken(nameStops, &value);
            if (*current == close) {
                if (!key.empty()) {
                    items.emplace_back(std::move(key), std::move(value));
                }
                break;
            }
        }
        if (!key.empty()) {
            items.emplace_back(std::move(key), std::move(value));
        }
        skipBlanks(true, true);
    }
    advance(1);
    CParamMap::sortItems(items, true);
    onTag(open, close, name, items);
}

// Tabs, carriage returns and comments between runs are left out of text; spaces are kept. lastChar
// is where the last whole character begins. Example: for "ab\n", onText gets "ab" and onLineEnd
// gets "b". Text that ends at a bracket or special character gets no onLineEnd.
void CScriptParser::readText() {
    if (lineStart != 0) {
        onLineHead();
    }
    std::string& text = textBuffer;
    text.clear();
    size_t lastChar = 0;  // where the last character collected begins in text
    for (;;) {
        skipBlanks(false, false);
        // Runs of ordinary characters are taken in one piece.
        const char* p = current;
        const char* last = nullptr;
        for (;;) {
            unsigned char kind = textRun[static_cast<unsigned char>(*p)];
            if (kind == 1) {
                last = p++;
            } else if (kind == 2) {
                last = p;
                p += charLength(p);
            } else {
                break;
            }
        }
        if (p != current) {
            lastChar = text.size() + static_cast<size_t>(last - current);
            text.append(current, p);
            advance(static_cast<size_t>(p - current));
            continue;
        }
        auto c = static_cast<unsigned char>(*current);
        if (c == 0 || specialChars[c] || bracketPairs[c] != 0) {
            onText(text);
            return;
        }
        if (c == '\n') {
            std::string lastText = text.substr(std::min(lastChar, text.size()));
            onText(text);
            onLineEnd(lastText);
            consumeChar();
            return;
        }
        // An escaped line feed goes into text through takeChar and counts a line, so the text goes
        // on across lines.
        if (c == static_cast<unsigned char>(escapeChar)) {
            advance(1);
            if (*current == 0) {
                continue;
            }
        }
        lastChar = text.size();
        takeChar(text);
    }
}

// A stop already set is not cleared until setText, so a stopped parser does nothing until then.
void CScriptParser::runMainLoop() {
    while (*current != 0 && !stopped) {
        // Between elements nothing behind the position is looked at again.
        if (consumedHook && ++elementsSinceHook >= 256) {
            elementsSinceHook = 0;
            consumedHook(current);
        }
        // A script of millions of lines takes seconds: a request to end stops it where it is.
        if (++elementsSinceStopCheck >= kStopCheckElements) {
            elementsSinceStopCheck = 0;
            if (isEndRequested()) {
                stopped = true;
                break;
            }
        }
        skipBlanks(false, false);
        auto c = static_cast<unsigned char>(*current);
        if (c == 0) {
            break;
        }
        if (specialChars[c]) {
            onSpecialChar(static_cast<char>(c));
            // onSpecialChar runs while current is still on the character.
            consumeChar();
        } else if (bracketPairs[c] != 0) {
            advance(1);
            readTag(static_cast<char>(c));
        } else if (c == '\n') {
            // A line feed met at the head of a line (at the start of the text, or after a line of
            // only tabs, carriage returns or comments) is a blank line.
            if (lineStart != 0) {
                onBlankLine();
            }
            consumeChar();
        } else if (lineStart != 0 && c != static_cast<unsigned char>(escapeChar) && lineTagChars[c]) {
            advance(1);
            readLineTag(static_cast<char>(c));
        } else if (lineStart != 0 && c != static_cast<unsigned char>(escapeChar) && letterLineTags &&
                   ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '&')) {
            readLineTag(0);
        } else {
            readText();
        }
    }
}

// The tables are rebuilt on every parse, so changes to the character tables between parses take
// effect.
void CScriptParser::parse() {
    if (current == nullptr) {
        return;
    }
    prepareTables();
    runMainLoop();
}

}  // namespace velmora
