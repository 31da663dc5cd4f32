/*
 * Writes and reads the save-file container. The header holds the magic, a kind byte and the
 * version, and compressed versions add a raw size before a zlib body. encodeSaveContainer builds
 * the 12-byte header and appends the deflated payload. decodeSaveContainer checks the header and
 * bounds the raw size both by a fixed cap and by maxInflatedSize of the body, then inflates into a
 * buffer one byte larger than the raw size. headerReadsAs runs the same header and size checks on
 * a file's first bytes without inflating anything.
 */
#include "save/SaveContainer.h"

#include <cstring>

#include "foundation/CMemory.h"
#include "save/ZlibCodec.h"

namespace velmora {

namespace {

constexpr char kMagic[3] = {'B', 'O', 'W'};

// Little-endian; out must already hold at least at + 4 bytes, which the resize to the 12-byte
// header guarantees.
void putInt32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
    out[at + 2] = static_cast<uint8_t>(value >> 16);
    out[at + 3] = static_cast<uint8_t>(value >> 24);
}

// The bytes are joined as unsigned and then cast, so a size with its top bit set reads as negative
// and is refused by the rawSize < 0 checks.
int32_t getInt32(const uint8_t* bytes) {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                                (static_cast<uint32_t>(bytes[2]) << 16) |
                                (static_cast<uint32_t>(bytes[3]) << 24));
}

}  // namespace

// A true return is always failure, and out is then empty: the payload is over the cap, deflation
// failed, or the finished file is over kMaxFileBytes.
bool encodeSaveContainer(char kind, const CMemory& payload, std::vector<uint8_t>& out) {
    out.clear();
    const size_t rawSize = static_cast<size_t>(payload.getSize());
    if (rawSize > savefile::kMaxPayloadBytes) {
        return true;
    }
    out.resize(savefile::kCompressedHeaderSize);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    out[3] = static_cast<uint8_t>(kind);
    putInt32(out, 4, static_cast<uint32_t>(savefile::kWrittenVersion));
    putInt32(out, 8, static_cast<uint32_t>(rawSize));
    // A file a load would refuse is no save either.
    if (deflateStream(payload.getData(), rawSize, out) || out.size() > savefile::kMaxFileBytes) {
        out.clear();
        return true;
    }
    return false;
}

bool decodeSaveContainer(const uint8_t* data, size_t size, SSaveContainer& out) {
    out = SSaveContainer();
    auto refuse = [&out](ESaveRefusal why) {
        out.refusal = why;
        out.payload.reset();
        return true;
    };
    if (size < savefile::kHeaderSize) {
        return refuse(ESaveRefusal::TooShort);
    }
    if (std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        return refuse(ESaveRefusal::NotSaveData);
    }
    const int32_t version = getInt32(data + 4);
    if (version < savefile::kFirstReadVersion || version > savefile::kLastReadVersion) {
        return refuse(ESaveRefusal::UnknownVersion);
    }
    out.headerValid = true;
    out.kind = static_cast<char>(data[3]);
    out.version = version;
    // Only version 1000 gets the legacy read mode 1; 1001 and every compressed version read with
    // mode 0.
    out.readMode = version == savefile::kFirstReadVersion ? 1 : 0;

    // Versions 1000 and 1001 have no raw size, so the body is every byte after the 8-byte header.
    if (version < savefile::kFirstCompressedVersion) {
        const size_t length = size - savefile::kHeaderSize;
        if (length > savefile::kMaxPayloadBytes) {
            return refuse(ESaveRefusal::BadSize);
        }
        out.payload = CMemory::copyOf(data + savefile::kHeaderSize, length);
        // Succeeds with false when the copy yields a buffer; only a null copy reaches refuse,
        // which the && evaluates just in that case.
        return out.payload == nullptr && refuse(ESaveRefusal::BadSize);
    }

    if (size < savefile::kCompressedHeaderSize) {
        return refuse(ESaveRefusal::TooShort);
    }
    // Example: a 100-byte body admits a raw size of at most 100 × 1032 = 103200 bytes, whatever
    // the header claims.
    const int32_t rawSize = getInt32(data + 8);
    const size_t compressedSize = size - savefile::kCompressedHeaderSize;
    // A raw size the body cannot hold is refused before any buffer is made for it.
    if (rawSize < 0 || static_cast<size_t>(rawSize) > savefile::kMaxPayloadBytes ||
        static_cast<size_t>(rawSize) > maxInflatedSize(compressedSize)) {
        return refuse(ESaveRefusal::BadSize);
    }
    // Inflated in place: a payload of a few hundred megabytes is neither zero-filled first nor copied.
    const std::shared_ptr<CMemory> inflated = CMemory::createForOverwrite(rawSize + 1);
    if (inflateExactly(data + savefile::kCompressedHeaderSize, compressedSize, static_cast<size_t>(rawSize),
                       inflated->getData())) {
        return refuse(ESaveRefusal::BrokenCompression);
    }
    // The payload is a view over the same array and offset limited to rawSize, so the extra
    // detection byte is not part of it.
    out.payload = std::make_shared<CMemory>(inflated->getArray(), inflated->getOffset(), rawSize);
    return false;
}

bool headerReadsAs(char kind, const uint8_t* start, size_t size, uint64_t fileSize) {
    // fileSize is bounded before anything else, and the kind must match here, unlike
    // decodeSaveContainer, which records whatever kind it finds.
    if (size < savefile::kHeaderSize || fileSize > savefile::kMaxFileBytes ||
        std::memcmp(start, kMagic, sizeof kMagic) != 0 || static_cast<char>(start[3]) != kind) {
        return false;
    }
    const int32_t version = getInt32(start + 4);
    if (version < savefile::kFirstReadVersion || version > savefile::kLastReadVersion) {
        return false;
    }
    if (version < savefile::kFirstCompressedVersion) {
        return true;
    }
    // Compressed versions need all 14 probe bytes, because the zlib header sits right after the
    // 12-byte container header.
    if (size < kSaveHeaderProbeBytes || fileSize < kSaveHeaderProbeBytes) {
        return false;
    }
    const int32_t rawSize = getInt32(start + 8);
    // A zlib stream begins with deflate's method (8) and a window of at most 32 KiB, no preset dictionary,
    // the two bytes a multiple of 31.
    const uint8_t method = start[savefile::kCompressedHeaderSize];
    const uint8_t flags = start[savefile::kCompressedHeaderSize + 1];
    // Example: a stream made at level 9 begins 0x78 0xDA; the method's low nibble is 8 and its
    // high nibble 7, FDICT is clear, and 0x78DA is 30938 = 31 × 998.
    return rawSize >= 0 && static_cast<size_t>(rawSize) <= savefile::kMaxPayloadBytes &&
           static_cast<size_t>(rawSize) <= maxInflatedSize(fileSize - savefile::kCompressedHeaderSize) &&
           (method & 0x0F) == 8 && (method >> 4) <= 7 && (flags & 0x20) == 0 &&
           ((method << 8) | flags) % 31 == 0;
}

}  // namespace velmora
