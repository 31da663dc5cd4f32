// The one wrapper of zlib in the save data.
#include "save/ZlibCodec.h"

#include <zlib.h>

#include <limits>

namespace velmora {

namespace {

constexpr int kLevel = 9;
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;
constexpr size_t kMaxRatio = 1032;

}  // namespace

bool deflateStream(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    if (size > std::numeric_limits<uInt>::max()) {
        return true;
    }
    z_stream stream{};
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        return true;
    }
    // Room for the whole stream at once, but only what is written is ever touched: the stream comes out in
    // pieces, and a payload of some hundred megabytes that packs into a few is never mirrored in full.
    out.reserve(start + deflateBound(&stream, static_cast<uLong>(size)));
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    uint8_t piece[64 * 1024];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = piece;
        stream.avail_out = sizeof piece;
        result = deflate(&stream, Z_FINISH);
        out.insert(out.end(), piece, piece + (sizeof piece - stream.avail_out));
    }
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        out.resize(start);
        return true;
    }
    return false;
}

bool inflateExactly(const uint8_t* data, size_t size, size_t expectedSize, uint8_t* out) {
    if (size > std::numeric_limits<uInt>::max() || expectedSize >= std::numeric_limits<uInt>::max() ||
        expectedSize > maxInflatedSize(size)) {
        return true;
    }
    z_stream stream{};
    if (inflateInit2(&stream, kWindowBits) != Z_OK) {
        return true;
    }
    // One byte more than expected: a stream that holds more than it should fills it and is refused.
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(expectedSize + 1);
    int result = Z_OK;
    while (result == Z_OK) {
        const uInt inBefore = stream.avail_in;
        const uInt outBefore = stream.avail_out;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_OK && stream.avail_in == inBefore && stream.avail_out == outBefore) {
            break;  // no progress: the input ended inside the stream
        }
    }
    const size_t produced = expectedSize + 1 - stream.avail_out;
    inflateEnd(&stream);
    return result != Z_STREAM_END || produced != expectedSize;
}

bool inflateExactly(const uint8_t* data, size_t size, size_t expectedSize, std::vector<uint8_t>& out) {
    out.clear();
    if (expectedSize > maxInflatedSize(size) || expectedSize >= std::numeric_limits<uInt>::max()) {
        return true;
    }
    out.resize(expectedSize + 1);
    if (inflateExactly(data, size, expectedSize, out.data())) {
        out.clear();
        return true;
    }
    out.resize(expectedSize);
    return false;
}

size_t maxInflatedSize(size_t compressedSize) {
    if (compressedSize > std::numeric_limits<size_t>::max() / kMaxRatio) {
        return std::numeric_limits<size_t>::max();
    }
    return compressedSize * kMaxRatio;
}

}  // namespace velmora
