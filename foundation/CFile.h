#pragma once

#include <cstddef>
#include <cstdint>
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
    // What tells the opened file from every other, the same whatever spelling of its name opened it
    // (case, "./", links); empty when no file is open.
    virtual std::string getIdentity() const;
    // The name of the opened file as the game reaches it from its base folder: relative to the base, through
    // every link and "..", in the file's encoding. False when the file lies outside the base, is no loose
    // file, or the system cannot tell.
    virtual bool getNameInBase(std::string& out) const;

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

// The rest of an open file into out (a string or a byte vector); true, and out left as it was, when the file
// reports no size or one above maxBytes. A file that ends early gives what it had.
template <typename TBytes>
bool readWholeFile(CFile& file, TBytes& out, size_t maxBytes = SIZE_MAX) {
    const long size = file.getSize();
    if (size < 0 || static_cast<unsigned long>(size) > maxBytes) {
        return true;
    }
    out.resize(static_cast<size_t>(size));
    size_t filled = 0;
    while (filled < out.size()) {
        const unsigned n = file.read(out.data() + filled, static_cast<unsigned>(out.size() - filled));
        if (n == 0) {
            break;
        }
        filled += n;
    }
    out.resize(filled);
    return false;
}

// Opens a regular file (never a folder, FIFO, device or socket, which are refused at once) for binary reading by its path in the game's encoding,
// falling back to a case-insensitive match of the segments below the base. Null when there is none.
std::FILE* openGameFileForReading(const std::string& path, int encoding, EFileBase base);

}  // namespace velmora
