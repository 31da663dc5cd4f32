#include "script/CVelmoraVariables.h"

namespace velmora {

CVariant* CVelmoraVariables::find(const std::string& name) {
    if (!scopes.empty()) {
        if (CVariant* local = scopes.back()->CVariables::find(name)) {
            return local;
        }
    }
    return CVariables::find(name);
}

int32_t CVelmoraVariables::getInt(const std::string& name) {
    CVariant* v = find(name);
    return v != nullptr ? v->getInt() : 0;
}

std::string CVelmoraVariables::getString(const std::string& name) {
    CVariant* v = find(name);
    return v != nullptr ? v->getString() : std::string();
}

void CVelmoraVariables::setInt(const std::string& name, int32_t value) {
    auto it = entries.find(name);
    if (it != entries.end() && it->second.equalsInt(value)) {
        return;
    }
    if (hasPrefix(name, "g.")) {
        globalsDirty = true;
    }
    if (it == entries.end()) {
        it = entries.try_emplace(name).first;
    }
    it->second.setInt(value);
}

void CVelmoraVariables::setString(const std::string& name, const std::string& value) {
    auto it = entries.find(name);
    if (it != entries.end() && it->second.getText() == value) {
        return;
    }
    if (hasPrefix(name, "g.")) {
        globalsDirty = true;
    }
    if (it == entries.end()) {
        it = entries.try_emplace(name).first;
    }
    it->second.setString(value);
}

void CVelmoraVariables::remove(const std::string& name) {
    if (!name.empty()) {
        CVariables::remove(name);
        return;
    }
    for (auto it = entries.begin(); it != entries.end();) {
        it = hasPrefix(it->first, "s.") ? std::next(it) : entries.erase(it);
    }
}

void CVelmoraVariables::clearGameVariables() {
    for (auto it = entries.begin(); it != entries.end();) {
        bool kept = hasPrefix(it->first, "g.") || hasPrefix(it->first, "s.");
        it = kept ? std::next(it) : entries.erase(it);
    }
}

CVelmoraVariables& CVelmoraVariables::pushScope() {
    scopes.push_back(std::make_unique<CVelmoraVariables>());
    return *scopes.back();
}

void CVelmoraVariables::popScope() {
    if (!scopes.empty()) {
        scopes.pop_back();
    }
}

}  // namespace velmora
