#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
// stands in the game's first script, where the reset before a restore leaves it.
struct SSlotPlace {
    std::string file;
    int32_t index = 0;
};

// A slot's record as the check opened it: its payload and the read mode of its version.
struct SSlotRecord {
    std::shared_ptr<CMemory> payload;
    int readMode = 0;
};
// The same over a whole file's bytes; with slot, the record of a slot goes there, for the load's own reader
// to read whole (CSaveData::refusesRecord).
ESaveRefusal checkSaveFile(const uint8_t* data, size_t size, char kind, SSlotRecord* slot = nullptr);
// Why a file is no save file a load reads, as the load tells it.
const char* describeSaveRefusal(ESaveRefusal refusal);

// Whether a record holds any field of a slot record (CSaveDataRecord.cpp, beside the fields' tags).
bool holdsSlotRecordFields(CSerializer& record);

}  // namespace velmora
