#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "foundation/FilePaths.h"

namespace velmora {

// Writes a file that holds user data so that it is either replaced whole or left as it was: the bytes go
// to a temporary file in the same folder, which commit flushes to the disk and renames over the old file.
// A write that is not committed (an error, or the object going away) leaves the old file untouched and
// removes the temporary one.
class CAtomicFile {
public:
    CAtomicFile() = default;
    ~CAtomicFile();

    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Starts writing path (game encoding, relative to base), creating missing folders. True on failure.
    bool open(const std::string& path, int encoding, EFileBase base);
    // The stream of the temporary file, for writers that need one; null when not open.
    std::FILE* getStream() const { return stream; }
    // True on failure; the write is then abandoned at commit.
    bool write(const void* data, size_t size);
    // Makes the new content the file's. True on failure, in which case the old file is as it was.
    bool commit();
    void abandon();

private:
    std::FILE* stream = nullptr;
    std::string targetPath;
    std::string temporaryPath;
    bool failed = false;
};

// Removes the temporary files (".NAME.xxxxxxxx.tmp") that writes cut short by a crash or a kill left in the
// base folder and below it: every one that no write holds, in this process or another, however young.
// Returns how many were removed.
int removeStaleTemporaryFiles(EFileBase base);

// The whole content of a user file, written atomically. True on failure (the old file then stays).
bool writeFileAtomically(const std::string& path, const void* data, size_t size, int encoding,
                         EFileBase base);

}  // namespace velmora
