#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmora {

// The blocks the player has already read, per script file. A test is the hot path of every block the
// interpreter runs, so each file keeps a bit per block index; the saved form is the set of indexes.
class CReadMarks {
public:
    bool isRead(const std::string& file, int index) const;
    // True when the mark is new.
    bool mark(const std::string& file, int index);
    // The marks of one file as the ordered set of indexes the save file holds.
    std::set<int> getIndexes(const std::string& file) const;
    void setIndexes(const std::string& file, const std::set<int>& indexes);
    std::vector<std::string> getFiles() const;
    void clear() { files.clear(); }

    // The bits of one file, made when missing; references stay valid until clear().
    std::vector<bool>& bitsOf(const std::string& file) { return files[file]; }

private:
    std::map<std::string, std::vector<bool>> files;
};

}  // namespace velmora
