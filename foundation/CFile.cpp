/*
 * Reads game files through a stdio handle. A path in the game's encoding is turned into a system
 * path below its base folder and opened as a regular file; when that exact spelling is missing, it
 * is matched again ignoring case. CFile::open goes through openPlain, which closes any open file
 * first and records the given name as both path and physical path. close clears those names, while
 * closeHandle and the destructor release only the handle.
 */
#include "foundation/CFile.h"

#include "foundation/TextEncoding.h"
#include "platform/RegularFile.h"

namespace velmora {

std::FILE* openGameFileForReading(const std::string& path, int encoding, EFileBase base) {
    std::string systemPath;
    size_t prefixLength = 0;
    // prefixLength marks where the base folder ends in systemPath, so the case-insensitive retry
    // searches only the segments below it.
    if (path.empty() || !toSystemPath(path, encoding, base, systemPath, &prefixLength)) {
        return nullptr;
    }
    EFileOpen outcome = EFileOpen::Opened;
    std::FILE* file = openRegularFile(systemPath, &outcome);
    std::string found;
    // Only a missing file is retried; one refused as a folder or device, or failing for another
    // reason, stays unopened.
    if (file == nullptr && outcome == EFileOpen::Missing && findPathIgnoringCase(systemPath, prefixLength, found)) {
        file = openRegularFile(found);
    }
    return file;
}

CFile::CFile() : encoding(g_textEncoding) {}

CFile::~CFile() {
    closeHandle();
}

std::unique_ptr<CFile> CFile::clone(bool copyState) const {
    auto copy = std::make_unique<CFile>();
    copy->base = base;
    if (copyState) {
        copy->encoding = encoding;
        // openPlain is false on success, so the copy moves to the original's position only when
        // its own handle opened.
        if (handle != nullptr && !copy->openPlain(physicalPath.c_str())) {
            std::fseek(copy->handle, std::ftell(handle), SEEK_SET);
        }
        copy->path = path;
        copy->physicalPath = physicalPath;
    }
    return copy;
}

bool CFile::open(const char* name) {
    return openPlain(name);
}

bool CFile::openPlain(const char* name) {
    if (handle != nullptr) {
        close();
    }
    if (name == nullptr || *name == '\0') {
        return true;
    }
    std::string given(name);
    handle = openGameFileForReading(given, encoding, base);
    if (handle == nullptr) {
        return true;
    }
    path = given;
    physicalPath = given;
    return false;
}

unsigned CFile::read(void* buffer, unsigned count) {
    if (handle == nullptr || count == 0) {
        return 0;
    }
    return static_cast<unsigned>(std::fread(buffer, 1, count, handle));
}

int CFile::seek(long offset, int origin) {
    if (handle == nullptr) {
        return -1;
    }
    // Any origin other than 1 or 2 counts as the start of the file.
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    return std::fseek(handle, offset, whence);
}

long CFile::tell() {
    return handle == nullptr ? -1 : std::ftell(handle);
}

long CFile::getSize() {
    if (handle == nullptr) {
        return -1;
    }
    // The position is saved here and restored after the seek to the end, so measuring the size
    // does not move reading.
    long position = std::ftell(handle);
    if (position < 0 || std::fseek(handle, 0, SEEK_END) != 0) {
        return -1;
    }
    long size = std::ftell(handle);
    std::fseek(handle, position, SEEK_SET);
    return size;
}

std::string CFile::getIdentity() const {
    return describeOpenFile(handle);
}

bool CFile::getNameInBase(std::string& out) const {
    std::string file;
    std::string folder;
    const std::string baseFolder = CFileBases::get(base);
    if (!locateOpenFile(handle, file) || !locatePath(baseFolder.empty() ? "." : baseFolder, folder)) {
        return false;
    }
    // The trailing separator makes the prefix match whole folders: base "/g/" holds
    // "/g/data/a.txt", giving "data/a.txt", but not "/gx/a.txt".
    if (folder.back() != '/') {
        folder += '/';
    }
    if (file.size() <= folder.size() || file.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    return fromSystemPath(file.substr(folder.size()), encoding, out);
}

int CFile::close() {
    int result = closeHandle();
    path.clear();
    physicalPath.clear();
    return result;
}

int CFile::closeHandle() {
    if (handle == nullptr) {
        return -1;
    }
    int result = std::fclose(handle);
    handle = nullptr;
    return result;
}

}  // namespace velmora
