/*
 * Builds blocks that own a whole new array or a copy of given bytes, clamping negative sizes to 0
 * before allocating.
 */
#include "foundation/CMemory.h"

#include <cstring>

namespace velmora {

std::shared_ptr<CMemory> CMemory::create(int32_t size) {
    if (size < 0) {
        size = 0;
    }
    return std::make_shared<CMemory>(std::make_shared<uint8_t[]>(static_cast<size_t>(size)), 0, size);
}

std::shared_ptr<CMemory> CMemory::createForOverwrite(int32_t size) {
    if (size < 0) {
        size = 0;
    }
    return std::make_shared<CMemory>(std::make_shared_for_overwrite<uint8_t[]>(static_cast<size_t>(size)), 0, size);
}

std::shared_ptr<CMemory> CMemory::copyOf(const void* bytes, size_t size) {
    // Sizes above INT32_MAX give null, since a block's size is an int32_t; a size of 0 skips the
    // copy, so bytes is not read.
    if (size > static_cast<size_t>(INT32_MAX)) {
        return nullptr;
    }
    auto block = createForOverwrite(static_cast<int32_t>(size));
    if (size != 0) {
        std::memcpy(block->getData(), bytes, size);
    }
    return block;
}

CMemory::CMemory(std::shared_ptr<uint8_t[]> array, int32_t offset, int32_t size)
    : array(std::move(array)), offset(offset), size(size) {}

}  // namespace velmora
