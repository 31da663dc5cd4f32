#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "script/CVariant.h"

namespace velmora {

// A store of named script values. Names are exact byte strings. Entries keep their address while they
// exist, so the expression evaluator can point at them.
class CVariables {
public:
    using Map = std::unordered_map<std::string, CVariant>;

    CVariables() = default;
    CVariables(const CVariables&) = delete;
    CVariables& operator=(const CVariables&) = delete;
    virtual ~CVariables() = default;

    virtual CVariant* find(const std::string& name);
    virtual int32_t getInt(const std::string& name);
    virtual std::string getString(const std::string& name);
    virtual void setInt(const std::string& name, int32_t value);
    virtual void setString(const std::string& name, const std::string& value);
    // Removes the name, or when there is no such name every name that begins with it and a dot; the empty
    // name clears the store.
    virtual void remove(const std::string& name);

    // out[name] = text of every entry (existing keys of out are overwritten).
    void copyTo(std::map<std::string, std::string>& out);

    const Map& getEntries() const { return entries; }
    size_t size() const { return entries.size(); }

protected:
    // Removes every entry whose name begins with prefix.
    void removeWithPrefix(const std::string& prefix);

    Map entries;
};

}  // namespace velmora
