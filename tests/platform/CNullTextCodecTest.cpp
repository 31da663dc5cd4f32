/*
 * Checks CNullTextCodec. A false result means a clean conversion, as in the UTF-8 and UTF-16 round
 * trip. Broken sequences, lone surrogates and non-ASCII text between other charsets come back
 * replaced, with true. Converting a charset to itself passes the bytes through unchanged.
 */
#include "platform/null/CNullTextCodec.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Copies the code units in native byte order, two bytes each.
std::string utf16Bytes(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

TEST(CNullTextCodec, ConvertsBetweenUtf8AndUtf16) {
    CNullTextCodec codec;
    std::string out;
    EXPECT_FALSE(codec.convert(ECharset::Utf8, ECharset::Utf16, "A\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", out, true));
    EXPECT_EQ(out, utf16Bytes(u"A\u00E9\u65E5\U0001F600"));
    std::string back;
    EXPECT_FALSE(codec.convert(ECharset::Utf16, ECharset::Utf8, out, back, true));
    EXPECT_EQ(back, "A\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
}

TEST(CNullTextCodec, ReplacesBrokenSequencesAndNonAsciiBetweenOtherCharsets) {
    CNullTextCodec codec;
    std::string out;
    // With false as the last argument, the encoded surrogate is dropped rather than marked, so
    // only "A" remains.
    EXPECT_TRUE(codec.convert(ECharset::Utf8, ECharset::Utf16, "A\xED\xA0\x80", out, false));
    EXPECT_EQ(out, utf16Bytes(u"A"));
    EXPECT_TRUE(codec.convert(ECharset::Utf16, ECharset::Utf8, utf16Bytes(u"A\xD800" u"B"), out, true));
    EXPECT_EQ(out, "A\xEF\xBF\xBD" "B");
    // The lead byte becomes one mark, and its 0x5C second byte is then read alone as a backslash.
    EXPECT_TRUE(codec.convert(ECharset::ShiftJis, ECharset::Utf8, "a\x95\x5C", out, true));
    EXPECT_EQ(out, "a\xEF\xBF\xBD\\");
    EXPECT_TRUE(codec.convert(ECharset::Utf8, ECharset::ShiftJis, "a\xC3\xA9", out, true));
    EXPECT_EQ(out, "a?");
    EXPECT_FALSE(codec.convert(ECharset::ShiftJis, ECharset::ShiftJis, "\x95\x5C", out, true));
    EXPECT_EQ(out, "\x95\x5C");
}

}  // namespace
}  // namespace velmora
