#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmora {

// What changed in the read marks since the last CReadMarks::takeChanges: enough for a copy kept elsewhere
// (the global save file's encoded marks, on the save writer's thread) to follow them without reading every
// mark again.
struct SReadMarkChanges {
    struct SFile {
        std::string name;
        // The file's marks were set anew: bits holds every one of them, and a copy drops what it had.
        bool replaced = false;
        std::vector<bool> bits;
        // Marks made since (or, without replaced, since the last take), in the order they were made.
        std::vector<int32_t> added;
        // The game has read blocks of the file since it started (rather than only bringing its marks from
        // the global file).
        bool played = false;
    };
    // Every file was dropped before the changes below.
    bool cleared = false;
    std::vector<SFile> files;
};

// The blocks the player has already read, per script file. A test is the hot path of every block the
// interpreter runs, so each file keeps a bit per block index; the saved form is the set of indexes.
class CReadMarks {
public:
    // The highest block index a mark may have: no script of over a million blocks is real, and the global
    // file keeps no mark past it.
    static constexpr int kMaxIndex = (1 << 20) - 1;
    // Logged (with kMaxIndex + 1) when the first block past kMaxIndex is read.
    static constexpr const char* kTooManyBlocks =
        "スクリプトのブロックが多すぎます（%d 個まで）。それより後のブロックは既読になりません。";

    bool isRead(const std::string& file, int index) const;
    // True when the mark is new. A block past kMaxIndex gets none (false); the first one refused is handed
    // over once by takeRefusal.
    bool mark(const std::string& file, int index);
    // Whether mark refused its first block past kMaxIndex since the last call; true once in the object's
    // life.
    bool takeRefusal();
    // The marks of one file as the ordered set of indexes the save file holds.
    std::set<int> getIndexes(const std::string& file) const;
    void setIndexes(const std::string& file, const std::set<int>& indexes);
    // The same with a bit per block index, true for the blocks read.
    void setBits(const std::string& file, std::vector<bool> bits);
    std::vector<std::string> getFiles() const;
    void clear();

    // Hands over what changed since the last call and starts collecting anew.
    SReadMarkChanges takeChanges();

private:
    struct SFile {
        std::vector<bool> bits;
        // New marks not yet taken. Once they would take more room than the bits, the file counts as
        // replaced instead and its bits go over whole.
        std::vector<int32_t> added;
        bool replaced = false;
        bool changed = false;
        bool played = false;
    };

    // The entry of a file, null when it has none and create is false. The interpreter asks for one file
    // block after block, so the last answer is kept (entries of a map stay where they are until clear).
    SFile* entryOf(const std::string& file, bool create) const;

    mutable std::map<std::string, SFile> files;
    bool cleared = false;
    enum class ERefusal { None, Waiting, Taken };
    ERefusal refusal = ERefusal::None;
    // Not carried over by a copy, whose entries lie elsewhere.
    struct SLast {
        std::string name;
        SFile* entry = nullptr;
        SLast() = default;
        SLast(const SLast&) {}
        SLast& operator=(const SLast&) {
            entry = nullptr;
            return *this;
        }
    };
    mutable SLast last;
};

}  // namespace velmora
