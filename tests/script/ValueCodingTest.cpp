// Base64, CRC-32 and character-set detection behind the var tag's functions.
#include <gtest/gtest.h>

#include <string>

#include "script/tags/ValueCoding.h"

namespace velmora {
namespace {

// Expected values from Python: base64.b64encode(...) and zlib.crc32(...).
TEST(ValueCoding, Base64OfEveryPaddingLength) {
    // The three lengths 1, 2 and 3 mod 3 each appear twice, and the last entry holds high bytes
    // and a NUL. It is built with an explicit length so the NUL is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00\x80", 4), "//4AgA=="},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(base64Encode(bytes), expected);
    }
}

TEST(ValueCoding, Crc32InOneOrManyPieces) {
    // The running value starts at 0, and an empty input leaves it at 0.
    EXPECT_EQ(updateCrc32(0, "", 0), 0u);
    EXPECT_EQ(updateCrc32(0, "123456789", 9), 0xCBF43926u);
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(updateCrc32(0, fox.data(), fox.size()), 0x414FA339u);
    // Feeding one byte at a time from 0 must match the single call, so the function has to undo
    // and redo any final inversion on each call itself.
    uint32_t crc = 0;
    for (char c : fox) {
        crc = updateCrc32(crc, &c, 1);
    }
    EXPECT_EQ(crc, 0x414FA339u);
}

struct SDetectCase {
    std::string text;
    ECharset expected;
    // Used only in the failure message.
    const char* what;
};

// Byte forms made with iconv from UTF-8 (-t CP932, EUC-JP, ISO-2022-JP).
TEST(ValueCoding, DetectsTheJapaneseCharacterSets) {
    const SDetectCase cases[] = {
        {"plain ascii", ECharset::Utf8, "ASCII reads as UTF-8"},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae", ECharset::Utf8, "UTF-8"},
        {"\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67", ECharset::ShiftJis, "Shift_JIS"},
        {"\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xa5\xc6\xa5\xad\xa5\xb9\xa5\xc8", ECharset::EucJp,
         "EUC-JP with kana"},
        {"\xc6\xfc\xcb\xdc", ECharset::EucJp, "EUC-JP kanji only (also clean Shift_JIS)"},
        {"\x93\xfa\x96\x7b", ECharset::ShiftJis, "Shift_JIS kanji only"},
        {"\x41\x42\x43\x8a\xbf\x8e\x9a\x82\xa9\x82\xc8", ECharset::ShiftJis, "Shift_JIS mixed"},
        {"\x41\x42\x43\xb4\xc1\xbb\xfa\xa4\xab\xa4\xca", ECharset::EucJp, "EUC-JP mixed"},
        {"\x1b\x24\x42\x46\x7c\x4b\x5c\x1b\x28\x42", ECharset::Iso2022Jp, "ISO-2022-JP"},
        {"\x1b\x28\x42plain", ECharset::Utf8, "an ASCII escape alone is no JIS text"},
    };
    for (const SDetectCase& c : cases) {
        EXPECT_EQ(detectCharset(c.text), c.expected) << c.what;
    }
}

TEST(ValueCoding, DetectionLooksAtTheFirstBytesOnlyAndForgivesASequenceCutThere) {
    // Shift_JIS text whose last character straddles the limit, then UTF-8 beyond it.
    std::string text(kDetectionLimit - 1, 'a');
    text += "\x82\xa0";
    text += "\xe3\x81\x82";
    EXPECT_EQ(detectCharset(text), ECharset::ShiftJis);
    std::string utf8(kDetectionLimit - 1, 'a');
    // Only the first byte of this three-byte character lies inside the limit, and the text still
    // reads as UTF-8.
    utf8 += "\xe3\x81\x82";  // a UTF-8 character cut by the limit
    EXPECT_EQ(detectCharset(utf8), ECharset::Utf8);
}

}  // namespace
}  // namespace velmora
