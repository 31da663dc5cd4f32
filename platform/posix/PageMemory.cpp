/*
 * Maps anonymous read-write memory in two ways. Slab runs are rounded up to whole kPageSlabBytes,
 * aligned to that size and counted in mappedBytes; plain page mappings have no count. releasePages
 * lets the system drop the contents of the whole pages in a range. Each unmap must get the same
 * byte count its map was given, since both sides round it the same way.
 */
#include "platform/PageMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace velmora {

namespace {

std::atomic<size_t> mappedBytes{0};

size_t roundUp(size_t bytes) {
    return (bytes + kPageSlabBytes - 1) / kPageSlabBytes * kPageSlabBytes;
}

}  // namespace

void* mapPageSlabs(size_t bytes) {
    // Zero bytes become one slab; three slabs and one byte become four slabs, mapped as five and
    // trimmed at both ends to exactly four.
    const size_t size = roundUp(bytes == 0 ? 1 : bytes);
    // One slab more than asked, so that an aligned run can be cut out of it: huge pages need the alignment.
    const size_t reserve = size + kPageSlabBytes;
    void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kPageSlabBytes - 1) / kPageSlabBytes * kPageSlabBytes;
    if (aligned > start) {
        munmap(raw, aligned - start);
    }
    const uintptr_t tail = aligned + size;
    if (start + reserve > tail) {
        munmap(reinterpret_cast<void*>(tail), start + reserve - tail);
    }
    void* memory = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(memory, size, MADV_HUGEPAGE);
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    // Older kernels refuse it; the memory is then filled in page by page as it is first written.
    madvise(memory, size, MADV_POPULATE_WRITE);
    mappedBytes += size;
    return memory;
}

void unmapPageSlabs(void* memory, size_t bytes) {
    if (memory == nullptr) {
        return;
    }
    const size_t size = roundUp(bytes == 0 ? 1 : bytes);
    munmap(memory, size);
    mappedBytes -= size;
}

size_t mappedPageSlabBytes() {
    return mappedBytes.load();
}

void* mapPages(size_t bytes) {
    void* memory = mmap(nullptr, bytes == 0 ? 1 : bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void unmapPages(void* memory, size_t bytes) {
    if (memory != nullptr) {
        munmap(memory, bytes == 0 ? 1 : bytes);
    }
}

void releasePages(void* memory, size_t bytes) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(memory);
    // Only whole pages inside the range are dropped: with 4096-byte pages, a start of 0x1010 and
    // 0x3000 bytes give the span from 0x2000 to 0x4000.
    const uintptr_t first = (start + page - 1) / page * page;
    const uintptr_t last = (start + bytes) / page * page;
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}

}  // namespace velmora
