#include "foundation/CBinaryStream.h"

#include <algorithm>

namespace velmora {

CBinaryStream::CBinaryStream(int32_t minimumChunkSize) : minimumChunkSize(std::max<int32_t>(1, minimumChunkSize)) {}

CBinaryStream::~CBinaryStream() { reset(); }

bool CBinaryStream::writeChunked(const void* data, size_t n) {
    if (n > static_cast<size_t>(INT32_MAX - position)) {
        return true;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (n > 0) {
        if (free == 0) {
            // Chunks double from the minimum size, unless one write needs more.
            const int64_t size = std::max<int64_t>({int64_t{2} * used, static_cast<int64_t>(n), minimumChunkSize});
            const auto chunkSize = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
            // Never read before it is written: flatten trims a chunk to its written bytes.
            chunks.push_back(CMemory::createForOverwrite(chunkSize));
            writeBase = chunks.back()->getData();
            used = 0;
            free = chunkSize;
        }
        const auto part = static_cast<int32_t>(std::min<size_t>(n, static_cast<size_t>(free)));
        std::memcpy(writeBase + used, bytes, static_cast<size_t>(part));
        bytes += part;
        n -= static_cast<size_t>(part);
        position += part;
        used += part;
        free -= part;
    }
    return false;
}

std::shared_ptr<CMemory> CBinaryStream::flatten() {
    if (chunks.empty()) {
        return nullptr;
    }
    if (free != 0) {
        // Trim the last chunk to its written bytes; the next write starts a new chunk.
        auto& last = chunks.back();
        last = std::make_shared<CMemory>(last->getArray(), last->getOffset(), used);
        free = 0;
    }
    int64_t total = 0;
    for (const auto& chunk : chunks) {
        total += chunk->getSize();
    }
    if (total == 0 || total > INT32_MAX) {
        return nullptr;
    }
    // A stream written into one chunk is that block already (the chunk is never written again).
    std::shared_ptr<CMemory> block = chunks.size() == 1 ? chunks.front() : nullptr;
    if (block == nullptr) {
        block = CMemory::createForOverwrite(static_cast<int32_t>(total));
        uint8_t* out = block->getData();
        for (const auto& chunk : chunks) {
            std::memcpy(out, chunk->getData(), static_cast<size_t>(chunk->getSize()));
            out += chunk->getSize();
        }
    }
    attached = block;
    readBase = block->getData();
    readLimit = block->getSize();
    return block;
}

void CBinaryStream::attach(std::shared_ptr<CMemory> block) {
    reset();
    attached = std::move(block);
    if (attached) {
        readBase = attached->getData();
        readLimit = attached->getSize();
    }
}

void CBinaryStream::reset() {
    chunks.clear();
    attached.reset();
    readBase = nullptr;
    writeBase = nullptr;
    position = 0;
    used = 0;
    free = 0;
    readLimit = 0;
}

void CBinaryStream::setReadLimit(int32_t limit) {
    const int32_t size = attached ? attached->getSize() : 0;
    readLimit = std::clamp(limit, 0, size);
    position = std::min(position, readLimit);
}

void CBinaryStream::setPosition(int32_t offset) { position = std::clamp(offset, 0, readLimit); }

}  // namespace velmora
