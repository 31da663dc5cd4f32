#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "script/CReadMarks.h"

namespace velmora {

class CSerializer;

// The read marks as the global save file holds them, encoded once and kept in step with the changes the
// frame hands over, so that writing "saveg.dat" copies runs of ready bytes instead of visiting every mark.
// Only the save writer's thread uses it.
class CReadMarkImage {
public:
    void apply(const SReadMarkChanges& changes);
    // Tag 1 of the global record: the number of files, then per file (in name order) its name, the number
    // of its marks and the marks. The files written keep within maxFiles and, with a bit per block up to
    // each file's highest mark as a load keeps them, maxBits in all: past a bound the files the game has
    // read in since it started go first and the rest as far as they fit. True when a file was left out.
    bool write(CSerializer& serializer, size_t maxFiles, int64_t maxBits) const;
    size_t getMarkCount() const;

private:
    struct SFile {
        // The marks as the file's little-endian int32 words, in the order they were made.
        std::vector<uint32_t> words;
        int32_t highest = -1;
        bool played = false;
    };
    std::map<std::string, SFile> files;
};

}  // namespace velmora
