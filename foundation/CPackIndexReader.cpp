/*
 * Reads an archive's header and index into a CPackFileInfo, refusing files that do not start with
 * "pf" and a version digit, either at byte 0 or at a start found inside an executable. Version 0
 * holds fixed 268-byte records that are read in batches. Versions 1 to 9 hold a length-prefixed
 * serialized block: odd versions from 3 up XOR it with the index key, and versions 4, 5, 8 and 9
 * hash it into the data key. Every entry passes through one SEntryChecker, which counts the
 * entries it refuses, and read turns those counts into the problem text while still returning
 * Loaded.
 */
#include "foundation/CPackIndexReader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "foundation/CSha1.h"
#include "foundation/TextEncoding.h"

namespace velmora {

namespace {

// A version 0 record is a zero-padded name field of this many bytes, then a 32-bit offset and a
// 32-bit size: 268 bytes in all.
constexpr size_t kVersion0NameSize = 260;
constexpr size_t kVersion0RecordSize = kVersion0NameSize + 8;

// The value is built from single bytes rather than copied, so it reads as little-endian whatever
// the host's byte order.
uint32_t readUint32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Returns true only when all four bytes were read; readAt reports failure with true, hence the
// inverted test.
bool readUint32At(IArchiveBytes& bytes, int64_t offset, uint32_t& value) {
    uint8_t raw[4];
    if (bytes.readAt(offset, raw, sizeof(raw))) {
        return false;
    }
    value = readUint32(raw);
    return true;
}

// Every version's loop goes through this checker, so the same range and name rules and the same
// counts apply whatever layout the index has.
struct SEntryChecker {
    int64_t fileSize;
    int encoding;
    size_t dropped = 0;
    // Names holding a zero byte: no packer writes one (a name is a path), so the index bytes were damaged.
    size_t damagedNames = 0;

    // Adds the entry unless its name or its data range is unusable.
    void add(CPackFile::CPackFileInfo& info, std::string name, int64_t offset, int64_t size) {
        // This test comes before the range and name checks, so such an entry is counted only as
        // damaged, a count that read handles apart from dropped entries.
        if (name.find('\0') != std::string::npos) {
            ++damagedNames;
            return;
        }
        // size is compared with fileSize - offset rather than offset + size with fileSize, so a
        // huge size cannot overflow; offset 100 and size 50 in a 120-byte file gives 50 > 20, and
        // the entry is dropped.
        if (offset < 0 || size < 0 || offset > fileSize || size > fileSize - offset ||
            !CPackIndexReader::isAcceptableName(name, encoding)) {
            ++dropped;
            return;
        }
        info.index.set(name, offset, size);
    }
};

CPackIndexReader::EResult readVersion0(IArchiveBytes& bytes, int64_t start, SEntryChecker& checker,
                                       CPackFile::CPackFileInfo& info, std::string& problem) {
    uint32_t count = 0;
    // The count follows the three header bytes "pf0".
    if (!readUint32At(bytes, start + 3, count)) {
        problem = "the index is cut short";
        return CPackIndexReader::EResult::Damaged;
    }
    // Records start after the three header bytes and the four-byte count.
    int64_t recordsStart = start + 7;
    int64_t available = checker.fileSize - recordsStart;
    // The product is taken in 64 bits, so even a count of 4294967295 times 268 cannot overflow; a
    // count the remaining bytes cannot hold is refused before anything is reserved.
    if (static_cast<int64_t>(count) * static_cast<int64_t>(kVersion0RecordSize) > available) {
        problem = "the index holds " + std::to_string(count) + " entries but the file is too short for them";
        return CPackIndexReader::EResult::Damaged;
    }
    // The records are read a thousand at a time: a big index never needs its whole size in memory.
    constexpr uint32_t kBatch = 1024;
    // One buffer of 1024 records, 274,432 bytes, is reused for every batch.
    std::unique_ptr<uint8_t[]> records(new uint8_t[kBatch * kVersion0RecordSize]);
    // Twenty-four name bytes per entry is only an estimate for reserving; longer names are still
    // added.
    info.index.reserve(count, static_cast<size_t>(count) * 24);
    for (uint32_t first = 0; first < count; first += kBatch) {
        // The last batch holds the remainder, for example 976 records when count is 2000.
        const uint32_t batch = std::min(kBatch, count - first);
        if (bytes.readAt(recordsStart + static_cast<int64_t>(first) * kVersion0RecordSize, records.get(),
                         batch * kVersion0RecordSize)) {
            problem = "the index cannot be read";
            return CPackIndexReader::EResult::Damaged;
        }
        for (uint32_t i = 0; i < batch; ++i) {
            const uint8_t* record = records.get() + static_cast<size_t>(i) * kVersion0RecordSize;
            // A name ends at its first zero byte, or fills all 260 bytes when there is none, so
            // this layout never yields a name holding a zero byte.
            const void* zero = std::memchr(record, 0, kVersion0NameSize);
            size_t nameLength = zero != nullptr
                                    ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - record)
                                    : kVersion0NameSize;
            std::string name(reinterpret_cast<const char*>(record), nameLength);
            // Stored offsets are relative to the archive's start, so an archive appended to an
            // executable is read at start plus the stored value.
            int64_t offset = static_cast<int64_t>(readUint32(record + kVersion0NameSize)) + start;
            int64_t size = readUint32(record + kVersion0NameSize + 4);
            checker.add(info, std::move(name), offset, size);
        }
    }
    return CPackIndexReader::EResult::Loaded;
}

CPackIndexReader::EResult readSerializedIndex(int version, const std::shared_ptr<CMemory>& block,
                                              SEntryChecker& checker, CPackFile::CPackFileInfo& info,
                                              std::string& problem);

}  // namespace

