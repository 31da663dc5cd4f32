/*
 * Checks three parsers against tables of input and expected output: parseCommandLine reads one
 * line into a key/value map, parseArguments reads an argv array into the same kind of map, and
 * splitProgramParameters cuts one string into a list of arguments. Each parameterized suite runs
 * every row through its parser and compares the whole result, so a row must state the complete map
 * or list, and any extra or missing entry fails.
 */
#include "foundation/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

using Map = std::map<std::string, std::string>;

// One row: the raw line and the full map it must produce.
struct SCase {
    const char* line;
    Map expected;
};

class CommandLineGrammar : public ::testing::TestWithParam<SCase> {};

TEST_P(CommandLineGrammar, ParsesToEntries) {
    Map out;
    parseCommandLine(GetParam().line, out);
    // The line is printed between bars so that a failing row made only of spaces can still be told
    // apart.
    EXPECT_EQ(out, GetParam().expected) << "command line |" << GetParam().line << "|";
}

// Switches start with / or - and take the next word as their value unless that word is itself a
// switch. Bare words get keys counted from 0 in order, so "save1.dat /d 'my dir' extra" gives 0
// and 1 to the bare words and "my dir" to d. So "/x -5" reads -5 as a switch, and only quoting
// makes it a value. A later duplicate overwrites the earlier one, a tab does not split words, and
// three spaces give one empty bare word.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineGrammar,
    ::testing::Values(SCase{"", {}}, SCase{"/fsr", {{"fsr", ""}}},
                      SCase{"-w 1280 -h 720", {{"w", "1280"}, {"h", "720"}}},
                      SCase{"/a /b x", {{"a", ""}, {"b", "x"}}},
                      SCase{"save1.dat /d 'my dir' extra", {{"0", "save1.dat"}, {"d", "my dir"}, {"1", "extra"}}},
                      SCase{"/x -5", {{"x", ""}, {"5", ""}}}, SCase{"/x \"-5\"", {{"x", "-5"}}},
                      SCase{"/x \"a\"b", {{"x", "a"}, {"0", "b"}}}, SCase{"\"two words\"", {{"0", "two words"}}},
                      SCase{"a-b", {{"0", "a-b"}}}, SCase{"   ", {{"0", ""}}},
                      SCase{"/p 1234", {{"p", "1234"}}}, SCase{"/c:1234", {{"c:1234", ""}}},
                      SCase{"/x 'unterminated value", {{"x", "unterminated value"}}},
                      SCase{"/x \"it's\"", {{"x", "it's"}}}, SCase{"/a 1 /a 2", {{"a", "2"}}},
                      SCase{"/ x", {{"", "x"}}}, SCase{"a\tb", {{"0", "a\tb"}}}));

// parseCommandLine adds to the map it is given and does not clear it first.
TEST(CommandLine, AddsToWhatTheMapHolds) {
    Map out{{"keep", "1"}};
    parseCommandLine("/new 2", out);
    EXPECT_EQ(out, (Map{{"keep", "1"}, {"new", "2"}}));
}

struct SArgumentsCase {
    std::vector<const char*> argv;  // without the program name
    Map expected;
};

class ProgramArguments : public ::testing::TestWithParam<SArgumentsCase> {};

// Arguments are taken as the shell split them: quotes, spaces and both quote characters inside one argument
// stay part of it, a path that begins with "/" is a value, and only "-" starts a switch.
TEST_P(ProgramArguments, KeepEachArgumentAsGiven) {
    // A real argv starts with the program name, and no expected map holds it, so parseArguments
    // does not count it as an argument.
    std::vector<const char*> argv{"velmora"};
    argv.insert(argv.end(), GetParam().argv.begin(), GetParam().argv.end());
    Map out;
    parseArguments(static_cast<int>(argv.size()), argv.data(), out);
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramArguments,
    ::testing::Values(
        SArgumentsCase{{}, {}},
        SArgumentsCase{{"-game", "q dir/it's \"x\""}, {{"game", "q dir/it's \"x\""}}},
        SArgumentsCase{{"-game", "/home/me/My Game", "", "-fsr", "say \"hi\" now", "/tmp", "a'b\"c"},
                       {{"game", "/home/me/My Game"}, {"0", ""}, {"fsr", "say \"hi\" now"}, {"1", "/tmp"},
                        {"2", "a'b\"c"}}},
        SArgumentsCase{{"-a", "-b", "x"}, {{"a", ""}, {"b", "x"}}},
        SArgumentsCase{{"-x", "-5"}, {{"x", ""}, {"5", ""}}},
        SArgumentsCase{{"-game", ""}, {{"game", ""}}},
        SArgumentsCase{{"-fsr"}, {{"fsr", ""}}},
        SArgumentsCase{{"save1.dat", "-d", "'my dir'", "  "},
                       {{"0", "save1.dat"}, {"d", "'my dir'"}, {"1", "  "}}},
        SArgumentsCase{{"-a", "1", "-a", "2"}, {{"a", "2"}}},
        SArgumentsCase{{"-", "x"}, {{"", "x"}}}));

struct SParametersCase {
    const char* parameters;
    std::vector<std::string> arguments;
};

class ProgramParameters : public ::testing::TestWithParam<SParametersCase> {};

// The rules by which Windows programs split their command line.
TEST_P(ProgramParameters, SplitAsAWindowsProgramWould) {
    EXPECT_EQ(splitProgramParameters(GetParam().parameters), GetParam().arguments) << GetParam().parameters;
}

// Whitespace alone yields no argument, but a pair of quotes yields an empty one. A quote in the
// middle of a word opens a quoted part that joins with the rest, so a"b c"d is the single argument
// ab cd. Backslashes count only before a quote, which leaves C:\dir\file as it is, and a single
// quote is an ordinary character.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramParameters,
    ::testing::Values(SParametersCase{"", {}}, SParametersCase{"  \t ", {}},
                      SParametersCase{"a b\tc", {"a", "b", "c"}},
                      SParametersCase{"\"two words\" x", {"two words", "x"}},
                      SParametersCase{"a\"b c\"d", {"ab cd"}},
                      SParametersCase{"\"\"", {""}}, SParametersCase{"x \"\" y", {"x", "", "y"}},
                      SParametersCase{"C:\\dir\\file", {"C:\\dir\\file"}},
                      SParametersCase{"a\\\"b", {"a\"b"}},             // 1 backslash + quote: literal quote
                      // 2 backslashes + quote: one backslash, and the quote opens a quoted part
                      SParametersCase{"a\\\\\"b c\"", {"a\\b c"}},
                      SParametersCase{"a\\\\\\\"b", {"a\\\"b"}},       // 3 backslashes + quote
                      SParametersCase{"\"say \"\"hi\"\"\"", {"say \"hi\""}},  // doubled quote inside quotes
                      SParametersCase{"\"open end", {"open end"}},
                      SParametersCase{"it's", {"it's"}}));

}  // namespace
}  // namespace velmora
