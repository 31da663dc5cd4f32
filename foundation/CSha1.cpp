/*
 * Computes SHA-1 incrementally and HMAC-SHA1 on top of it. update gathers bytes into a 64-byte
 * buffer and passes each full block to processBlock, which mixes it into the five-word state.
 * finish pads the message, writes the state out big-endian and resets the object. digest and hmac
 * are one-shot helpers, and hmac reuses one object for both passes because finish resets it.
 */
#include "foundation/CSha1.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

// Every call here passes 1, 5 or 30, so neither shift ever reaches 32 bits.
inline uint32_t rotateLeft(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

}  // namespace

// Called by the constructor and at the end of finish, so an object is always ready for a new
// message.
void CSha1::reset() {
    state[0] = 0x67452301u;
    state[1] = 0xEFCDAB89u;
    state[2] = 0x98BADCFEu;
    state[3] = 0x10325476u;
    state[4] = 0xC3D2E1F0u;
    totalBytes = 0;
    buffered = 0;
}

void CSha1::processBlock(const uint8_t* block) {
    // The message schedule is kept as a ring of 16 words, and each group of 20 rounds runs in a loop of its
    // own, so the compiler keeps everything in registers.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
        // Message words are read big-endian; bytes 61 62 63 80 give 0x61626380.
        w[i] = (uint32_t{block[i * 4]} << 24) | (uint32_t{block[i * 4 + 1]} << 16) |
               (uint32_t{block[i * 4 + 2]} << 8) | uint32_t{block[i * 4 + 3]};
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    auto schedule = [&w](int i) {
        if (i < 16) {
            return w[i];
        }
        // Slots (i+13)&15, (i+8)&15, (i+2)&15 and i&15 hold w[i-3], w[i-8], w[i-14] and w[i-16].
        // At i = 16 it reads slots 13, 8, 2 and 0, then overwrites slot 0, whose w[0] is no longer
        // needed. Rounds must call this in increasing order of i.
        uint32_t value = rotateLeft(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        w[i & 15] = value;
        return value;
    };
    // Captures a to e by reference, so each call shifts the five working words one place.
    auto round = [&](uint32_t f, uint32_t k, uint32_t word) {
        uint32_t t = rotateLeft(a, 5) + f + e + k + word;
        e = d;
        d = c;
        c = rotateLeft(b, 30);
        b = a;
        a = t;
    };
    for (int i = 0; i < 20; ++i) {
        round((b & c) | (~b & d), 0x5A827999u, schedule(i));
    }
    for (int i = 20; i < 40; ++i) {
        round(b ^ c ^ d, 0x6ED9EBA1u, schedule(i));
    }
    for (int i = 40; i < 60; ++i) {
        round((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, schedule(i));
    }
    for (int i = 60; i < 80; ++i) {
        round(b ^ c ^ d, 0xCA62C1D6u, schedule(i));
    }
    // Adding the working words back into the state chains this block to the ones before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void CSha1::update(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    totalBytes += size;
    // Tops up a partly filled buffer first. If the input still does not complete a block, it stays
    // buffered and nothing is hashed.
    if (buffered > 0) {
        size_t take = std::min(kBlockSize - buffered, size);
        std::memcpy(buffer + buffered, bytes, take);
        buffered += take;
        bytes += take;
        size -= take;
        if (buffered < kBlockSize) {
            return;
        }
        processBlock(buffer);
        buffered = 0;
    }
    // Whole blocks are hashed straight from the caller's bytes without being copied.
    while (size >= kBlockSize) {
        processBlock(bytes);
        bytes += kBlockSize;
        size -= kBlockSize;
    }
    // The tail shorter than a block waits in the buffer, which is empty at this point.
    if (size > 0) {
        std::memcpy(buffer, bytes, size);
        buffered = size;
    }
}

CSha1::Digest CSha1::finish() {
    // Taken before padding, because update also counts the padding bytes in totalBytes.
    uint64_t bits = totalBytes * 8;
    const uint8_t pad = 0x80;
    update(&pad, 1);
    const uint8_t zero = 0;
    // Zeros are added until 56 bytes are buffered, leaving room for the 8-byte length. For 60
    // bytes, the 0x80 makes 61, three zeros complete and hash the block, and 56 more zeros follow
    // in the next one.
    while (buffered != kBlockSize - 8) {
        update(&zero, 1);
    }
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) {
        // The bit count goes out big-endian, most significant byte first.
        length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    update(length, 8);
    Digest out;
    for (int i = 0; i < 5; ++i) {
        out[i * 4] = static_cast<uint8_t>(state[i] >> 24);
        out[i * 4 + 1] = static_cast<uint8_t>(state[i] >> 16);
        out[i * 4 + 2] = static_cast<uint8_t>(state[i] >> 8);
        out[i * 4 + 3] = static_cast<uint8_t>(state[i]);
    }
    // hmac depends on this reset to run its outer hash on the same object.
    reset();
    return out;
}

CSha1::Digest CSha1::digest(const void* data, size_t size) {
    CSha1 sha;
    sha.update(data, size);
    return sha.finish();
}

CSha1::Digest CSha1::hmac(const void* key, size_t keySize, const void* data, size_t size) {
    uint8_t block[kBlockSize] = {};
    // Keys longer than a block are replaced by their 20-byte digest. Shorter keys are zero-padded,
    // and an empty key leaves the block all zeros.
    if (keySize > kBlockSize) {
        Digest hashed = digest(key, keySize);
        std::memcpy(block, hashed.data(), hashed.size());
    } else if (keySize > 0) {
        std::memcpy(block, key, keySize);
    }
    uint8_t inner[kBlockSize];
    uint8_t outer[kBlockSize];
    for (size_t i = 0; i < kBlockSize; ++i) {
        inner[i] = block[i] ^ 0x36u;
        outer[i] = block[i] ^ 0x5Cu;
    }
    CSha1 sha;
    sha.update(inner, kBlockSize);
    sha.update(data, size);
    // finish has reset sha, so the outer hash starts from the initial state.
    Digest innerDigest = sha.finish();
    sha.update(outer, kBlockSize);
    sha.update(innerDigest.data(), innerDigest.size());
    return sha.finish();
}

}  // namespace velmora
