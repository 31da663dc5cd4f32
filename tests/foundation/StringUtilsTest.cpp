#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include "foundation/TextEncoding.h"

namespace velmora {
namespace {

using Pieces = std::vector<std::string>;

TEST(TextEncoding, LeadBytesFollowEachEncodingsRule) {
    for (int c = 0; c < 256; ++c) {
        const bool sjisLead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        EXPECT_EQ(getCharacterLength(static_cast<unsigned char>(c), kEncodingShiftJis), sjisLead ? 2u : 1u) << c;
        const bool eucLead = (c >= 0xA1 && c <= 0xF4) || c == 0x8E;
        EXPECT_EQ(getCharacterLength(static_cast<unsigned char>(c), kEncodingEucJp), eucLead ? 2u : 1u) << c;
    }
    EXPECT_EQ(getCharacterLength(0xC3, kEncodingUtf8), 2u);
    EXPECT_EQ(getCharacterLength(0xE3, kEncodingUtf8), 3u);
    EXPECT_EQ(getCharacterLength(0xF0, kEncodingUtf8), 4u);
    EXPECT_EQ(getCharacterLength(0x80, kEncodingUtf8), 1u);  // a stray continuation byte stands alone
    EXPECT_EQ(getCharacterLength(0x8F, kEncodingEucJp), 1u);
}

// No byte below 0x40 is the second byte of a character in any encoding: a lead byte before a line break,
// a blank, a quote, "=" or the zero byte is a character of its own, and the byte after it stands for itself.
TEST(TextEncoding, NoByteBelowTheLowestTrailByteIsTakenIntoACharacter) {
    const struct {
        std::string text;
        int encoding;
        size_t length;
    } cases[] = {
        {"\x83\n", kEncodingShiftJis, 1},   {"\x83\r\n", kEncodingShiftJis, 1},
        {"\x83\"", kEncodingShiftJis, 1},   {"\x83=", kEncodingShiftJis, 1},
        {"\x83 ", kEncodingShiftJis, 1},    {"\x83\x40", kEncodingShiftJis, 2},
        {"\x95\x5C", kEncodingShiftJis, 2}, {"\xA4\n", kEncodingEucJp, 1},
        {"\xE3\x83\n", kEncodingUtf8, 2},   {"\xE3\n\x83", kEncodingUtf8, 1},
        {"\xE3\x83\x96", kEncodingUtf8, 3}, {"\xF0\x9F\x98;", kEncodingUtf8, 3},
        {"\x83", kEncodingShiftJis, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getCharacterLength(c.text.data(), 0, c.text.size(), c.encoding), c.length) << c.text;
        EXPECT_EQ(getCharacterLengthAt(c.text.c_str(), c.encoding), c.length) << c.text;
    }
    // A UTF-8 name read as Shift_JIS: the last byte of "ブ" (E3 83 96) keeps its hands off the line break.
    EXPECT_EQ(countCharacters("\xE3\x83\x96\nX", kEncodingShiftJis), 4);
    EXPECT_EQ(upperCaseText("\x96\nx", kEncodingShiftJis), "\x96\nX");
    Pieces pieces;
    splitText("\x96,a", pieces, ",", kEncodingShiftJis);
    EXPECT_EQ(pieces, (Pieces{"\x96", "a"}));
    EXPECT_EQ(std::string(findDelimiter("\x83.x", '.', nullptr, kEncodingShiftJis)), ".x");
    EXPECT_EQ(replaceAll("\x83\n", "\n", " ", kEncodingShiftJis), "\x83 ");
}

// A search matches whole characters and gives the byte position of the first.
TEST(StringUtils, FindTextMatchesWholeCharacters) {
    const struct {
        std::string text, search;
        int encoding;
        size_t at;
    } cases[] = {
        {"\x83\x41\x83\x43\x41", "A", kEncodingShiftJis, 4},  // アイA: "A" is also ア's second byte
        {"\x83\x7C|", "|", kEncodingShiftJis, 2},             // ポ|
        {"\x83\x41", "A", kEncodingShiftJis, std::string::npos},
        {"\x83\x41\x83\x43", "\x83", kEncodingShiftJis, std::string::npos},
        {"\x83\x41\x83\x43", "\x41\x83", kEncodingShiftJis, std::string::npos},
        {"\x83\x41\x83\x43", "\x83\x43", kEncodingShiftJis, 2},
        {"\x83\x41\x83\x43", "", kEncodingShiftJis, 0},
        {"abcabc", "ca", kEncodingUtf8, 2},
        {"\xE6\x97\xA5\xA5", "\xA5", kEncodingUtf8, 3},  // a stray byte after a whole character
        {"\xE6\x97\xA5", "\xE6\x97", kEncodingUtf8, std::string::npos},
        {"\x83\n\n", "\n", kEncodingShiftJis, 1},  // a line break after a lead byte is its own
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findText(c.text, c.search, c.encoding), c.at) << c.text << " / " << c.search;
    }
}

TEST(StringUtils, CaseMappingSkipsTrailingBytesOfDoubleByteCharacters) {
    const std::string text = "ab\x82" "ad";
    EXPECT_EQ(upperCaseText(text, kEncodingShiftJis), "AB\x82" "aD");
    EXPECT_EQ(lowerCaseText("AB\x82" "AD", kEncodingShiftJis), "ab\x82" "Ad");
    EXPECT_EQ(upperCaseText(text, kEncodingUtf8), "AB\x82" "AD");  // 0x82 is no lead byte in UTF-8
}

TEST(StringUtils, CountsAndCutsByCharacters) {
    const std::string text = "a\xC3\xA9\xE6\x97\xA5";  // a, e-acute, the kanji for "day"
    EXPECT_EQ(countCharacters(text, kEncodingUtf8), 3);
    EXPECT_EQ(countCharacters(text, kEncodingShiftJis), 5);  // 0xC3 and 0xA9 are half-width katakana
    EXPECT_EQ(countCharacters(std::string("ab\0cd", 5), kEncodingUtf8), 2);
    EXPECT_EQ(substringByCharacters(text, 1, 1, kEncodingUtf8), "\xC3\xA9");
    EXPECT_EQ(substringByCharacters(text, 1, 99, kEncodingUtf8), "\xC3\xA9\xE6\x97\xA5");
    EXPECT_EQ(substringByCharacters(text, 5, 1, kEncodingUtf8), "");
    EXPECT_EQ(substringByCharacters(text, 1, -1, kEncodingUtf8), "\xC3\xA9\xE6\x97\xA5");
    EXPECT_EQ(substringByCharacters(text, -1, 1, kEncodingUtf8), "");
}

TEST(StringUtils, TruncatedSequencesNeverReadPastTheText) {
    const std::string cut = "a\xE6\x97";  // a three-byte lead with only one byte behind it
    EXPECT_EQ(countCharacters(cut, kEncodingUtf8), 2);
    EXPECT_EQ(substringByCharacters(cut, 1, 1, kEncodingUtf8), "\xE6\x97");
    EXPECT_EQ(upperCaseText("x\x82", kEncodingShiftJis), "X\x82");
    Pieces pieces;
    splitText("a,\x82", pieces, ",", kEncodingShiftJis);
    EXPECT_EQ(pieces, (Pieces{"a", "\x82"}));
}

TEST(StringUtils, HexText) {
    EXPECT_EQ(toHexText(255, true, false), "0xff");
    EXPECT_EQ(toHexText(255, false, true), "FF");
    EXPECT_EQ(toHexText(-1, true, true), "0xFFFFFFFF");
    EXPECT_EQ(toHexText(0, false, false), "0");
}

struct SReplace {
    std::string text, search, replacement;
    int encoding;
    std::string expected;
};

class ReplaceAll : public ::testing::TestWithParam<SReplace> {};

TEST_P(ReplaceAll, ReplacesWholeCharactersOnly) {
    const SReplace& c = GetParam();
    EXPECT_EQ(replaceAll(c.text, c.search, c.replacement, c.encoding), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceAll,
    ::testing::Values(
        // 0x95 0x5C is one character whose second byte is the code of a backslash.
        SReplace{"\x95\x5C" "a\\b", "\\", "/", kEncodingShiftJis, "\x95\x5C" "a/b"},
        SReplace{"\\\x95\x5C\\", "\\", "", kEncodingShiftJis, "\x95\x5C"},
        SReplace{"aaa", "a", "aa", kEncodingUtf8, "aaaaaa"},
        SReplace{"abcabc", "bc", "X", kEncodingUtf8, "aXaX"},
        SReplace{"abc", "", "X", kEncodingUtf8, "abc"},
        SReplace{"abc", "z", "X", kEncodingUtf8, "abc"},
        // The same bytes in UTF-8 are separate characters, so both backslashes go.
        SReplace{"\x95\x5C\\", "\\", "/", kEncodingUtf8, "\x95//"},
        // A replacement that ends with a lead byte takes the byte after it into its character.
        SReplace{"x\\\\", "x", "\x82", kEncodingShiftJis, "\x82\\\\"},
        // A match may begin in the second byte when the first byte's character ends before it.
        SReplace{"\xE6\x97\xA5" "\xA5", "\xA5", "!", kEncodingUtf8, "\xE6\x97\xA5!"}));

TEST(StringUtils, ReplacementEndingInALeadByteShiftsTheNextBoundary) {
    // "x" becomes the lead byte 0x82, which swallows the first backslash; only the second one is replaced.
    EXPECT_EQ(replaceAll("x\\\\", "\\", "/", kEncodingShiftJis), "x//");
    EXPECT_EQ(replaceAll(replaceAll("x\\\\", "x", "\x82", kEncodingShiftJis), "\\", "/", kEncodingShiftJis),
              "\x82\\/");
}

struct SSplit {
    const char* text;
    std::string delimiter, escapes;
    int encoding;
    Pieces expected;
};

class SplitTextEscaped : public ::testing::TestWithParam<SSplit> {};

TEST_P(SplitTextEscaped, Splits) {
    const SSplit& c = GetParam();
    Pieces pieces;
    splitTextEscaped(c.text, pieces, c.delimiter, c.escapes, c.encoding);
    EXPECT_EQ(pieces, c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitTextEscaped,
    ::testing::Values(SSplit{"a,,b", ",", "", kEncodingUtf8, {"a", "", "b"}},
                      SSplit{"a,", ",", "", kEncodingUtf8, {"a", ""}},
                      SSplit{",", ",", "", kEncodingUtf8, {"", ""}},
                      SSplit{"", ",", "", kEncodingUtf8, {""}},
                      SSplit{"a\\,b,c", ",", "\\", kEncodingUtf8, {"a,b", "c"}},
                      SSplit{"a\\\\,b", ",", "\\", kEncodingUtf8, {"a\\", "b"}},
                      SSplit{"a\\\nb", ",", "\\", kEncodingUtf8, {"a\nb"}},
                      SSplit{"ab\\", ",", "\\", kEncodingUtf8, {"ab"}},
                      SSplit{"a::b::", "::", "", kEncodingUtf8, {"a", "b", ""}},
                      SSplit{"ab|", "|x", "", kEncodingUtf8, {"ab|"}},
                      SSplit{"a,b", "", "", kEncodingUtf8, {"a,b"}},
                      // The trailing byte 0x5C of 0x95 0x5C is neither a delimiter nor an escape.
                      SSplit{"\x95\x5C\\a", "\\", "", kEncodingShiftJis, {"\x95\x5C", "a"}},
                      SSplit{"\x95\x5C,a", ",", "\\", kEncodingShiftJis, {"\x95\x5C", "a"}},
                      // An escaped double-byte character is taken whole.
                      SSplit{"\\\x95\x5C,a", ",", "\\", kEncodingShiftJis, {"\x95\x5C", "a"}},
                      // A multibyte delimiter matches at character starts.
                      SSplit{"a\x81\x41" "b", "\x81\x41", "", kEncodingShiftJis, {"a", "b"}},
                      SSplit{"\x81\x81\x41", "\x81\x41", "", kEncodingShiftJis, {"\x81\x81\x41"}}));

// A split told its most pieces stops at the delimiter that would begin one more, and says so.
TEST(StringUtils, SplitStopsBeyondItsMostPieces) {
    Pieces pieces{"x"};
    EXPECT_FALSE(splitTextEscaped("a,b\\,c", pieces, ",", "\\", kEncodingUtf8, 2));
    EXPECT_EQ(pieces, (Pieces{"x", "a", "b,c"}));
    pieces.clear();
    EXPECT_TRUE(splitTextEscaped("a,b,c", pieces, ",", "", kEncodingUtf8, 2));
    EXPECT_EQ(pieces, (Pieces{"a", "b"}));
}

TEST(StringUtils, SplitAppendsWithoutClearing) {
    Pieces pieces{"x"};
    splitText("a,b", pieces, ",", kEncodingUtf8);
    EXPECT_EQ(pieces, (Pieces{"x", "a", "b"}));
}

TEST(StringUtils, UrlEncoding) {
    EXPECT_EQ(urlEncode("a b/\xC3\xA9"), "a%20b%2F%C3%A9");
    EXPECT_EQ(urlEncode("AZaz09-._~+"), "AZaz09-._~%2B");
    EXPECT_EQ(urlDecode("a+b%2F"), "a b/");
    EXPECT_EQ(urlDecode("%c3%A9"), "\xC3\xA9");
    EXPECT_EQ(urlDecode("%4G!"), std::string("\x04!"));  // the longest hexadecimal prefix
    EXPECT_EQ(urlDecode("%zz!"), std::string("\0!", 2));
    EXPECT_EQ(urlDecode("ab%4"), "ab%4");
    EXPECT_EQ(urlDecode("%"), "%");
}

struct SDelimiterCase {
    const char* text;
    int encoding;
    size_t position;
};

// A '|' inside a multibyte character (as its trail byte, as in "ポ" 83 7C) is not the delimiter; a byte below
// 0x40 such as '/' is never a trail byte.
TEST(StringUtils, FindDelimiterSkipsMultibyteCharacters) {
    const SDelimiterCase cases[] = {
        {"ab|cd", kEncodingUtf8, 2},
        {"abcd", kEncodingUtf8, 4},         // none: the terminating zero
        {"\x83|x|", kEncodingShiftJis, 3},  // the first '|' is a trail byte
        {"\x81|x|", kEncodingUtf8, 1},      // a stray continuation byte stands alone
        {"\xA1|x|", kEncodingEucJp, 3},
        {"\xE6\x97", kEncodingUtf8, 2},  // a character cut short by the end stops there
        {"\xE6|\x97|a|", kEncodingUtf8, 3},
        {"\x81|x|", 7, 1},  // an unknown encoding takes every byte alone
    };
    for (const auto& c : cases) {
        std::string before;
        const char* found = findDelimiter(c.text, '|', &before, c.encoding);
        EXPECT_EQ(static_cast<size_t>(found - c.text), c.position) << c.text;
        EXPECT_EQ(before, std::string(c.text, c.position)) << c.text;
    }
    const char cut[] = "\xE6";
    EXPECT_EQ(findDelimiter(cut, '|', nullptr, kEncodingUtf8), cut + 1);
    const char low[] = "\x83/x";
    EXPECT_EQ(findDelimiter(low, '/', nullptr, kEncodingShiftJis), low + 1);
}

}  // namespace
}  // namespace velmora