// The name is walked a whole character at a time in the given encoding, and only a one-byte
// character counts as a separator, so a separator byte inside a multi-byte character does not
// split a segment.
bool CPackIndexReader::isAcceptableName(const std::string& name, int encoding) {
    if (name.empty() || name[0] == '\\' || name[0] == '/') {
        return false;
    }
    const size_t size = name.size();
    size_t segmentStart = 0;
    size_t pos = 0;
    // pos reaches size once more to close the last segment; for "a/../b" the segment ".." ends at
    // the second slash, and the name is refused.
    while (pos <= size) {
        size_t n = pos < size ? getCharacterLength(name.data(), pos, size, encoding) : 1;
        if (pos == size || (n == 1 && (name[pos] == '\\' || name[pos] == '/'))) {
            size_t length = pos - segmentStart;
            // A parent reference or a drive ("C:") would lead outside the archive's folder tree.
            if (length == 2 && ((name[segmentStart] == '.' && name[segmentStart + 1] == '.') ||
                                (segmentStart == 0 && name[1] == ':'))) {
                return false;
            }
            // Empty segments, as in "a//b", pass.
            segmentStart = pos + 1;
        }
        pos += n;
    }
    return true;
}

CPackIndexReader::EResult CPackIndexReader::read(IArchiveBytes& bytes, const CPackFile::Key& indexKey,
                                                 CPackFile::CPackFileInfo& info, std::string& problem) {
    int64_t fileSize = bytes.getSize();
    uint8_t head[3];
    // A file of fewer than three bytes, or one whose first bytes cannot be read, cannot hold a
    // "pf" header.
    if (fileSize < 3 || bytes.readAt(0, head, sizeof(head))) {
        return EResult::NotArchive;
    }
    int64_t start = 0;
    // "MZ" starts a Windows executable and 0x7F "EL" an ELF one; for either, the archive header is
    // looked for further on.
    bool executable = head[0] == 'M' && head[1] == 'Z';
    bool elf = head[0] == 0x7F && head[1] == 'E' && head[2] == 'L';
    // A file that starts with 'M' but not with "MZ" can be neither an executable nor an archive.
    if (head[0] == 'M' && !executable) {
        return EResult::NotArchive;
    }
    if (executable || elf) {
        // A pack appended to an executable: its start is held at offset 28 of a Windows executable, else
        // (and always for a Linux one) in the file's last four bytes.
        uint32_t value = 0;
        // A Windows executable shorter than 32 bytes, or one whose field holds 0, falls back to
        // the last four bytes below.
        if (executable && fileSize >= 32 && !readUint32At(bytes, 28, value)) {
            return EResult::NotArchive;
        }
        if (value == 0 && (fileSize < 4 || !readUint32At(bytes, fileSize - 4, value))) {
            return EResult::NotArchive;
        }
        start = value;
        // start must leave room for the three header bytes, and those bytes are then checked just
        // as a plain archive's are.
        if (start <= 0 || start > fileSize - 3 || bytes.readAt(start, head, sizeof(head))) {
            return EResult::NotArchive;
        }
    }
    if (head[0] != 'p' || head[1] != 'f' || head[2] < '0' || head[2] > '9') {
        return EResult::NotArchive;
    }
    int version = head[2] - '0';
    SEntryChecker checker{fileSize, g_textEncoding};
    EResult result;
    if (version == 0) {
        result = readVersion0(bytes, start, checker, info, problem);
    } else {
        uint32_t length = 0;
        if (!readUint32At(bytes, start + 3, length)) {
            problem = "the index is cut short";
            return EResult::Damaged;
        }
        // The index must fit in the bytes after the seven-byte header and in a signed 32-bit size,
        // which is what CMemory::create takes.
        if (static_cast<int64_t>(length) > fileSize - (start + 7) || length > 0x7FFFFFFFu) {
            problem = "the index is longer than the file";
            return EResult::Damaged;
        }
        std::shared_ptr<CMemory> block = CMemory::create(static_cast<int32_t>(length));
        uint8_t* index = block->getData();
        if (length > 0 && bytes.readAt(start + 7, index, length)) {
            problem = "the index cannot be read";
            return EResult::Damaged;
        }
        // Odd versions from 3 on (3, 5, 7, 9) XOR the index with indexKey, repeating the key every
        // kKeySize bytes.
        if (version % 2 == 1 && version >= 3) {
            for (size_t i = 0; i < length; ++i) {
                index[i] ^= indexKey[i % CPackFile::kKeySize];
            }
        }
        // This must come after the XOR above, so for versions 5 and 9 the digest covers the bytes
        // as they are once unscrambled.
        if (version == 4 || version == 5 || version == 8 || version == 9) {
            // The data key is derived from the archive's own index, as it stands unscrambled.
            info.scrambled = true;
            CSha1::Digest digest = CSha1::digest(index, length);
            std::copy(digest.begin(), digest.end(), info.dataKey.begin());
        }
        // readSerializedIndex returns Loaded even for a damaged block, leaving its own text in
        // problem.
        result = readSerializedIndex(version, block, checker, info, problem);
        // The data key comes from the index bytes: once they are damaged, no entry reads right.
        if (result == EResult::Loaded && info.scrambled && checker.damagedNames > 0) {
            problem =
                "the index is damaged (an entry name holds a zero byte), so no entry can be unscrambled";
            // The index is emptied, so no half-read entries stay in info.
            info.index = CPackIndex();
            return EResult::Damaged;
        }
    }
    if (result == EResult::Loaded && checker.damagedNames > 0) {
        // Each count is appended to whatever problem already holds, joined with "; ".
        problem += (problem.empty() ? "" : "; ") + std::to_string(checker.damagedNames) +
                   " entries skipped (damaged names holding a zero byte)";
    }
    if (result == EResult::Loaded && checker.dropped > 0) {
        problem += (problem.empty() ? "" : "; ") + std::to_string(checker.dropped) +
                   " entries skipped (names that leave the archive, or data outside the file)";
    }
    // An index scrambled with another key reads as a damaged one.
    if (!problem.empty() && version >= 3 && version % 2 == 1) {
        problem += " (or its index was scrambled with another key than the one -packkey gives)";
    }
    return result;
}

