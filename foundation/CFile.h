#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "foundation/FilePaths.h"

namespace velmora {

// A file opened for binary reading, by a path in the game's text encoding taken relative to its base
// folder (the game folder unless told otherwise). The base of the pack-aware file; every game file is read
// through one of these. Results follow the engine's habits: open is true on failure; seek, tell, getSize
// and close give -1 and read 0 when no file is open.
class CFile {
public:
    CFile();
    virtual ~CFile();

    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // A new object of the same kind; with copyState it opens the same file on a handle of its own, at the
    // same position, so either object may be closed first.
    virtual std::unique_ptr<CFile> clone(bool copyState) const;
    virtual int getEncoding() const { return encoding; }
    virtual void setEncoding(int value) { encoding = value; }
    virtual bool open(const char* path);
    virtual unsigned read(void* buffer, unsigned count);
    // origin: 0 start, 1 current position, 2 end. 0 on success.
    virtual int seek(long offset, int origin);
    virtual long tell();
    virtual long getSize();
    virtual int close();
    virtual const std::string& getPath() const { return path; }
    virtual const std::string& getPhysicalPath() const { return physicalPath; }

    EFileBase getBase() const { return base; }
    void setBase(EFileBase value) { base = value; }
    bool isOpen() const { return handle != nullptr; }

protected:
    // The plain open behind open(): closes through the virtual close first.
    bool openPlain(const char* path);
    // Closes the handle only, leaving whatever a derived class keeps about the file.
    int closeHandle();

    int encoding;
    std::FILE* handle = nullptr;
    std::string path;
    std::string physicalPath;
    EFileBase base = EFileBase::Game;
};

// Opens a regular file (never a directory) for binary reading by its path in the game's encoding,
// falling back to a case-insensitive match of the segments below the base. Null when there is none.
std::FILE* openGameFileForReading(const std::string& path, int encoding, EFileBase base);

}  // namespace velmora
