#include "script/CReadMarks.h"

namespace velmora {

bool CReadMarks::isRead(const std::string& file, int index) const {
    auto found = files.find(file);
    return index >= 0 && found != files.end() && static_cast<size_t>(index) < found->second.size() &&
           found->second[static_cast<size_t>(index)];
}

bool CReadMarks::mark(const std::string& file, int index) {
    if (index < 0) {
        return false;
    }
    std::vector<bool>& bits = files[file];
    if (static_cast<size_t>(index) >= bits.size()) {
        bits.resize(static_cast<size_t>(index) + 1, false);
    }
    if (bits[static_cast<size_t>(index)]) {
        return false;
    }
    bits[static_cast<size_t>(index)] = true;
    return true;
}

std::set<int> CReadMarks::getIndexes(const std::string& file) const {
    std::set<int> out;
    auto found = files.find(file);
    if (found != files.end()) {
        for (size_t i = 0; i < found->second.size(); ++i) {
            if (found->second[i]) {
                out.insert(static_cast<int>(i));
            }
        }
    }
    return out;
}

void CReadMarks::setIndexes(const std::string& file, const std::set<int>& indexes) {
    std::vector<bool>& bits = files[file];
    bits.clear();
    for (int index : indexes) {
        mark(file, index);
    }
}

std::vector<std::string> CReadMarks::getFiles() const {
    std::vector<std::string> out;
    for (const auto& entry : files) {
        out.push_back(entry.first);
    }
    return out;
}

}  // namespace velmora
