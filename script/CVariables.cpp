/*
 * Keeps named script values in a hash map of CVariant. A lookup that misses yields 0 or an empty
 * string and adds no entry, while setInt and setString create the entry. remove treats the empty
 * name as clearing everything.
 */
#include "script/CVariables.h"

namespace velmora {

CVariant* CVariables::find(const std::string& name) {
    auto it = entries.find(name);
    return it != entries.end() ? &it->second : nullptr;
}

int32_t CVariables::getInt(const std::string& name) {
    CVariant* v = find(name);
    return v != nullptr ? v->getInt() : 0;
}

std::string CVariables::getString(const std::string& name) {
    CVariant* v = find(name);
    return v != nullptr ? v->getString() : std::string();
}

void CVariables::setInt(const std::string& name, int32_t value) { entries[name].setInt(value); }

void CVariables::setString(const std::string& name, const std::string& value) { entries[name].setString(value); }

void CVariables::remove(const std::string& name) {
    if (name.empty()) {
        entries.clear();
        return;
    }
    if (entries.erase(name) != 0) {
        return;
    }
    // Reached only when the exact name is absent. Removing "a" with only "a.x" and "ab" present
    // erases "a.x" and keeps "ab".
    removeWithPrefix(name + ".");
}

void CVariables::removeWithPrefix(const std::string& prefix) {
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->first.compare(0, prefix.size(), prefix) == 0) {
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

void CVariables::copyTo(std::map<std::string, std::string>& out) {
    for (auto& [name, value] : entries) {
        out[name] = value.getString();
    }
}

}  // namespace velmora
