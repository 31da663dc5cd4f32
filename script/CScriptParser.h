#pragma once

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/TextEncoding.h"
#include "script/CScriptBlock.h"

namespace velmora {

// A configurable tokenizer of the tag language. It walks a zero-terminated text once, recognises text,
// tags, line tags, special characters and comments through a few character tables, and reports each
// element through a virtual operation that does nothing here. Every step over a character follows the
// lead-byte rule of the encoding, so a trailing byte of a multibyte character is never a delimiter.
class CScriptParser {
public:
    // A small byte set for the stop characters of readToken and readUntil.
    class CByteSet {
    public:
        CByteSet() = default;
        explicit CByteSet(const char* bytes);
        void add(unsigned char c) { bits[c] = true; }
        bool has(unsigned char c) const { return bits[c]; }

    private:
        std::array<bool, 256> bits{};
    };

    // Problems of the text itself; the element concerned is dropped or cut short.
    enum class EBadInput {
        TagNotClosed,      // the text ends inside a tag
        QuoteNotClosed,    // the text ends inside a quoted parameter value
        CommentNotClosed,  // the text ends inside a block comment
        InvalidBytes,      // a byte sequence that is not a character of the encoding
    };

    CScriptParser();
    virtual ~CScriptParser() = default;
    CScriptParser(const CScriptParser&) = delete;
    CScriptParser& operator=(const CScriptParser&) = delete;

    // The text must stay alive while parsing; it ends at its first zero byte.
    virtual void setText(const char* text);
    virtual int getEncoding() const { return encoding; }
    virtual void setEncoding(int value) { encoding = value; }
    // Bytes that are no character of the encoding go unreported: their cause has been told otherwise.
    void silenceInvalidBytes() { invalidReported = true; }
    // Reports every element of the text once, front to back.
    virtual void parse();

    int getLine() const { return line; }
    // A request to end stopped the parse before the end of its text: what it reported is only a part of it.
    bool isStopped() const { return stopped; }

    // Told now and then between two elements the point before which the parse reads nothing more of the
    // text it is on, so that the text's owner can give those bytes back while the parse goes on. While an
    // inserted text is parsed the point lies in that text.
    void setConsumedHook(std::function<void(const char* consumed)> hook) { consumedHook = std::move(hook); }

protected:
    virtual void onSpecialChar(char) {}
    virtual void onLineTag(char /*opener*/, const std::string& /*name*/, const std::vector<std::string>& /*values*/) {}
    // params are sorted by key without repeats (CParamMap::sortItems); the receiver may take them.
    virtual void onTag(char /*open*/, char /*close*/, const std::string& /*name*/, CParamMap::Items& /*params*/) {}
    virtual void onLineHead() {}
    virtual void onText(const std::string&) {}
    virtual void onLineEnd(const std::string& /*lastChar*/) {}
    virtual void onBlankLine() {}
    // atLine is where the element concerned began.
    virtual void onBadInput(EBadInput /*what*/, int /*atLine*/) {}

    virtual void readLineTag(char opener);
    virtual void readTag(char open);
    virtual void readText();
    // Skips tabs and carriage returns, spaces and line feeds when asked, and comments; true when anything
    // was skipped.
    virtual bool skipBlanks(bool spaces, bool newlines);
    // Appends characters up to a stop byte or the end; the escape character takes the next one literally.
    virtual void readUntil(const CByteSet& stops, std::string* out);
    // As readUntil, but a tab, carriage return or comment also ends the token (and is skipped).
    virtual void readToken(const CByteSet& stops, std::string* out);

    // The main loop over the current text, up to its zero byte.
    void runMainLoop();

    // Length of the character at p: whole multibyte sequences, cut short at a byte below kLowestTrailByte
    // (the zero byte, a line feed, a quote, "=") so that the end of the text, the line structure and the
    // tag syntax survive a broken sequence.
    size_t charLength(const char* p) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            return 1;
        }
        // The common well-formed cases inline (a Shift_JIS pair, a UTF-8 sequence of two or three bytes);
        // everything else takes the careful path.
        auto t = static_cast<unsigned char>(p[1]);
        if (encoding == kEncodingUtf8) {
            if (c >= 0xE1 && c <= 0xEF && c != 0xED && (t & 0xC0) == 0x80 &&
                (static_cast<unsigned char>(p[2]) & 0xC0) == 0x80) {
                return 3;
            }
            if (c >= 0xC2 && c <= 0xDF && (t & 0xC0) == 0x80) {
                return 2;
            }
        } else if (encoding == kEncodingShiftJis && getCharacterLength(c, encoding) == 2 && t >= 0x40 &&
                   t <= 0xFC && t != 0x7F) {
            return 2;
        }
        return multibyteLength(p);
    }
    // Consumes n bytes that hold no line feed.
    void advance(size_t n) {
        current += n;
        lineStart = 0;
    }
    // Consumes one whole character (a line feed counts a line); never the zero byte.
    void consumeChar();
    // Appends the character at current to out and consumes it.
    void takeChar(std::string& out);
    bool startsWith(const char* p, const std::string& marker) const;

    void setLineTagChar(char c, bool on) { lineTagChars[static_cast<unsigned char>(c)] = on; }
    void clearLineTagChars() { lineTagChars.fill(false); }
    // Rebuilds the lookup tables after the character tables changed.
    void prepareTables();

    const char* begin = nullptr;
    const char* current = nullptr;
    const char* end = nullptr;
    int line = 1;
    int lineStart = 1;
    int encoding;
    std::array<bool, 256> specialChars{};
    std::array<bool, 256> lineTagChars{};
    std::array<char, 256> bracketPairs{};
    std::vector<std::string> lineComments;
    std::vector<std::pair<std::string, std::string>> blockComments;
    bool letterLineTags = false;
    char escapeChar = '\\';
    // The line on which the line tag being read began.
    int lineTagLine = 1;

private:
    std::function<void(const char*)> consumedHook;
    unsigned elementsSinceHook = 0;
    unsigned elementsSinceStopCheck = 0;
    bool stopped = false;

    size_t multibyteLength(const char* p);
    void readRun(const CByteSet& stops, std::string* out, bool blanksEnd);
    bool isTrailByte(unsigned char c) const;
    void skipLineComment();
    void skipBlockComment(const std::string& endMarker);

    // Bytes that may start a blank or a comment (tab, carriage return, first bytes of comment markers).
    std::array<bool, 256> blankStart{};
    // Bytes that text takes without a closer look: 1 a plain one-byte character, 2 a possible multibyte lead.
    std::array<unsigned char, 256> textRun{};
    std::string textBuffer;
    // The parameters of the tag being read, kept so that their storage is reused from tag to tag.
    CParamMap::Items tagItems;
    bool invalidReported = false;
    // The stop sets of the last closing bracket met, built once instead of for every tag.
    char stopsClose = 0;
    CByteSet tagNameStops;
    CByteSet tagKeyStops;
};

}  // namespace velmora
