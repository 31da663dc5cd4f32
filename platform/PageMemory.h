#pragma once

#include <cstddef>

namespace velmora {

// Large, long-lived memory taken from the system in whole slabs of kPageSlabBytes, backed by huge pages
// where the system offers them and filled in at once. Touching fresh memory a small page at a time costs a
// fault per 4 KB, which on a virtual machine dominates building a large structure; a slab costs one.
constexpr size_t kPageSlabBytes = size_t{2} << 20;

// Bytes rounded up to whole slabs, aligned to a slab; null when the system refuses.
void* mapPageSlabs(size_t bytes);
// Gives back what mapPageSlabs(bytes) returned, with the same bytes.
void unmapPageSlabs(void* memory, size_t bytes);
// Slab bytes the process holds now (for measurements).
size_t mappedPageSlabBytes();

// Plain pages for a large buffer that is read once from front to back: page aligned, filled in as first
// written, and given back to the system in parts as the reader moves on. Null when the system refuses.
void* mapPages(size_t bytes);
// Gives back what mapPages(bytes) returned, with the same bytes.
void unmapPages(void* memory, size_t bytes);
// The whole pages inside [memory, memory + bytes) of such a buffer go back to the system; they read as
// zeros afterwards.
void releasePages(void* memory, size_t bytes);

}  // namespace velmora
