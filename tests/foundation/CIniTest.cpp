#include "foundation/CIni.h"

#include <gtest/gtest.h>

#include "foundation/TextEncoding.h"

namespace velmora {
namespace {

CIni parsed(const std::string& text, int encoding = kEncodingUtf8) {
    CIni ini;
    ini.encoding = encoding;
    ini.parse(text.c_str());
    return ini;
}

TEST(CIni, RepeatedSectionKeepsOnlyItsLastBlock) {
    CIni ini = parsed("[A]\nx = 1\r\ny=2\n[A]\nz=3\n");
    EXPECT_EQ(ini.getSections().at("A"), (CIni::Section{{"z", "3"}}));
}

TEST(CIni, KeysBeforeTheFirstHeaderBelongToTheEmptySection) {
    CIni ini = parsed("a=1\n[S]\nb=2");
    EXPECT_EQ(ini.getValue("", "a"), "1");
    EXPECT_EQ(ini.getValue("S", "b"), "2");
}

TEST(CIni, LineWithoutEqualsRunsIntoTheNextKey) {
    CIni ini = parsed("k\nv=1\n");
    EXPECT_EQ(ini.getValue("", "k\nv"), "1");
}

TEST(CIni, SemicolonStartsACommentOnlyAtLineStart) {
    CIni ini = parsed("; note\nk=v ; not a comment \n");
    EXPECT_EQ(ini.getSections().at("").size(), 1u);
    EXPECT_EQ(ini.getValue("", "k"), "v ; not a comment");
}

TEST(CIni, BackslashTakesTheNextCharacterLiterally) {
    EXPECT_EQ(parsed("k\\=x=1\n").getValue("", "k=x"), "1");
    EXPECT_EQ(parsed("=a=1\n").getValue("", "=a"), "1");
    EXPECT_EQ(parsed("[a\\]b]\nk=v").getValue("a]b", "k"), "v");
}

TEST(CIni, TrailingBackslashOrKeyWithoutValueEndsCleanly) {
    CIni ini = parsed("a=1\nlast");
    EXPECT_EQ(ini.getString("", "last", "default"), "");
    CIni cut = parsed("k\\");
    EXPECT_EQ(cut.getString("", "k", "default"), "");
}

// 0x95 0x5C is one Shift_JIS character whose second byte is the backslash code.
TEST(CIni, ShiftJisTrailByteIsNotAnEscape) {
    std::string key = "\x95\x5C";
    CIni ini = parsed(key + "=1\nnext=2\n", kEncodingShiftJis);
    EXPECT_EQ(ini.getValue("", key.c_str()), "1");
    EXPECT_EQ(ini.getValue("", "next"), "2");
}

// A trailing byte is never trimmed as white space, and a value ending in a double-byte character keeps the
// line that follows. A blank or a line break is never a second byte: after a lead byte it stands for itself.
TEST(CIni, TrimRespectsMultibyteCharacters) {
    CIni ini;
    ini.encoding = kEncodingShiftJis;
    EXPECT_EQ(ini.trim(std::string(" \x82\xA0 ")), std::string("\x82\xA0"));
    EXPECT_EQ(ini.trim(std::string(" \x82\x20 ")), std::string("\x82"));
    CIni values = parsed("a=\x82\xA0\nb=2\n", kEncodingShiftJis);
    EXPECT_EQ(values.getValue("", "a"), "\x82\xA0");
    EXPECT_EQ(values.getValue("", "b"), "2");
}

// A lead byte before a line break (the last byte of a UTF-8 name read by Shift_JIS rules, "ブ" E3 83 96)
// ends its value there: the next line keeps its key, in every state of the reader.
TEST(CIni, ALeadByteNeverTakesTheLineBreak) {
    const struct {
        const char* text;
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"[W]\nS=\xE3\x83\x96\nWIDTH=320\n", "W", "WIDTH", "320"},
        {"[W]\r\nS=\xE3\x83\x96\r\nWIDTH=320\r\n", "W", "S", "\xE3\x83\x96"},
        {"[W]\nS=\x96\n", "W", "S", "\x96"},
        {"[\x96\n]\nk=1\n", "\x96\n", "k", "1"},
        {"\x96=1\nk=2\n", "", "k", "2"},
        {";\x96\nk=3\n", "", "k", "3"},
        {"k\\\x96\n=4\n", "", "k\x96", "4"},
    };
    for (const auto& c : cases) {
        CIni ini = parsed(c.text, kEncodingShiftJis);
        EXPECT_EQ(ini.getValue(c.section, c.key), c.value) << c.text;
    }
}

TEST(CIni, MultibyteCharacterCutByTheEndEndsTheText) {
    CIni ini = parsed("k=v\xE3\x81", kEncodingUtf8);
    EXPECT_EQ(ini.getValue("", "k"), "v");
}

TEST(CIni, TypedLookupsFollowTheirDefaults) {
    CIni ini = parsed("[W]\nWIDTH=\nH=720px\nB=yes\nN=2\n[FONT]\nCOLOR_32=1\nSIZE=24\n");
    EXPECT_EQ(ini.getInt("W", "WIDTH", 800), 800);
    EXPECT_EQ(ini.getString("W", "WIDTH", "x"), "");
    EXPECT_EQ(ini.getInt("W", "H", 0), 720);
    EXPECT_FALSE(ini.getBool("W", "B", true));
    EXPECT_TRUE(ini.getBool("W", "N", false));
    EXPECT_TRUE(ini.getBool("W", "missing", true));
    EXPECT_EQ(ini.getFontInt("SIZE"), 24);
    EXPECT_TRUE(ini.isFontColor32());
    EXPECT_EQ(ini.getValue("nosuch", "k"), "");
    EXPECT_EQ(ini.getSections().count("nosuch"), 0u);
}

TEST(CIni, ParsingAgainReplacesEverything) {
    CIni ini = parsed("[A]\nk=1\n");
    ini.parse("[B]\nk=2\n");
    EXPECT_EQ(ini.getSections().count("A"), 0u);
}

}  // namespace
}  // namespace velmora
