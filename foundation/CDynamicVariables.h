#pragma once

#include <any>
#include <map>
#include <string>
#include <unordered_map>

namespace velmora {

// The process-wide configuration store: the parsed command line, the game's paths and every "ini."
// setting. Start-up writes it; afterwards it is only read. Each name holds one of four kinds (text,
// integer, flag, text map) and is read with the getter of its kind; another getter throws
// std::bad_any_cast, a programming error that ordinary input never reaches.
class CDynamicVariables {
public:
    using StringMap = std::map<std::string, std::string>;

    static CDynamicVariables* getInstance();
    static void destroyInstance();

    virtual ~CDynamicVariables() = default;

    void setString(const std::string& name, std::string value);
    void setInt(const std::string& name, int value);
    void setBool(const std::string& name, bool value);
    void setStringMap(const std::string& name, const StringMap& value);

    std::string getString(const std::string& name) const;
    int getInt(const std::string& name) const;
    bool getBool(const std::string& name) const;
    StringMap getStringMap(const std::string& name) const;

    // True (absent) leaves out untouched.
    bool lookupString(const std::string& name, std::string& out) const;
    bool lookupStringMap(const std::string& name, StringMap& out) const;

    bool contains(const std::string& name) const { return table.count(name) != 0; }

private:
    CDynamicVariables();

    template <typename T>
    T get(const std::string& name) const;

    std::unordered_map<std::string, std::any> table;
};

}  // namespace velmora
