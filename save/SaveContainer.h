#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmora {

class CMemory;

// The container of every save file: "BOW", a kind byte, an int32 version and the payload (the serializer's
// bytes). From version 1002 on an int32 raw size follows the version and the payload is one zlib stream;
// versions 1000 and 1001 hold it as it is, 1000 in the serializer's legacy layout. All little-endian.
namespace savefile {

constexpr char kSlot = 'S';
constexpr char kGlobal = 'G';
constexpr char kSystem = 'X';

// Every file is written as this version; the engine publishes it as "s.savedataversion".
constexpr int32_t kWrittenVersion = 1003;
constexpr int32_t kFirstReadVersion = 1000;
constexpr int32_t kLastReadVersion = 1099;
constexpr int32_t kFirstCompressedVersion = 1002;

constexpr size_t kHeaderSize = 8;
constexpr size_t kCompressedHeaderSize = 12;
// Far beyond any real save; a file or a payload that claims more is refused before anything is allocated.
constexpr size_t kMaxFileBytes = 256u * 1024 * 1024;
constexpr size_t kMaxPayloadBytes = 256u * 1024 * 1024;

}  // namespace savefile

// Why a file is not read as a save file.
enum class ESaveRefusal {
    None,
    TooShort,           // shorter than its header
    NotSaveData,        // no "BOW"
    UnknownVersion,     // a version outside 1000 to 1099
    BadSize,            // a raw size below 0, beyond kMaxPayloadBytes or more than the body can hold
    BrokenCompression,  // a body that does not inflate to exactly the raw size
    // What the load's check finds past the container (SaveFileCheck.h):
    WrongKind,     // another kind than the one the file is read as
    BrokenIndex,   // the record's object index does not read
    NoSlotFields,  // a slot whose record holds no field of a slot
};

// What a save file holds, once its container has been checked.
struct SSaveContainer {
    ESaveRefusal refusal = ESaveRefusal::None;
    // The header's magic and version were right (the body may still have failed).
    bool headerValid = false;
    char kind = 0;
    int32_t version = 0;
    // The serializer's read mode for the payload: 1 legacy tables (version 1000), 0 the index at the end.
    int readMode = 0;
    std::shared_ptr<CMemory> payload;
};

// The file bytes of a payload: header, raw size and the compressed payload, as the current version. True
// when the payload cannot be compressed, or it or its file is larger than a save file may be.
bool encodeSaveContainer(char kind, const CMemory& payload, std::vector<uint8_t>& out);

// Checks and unpacks a save file. True when it is none this engine reads (out.refusal says why): shorter
// than its header, not "BOW", a version outside 1000 to 1099, a raw size that is negative, beyond
// kMaxPayloadBytes or more than the compressed bytes can hold, or a body that does not inflate to exactly
// the raw size.
bool decodeSaveContainer(const uint8_t* data, size_t size, SSaveContainer& out);

// The most of a file's first bytes that headerReadsAs looks at: the header, the raw size and the zlib
// stream's own two-byte header.
constexpr size_t kSaveHeaderProbeBytes = savefile::kCompressedHeaderSize + 2;

// Whether the first bytes of a file of fileSize bytes (at most kSaveHeaderProbeBytes of them, fewer when the
// file is shorter) begin a save file of the kind that a load could read: "BOW", the kind, a version read,
// and from version 1002 on a raw size that the body can hold and the header of a zlib stream. Nothing is
// inflated: a save file the engine wrote passes, a file of another program does not.
bool headerReadsAs(char kind, const uint8_t* start, size_t size, uint64_t fileSize);

}  // namespace velmora
