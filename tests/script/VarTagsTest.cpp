// The "var" tag: assignment, the target store, and the functions that compute from parameters and texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "TagTestSupport.h"
#include "script/CVelmoraVariables.h"

namespace velmora {
namespace {

TEST(VarTag, DataIsStoredAsTextAndReadLaterAsANumber) {
    auto game = runScript("[var name=x data=010]\n[var name=y data=$x+1]\n[var name=z data=\"\"]");
    EXPECT_EQ(game->variable("x"), "010");
    EXPECT_EQ(game->variable("y"), "11");
    EXPECT_TRUE(hasVariable(*game, "z"));
    EXPECT_EQ(game->variable("z"), "");
}

TEST(VarTag, WriteLocalWritesTheInnermostScopeOnlyInsideACall) {
    auto game = runScript(
        "[var name=x data=outer writelocal=1]\n"
        "[call label=sub]\n"
        "[var name=afterCall system=var_exist target=x local=1]\n"
        "[jump label=end]\n"
        "*sub\n"
        "[var name=x data=inner writelocal=1]\n"
        "[var name=seen data=$x]\n"
        "[var name=localFlag system=var_exist target=x local=1 writelocal=1]\n"
        "[var name=inScope system=var_exist target=localFlag local=1]\n"
        "[var name=zero data=0 writelocal=0]\n"
        "[return]\n"
        "*end");
    EXPECT_EQ(game->variable("x"), "outer");  // without a call writelocal writes the store
    EXPECT_EQ(game->variable("seen"), "inner");
    EXPECT_FALSE(hasVariable(*game, "localFlag"));  // it lived in the scope, gone with the return
    EXPECT_EQ(game->variable("inScope"), "1");
    EXPECT_EQ(game->variable("afterCall"), "0");  // "local" outside a call finds nothing
    EXPECT_EQ(game->variable("zero"), "0");       // writelocal=0 writes the store
}

TEST(VarTag, VarExistDeleteAndArray) {
    auto game = runScript(
        "[var name=a.0 data=1]\n[var name=a.1 data=2]\n[var name=ab data=3]\n[var name=a.size data=2]\n"
        "[var name=before system=var_exist target=a.1]\n"
        "[var name=a system=delete]\n"
        "[var name=after system=var_exist target=a.1]\n"
        "[var name=missing system=var_exist target=nothing]\n"
        "[var name=ab system=delete]\n"
        "[var name=list system=array]");
    EXPECT_EQ(game->variable("before"), "1");
    EXPECT_EQ(game->variable("after"), "0");
    EXPECT_EQ(game->variable("missing"), "0");
    EXPECT_FALSE(hasVariable(*game, "a.0"));
    EXPECT_FALSE(hasVariable(*game, "a.size"));
    EXPECT_FALSE(hasVariable(*game, "ab"));
    EXPECT_EQ(game->variable("list.size"), "0");
}

struct SValueCase {
    const char* tag;
    const char* result;
};

class VarValueFunction : public ::testing::TestWithParam<SValueCase> {};

// Each tag writes the variable "r". Base64 and HMAC values were made with Python's base64, hmac and hashlib
// (and checked with `openssl dgst -sha1 -hmac`).
const SValueCase kValueCases[] = {
    {"[var name=r system=length source=abc]", "3"},
    {"[var name=r system=length source=aé日 mode=0]", "6"},
    {"[var name=r system=length source=aé日 mode=1]", "3"},
    {"[var name=r system=find source=abcabc string=ca]", "2"},
    {"[var name=r system=find source=abc string=z]", "-1"},
    {"[var name=r system=find source=abc string=\"\"]", "0"},
    {"[var name=r system=substr source=abcdef position=2 length=3]", "cde"},
    {"[var name=r system=substr source=abcdef position=0 length=6]", "abcdef"},
    {"[var name=r system=substr source=aé日本 position=1 length=2 mode=1]", "é日"},
    {"[var name=r system=url_encode source=\"a b/é\"]", "a%20b%2F%C3%A9"},
    {"[var name=r system=url_decode source=a+b%2F]", "a b/"},
    {"[var name=r system=base64_encode source=\"\"]", ""},
    {"[var name=r system=base64_encode source=f]", "Zg=="},
    {"[var name=r system=base64_encode source=fo]", "Zm8="},
    {"[var name=r system=base64_encode source=foobar]", "Zm9vYmFy"},
    {"[var name=r system=base64_encode source=日本語]", "5pel5pys6Kqe"},
    {"[var name=r system=character_reference_to_utf8 source=\"&#65;&#x3042;z\"]", "Aあz"},
    {"[var name=r system=hmac_sha1_base64 key=0123456789abcdefghij "
     "message=\"The quick brown fox jumps over the lazy dog\"]",
     "/fOW7HzE54xxtqYu0dqb0nDVuRA="},
    // A key longer than a SHA-1 block is hashed first.
    {"[var name=r system=hmac_sha1_base64 "
     "key=kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk "
     "message=message]",
     "xBwaCmjea/zPOV/hlij18CvFsug="},
    {"[var name=r system=hmac_sha1_base64 key=0123456789abcdefghi message=x]", ""},
    {"[var name=r system=os]", "windows"},
};

TEST_P(VarValueFunction, WritesItsResult) {
    auto game = runScript(GetParam().tag);
    EXPECT_EQ(game->variable("r"), GetParam().result) << GetParam().tag;
    EXPECT_FALSE(game->logContains("] "));  // no error was reported
}

INSTANTIATE_TEST_SUITE_P(Table, VarValueFunction, ::testing::ValuesIn(kValueCases));

TEST(VarTag, ExplodeSplitsWithEscapesAndImplodeJoinsBack) {
    auto game = runScript(
        "[var name=a.5 data=old]\n"
        "[var name=a system=explode source=\"a\\\\,b,c\"]\n"
        "[var name=joined system=implode source=a delimiter=/]\n"
        "[var name=b system=explode source=x|y| delimiter=|]\n"
        "[var name=commas system=implode source=b]\n"
        "[var name=sparse.size data=3]\n[var name=sparse.1 data=mid]\n"
        "[var name=gaps system=implode source=sparse]\n"
        "[var name=untouched data=same]\n[var name=untouched system=implode]\n"
        "[var name=untouched system=explode]");
    EXPECT_EQ(game->variable("a.size"), "2");
    EXPECT_EQ(game->variable("a.0"), "a,b");
    EXPECT_EQ(game->variable("a.1"), "c");
    EXPECT_EQ(game->variable("a.5"), "old");  // elements beyond the new count stay
    EXPECT_EQ(game->variable("joined"), "a,b/c");
    EXPECT_EQ(game->variable("b.size"), "3");
    EXPECT_EQ(game->variable("commas"), "x,y,");
    EXPECT_EQ(game->variable("gaps"), ",mid,");
    EXPECT_EQ(game->variable("untouched"), "same");  // without "source" both do nothing
}

TEST(VarTag, ImplodeOfAHugeCountEndsPromptly) {
    auto game = runScript(
        "[var name=big.size data=2147483647]\n[var name=r system=implode source=big delimiter=\"\"]\n"
        "[var name=big.3 data=x]\n[var name=commas system=implode source=big]\n"
        "[var name=none.size data=4]\n[var name=empty system=implode source=none]");
    EXPECT_EQ(game->variable("r"), "");
    // The join stops at its cap of 2^20 elements; the missing ones still give their delimiters.
    EXPECT_EQ(game->variable("commas"), ",,,x" + std::string((1 << 20) - 4, ','));
    EXPECT_EQ(game->variable("empty"), ",,,");
    EXPECT_TRUE(
        game->logContains("main.iet(2): [var delimiter=\"\" name=\"r\" source=\"big\" system=\"implode\"] "
                          "配列の要素が多すぎます（1048576 個まで）。"));
}

// A text of more pieces than an array may hold is refused before it is split into variables.
TEST(VarTag, ExplodeRefusesTextsOfTooManyPieces) {
    auto game = runScript("[var name=c data=\"" + std::string(1 << 20, ',') +
                              "\"]\n[var name=a system=explode source=$c]\n[var name=after data=ran]\n",
                          "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
    EXPECT_FALSE(hasVariable(*game, "a.size"));
    EXPECT_FALSE(hasVariable(*game, "a.0"));
    ASSERT_EQ(game->log().size(), 1u);
    EXPECT_EQ(game->log()[0].substr(0, 12), "main.iet(2):");
    // The block's text is cut in the log line, the message is whole.
    EXPECT_NE(game->log()[0].find(" 配列の要素が多すぎます（1048576 個まで）。"), std::string::npos);
    EXPECT_EQ(game->variable("after"), "ran");
}

// A joined text longer than the store's limit is refused, however it would come about, and nothing is
// written.
TEST(VarTag, ImplodeRefusesTextsBeyondTheLimit) {
    const std::string limit = "テキストが長すぎます（16777216 バイトまで）。";
    const struct {
        const char* name;
        std::string script;
    } cases[] = {
        {"delimiters", "[var name=a.size data=1048576]\n[var name=r system=implode source=a delimiter=" +
                           std::string(17, '-') + "]\n"},
        {"elements", "[var name=e data=$'" + std::string(1 << 20, 'x') +
                         "']\n[var name=a.size data=17]\n"
                         "[var name=a.0 data=$e]\n[var name=a.16 data=$e]\n"
                         "[var name=a.8 data=$e+e+e+e+e+e+e+e+e+e+e+e+e+e+e]\n"
                         "[var name=r system=implode source=a delimiter=\"\"]\n"},
    };
    for (const auto& c : cases) {
        auto game = runScript("[var name=r data=kept]\n" + c.script + "[var name=after data=ran]",
                              "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
        EXPECT_TRUE(game->variable("r") == "kept") << c.name;  // not printed: it may be megabytes long
        EXPECT_EQ(game->variable("after"), "ran") << c.name;
        ASSERT_EQ(game->log().size(), 1u) << c.name;
        EXPECT_NE(game->log()[0].find("system=\"implode\"] " + limit), std::string::npos) << c.name;
    }
}

// Expressions beyond the store's limits (parentheses or name parts nested too deep, a joined text too
// long) fail as other bad expressions do, and the refusal is logged where it stands: in a script block, or
// without a position for Lua's "var".
TEST(VarTag, ExpressionsBeyondTheStoreLimitsAreRefusedAndLogged) {
    std::string parentheses(CCompute::kMaxDepth + 1, '(');
    parentheses += "1";
    std::string parts = "a";
    for (int i = 0; i <= CCompute::kMaxDepth; ++i) {
        parts += "(a";
    }
    const std::string tooDeep = "式の括弧の入れ子が深すぎます（256 段まで）。";
    const struct {
        const char* name;
        std::string script;
        std::string logged;
    } cases[] = {
        {"parentheses", "[var name=r data=\"$" + parentheses + "\"]\n",
         "main.iet(1): [var data=\"$" + parentheses + "\" name=\"r\"] " + tooDeep},
        {"name parts", "[var name=r data=$" + parts + "]\n",
         "main.iet(1): [var data=\"$" + parts + "\" name=\"r\"] " + tooDeep},
        {"Lua",
         "[lua]\nfunction deep(self) r = self:var(string.rep('(', 257) .. '1') end\n[/lua]\n"
         "[calllua function=deep]\n",
         tooDeep},
        {"doubling", "[var name=r data=x]\n[loop estimate=$r!='']\n[var name=r data=$r+r]\n[/loop]\n",
         "main.iet(3): [var data=\"$r+r\" name=\"r\"] テキストが長すぎます（16777216 バイトまで）。"},
    };
    for (const auto& c : cases) {
        auto game = runScript(c.script + "[var name=after data=ran]",
                              "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n");
        EXPECT_EQ(game->variable("r"), "") << c.name;
        EXPECT_EQ(game->variable("after"), "ran") << c.name;
        EXPECT_EQ(game->log(), std::vector<std::string>{c.logged}) << c.name;
    }
}

TEST(VarTag, BadSubstrRangesAreReportedWithThePositionAndWriteNothing) {
    auto game = runScript(
        "[var name=r data=kept]\n"
        "[var name=r system=substr source=abc position=-1 length=1]\n"
        "[var name=r system=substr source=abcdef position=4 length=3]\n"
        "[var name=r system=substr source=abc position=2147483647 length=2147483647]\n"
        "[var name=r system=substr source=abc length=1 mode=2]\n"
        "[var name=after data=ran]");
    EXPECT_EQ(game->variable("r"), "kept");
    EXPECT_EQ(game->variable("after"), "ran");
    EXPECT_TRUE(game->logContains(
        "main.iet(2): [var length=\"1\" name=\"r\" position=\"-1\" source=\"abc\" system=\"substr\"] "
        "positionパラメータまたはlengthパラメータに負の値が設定されています。"));
    EXPECT_TRUE(game->logContains(
        "main.iet(3): [var length=\"3\" name=\"r\" position=\"4\" source=\"abcdef\" system=\"substr\"] "
        "positionパラメータとlengthパラメータの合計が、sourceパラメータの長さを超えています。"));
    EXPECT_TRUE(
        game->logContains("main.iet(4): [var length=\"2147483647\" name=\"r\" position=\"2147483647\" "
                          "source=\"abc\" system=\"substr\"] positionパラメータとlength"));
}

// A function name the tag does not know, or none at all, is told at the level of an unknown tag, with the
// block; a known function says nothing. The game logs errors only.
TEST(VarTag, UnknownOrMissingFunctionsAreToldAsUnknownTagsAre) {
    const std::string errorsOnly = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n";
    const struct {
        const char* tag;
        const char* told;    // null: nothing is logged
        const char* result;  // null: the variable is not written
    } cases[] = {
        {"[var name=t.q system=file_exsits file=main.iet]",
         "main.iet(1): [var file=\"main.iet\" name=\"t.q\" system=\"file_exsits\"] 未知のsystem関数です。",
         nullptr},
        {"[var name=t.q system=replace source=abc from=b to=x]",
         "main.iet(1): [var from=\"b\" name=\"t.q\" source=\"abc\" system=\"replace\" to=\"x\"] "
         "未知のsystem関数です。",
         nullptr},
        {"[var name=t.q system=\"\"]", "main.iet(1): [var name=\"t.q\" system=\"\"] 未知のsystem関数です。",
         nullptr},
        {"[var name=t.q value=1]",
         "main.iet(1): [var name=\"t.q\" value=\"1\"] dataパラメータかsystemパラメータが必要です。", nullptr},
        {"[var name=t.q system=file_exists file=main.iet]", nullptr, "1"},
    };
    for (const auto& c : cases) {
        auto game = runScript(c.tag, errorsOnly);
        if (c.result != nullptr) {
            EXPECT_EQ(game->variable("t.q"), c.result) << c.tag;
        } else {
            EXPECT_FALSE(hasVariable(*game, "t.q")) << c.tag;
        }
        if (c.told != nullptr) {
            EXPECT_EQ(game->log(), std::vector<std::string>{c.told}) << c.tag;
        } else {
            EXPECT_TRUE(game->log().empty()) << c.tag << ": " << game->log().front();
        }
    }
}

// A mode that "length" or "substr" does not know is told, and nothing is written; the known ones say nothing.
TEST(VarTag, UnknownModesAreTold) {
    const struct {
        const char* tag;
        bool told;
    } cases[] = {
        {"[var name=t.r system=length source=abc mode=chars]", true},
        {"[var name=t.r system=substr source=abc position=0 length=1 mode=2]", true},
        {"[var name=t.r system=length source=abc mode=1]", false},
        {"[var name=t.r system=substr source=abc position=0 length=1 mode=0]", false},
        {"[var name=t.r system=length source=abc]", false},
    };
    for (const auto& c : cases) {
        auto game = runScript(c.tag);
        EXPECT_EQ(game->logCount("] modeパラメータが不正です。"), c.told ? 1u : 0u) << c.tag;
        EXPECT_EQ(hasVariable(*game, "t.r"), !c.told) << c.tag;
    }
}

// Runs one var block built in code (texts in any encoding, which a script file could not carry).
std::string runVar(CEngineHarness& game, CScriptBlock::Params params) {
    CScriptBlock block("var", 7);
    block.params = std::move(params);
    block.params["name"] = "r";
    game.engine().getVariables().remove("r");
    game.engine().executeTag(false, block);
    return game.variable("r");
}

// Byte forms made with iconv (-t CP932, EUC-JP and ISO-2022-JP) from the UTF-8 texts.
const std::string kUtf8Text =
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9"
    "\xe3\x83\x88\xe3\x80\x81\xe3\x82\xab\xe3\x82\xbf\xe3\x82\xab\xe3\x83\x8a\xef\xbc\x81";
const std::string kShiftJisText =
    "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x81\x41\x83\x4a"
    "\x83\x5e\x83\x4a\x83\x69\x81\x49";
const std::string kEucText =
    "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xa5\xc6\xa5\xad\xa5\xb9\xa5\xc8\xa1\xa2\xa5\xab\xa5\xbf"
    "\xa5\xab\xa5\xca\xa1\xaa";
const std::string kJisText =
    "\x1b\x24\x42\x46\x7c\x4b\x5c\x38\x6c\x24\x4e\x25\x46\x25\x2d\x25\x39\x25\x48\x21\x22\x25"
    "\x2b\x25\x3f\x25\x2b\x25\x4a\x21\x2a\x1b\x28\x42";

TEST(VarTag, ConvertEncodingDetectsOrTakesTheSourceSetAndConverts) {
    auto game = runScript("");
    struct SCase {
        const std::string* source;
        const char* from;  // null: detected
        const char* to;
        const std::string* expected;
    } cases[] = {
        {&kShiftJisText, nullptr, "utf8", &kUtf8Text}, {&kEucText, nullptr, "utf8", &kUtf8Text},
        {&kJisText, nullptr, "utf8", &kUtf8Text},      {&kUtf8Text, nullptr, "sjis", &kShiftJisText},
        {&kUtf8Text, "utf8", "euc", &kEucText},        {&kUtf8Text, "utf8", "jis", &kJisText},
        {&kEucText, "euc", "sjis", &kShiftJisText},    {&kShiftJisText, "unknown", "euc", &kEucText},
    };
    for (const SCase& c : cases) {
        CScriptBlock::Params params{{"source", *c.source}, {"system", "convert_encoding"}, {"to", c.to}};
        if (c.from != nullptr) {
            params["from"] = c.from;
        }
        EXPECT_EQ(runVar(*game, params), *c.expected) << (c.from ? c.from : "detected") << " -> " << c.to;
    }
    EXPECT_EQ(runVar(*game, {{"source", kShiftJisText}, {"system", "to_utf8"}}), kUtf8Text);
    EXPECT_EQ(runVar(*game, {{"source", kUtf8Text}, {"system", "to_sjis"}}), kShiftJisText);
    EXPECT_FALSE(game->logContains("] "));
}

TEST(VarTag, ConvertEncodingReportsMissingAndUnknownParameters) {
    auto game = runScript(
        "[var name=r system=convert_encoding source=x]\n"
        "[var name=r system=convert_encoding to=utf8]\n"
        "[var name=r system=convert_encoding source=x to=latin1]\n"
        "[var name=r system=convert_encoding]");
    EXPECT_FALSE(hasVariable(*game, "r"));
    EXPECT_TRUE(
        game->logContains("main.iet(1): [var name=\"r\" source=\"x\" system=\"convert_encoding\"] "
                          "変換先文字コード(to)の指定がありません。"));
    EXPECT_TRUE(
        game->logContains("main.iet(2): [var name=\"r\" system=\"convert_encoding\" to=\"utf8\"] "
                          "変換元(source)の指定がありません。"));
    EXPECT_TRUE(
        game->logContains("main.iet(3): [var name=\"r\" source=\"x\" system=\"convert_encoding\" "
                          "to=\"latin1\"] 変換先文字コード(to)の指定が不正です。"));
    EXPECT_TRUE(
        game->logContains("main.iet(4): [var name=\"r\" system=\"convert_encoding\"] "
                          "変換先文字コード(to)の指定がありません。"));
}

TEST(VarTag, ShiftJisGamesCountAndCutByDoubleByteCharacters) {
    // "あい" and "う" in Shift_JIS; 0x5C as the second byte of "表" must not end anything.
    auto game = runScript(
        "[var name=n1 system=length source=\x82\xa0\x82\xa2 mode=1]\n"
        "[var name=n0 system=length source=\x82\xa0\x82\xa2]\n"
        "[var name=s system=substr source=\x95\x5c\x82\xa0\x82\xa4 position=1 length=1 mode=1]\n"
        "[var name=x system=substr source=abc position=1 length=9]",
        kShiftJisGame);
    EXPECT_EQ(game->variable("n1"), "2");
    EXPECT_EQ(game->variable("n0"), "4");
    EXPECT_EQ(game->variable("s"), "\x82\xa0");
    // The message is written in the game's encoding.
    EXPECT_TRUE(game->logContains("\x82\xcc\x8d\x87\x8c\x76\x82\xaa\x81\x41source"));  // "の合計が、source"
}

// A search matches whole characters and gives the byte position of the first one: "A" is the second byte
// of "ア" (83 41) and "|" that of "ポ" (83 7C). A search that ends inside a character matches nothing there.
TEST(VarTag, ShiftJisFindMatchesWholeCharactersOnly) {
    auto game = runScript("", kShiftJisGame);
    const struct {
        std::string source, string;
        const char* at;
    } cases[] = {
        {"\x83\x41\x83\x43\x41", "A", "4"},       // アイA
        {"\x83\x7C|", "|", "2"},                  // ポ|
        {"\x83\x41", "A", "-1"},                  // ア alone
        {"\x95\x5C\\", "\\", "2"},                // 表 and a backslash
        {"\x83\x41\x83\x43", "\x83", "-1"},       // a lead byte alone is no character of ア
        {"\x83\x41\x83\x43", "\x83\x43", "2"},    // イ
        {"x\x83\x41\x83\x41", "\x41\x83", "-1"},  // across the boundary inside two characters
        {"\x83\x41\x83\x43", "", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runVar(*game, {{"source", c.source}, {"string", c.string}, {"system", "find"}}), c.at)
            << c.source << " / " << c.string;
    }
}

TEST(VarTag, RandomStaysWithinItsRangeAndCoversIt) {
    auto game = runScript("");
    game->engine().random.seed(12345);
    struct SRange {
        const char* min;
        const char* max;
        int64_t low, high;
        int64_t mustExceed;  // some draw must be above this (a range wider than 65536 is covered)
    } ranges[] = {
        {"1", "6", 1, 6, 5},
        {"6", "1", 1, 6, 5},  // reversed bounds
        {"5", "5", 5, 5, 4},
        {"-10", "-5", -10, -5, -6},
        {"0", "1000000", 0, 1000000, 900000},
        {"-2147483648", "2147483647", INT32_MIN, INT32_MAX, 1000000000},
    };
    for (const SRange& r : ranges) {
        std::set<int64_t> seen;
        for (int i = 0; i < 1000; ++i) {
            int64_t value = std::stoll(runVar(*game, {{"system", "random"}, {"min", r.min}, {"max", r.max}}));
            ASSERT_GE(value, r.low) << r.min << ".." << r.max;
            ASSERT_LE(value, r.high) << r.min << ".." << r.max;
            seen.insert(value);
        }
        EXPECT_GT(*seen.rbegin(), r.mustExceed) << r.min << ".." << r.max;
        if (r.high - r.low < 10) {
            EXPECT_EQ(seen.size(), static_cast<size_t>(r.high - r.low + 1)) << r.min << ".." << r.max;
        }
    }
    for (const auto& params : {CScriptBlock::Params{{"system", "random"}},
                               CScriptBlock::Params{{"system", "random"}, {"min", "70000"}}}) {
        int64_t value = std::stoll(runVar(*game, params));
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 65535);
    }
}

// Sets the process's time zone for one test.
class CTimeZone {
public:
    explicit CTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        hadOld = old != nullptr;
        oldValue = hadOld ? old : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    ~CTimeZone() {
        if (hadOld) {
            setenv("TZ", oldValue.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadOld;
    std::string oldValue;
};

TEST(VarTag, DateBreaksATimeIntoLocalFields) {
    auto game = runScript("");
    // Expected fields from `TZ=<zone> date -d @<time> '+%Y %-m %-d %-H %-M %-S'`.
    struct SCase {
        const char* zone;
        const char* time;
        int fields[6];
    } cases[] = {
        {"JST-9", "0", {1970, 1, 1, 9, 0, 0}},
        {"JST-9", "1700000000", {2023, 11, 15, 7, 13, 20}},
        {"UTC0", "-1", {1969, 12, 31, 23, 59, 59}},
        {"UTC0", "2147483647", {2038, 1, 19, 3, 14, 7}},
        {"UTC0", "-2147483648", {1901, 12, 13, 20, 45, 52}},
        {"<-0330>3:30", "1700000000", {2023, 11, 14, 18, 43, 20}},
    };
    const char* const suffixes[] = {".year", ".month", ".day", ".hour", ".minute", ".second"};
    for (const SCase& c : cases) {
        CTimeZone zone(c.zone);
        runVar(*game, {{"system", "date"}, {"unixtime", c.time}});
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(game->variable(std::string("r") + suffixes[i]), std::to_string(c.fields[i]))
                << c.zone << " " << c.time << suffixes[i];
        }
    }
}

TEST(VarTag, DateAndUnixtimeWithoutATimeTakeTheCurrentOne) {
    auto game = runScript("");
    CTimeZone zone("UTC0");
    std::time_t before = std::time(nullptr);
    std::string now = runVar(*game, {{"system", "unixtime"}});
    runVar(*game, {{"system", "date"}});
    std::time_t after = std::time(nullptr);
    EXPECT_GE(std::stoll(now), before);
    EXPECT_LE(std::stoll(now), after);
    std::tm fields{};
    gmtime_r(&after, &fields);
    EXPECT_EQ(game->variable("r.year"), std::to_string(fields.tm_year + 1900));
}

}  // namespace
}  // namespace velmora