namespace {

// Versions "1" to "9": the serialized index, legacy layout (1 to 5) or indexed layout (6 to 9). A damaged
// index loads with the entries that could be read.
CPackIndexReader::EResult readSerializedIndex(int version, const std::shared_ptr<CMemory>& block,
                                              SEntryChecker& checker, CPackFile::CPackFileInfo& info,
                                              std::string& problem) {
    CSerializer reader;
    // beginRead is passed 1 for the legacy layouts (versions below 6) and 0 for the indexed ones.
    reader.beginRead(version < 6 ? 1 : 0, block);
    int32_t count = 0;
    // Without a readable count, the archive still loads, empty, with the problem noted.
    if (reader.readInt32(count) || count < 0) {
        problem = "the index is damaged; it holds no entries";
        return CPackIndexReader::EResult::Loaded;
    }
    // The smallest entry is a name length, an offset and a size.
    const size_t fits = static_cast<size_t>(block->getSize()) / 12;
    size_t wanted = static_cast<size_t>(count);
    if (wanted > fits) {
        wanted = fits;
    }
    // Half the block is reserved for names, only an estimate, since names are just part of each
    // entry.
    info.index.reserve(wanted, static_cast<size_t>(block->getSize()) / 2);
    size_t read = 0;
    for (; read < wanted; ++read) {
        std::string name;
        CPackFile::CFileInfo e;
        // Version 1 stores each entry as a plain string, a 32-bit offset and a 32-bit size; later
        // versions store it as a keyed object read into CFileInfo.
        if (version == 1) {
            int32_t offset = 0;
            int32_t size = 0;
            if (reader.readString(name) || reader.readInt32(offset) || reader.readInt32(size)) {
                // The first unreadable entry ends the loop; entries read before it stay in the
                // index.
                break;
            }
            e.offset = offset;
            e.size = size;
        } else if (reader.readKeyedObject(name, e)) {
            break;
        }
        checker.add(info, std::move(name), e.offset, e.size);
    }
    // A count cut down by fits also ends with read below count, so an overstated count is reported
    // as damage.
    if (read < static_cast<size_t>(count) || reader.hasFailed()) {
        problem = "the index is damaged; " + std::to_string(read) + " of " + std::to_string(count) +
                  " entries were read";
    }
    return CPackIndexReader::EResult::Loaded;
}

}  // namespace

}  // namespace velmora
