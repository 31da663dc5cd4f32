#pragma once

#include <deque>
#include <memory>
#include <string>

#include "script/CCompute.h"

namespace velmora {

// The engine's variable store. The first two bytes of a name choose where the variable lives: "g." global
// (the global save file), "s." system (the system save file), "t." temporary (never saved), any other
// name game state (save slots). Each call level may have a local scope whose names hide the store's; only
// the innermost scope is consulted.
class CVelmoraVariables : public CCompute {
public:
    CVelmoraVariables() = default;

    CVariant* find(const std::string& name) override;
    int32_t getInt(const std::string& name) override;
    std::string getString(const std::string& name) override;
    // Setters work on the store, never on a scope; an unchanged value changes nothing, a changed "g."
    // value marks the globals dirty.
    void setInt(const std::string& name, int32_t value) override;
    void setString(const std::string& name, const std::string& value) override;
    // The empty name removes every store entry but the "s." ones; scopes are not touched.
    void remove(const std::string& name) override;
    // Removes every store entry that is neither "g." nor "s." (temporaries go too).
    virtual void clearGameVariables();

    // The innermost local scope, or null outside calls.
    CVelmoraVariables* getLocalScope() { return scopes.empty() ? nullptr : scopes.back().get(); }
    // A call adds an empty scope; its return removes it.
    CVelmoraVariables& pushScope();
    void popScope();
    size_t getScopeCount() const { return scopes.size(); }

    bool isGlobalsDirty() const { return globalsDirty; }
    void setGlobalsDirty(bool dirty) { globalsDirty = dirty; }

private:
    static bool hasPrefix(const std::string& name, const char* prefix) {
        return name.size() >= 2 && name[0] == prefix[0] && name[1] == prefix[1];
    }

    std::deque<std::unique_ptr<CVelmoraVariables>> scopes;
    bool globalsDirty = false;
};

}  // namespace velmora
