#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/CPackFile.h"

namespace velmora {

// Random access to the bytes of an archive file.
class IArchiveBytes {
public:
    virtual ~IArchiveBytes() = default;
    virtual int64_t getSize() = 0;
    // True unless all size bytes at offset were read.
    virtual bool readAt(int64_t offset, void* buffer, size_t size) = 0;
};

// Reads the header and index of one archive file of any version "pf0" to "pf9", plain or appended to an
// executable. Archive files come from anywhere, so every count and length is checked against the bytes
// really there before anything is allocated or looped over, and entries whose data lies outside the file
// or whose names leave the archive's folder tree are dropped.
class CPackIndexReader {
public:
    enum class EResult {
        Loaded,      // info holds the index (problem may still tell of dropped entries)
        NotArchive,  // the file does not begin like an archive
        Damaged,     // it does, but its index cannot be read; problem says why
    };

    // Fills info's index, scrambled flag and data key; info.archivePath names the entries' archive.
    static EResult read(IArchiveBytes& bytes, const CPackFile::Key& indexKey, CPackFile::CPackFileInfo& info,
                        std::string& problem);

    // Whether an index name may be used: relative, and without a ".." segment.
    static bool isAcceptableName(const std::string& name, int encoding);
};

}  // namespace velmora
