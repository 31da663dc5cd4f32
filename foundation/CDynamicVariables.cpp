/*
 * Keeps one lazily created store that maps names to values of four kinds held in std::any. A
 * setter replaces whatever the name held before. Each getter goes through get<T>, which gives a
 * value-initialized T for an absent name and throws std::bad_any_cast when the stored kind
 * differs. The lookup methods report absence through their result instead.
 */
#include "foundation/CDynamicVariables.h"

namespace velmora {

namespace {

// Owned here; destroyInstance deletes it and clears the pointer, so a later getInstance builds a
// fresh, empty store.
CDynamicVariables* g_instance = nullptr;

}  // namespace

// With a load factor of 1 the table rehashes once entries outnumber buckets.
CDynamicVariables::CDynamicVariables() { table.max_load_factor(1.0f); }

CDynamicVariables* CDynamicVariables::getInstance() {
    if (g_instance == nullptr) {
        g_instance = new CDynamicVariables();
    }
    return g_instance;
}

void CDynamicVariables::destroyInstance() {
    delete g_instance;
    g_instance = nullptr;
}

void CDynamicVariables::setString(const std::string& name, std::string value) { table[name] = std::move(value); }

void CDynamicVariables::setInt(const std::string& name, int value) { table[name] = value; }

void CDynamicVariables::setBool(const std::string& name, bool value) { table[name] = value; }

void CDynamicVariables::setStringMap(const std::string& name, const StringMap& value) { table[name] = value; }

template <typename T>
T CDynamicVariables::get(const std::string& name) const {
    auto it = table.find(name);
    if (it == table.end()) {
        // An absent name reads as "", 0, false or an empty map, never as an error.
        return T{};
    }
    return std::any_cast<T>(it->second);
}

std::string CDynamicVariables::getString(const std::string& name) const { return get<std::string>(name); }

int CDynamicVariables::getInt(const std::string& name) const { return get<int>(name); }

bool CDynamicVariables::getBool(const std::string& name) const { return get<bool>(name); }

CDynamicVariables::StringMap CDynamicVariables::getStringMap(const std::string& name) const {
    return get<StringMap>(name);
}

bool CDynamicVariables::lookupString(const std::string& name, std::string& out) const {
    auto it = table.find(name);
    if (it == table.end()) {
        return true;
    }
    out = std::any_cast<std::string>(it->second);
    return false;
}

bool CDynamicVariables::lookupStringMap(const std::string& name, StringMap& out) const {
    auto it = table.find(name);
    if (it == table.end()) {
        return true;
    }
    out = std::any_cast<StringMap>(it->second);
    return false;
}

}  // namespace velmora
