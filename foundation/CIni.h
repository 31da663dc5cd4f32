#pragma once

#include <map>
#include <memory>
#include <string>

namespace velmora {

// The INI reader of "system.ini", "tag.ini" and the metric blocks of pre-rendered fonts. It reads a whole
// text into sections of trimmed key-value pairs, taking the multibyte characters of its encoding whole, and
// never fails: malformed lines follow the same character rules as well-formed ones.
class CIni {
public:
    using Section = std::map<std::string, std::string>;

    static std::shared_ptr<CIni> create();

    CIni();
    virtual ~CIni() = default;

    // Replaces all content with what the NUL-terminated text holds (after a UTF-8 byte-order mark).
    void parse(const char* text);

    std::string getValue(const char* section, const char* key) const;
    std::string getString(const char* section, const char* key, std::string defaultValue) const;
    // An absent key or one written with an empty value gives the default.
    int getInt(const char* section, const char* key, int defaultValue) const;
    bool getBool(const char* section, const char* key, bool defaultValue) const;
    int getFontInt(const char* key) const;
    bool isFontColor32() const;

    std::string trim(const std::string& text) const;

    const std::map<std::string, Section>& getSections() const { return sections; }

    int encoding;

private:
    const std::string* find(const char* section, const char* key) const;

    std::map<std::string, Section> sections;
};

}  // namespace velmora
