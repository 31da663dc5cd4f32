#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>

#include "foundation/CMemory.h"

namespace velmora {

// A growable byte stream written in chunks, and the sequential reader of one attached block. Writes append
// to a list of chunks that grow by doubling from the minimum chunk size; flatten joins them into one block,
// which becomes the read source. Reads never move past the bytes that are there: a read that would runs
// nothing at all, so old data that ends early leaves the caller's defaults in place.
class CBinaryStream {
public:
    explicit CBinaryStream(int32_t minimumChunkSize = 1024);
    virtual ~CBinaryStream();

    CBinaryStream(const CBinaryStream&) = delete;
    CBinaryStream& operator=(const CBinaryStream&) = delete;

    // Appends n bytes. Returns true, writing nothing, when the stream would grow past 2 GiB - 1.
    bool write(const void* data, size_t n) {
        if (n == 0 || n > static_cast<size_t>(free)) {
            return writeChunked(data, n);
        }
        std::memcpy(writeBase + used, data, n);
        position += static_cast<int32_t>(n);
        used += static_cast<int32_t>(n);
        free -= static_cast<int32_t>(n);
        return false;
    }
    // The same as write: the name under which raw byte runs are appended.
    bool writeBytes(const void* data, size_t n) { return write(data, n); }

    // Copies n bytes from the read position and moves past them; when fewer remain (or nothing is attached)
    // copies nothing, leaves dst and the position alone and returns true.
    bool read(void* dst, size_t n) {
        if (n == 0) {
            return false;
        }
        const uint8_t* bytes = take(n);
        if (bytes == nullptr) {
            return true;
        }
        std::memcpy(dst, bytes, n);
        return false;
    }
    // The next n bytes of the attached block, moving past them; null (and no move) when fewer remain or
    // nothing is attached.
    const uint8_t* take(size_t n) {
        if (n > getRemaining()) {
            return nullptr;
        }
        const uint8_t* bytes = readBase + position;
        position += static_cast<int32_t>(n);
        return bytes;
    }

    // Joins everything written since the last reset into one block, which also becomes the read source.
    // Empty when nothing was written. Writing may go on afterwards; the last chunk is then closed.
    std::shared_ptr<CMemory> flatten();
    // Resets the stream and reads from block, from its first byte.
    void attach(std::shared_ptr<CMemory> block);
    // Drops every chunk and the attached block.
    void reset();

    // Reads stop at this many bytes of the attached block (at most its size); attach sets the whole block.
    void setReadLimit(int32_t limit);
    int32_t getReadLimit() const { return readLimit; }
    size_t getRemaining() const { return position < readLimit ? static_cast<size_t>(readLimit - position) : 0; }
    // While writing: bytes written so far. While reading: the offset in the attached block.
    int32_t getPosition() const { return position; }
    // Moves the read position; a position outside 0 .. read limit moves to the nearest end.
    void setPosition(int32_t offset);

    const std::shared_ptr<CMemory>& getAttached() const { return attached; }
    const std::list<std::shared_ptr<CMemory>>& getChunks() const { return chunks; }
    int32_t getMinimumChunkSize() const { return minimumChunkSize; }

private:
    bool writeChunked(const void* data, size_t n);

    std::list<std::shared_ptr<CMemory>> chunks;
    std::shared_ptr<CMemory> attached;
    const uint8_t* readBase = nullptr;
    uint8_t* writeBase = nullptr;  // data of the last chunk
    int32_t minimumChunkSize;
    int32_t position = 0;
    int32_t used = 0;
    int32_t free = 0;
    int32_t readLimit = 0;
};

}  // namespace velmora
