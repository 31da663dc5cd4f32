/*
 * Opens a FreeType face that reads its font file through a stdio stream rather than loading it
 * into memory. The object keeps both the file and the stream, so it must outlive the face, and it
 * opens at most one face.
 */
#include "platform/FontFile.h"

#include <climits>

#include "platform/RegularFile.h"

namespace velmora {

namespace {

// FreeType's read: a count of 0 only moves (0 on success); otherwise the bytes read at offset.
unsigned long readFontFile(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                           unsigned long count) {
    auto* file = static_cast<std::FILE*>(stream->descriptor.pointer);
    // An offset beyond the range of long cannot reach fseek and counts as a failed move.
    const bool moved = offset <= static_cast<unsigned long>(LONG_MAX) &&
                       std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
    if (count == 0) {
        return moved ? 0 : 1;
    }
    return moved ? std::fread(buffer, 1, count, file) : 0;
}

}  // namespace

CFontFile::~CFontFile() {
    if (file != nullptr) {
        std::fclose(file);
    }
}

bool CFontFile::openFace(FT_Library library, const std::string& path, long index, FT_Face& face) {
    face = nullptr;
    // Returns true on failure: here when there is no library or this object has already opened a
    // face.
    if (library == nullptr || file != nullptr) {
        return true;
    }
    file = openRegularFile(path);
    if (file == nullptr || std::fseek(file, 0, SEEK_END) != 0) {
        return true;
    }
    const long size = std::ftell(file);
    if (size <= 0) {
        return true;
    }
    stream.base = nullptr;
    stream.size = static_cast<unsigned long>(size);
    stream.pos = 0;
    stream.descriptor.pointer = file;
    stream.read = readFontFile;
    // There is no close callback, so the file is closed only by the destructor.
    stream.close = nullptr;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &stream;
    FT_Face opened = nullptr;
    if (FT_Open_Face(library, &args, index, &opened) != 0) {
        return true;
    }
    face = opened;
    return false;
}

}  // namespace velmora
