#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "save/SaveContainer.h"

namespace velmora {

class CSerializer;

// The one check of what a save file is: the load's own, which the link rule and a save server's copy use too.
// The container decodes, its kind is the one asked for (0 takes any), its record's object index reads, and a
// slot's record holds at least one field of a slot. None when the record opens; the reader then stands at
// its root, holding the payload.
ESaveRefusal openSaveRecord(SSaveContainer& container, char kind, CSerializer& reader);
// A place a slot records: a script and the index of its next block. A current position that names no script
// (bootScript) stands in the game's first script, where the reset before a restore leaves it.
struct SSlotPlace {
    std::string file;
    int32_t index = 0;
    bool bootScript = false;
};

// The same over a whole file's bytes; with places, a slot's places go there (readSlotPlaces).
ESaveRefusal checkSaveFile(const uint8_t* data, size_t size, char kind,
                           std::vector<SSlotPlace>* places = nullptr);
// Why a file is no save file a load reads, as the load tells it.
const char* describeSaveRefusal(ESaveRefusal refusal);

// Whether a record holds any field of a slot record (CSaveDataRecord.cpp, beside the fields' tags).
bool holdsSlotRecordFields(CSerializer& record);
// The places of a tagged slot record: every caller's, the outermost first, then the current position. Only
// names and indexes are read, nothing is kept of the rest, so any thread may read them (CSaveDataRecord.cpp).
std::vector<SSlotPlace> readSlotPlaces(CSerializer& record);

}  // namespace velmora
