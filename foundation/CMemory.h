#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora {

// A fixed-size window on a reference-counted byte array. Several blocks may share one array; the array
// lives as long as any block refers to it. The unit in which serialised data, files read into memory and
// message bodies are handed around, always through shared pointers.
class CMemory {
public:
    // A new zero-filled array of size bytes (a negative size counts as 0), allocated together with its
    // reference count, and a block over all of it.
    static std::shared_ptr<CMemory> create(int32_t size);
    // The same without zero-filling, for callers that overwrite every byte at once.
    static std::shared_ptr<CMemory> createForOverwrite(int32_t size);
    // A new block holding a copy of the bytes; empty when size does not fit a block.
    static std::shared_ptr<CMemory> copyOf(const void* bytes, size_t size);

    // A window on an existing array; the caller keeps offset and size within the array.
    CMemory(std::shared_ptr<uint8_t[]> array, int32_t offset, int32_t size);
    virtual ~CMemory() = default;

    uint8_t* getData() const { return array.get() + offset; }
    int32_t getSize() const { return size; }
    int32_t getOffset() const { return offset; }
    const std::shared_ptr<uint8_t[]>& getArray() const { return array; }

private:
    std::shared_ptr<uint8_t[]> array;
    int32_t offset;
    int32_t size;
};

}  // namespace velmora
