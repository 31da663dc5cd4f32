#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// The save files' compression: one complete zlib stream (header, deflate data, Adler-32 trailer), made at
// level 9 with window bits 15, memory level 8 and the default strategy, appended to out. True on failure
// (out as it was).
bool deflateStream(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// Inflates one complete zlib stream into exactly expectedSize bytes; the caller has already bounded
// expectedSize, and nothing beyond it is ever written or allocated. True when the stream is damaged, ends
// before that many bytes or holds more; out is then empty.
bool inflateExactly(const uint8_t* data, size_t size, size_t expectedSize, std::vector<uint8_t>& out);
// The same into out, which holds expectedSize + 1 bytes (the one more catches a stream that holds more).
bool inflateExactly(const uint8_t* data, size_t size, size_t expectedSize, uint8_t* out);

// The most bytes a zlib stream of compressedSize bytes can inflate to: deflate never packs more than
// 1032 bytes into one, and the stream's header and trailer take 6.
size_t maxInflatedSize(size_t compressedSize);

}  // namespace velmora
