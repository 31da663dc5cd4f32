/*
 * Wraps one pointer to a text interned once for the run, so a name copies as a pointer and reads
 * forward to the stored std::string. Constructing or assigning from any text interns it, and the
 * default name points at the interned empty text, so text is never null. Equality between names
 * compares addresses, ordering compares the texts, and the hash uses the stored bytes' address,
 * which agrees with that equality.
 */
#pragma once

#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace velmora {

// An interned text: tag names and parameter keys. Every distinct text is stored once for the whole run and
// never freed, so a name is one pointer, copies cost nothing and equal names compare by address.
class CName {
public:
    // The empty text is interned like any other, so str(), size() and the other reads need no null
    // check.
    CName() : text(&emptyText()) {}
    explicit CName(std::string_view value) : text(&intern(value)) {}
    explicit CName(const std::string& value) : CName(std::string_view(value)) {}
    explicit CName(const char* value) : CName(std::string_view(value)) {}

    CName& operator=(std::string_view value) {
        text = &intern(value);
        return *this;
    }
    CName& operator=(const std::string& value) { return *this = std::string_view(value); }
    CName& operator=(const char* value) { return *this = std::string_view(value); }

    const std::string& str() const { return *text; }
    // These return references into the interned text, which is never freed, so they stay valid
    // after the name is reassigned or destroyed.
    operator const std::string&() const { return *text; }
    operator std::string_view() const { return *text; }

    const char* c_str() const { return text->c_str(); }
    const char* data() const { return text->data(); }
    size_t size() const { return text->size(); }
    size_t length() const { return text->size(); }
    bool empty() const { return text->empty(); }
    char operator[](size_t i) const { return (*text)[i]; }
    std::string::const_iterator begin() const { return text->begin(); }
    std::string::const_iterator end() const { return text->end(); }
    int compare(size_t pos, size_t count, std::string_view other) const {
        return text->compare(pos, count, other);
    }
    int compare(std::string_view other) const { return text->compare(other); }
    size_t find(char c, size_t pos = 0) const { return text->find(c, pos); }
    size_t find(std::string_view s, size_t pos = 0) const { return text->find(s, pos); }
    std::string substr(size_t pos, size_t count = std::string::npos) const {
        return text->substr(pos, count);
    }

    // intern hands back the same stored string for equal texts, so equal addresses mean equal
    // texts and the reverse.
    friend bool operator==(const CName& a, const CName& b) { return a.text == b.text; }
    // The other side is not interned, so these compare the characters.
    friend bool operator==(const CName& a, std::string_view b) { return *a.text == b; }
    friend bool operator==(const CName& a, const char* b) { return *a.text == b; }
    friend bool operator==(const CName& a, const std::string& b) { return *a.text == b; }
    // Equal addresses mean equal texts, so the text comparison runs only for two different names.
    friend bool operator<(const CName& a, const CName& b) { return a.text != b.text && *a.text < *b.text; }

    // The one stored copy of value; safe from any thread.
    static const std::string& intern(std::string_view value);
    // Distinct texts interned so far.
    static size_t internedCount();

private:
    static const std::string& emptyText();

    const std::string* text;
};

std::ostream& operator<<(std::ostream& out, const CName& name);

}  // namespace velmora

template <>
struct std::hash<velmora::CName> {
    size_t operator()(const velmora::CName& name) const noexcept {
        // Equal names share one stored string and so one data() address, which keeps the hash
        // consistent with operator==.
        return std::hash<const void*>()(name.data());
    }
};
