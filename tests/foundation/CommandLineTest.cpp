#include "foundation/CommandLine.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Map = std::map<std::string, std::string>;

struct SCase {
    const char* line;
    Map expected;
};

class CommandLineGrammar : public ::testing::TestWithParam<SCase> {};

TEST_P(CommandLineGrammar, ParsesToEntries) {
    Map out;
    parseCommandLine(GetParam().line, out);
    EXPECT_EQ(out, GetParam().expected) << "command line |" << GetParam().line << "|";
}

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

TEST(CommandLine, AddsToWhatTheMapHolds) {
    Map out{{"keep", "1"}};
    parseCommandLine("/new 2", out);
    EXPECT_EQ(out, (Map{{"keep", "1"}, {"new", "2"}}));
}

// Program arguments survive the round trip through one command line, including paths that begin with "/"
// (which the grammar would otherwise read as switches) and empty arguments.
TEST(CommandLine, JoinedArgumentsReadBackAsTheSameTokens) {
    const char* argv[] = {"velmora", "-game", "/home/me/My Game", "", "-fsr", "say \"hi\" now", "/tmp", "a'b\"c"};
    std::string line = joinCommandLine(8, argv);
    Map out;
    parseCommandLine(line.c_str(), out);
    EXPECT_EQ(out, (Map{{"game", "/home/me/My Game"}, {"0", ""}, {"fsr", "say \"hi\" now"}, {"1", "/tmp"},
                        {"2", "a'b\"c"}}));
}

}  // namespace
}  // namespace velmora
