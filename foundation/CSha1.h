#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

// SHA-1 (FIPS 180-4) over bytes fed in any number of pieces, and HMAC-SHA1 (RFC 2104) on top of it.
// Pack archives derive their data key from it; signed requests need the HMAC.
class CSha1 {
public:
    static constexpr size_t kDigestSize = 20;
    static constexpr size_t kBlockSize = 64;
    using Digest = std::array<uint8_t, kDigestSize>;

    CSha1() { reset(); }

    void reset();
    void update(const void* data, size_t size);
    // The digest in its standard byte order; the object starts afresh afterwards.
    Digest finish();

    static Digest digest(const void* data, size_t size);
    static Digest hmac(const void* key, size_t keySize, const void* data, size_t size);
    static Digest hmac(const std::string& key, const std::string& data) {
        return hmac(key.data(), key.size(), data.data(), data.size());
    }

private:
    void processBlock(const uint8_t* block);

    uint32_t state[5];
    uint64_t totalBytes;
    uint8_t buffer[kBlockSize];
    size_t buffered;
};

}  // namespace velmora
