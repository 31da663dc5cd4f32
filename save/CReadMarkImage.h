#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "script/CReadMarks.h"
#include "script/CSavedVariableBounds.h"

namespace velmora {

class CSerializer;

// The read marks as the global save file holds them, kept in step with the changes the frame hands over and
// with the marks other copies of the game wrote into the file, so that writing "saveg.dat" never visits the
// engine's own marks. What another copy marked stays: what either copy has read stays read (a load of a global
// file replaces only this copy's own). Only the save writer's thread uses it.
class CReadMarkImage {
public:
    void apply(const SReadMarkChanges& changes);
    // A mark of the file on the disk (one another copy may have made).
    void add(const std::string& file, int32_t index);
    // Tag 1 of the global record: the number of files, then per file (in name order) its name, the number
    // of its marks and the marks in ascending order. The files written keep within the bounds a load reads
    // (CSaveData::kMaxMarkFiles, kMaxMarkBits, a bit per block up to each file's highest mark, and
    // kMaxMarks) and maxBytes of the record: past a bound the files the game has read in since it started
    // go first and the rest as far as they fit, each file that does not fit left out alone. Returns the
    // files left out.
    SLeftOut write(CSerializer& serializer, size_t maxBytes) const;
    // What write takes of a record at most: every file with its marks.
    size_t getBytes() const;
    // Whether marks came since the last written.
    bool hasChanges() const { return changed; }
    void written() { changed = false; }

    // What a read of the list found besides the marks kept: whether the list is there, the scripts a bound
    // left out, and whether it breaks off (a count below 0 or beyond the scripts there, a script's count
    // below 0 or beyond its marks, a script cut short) with how many scripts came before the break.
    struct SListRead {
        bool present = false;
        SLeftOut leftOut;
        bool cutShort = false;
        size_t readBeforeCut = 0;
    };
    // Reads the scripts of a global record's read marks (their count under tag 1) that lie within the
    // bounds of a load (CSaveData::kMaxMarkFiles, kMaxMarkBits and kMaxMarks), handing keep each script's
    // name and its marks in ascending order, each once; a script that does not fit beside those kept is read
    // past alone, without making anything of its marks, and told in what this returns. A list that breaks
    // off keeps the scripts before the break, a count below 0 read as one beyond the scripts there; it ends
    // where the field under nextTag begins when that follows it, so that no other field is read as marks.
    using TKeep = std::function<void(const std::string& file, const std::vector<int32_t>& indexes)>;
    static SListRead readMarkList(CSerializer& serializer, int tag, int nextTag, const TKeep& keep);

private:
    struct SFile {
        // A bit per block index.
        std::vector<uint64_t> bits;
        size_t marks = 0;
        int32_t highest = -1;
        bool played = false;
        // True when the mark is new.
        bool set(int32_t index);
    };
    std::map<std::string, SFile> files;
    bool changed = false;
};

}  // namespace velmora
