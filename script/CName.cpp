#include "script/CName.h"

#include <deque>
#include <mutex>
#include <ostream>
#include <unordered_map>

namespace velmora {

namespace {

// The texts live in a deque, whose elements never move, and are found through views of themselves.
struct SInternTable {
    std::mutex lock;
    std::deque<std::string> texts;
    std::unordered_map<std::string_view, const std::string*> index;
};

SInternTable& table() {
    // Never destroyed: names may be used by other objects that outlive this file's statics.
    static auto* t = new SInternTable();
    return *t;
}

}  // namespace

const std::string& CName::emptyText() {
    static const std::string& empty = intern(std::string_view());
    return empty;
}

const std::string& CName::intern(std::string_view value) {
    SInternTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.index.find(value);
    if (found != t.index.end()) {
        return *found->second;
    }
    const std::string& stored = t.texts.emplace_back(value);
    t.index.emplace(std::string_view(stored), &stored);
    return stored;
}

size_t CName::internedCount() {
    SInternTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.texts.size();
}

std::ostream& operator<<(std::ostream& out, const CName& name) {
    return out << name.str();
}

}  // namespace velmora
