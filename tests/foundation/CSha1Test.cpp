/*
 * Checks CSha1 digests against known answers, checks that feeding the same input in pieces of
 * several sizes gives the one-shot digest, and checks HMAC against known answers, all compared as
 * lowercase hex.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/CSha1.h"

namespace velmora {
namespace {

// Two hex digits per byte, high nibble first, so a byte 0xa9 gives "a9".
std::string hex(const CSha1::Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

struct SDigestCase {
    std::string input;
    const char* expected;
};

TEST(CSha1Test, KnownDigests) {
    const SDigestCase cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const SDigestCase& c : cases) {
        // The size goes into the failure message, since the million-byte input is too long to
        // print.
        EXPECT_EQ(hex(CSha1::digest(c.input.data(), c.input.size())), c.expected) << c.input.size();
    }
}

TEST(CSha1Test, PiecesOfAnySizeGiveTheSameDigest) {
    std::string input;
    for (int i = 0; i < 1000; ++i) {
        // 7 shares no factor with 256, so the first 256 values of i * 7 modulo 256 cover every
        // byte value.
        input.push_back(static_cast<char>(i * 7));
    }
    CSha1::Digest whole = CSha1::digest(input.data(), input.size());
    // 63, 64 and 65 sit on either side of the 64-byte block size, while 1 and 3 never line up with
    // it.
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
        CSha1 sha;
        for (size_t pos = 0; pos < input.size(); pos += piece) {
            // std::min trims the last piece, for example to 55 bytes when piece is 63, since 15 x
            // 63 = 945.
            sha.update(input.data() + pos, std::min(piece, input.size() - pos));
        }
        EXPECT_EQ(sha.finish(), whole) << piece;
    }
}

TEST(CSha1Test, HmacKnownAnswers) {
    EXPECT_EQ(hex(CSha1::hmac(std::string(20, '\x0b'), "Hi There")),
              "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(hex(CSha1::hmac("Jefe", "what do ya want for nothing?")),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // A key longer than a block is hashed first.
    EXPECT_EQ(
        hex(CSha1::hmac(std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
        "aa4ae5e15272d00e95705637ce8a3b55ed402112");
}

}  // namespace
}  // namespace velmora
