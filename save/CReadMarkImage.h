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
    // of its marks and the marks.
    void write(CSerializer& serializer) const;
    size_t getMarkCount() const;

private:
    // Per file, its marks as the file's little-endian int32 words, in the order they were made.
    std::map<std::string, std::vector<uint32_t>> files;
};

}  // namespace velmora
