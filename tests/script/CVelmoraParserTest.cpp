/*
 * Tests for CVelmoraParser on whole scripts. Each script is parsed with a file name and a warning
 * sink, and the resulting blocks are rendered as "line:[name key=...]" joined by " | ". Labels,
 * the parser's warning list and the sink's lines are all captured for comparison. Parameterized
 * tables check block output, single warnings that drop the faulty element, multibyte characters
 * kept whole in three encodings, and invalid bytes. Separate tests cover line-tag prefixes, label
 * targets, tag settings for line tags, warning text in the script's encoding, and loading tag
 * settings through a callback.
 */
#include "script/CVelmoraParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "foundation/TextEncoding.h"

namespace velmora {
namespace {

// One block per entry: "line:[name key="value" ...]", the internal byte 0x0B shown as '#'.
std::string render(const CScriptBlock& block) {
    // The 0x0B byte is replaced afterwards so that expected strings can write it as '#'.
    std::string text = std::to_string(block.line) + ":" + block.toText();
    std::replace(text.begin(), text.end(), '\x0B', '#');
    return text;
}

// Everything one parse yields, in forms that compare directly with EXPECT_EQ.
struct SParsed {
    std::string blocks;  // rendered blocks joined by " | "
    // Label name to the index of the block it points at.
    std::map<std::string, int> labels;
    // The parser's own list, each entry "(line): message".
    std::vector<std::string> warnings;
    // What the sink received: the same warnings with the file name in front.
    std::vector<std::string> logged;
};

// With no tag settings, line tags that carry values have nothing to map them to and are reported.
// The settings go to the constructor, and the encoding is set before the text.
SParsed parse(const std::string& script, int encoding = kEncodingUtf8, std::shared_ptr<const CIni> tagIni = nullptr) {
    CVelmoraParser parser(std::move(tagIni));
    parser.setEncoding(encoding);
    SParsed result;
    parser.setFileName("test.iet");
    // The file name set just above is what the sink's lines start with, as ParserWarnings checks.
    parser.setWarningSink([&result](const std::string& line) { result.logged.push_back(line); });
    parser.setText(script.c_str());
    parser.parse();
    for (const CScriptBlock& block : parser.blocks) {
        result.blocks += (result.blocks.empty() ? "" : " | ") + render(block);
    }
    // Copied into a std::map so labels compare without regard to the parser's own order.
    result.labels.insert(parser.labels.begin(), parser.labels.end());
    result.warnings = parser.warnings;
    return result;
}

// Builds tag settings from ini text: one section per tag, whose keys 0, 1, ... name the tag's
// positional values, as in "[bg]\n0=file\n1=time".
std::shared_ptr<const CIni> tagIni(const char* text) {
    auto ini = CIni::create();
    ini->parse(text);
    return ini;
}

// The text the parser should produce: "(line): " plus the message in the given encoding. For
// example, warning(2, m) gives "(2): " followed by m's text.
std::string warning(int line, EParserMessage message, int encoding = kEncodingUtf8) {
    return "(" + std::to_string(line) + "): " + getParserMessage(message, encoding);
}

// A script and its rendered blocks, with no warning allowed.
struct SCase {
    const char* script;
    const char* blocks;
};

class ParserBlocks : public ::testing::TestWithParam<SCase> {};

TEST_P(ParserBlocks, ProducesTheseBlocks) {
    SParsed parsed = parse(GetParam().script);
    EXPECT_EQ(parsed.blocks, GetParam().blocks) << GetParam().script;
    // gtest builds the streamed message only when the expectation fails, which is when warnings is
    // non-empty, so front() always has an element.
    EXPECT_TRUE(parsed.warnings.empty()) << GetParam().script << " -> " << parsed.warnings.front();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParserBlocks,
    ::testing::Values(
        // text, tags and click waits
        SCase{"[r]Hello@", R"(1:[r] | 1:[print data="Hello"] | 1:[@])"},
        SCase{"Hello@", "1:[Hello@]"},
        SCase{"Hello@\n[r]", "1:[Hello@] | 2:[r]"},
        SCase{"[wait time=100 foo]", R"(1:[wait 0="foo" time="100"])"},
        SCase{"[wait foo bar]", R"(1:[wait 0="foo" 1="bar"])"},
        SCase{"[a b=\"x ; y\"]", R"(1:[a b="x ; y"])"},
        SCase{"[a b=x y]", R"(1:[a 0="y" b="x"])"},
        SCase{"[a b=\"x\\\"y\\\\\"]", R"(1:[a b="x"y\"])"},
        SCase{"[a\n b=1\n c=\"2\n3\"\n]", "5:[a b=\"1\" c=\"2\n3\"]"},
        SCase{"[a b=x=y c=]", R"(1:[a b="x=y" c=""])"},
        SCase{"[a =5 b=1]", R"(1:[a b="1"])"},
        SCase{"[a b=1 b=2]", R"(1:[a b="2"])"},
        SCase{"[a b=x\ty]", R"(1:[a 0="y" b="x"])"},
        SCase{"[]", ""},
        SCase{"[IF]", "1:[IF]"},
        // text segments, comments and escapes
        SCase{"[r]text ; comment", R"(1:[r] | 1:[print data="text "])"},
        SCase{"[r]text \\; comment", R"(1:[r] | 1:[print data="text ; comment"])"},
        SCase{"[r]a/* x\ny */b\n", R"(1:[r] | 2:[print data="ab"])"},
        SCase{"[r]a\tb\r\n", R"(1:[r] | 1:[print data="ab"])"},
        SCase{"[r]one\\\ntwo", "1:[r] | 2:[print data=\"one\ntwo\"]"},
        SCase{"   abc", R"(1:[print data="abc"])"},
        SCase{"   \\ abc", R"(1:[print data=" abc"])"},
        SCase{"    ", ""},
        SCase{"\xE3\x80\x80" "abc", "1:[print data=\"\xE3\x80\x80" "abc\"]"},
        SCase{"\\bg room", R"(1:[print data="bg room"])"},
        SCase{" *start", R"(1:[print data="*start"])"},
        // line tags without values need no settings; a line tag stands on its own line
        SCase{"bg", "1:[bg]"},
        SCase{"bg\r\n[r]", "1:[bg] | 2:[r]"},
        SCase{"\tbg\n", "1:[bg]"},
        SCase{"[r]\n\nflip\n[x]\n", "1:[r] | 3:[flip] | 4:[x]"},
        // embedded Lua keeps its body untouched
        SCase{"[lua]a = b // c[/lua]", R"(1:[lua script="a = b // c"])"},
        SCase{"[lua script=x]\n-- [x] \\\n[/lua][r]", "3:[lua script=\"\n-- [x] \\\n\"] | 3:[r]"},
        // structures become jump blocks
        SCase{"[if][x][/if][z]", R"(1:[if #index="2"] | 1:[x] | 1:[z])"},
        SCase{"[if][x][else][y][/if]", R"(1:[if #index="3"] | 1:[x] | 0:[#goto #index="4"] | 1:[y])"},
        SCase{"[if][x][elseif][y][else][z][/if]",
              R"(1:[if #index="3"] | 1:[x] | 0:[#goto #index="7"] | 1:[elseif #index="6"] | 1:[y] | )"
              R"(0:[#goto #index="7"] | 1:[z])"},
        SCase{"[loop][x][/loop]", R"(1:[loop #index="3"] | 1:[x] | 0:[#goto #index="0"])"},
        SCase{"[loop][if][x][/if][/loop]",
              R"(1:[loop #index="4"] | 1:[if #index="3"] | 1:[x] | 0:[#goto #index="0"])"},
        // preprocessor
        SCase{"[&scpsupport mode=add char=\xE3\x80\x82 command=r]\n\xE3\x81\x82\xE3\x80\x82\n\xE3\x81\x82\n",
              "2:[print data=\"\xE3\x81\x82\xE3\x80\x82\"] | 2:[r] | 3:[print data=\"\xE3\x81\x82\"]"},
        SCase{"[&scpsupport mode=add command=@]\n\xE3\x81\x82\n",
              "2:[print data=\"\xE3\x81\x82\"] | 2:[@]"},
        SCase{"[&scpsupport mode=add command=r]\n[&scpsupport mode=init]\n\xE3\x81\x82\n",
              "3:[print data=\"\xE3\x81\x82\"]"},
        SCase{"[&scpsupport mode=add command=r]\n&scpsupport\n\xE3\x81\x82\n", "3:[print data=\"\xE3\x81\x82\"]"},
        SCase{"[&autoinsert target=blankline command=p]\n\n\t\n\r\n// c\n[r]\n",
              "2:[p] | 3:[p] | 4:[p] | 6:[r]"},
        SCase{"[&autoinsert target=linehead command=\"[h]\"][&autoinsert target=lineend command=\"[e]\"]\n"
              "\xE3\x81\x82[r]\xE3\x81\x84\n",
              "2:[h] | 2:[print data=\"\xE3\x81\x82\"] | 2:[r] | 2:[print data=\"\xE3\x81\x84\"] | 2:[e]"},
        // inserted texts may rewrite the insertion itself without harm
        SCase{"[&autoinsert target=lineend command=\"[&autoinsert target=lineend command=\\\"[x]\\\"][y]\"]\n"
              "\xE3\x81\x82\n\xE3\x81\x84\n",
              "2:[print data=\"\xE3\x81\x82\"] | 2:[y] | 3:[print data=\"\xE3\x81\x84\"] | 3:[x]"},
        SCase{"[&linetag allow=0]\nbg room\n", "2:[print data=\"bg room\"]"},
        SCase{"[&linetag allow=1 prefix=#]\nbg\n#bg\n", "2:[print data=\"bg\"] | 3:[bg]"},
        SCase{"[&linetag allow=0][&linetag allow=1]\nbg\n", "2:[bg]"},
        // a second prefix adds to the first; "allow=0" drops both
        SCase{"[&linetag allow=1 prefix=#]\n[&linetag allow=1 prefix=%]\n#bg\n%bg\n",
              "3:[bg] | 4:[bg]"},
        SCase{"[&linetag allow=1 prefix=#]\n[&linetag allow=0][&linetag allow=1 prefix=%]\n#bg\n%bg\n",
              "3:[print data=\"#bg\"] | 4:[bg]"}));

// A block that a prefix made a line tag keeps the prefix, its first character as the script wrote it; a
// letter line, a bracket tag and text keep none.
TEST(VelmoraParser, LineTagsOfAPrefixKeepThePrefix) {
    // Three prefixes are added: "#", "%" and a run of two double-byte characters. The line in
    // double-byte brackets becomes a line tag through the third prefix, which shares its lead
    // byte. The directive lines themselves produce no blocks.
    CVelmoraParser parser;
    parser.setEncoding(kEncodingShiftJis);
    parser.setText(
        "[&linetag allow=1 prefix=#]\n[&linetag allow=1 prefix=%]\n"
        "[&linetag allow=1 prefix=\x81\x96\x81\x96]\n"
        "#bg\n%bg\n\x81\x75x\x81\x76\n[r]\n[&linetag allow=1]\nfl\n");
    parser.parse();
    ASSERT_EQ(parser.blocks.size(), 5u);
    // The third prefix is stored as its first two-byte character only. The bracket tag and the
    // letter-only line tag have no prefix.
    const char* expected[] = {"#", "%", "\x81\x96", nullptr, nullptr};
    for (size_t i = 0; i < parser.blocks.size(); ++i) {
        // Null when the block carries no prefix.
        const std::string* prefix = parser.blocks.lineTagPrefixAt(i);
        if (expected[i] == nullptr) {
            EXPECT_EQ(prefix, nullptr) << i;
        } else {
            ASSERT_NE(prefix, nullptr) << i;
            EXPECT_EQ(*prefix, expected[i]) << i;
        }
    }
}

TEST(VelmoraParser, LabelsPointAtTheNextBlock) {
    // [r] is index 0 and [x] is index 1. The second "start" overrides the first and points at [x],
    // as "end|" does, with the bar kept in the name. "last" points at 2, one past the final block.
    SParsed parsed = parse("*start\n[r]\n*end|\n*start\n[x]\n*last");
    EXPECT_EQ(parsed.blocks, "2:[r] | 5:[x]");
    EXPECT_EQ(parsed.labels, (std::map<std::string, int>{{"start", 1}, {"end|", 1}, {"last", 2}}));
}

TEST(VelmoraParser, LineTagsTakeParameterNamesFromTagSettings) {
    auto ini = tagIni("[bg]\n0=file\n1=time\n");
    // "room,100" splits at commas into positions 0 and 1, which the settings name file and time.
    EXPECT_EQ(parse("bg room,100\n", kEncodingUtf8, ini).blocks, R"(1:[bg file="room" time="100"])");
    // Spaces and a ";" inside a line tag's values stay part of the value.
    EXPECT_EQ(parse("bg room, 100 ;x\n", kEncodingUtf8, ini).blocks, R"(1:[bg file="room" time=" 100 ;x"])");
    EXPECT_EQ(parse("[r]\nbg room,100\n[x]", kEncodingUtf8, ini).blocks,
              R"(1:[r] | 2:[bg file="room" time="100"] | 3:[x])");

    SParsed tooMany = parse("[r]\nbg room,100,x\n", kEncodingUtf8, ini);
    EXPECT_EQ(tooMany.blocks, "1:[r]");
    EXPECT_EQ(tooMany.warnings, std::vector<std::string>{warning(2, EParserMessage::LineTagNotConfigured)});
}

TEST(VelmoraParser, LineTagsWithValuesNeedTagSettings) {
    // Without settings, even a trailing space counts as values, and a directive written as a line
    // tag is refused the same way.
    for (const char* script : {"bg room\n", "bg \n", "&scpsupport mode=init\n"}) {
        SParsed parsed = parse(script);
        EXPECT_EQ(parsed.blocks, "") << script;
        EXPECT_EQ(parsed.warnings, std::vector<std::string>{warning(1, EParserMessage::LineTagWithoutSettings)})
            << script;
    }
}

// A script, the blocks left after the faulty element is dropped, and the line and message of its
// one warning.
struct SWarningCase {
    const char* script;
    const char* blocks;
    int line;
    EParserMessage message;
};

class ParserWarnings : public ::testing::TestWithParam<SWarningCase> {};

TEST_P(ParserWarnings, ReportsAndDropsTheElement) {
    const SWarningCase& c = GetParam();
    SParsed parsed = parse(c.script);
    EXPECT_EQ(parsed.blocks, c.blocks) << c.script;
    ASSERT_EQ(parsed.warnings.size(), 1u) << c.script;
    EXPECT_EQ(parsed.warnings[0], warning(c.line, c.message)) << c.script;
    // The sink gets each warning once, prefixed with the file name set in parse().
    ASSERT_EQ(parsed.logged.size(), 1u);
    EXPECT_EQ(parsed.logged[0], "test.iet" + parsed.warnings[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParserWarnings,
    ::testing::Values(
        SWarningCase{"[if][x][else][y]\n[else][/if]",
                     R"(1:[if #index="3"] | 1:[x] | 0:[#goto #index="4"] | 1:[y])", 2,
                     EParserMessage::ElseAfterElse},
        SWarningCase{"[if][else]\n[elseif][/if]", R"(1:[if #index="2"] | 0:[#goto #index="2"])", 2,
                     EParserMessage::ElseifAfterElse},
        SWarningCase{"[r]\n[/if]", "1:[r]", 2, EParserMessage::EndIfWithoutIf},
        SWarningCase{"[else]", "", 1, EParserMessage::ElseWithoutIf},
        SWarningCase{"[elseif]", "", 1, EParserMessage::ElseifWithoutIf},
        SWarningCase{"[/loop]", "", 1, EParserMessage::EndLoopWithoutLoop},
        SWarningCase{"[&scpsupport command=r]", "", 1, EParserMessage::ScpSupportBadMode},
        SWarningCase{"[&scpsupport mode=x]", "", 1, EParserMessage::ScpSupportBadMode},
        // a structure left open jumps to the end of the file, never back to its first block
        SWarningCase{"[r]\n[if][x]", R"(1:[r] | 2:[if #index="3"] | 2:[x])", 2, EParserMessage::IfNotClosed},
        SWarningCase{"[if][x][else]\n[y]", R"(1:[if #index="3"] | 1:[x] | 0:[#goto #index="4"] | 2:[y])", 1,
                     EParserMessage::IfNotClosed},
        SWarningCase{"\n[loop][x]", R"(2:[loop #index="2"] | 2:[x])", 2, EParserMessage::LoopNotClosed},
        // text cut off by the end of the file
        SWarningCase{"[r]\n[tag a=1", "1:[r]", 2, EParserMessage::TagNotClosed},
        SWarningCase{"[tag a=\"1]\n[r]", "", 1, EParserMessage::QuoteNotClosed},
        SWarningCase{"[r]\n[lua]\nx = 1\n", "1:[r] | 4:[lua]", 2, EParserMessage::LuaNotClosed},
        SWarningCase{"[r]/* never\nclosed [x]", "1:[r]", 1, EParserMessage::CommentNotClosed},
        // the names of the parser's own jumps are not the script's to write
        SWarningCase{"[\x0Bgoto \x0Bindex=-1][r]", "1:[r]", 1, EParserMessage::InternalName},
        SWarningCase{"[r]\n[0 \x0Bindex=8]", "1:[r]", 2, EParserMessage::InternalName},
        SWarningCase{"[\x0Bgoto]", "", 1, EParserMessage::InternalName},
        // a line tag is told on its own line
        SWarningCase{"[r]\nelse\n[x]", "1:[r] | 3:[x]", 2, EParserMessage::ElseWithoutIf},
        SWarningCase{"[r]\nif\n[x]", R"(1:[r] | 2:[if #index="3"] | 3:[x])", 2, EParserMessage::IfNotClosed},
        SWarningCase{"[r]\nlua\nx = 1\n", "1:[r] | 2:[lua]", 2, EParserMessage::LuaNotClosed}));

TEST(VelmoraParser, UnknownDirectiveNamesItself) {
    SParsed parsed = parse("[&nothing]");
    // The directive's name, with its "&", sits between the two message halves.
    EXPECT_EQ(parsed.warnings, std::vector<std::string>{
                                   std::string("(1): ") +
                                   getParserMessage(EParserMessage::UnknownDirectiveBefore, kEncodingUtf8) +
                                   "&nothing" + getParserMessage(EParserMessage::UnknownDirectiveAfter, kEncodingUtf8)});
}

TEST(VelmoraParser, WarningsFollowTheScriptEncoding) {
    // Warnings are produced in the script's encoding, so the Shift_JIS parse is compared as raw
    // bytes.
    SParsed sjis = parse("[else]", kEncodingShiftJis);
    // "else に対応する if が見つかりません。" in Shift_JIS
    EXPECT_EQ(sjis.warnings[0], "(1): else \x82\xC9\x91\xCE\x89\x9E\x82\xB7\x82\xE9 if "
                                "\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81" "B");
    EXPECT_EQ(parse("[else]", kEncodingUtf8).warnings[0], "(1): else に対応する if が見つかりません。");
}

// Double-byte characters whose trailing byte has the code of a delimiter stay whole in every encoding.
struct SEncodingCase {
    int encoding;
    std::string script;
    std::string blocks;
};

class ParserEncodings : public ::testing::TestWithParam<SEncodingCase> {};

TEST_P(ParserEncodings, KeepsMultibyteCharactersWhole) {
    const SEncodingCase& c = GetParam();
    SParsed parsed = parse(c.script, c.encoding);
    EXPECT_EQ(parsed.blocks, c.blocks);
    EXPECT_TRUE(parsed.warnings.empty());
}

// Shift_JIS: ソ 83 5C, 表 95 5C, ゼ 83 5B, ゾ 83 5D, ァ 83 40. EUC-JP: ソ A5 BD, 表 C9 BD.
INSTANTIATE_TEST_SUITE_P(
    Table, ParserEncodings,
    ::testing::Values(
        SEncodingCase{kEncodingShiftJis, "[r text=\x83\x5C]\x95\x5C\x83\x5B\x83\x5D@",
                      "1:[r text=\"\x83\x5C\"] | 1:[print data=\"\x95\x5C\x83\x5B\x83\x5D\"] | 1:[@]"},
        SEncodingCase{kEncodingShiftJis, "[r a=\"\x83\x5C\" b=\x83\x5D]", "1:[r a=\"\x83\x5C\" b=\"\x83\x5D\"]"},
        SEncodingCase{kEncodingShiftJis, "\x83\x40\x83\x5C\n", "1:[print data=\"\x83\x40\x83\x5C\"]"},
        SEncodingCase{kEncodingShiftJis, "\\\x83\x5C\x83\x5C\\\n", "2:[print data=\"\x83\x5C\x83\x5C\n\"]"},
        SEncodingCase{kEncodingShiftJis, "*\x83\x5C\n[r]", "2:[r]"},
        SEncodingCase{kEncodingShiftJis, "[\x83\x5B]", "1:[\x83\x5B]"},
        SEncodingCase{kEncodingShiftJis, "\xB1\xB2[r]", "1:[print data=\"\xB1\xB2\"] | 1:[r]"},
        // the prefix "＊" (81 96) shares its first byte with "「" (81 75): a line in brackets is a line tag
        // until "allow=0" drops the prefix, and "#" alone then leaves it text
        SEncodingCase{kEncodingShiftJis,
                      "[&linetag allow=1 prefix=\x81\x96]\n[&linetag allow=0][&linetag allow=1 prefix=#]\n"
                      "\x81\x75\x82\xA9\x82\xAC\x81\x76\n#bg\n",
                      "3:[print data=\"\x81\x75\x82\xA9\x82\xAC\x81\x76\"] | 4:[bg]"},
        SEncodingCase{kEncodingEucJp, "[r text=\xA5\xBD]\xC9\xBD@", "1:[r text=\"\xA5\xBD\"] | 1:[print data=\"\xC9\xBD\"] | 1:[@]"},
        SEncodingCase{kEncodingEucJp, "\x8E\xB1[r]", "1:[print data=\"\x8E\xB1\"] | 1:[r]"},
        SEncodingCase{kEncodingUtf8, "[r text=\xE3\x82\xBD]\xF0\x9F\x98\x80@",
                      "1:[r text=\"\xE3\x82\xBD\"] | 1:[print data=\"\xF0\x9F\x98\x80\"] | 1:[@]"}));

// A label made of double-byte characters whose trailing bytes have delimiter codes keeps its whole
// name and points at block 0.
TEST(VelmoraParser, LabelWithDoubleByteName) {
    CVelmoraParser parser;
    parser.setEncoding(kEncodingShiftJis);
    parser.setText("*\x83\x5C\x83\x5B\n[r]");
    parser.parse();
    EXPECT_EQ(parser.labels.at("\x83\x5C\x83\x5B"), 0);
}

// Bytes that are no character of the encoding are reported once and never end the parse early or read
// past the text.
struct SInvalidCase {
    // A script, its rendered blocks, and the line of the single InvalidBytes warning.
    int encoding;
    std::string script;
    std::string blocks;
    int line;
};

class ParserInvalidBytes : public ::testing::TestWithParam<SInvalidCase> {};

TEST_P(ParserInvalidBytes, WarnsOnceAndGoesOn) {
    const SInvalidCase& c = GetParam();
    SParsed parsed = parse(c.script, c.encoding);
    EXPECT_EQ(parsed.blocks, c.blocks);
    EXPECT_EQ(parsed.warnings, std::vector<std::string>{warning(c.line, EParserMessage::InvalidBytes, c.encoding)});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParserInvalidBytes,
    ::testing::Values(
        // a lead byte cut off by the end of the text or of the line
        SInvalidCase{kEncodingShiftJis, "[r]\x81", "1:[r] | 1:[print data=\"\x81\"]", 1},
        SInvalidCase{kEncodingShiftJis, "[r]\n\x81\n[x]\x81",
                     "1:[r] | 2:[print data=\"\x81\"] | 3:[x] | 3:[print data=\"\x81\"]", 2},
        SInvalidCase{kEncodingEucJp, "[r a=b]\xA5", "1:[r a=\"b\"] | 1:[print data=\"\xA5\"]", 1},
        SInvalidCase{kEncodingUtf8, "\xE3\x81\n[r]", "1:[print data=\"\xE3\x81\"] | 2:[r]", 1},
        // a byte below 0x40 after a lead byte stands for itself: the quote closes the value
        SInvalidCase{kEncodingShiftJis, "[r a=\x81=b]", "1:[r a=\"\x81=b\"]", 1},
        SInvalidCase{kEncodingShiftJis, "[r a=\"\x81\"\"]", "1:[r 0=\"\"\" a=\"\x81\"]", 1},
        // any other byte outside the encoding's range is still taken with its lead byte
        SInvalidCase{kEncodingShiftJis, "[r a=\x81\x7F]", "1:[r a=\"\x81\x7F\"]", 1},
        SInvalidCase{kEncodingUtf8, "\x80\xFF[r]", "1:[print data=\"\x80\xFF\"] | 1:[r]", 1}));

TEST(VelmoraParser, TagSettingsComeThroughTheLoader) {
    std::vector<std::string> asked;
    // The loader is asked for a file by name and fills contents. Returning false means it found
    // the file.
    auto ini = CVelmoraParser::loadTagSettings([&asked](const std::string& name, std::string& contents) {
        asked.push_back(name);
        contents = "[bg]\n0=file\n";
        return false;
    });
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(asked, std::vector<std::string>{"tag.ini"});
    EXPECT_EQ(ini->getValue("bg", "0"), "file");
    // A loader that returns true, meaning the file was not found, leaves no settings at all.
    EXPECT_EQ(CVelmoraParser::loadTagSettings([](const std::string&, std::string&) { return true; }), nullptr);
}

}  // namespace
}  // namespace velmora
