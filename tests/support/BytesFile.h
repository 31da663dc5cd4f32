/*
 * Serves a byte vector through the CFile interface so loaders can read from memory: open rewinds,
 * read copies from the current position and advances it, and seek and tell move and report that
 * same position. readBytes loads a whole file into a vector; memoryFile wraps one as a shared
 * CFile.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CFile.h"

namespace velmora::testing {

// A file whose bytes are in memory, so that loaders can be fed without touching the disk.
class CBytesFile : public CFile {
public:
    explicit CBytesFile(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}

    bool open(const char*) override {
        position = 0;
        return false;
    }
    unsigned read(void* buffer, unsigned count) override {
        // Clamps to the bytes left; seek keeps position within the size, so the subtraction cannot
        // wrap. With 10 bytes, position 8 and count 5, n is 2.
        const size_t n = std::min<size_t>(count, bytes.size() - position);
        if (n > 0) {
            std::memcpy(buffer, bytes.data() + position, n);
        }
        position += n;
        return static_cast<unsigned>(n);
    }
    int seek(long offset, int origin) override {
        // Origin 0 counts from the start, 1 from the position, others from the end; an
        // out-of-range target returns -1 and keeps the position.
        const long base = origin == 0   ? 0
                          : origin == 1 ? static_cast<long>(position)
                                        : static_cast<long>(bytes.size());
        const long target = base + offset;
        if (target < 0 || target > static_cast<long>(bytes.size())) {
            return -1;
        }
        position = static_cast<size_t>(target);
        return 0;
    }
    long tell() override { return static_cast<long>(position); }
    long getSize() override { return static_cast<long>(bytes.size()); }
    int close() override { return 0; }

private:
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A path that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::shared_ptr<CFile> memoryFile(std::vector<uint8_t> bytes) {
    return std::make_shared<CBytesFile>(std::move(bytes));
}

}  // namespace velmora::testing
