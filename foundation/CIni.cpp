/*
 * Parses INI text in one pass with a five-state machine over whole characters of the object's
 * encoding. It builds a map of sections, each a map of trimmed keys to trimmed values. Keys before
 * any section header land in the section named "". A repeated key keeps its last value, and a
 * repeated section header replaces the earlier section rather than adding to it. The getters look
 * up through find and fall back to an empty string or the caller's default.
 */
#include "foundation/CIni.h"

#include <cstring>

#include "foundation/Numbers.h"
#include "foundation/TextEncoding.h"

namespace velmora {

std::shared_ptr<CIni> CIni::create() { return std::make_shared<CIni>(); }

// The encoding is taken from the global setting at construction; since the field is public, it can
// be changed before parse.
CIni::CIni() : encoding(g_textEncoding) {}

namespace {

enum class EState { LineStart, Section, Key, Value, Comment };

bool isBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Whether the character of length n at pos is one that the end of the text cut short, which ends the text
// (one that a line break or another low byte cut short is a character of its own bytes).
bool cutByTheEnd(const char* text, size_t pos, size_t n, size_t size, int encoding) {
    return pos + n == size && n < getCharacterLength(static_cast<unsigned char>(text[pos]), encoding);
}

}  // namespace

std::string CIni::trim(const std::string& text) const {
    // Walk by characters so that a trailing byte of a multibyte character is never taken for white space.
    size_t pos = 0;
    // npos means no kept character yet, and endKept is one past the last kept one, so inner blanks
    // survive: " a b " gives "a b".
    size_t firstKept = std::string::npos;
    size_t endKept = 0;
    while (pos < text.size()) {
        size_t n = getCharacterLength(text.data(), pos, text.size(), encoding);
        if (n > 1 || !isBlank(text[pos])) {
            if (firstKept == std::string::npos) {
                firstKept = pos;
            }
            endKept = pos + n;
        }
        pos += n;
    }
    if (firstKept == std::string::npos) {
        return std::string();
    }
    return text.substr(firstKept, endKept - firstKept);
}

void CIni::parse(const char* text) {
    // Earlier content is dropped first, so a null text leaves the object empty.
    sections.clear();
    if (text == nullptr) {
        return;
    }
    // Desktop editors begin UTF-8 files with a byte-order mark; it is no part of the first key.
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
    }
    const size_t size = std::strlen(text);
    EState state = EState::LineStart;
    std::string sectionName;
    std::string key;
    std::string value;
    Section collected;

    auto storeKey = [&]() {
        // Trimming here makes "key = value" and "key=value" store the same pair.
        collected[trim(key)] = trim(value);
        key.clear();
        value.clear();
    };
    auto storeSection = [&]() {
        // Called at each "[" and once at the end, so the section being built is stored even when
        // it has no keys.
        sections[sectionName] = std::move(collected);
        collected.clear();
    };

    size_t pos = 0;
    while (pos < size) {
        const size_t n = getCharacterLength(text, pos, size, encoding);
        if (cutByTheEnd(text, pos, n, size, encoding)) {
            break;
        }
        if (n > 1) {
            switch (state) {
                case EState::LineStart:
                    // A multibyte character at the start of a line begins a key, as any other
                    // non-blank character does.
                    key.assign(text + pos, n);
                    state = EState::Key;
                    break;
                case EState::Section: sectionName.append(text + pos, n); break;
                case EState::Key: key.append(text + pos, n); break;
                case EState::Value: value.append(text + pos, n); break;
                case EState::Comment: break;
            }
            pos += n;
            continue;
        }
        char c = text[pos];
        // A backslash in a section name or key takes the next character literally.
        if (c == '\\' && (state == EState::Section || state == EState::Key)) {
            // In a section name or key, "a\=b=1" stores the key "a=b"; a backslash at the very end
            // of the text is dropped, and values keep backslashes as written.
            ++pos;
            if (pos >= size) {
                break;
            }
            const size_t m = getCharacterLength(text, pos, size, encoding);
            if (cutByTheEnd(text, pos, m, size, encoding)) {
                break;
            }
            (state == EState::Section ? sectionName : key).append(text + pos, m);
            pos += m;
            continue;
        }
        switch (state) {
            case EState::LineStart:
                if (isBlank(c)) {
                    break;
                }
                // Comments start only at the beginning of a line after blanks; a ";" inside a
                // value is part of the value.
                if (c == ';') {
                    state = EState::Comment;
                } else if (c == '[') {
                    storeSection();
                    sectionName.clear();
                    state = EState::Section;
                } else {
                    key.assign(1, c);
                    state = EState::Key;
                }
                break;
            case EState::Section:
                if (c == ']') {
                    // Text after "]" on the same line is read as the start of a key.
                    state = EState::LineStart;
                } else if (c != '\r') {
                    sectionName.push_back(c);
                }
                break;
            case EState::Key:
                // Only "=" ends a key: a line without one runs on into the next line's key,
                // newline included.
                if (c == '=') {
                    state = EState::Value;
                } else if (c != '\r') {
                    key.push_back(c);
                }
                break;
            case EState::Value:
                // The value ends at the newline; dropping "\r" lets CRLF files give the same
                // values.
                if (c == '\n') {
                    storeKey();
                    state = EState::LineStart;
                } else if (c != '\r') {
                    value.push_back(c);
                }
                break;
            case EState::Comment:
                if (c == '\n') {
                    state = EState::LineStart;
                }
                break;
        }
        ++pos;
    }
    // A last line with no newline is still stored, with its value, or with an empty value when it
    // had no "=".
    if (!key.empty()) {
        storeKey();
    }
    storeSection();
}

const std::string* CIni::find(const char* section, const char* key) const {
    auto s = sections.find(section);
    if (s == sections.end()) {
        return nullptr;
    }
    auto k = s->second.find(key);
    return k == s->second.end() ? nullptr : &k->second;
}

std::string CIni::getValue(const char* section, const char* key) const {
    const std::string* v = find(section, key);
    return v != nullptr ? *v : std::string();
}

std::string CIni::getString(const char* section, const char* key, std::string defaultValue) const {
    const std::string* v = find(section, key);
    return v != nullptr ? *v : defaultValue;
}

int CIni::getInt(const char* section, const char* key, int defaultValue) const {
    const std::string* v = find(section, key);
    // An empty value counts as absent, so "k=" gives the default rather than a parsed number.
    return v != nullptr && !v->empty() ? atoi32(v->c_str()) : defaultValue;
}

bool CIni::getBool(const char* section, const char* key, bool defaultValue) const {
    const std::string* v = find(section, key);
    return v != nullptr && !v->empty() ? atoi32(v->c_str()) != 0 : defaultValue;
}

int CIni::getFontInt(const char* key) const { return atoi32(getValue("FONT", key).c_str()); }

bool CIni::isFontColor32() const {
    std::string v = getValue("FONT", "COLOR_32");
    // An absent or empty COLOR_32 reads as false.
    return !v.empty() && atoi32(v.c_str()) != 0;
}

}  // namespace velmora
