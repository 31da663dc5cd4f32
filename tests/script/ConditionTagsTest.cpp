// "if", "elseif", "else" and "loop" as the parser lays them out and the interpreter runs them.
#include <gtest/gtest.h>

#include "TagTestSupport.h"

namespace velmora {
namespace {

struct SConditionCase {
    const char* script;  // appends letters to the text variable "out"
    const char* out;
};

class ConditionScript : public ::testing::TestWithParam<SConditionCase> {};

const SConditionCase kConditionCases[] = {
    {"[if estimate=0][var name=out data=$out+'x'][else][var name=out data=$out+'y'][/if]", "y"},
    {"[if estimate=1][var name=out data=$out+'x'][else][var name=out data=$out+'y'][/if]", "x"},
    {"[if estimate=0][var name=out data=$out+'x'][/if][var name=out data=$out+'z']", "z"},
    // Without "$" the text itself is read as a number: missing, "abc" and "0x1" are false, " 7" and "-2"
    // true.
    {"[if][var name=out data=$out+'a'][/if][if estimate=abc][var name=out data=$out+'b'][/if]"
     "[if estimate=0x1][var name=out data=$out+'c'][/if][if estimate=\" 7\"][var name=out data=$out+'d'][/if]"
     "[if estimate=-2][var name=out data=$out+'e'][/if]",
     "de"},
    {"[var name=k data=1][if estimate=$k==1][var name=out data=$out+'a'][elseif estimate=$k==2]"
     "[var name=out data=$out+'b'][else][var name=out data=$out+'c'][/if]",
     "a"},
    {"[var name=k data=2][if estimate=$k==1][var name=out data=$out+'a'][elseif estimate=$k==2]"
     "[var name=out data=$out+'b'][else][var name=out data=$out+'c'][/if]",
     "b"},
    {"[var name=k data=3][if estimate=$k==1][var name=out data=$out+'a'][elseif estimate=$k==2]"
     "[var name=out data=$out+'b'][else][var name=out data=$out+'c'][/if]",
     "c"},
    {"[var name=k data=3][if estimate=$k==1][var name=out data=$out+'a'][elseif estimate=$k==2]"
     "[var name=out data=$out+'b'][/if]",
     ""},
    // The condition is tested before every pass: three passes, then none at all.
    {"[var name=i data=0][loop estimate=$i<3][var name=out data=$out+'l'][var name=i data=$i+1][/loop]"
     "[var name=out data=$out+i]",
     "lll3"},
    {"[loop estimate=0][var name=out data=$out+'never'][/loop]", ""},
    // Nested structures jump within their own structure.
    {"[var name=i data=0][loop estimate=$i<3][if estimate=$i==1][var name=out data=$out+'one'][else]"
     "[var name=out data=$out+'o'][/if][var name=i data=$i+1][/loop]",
     "ooneo"},
    {"[var name=i data=0][loop estimate=$i<2][var name=j data=0][loop estimate=$j<3][var name=out "
     "data=$out+'x']"
     "[var name=j data=$j+1][/loop][var name=out data=$out+'|'][var name=i data=$i+1][/loop]",
     "xxx|xxx|"},
    {"[var name=i data=0][loop estimate=$i<4][var name=i data=$i+1][if estimate=$i==2][jump label=out][/if]"
     "[var name=out data=$out+i][/loop]\n*out",
     "1"},
};

TEST_P(ConditionScript, RunsTheRightBranches) {
    auto game = runScript(std::string("[var name=out data=\"\"]") + GetParam().script);
    EXPECT_EQ(game->variable("out"), GetParam().out) << GetParam().script;
    EXPECT_FALSE(game->logContains("] "));  // nothing was reported
}

INSTANTIATE_TEST_SUITE_P(Table, ConditionScript, ::testing::ValuesIn(kConditionCases));

TEST(ConditionTags, StructureLeftOpenEndsItsFileWhenFalse) {
    CEngineHarness game({{"main.iet", "[call file=open.iet]\n[var name=back data=1]\n[stop]\n"},
                         {"open.iet", "[if estimate=0]\n[var name=x data=1]\n"}},
                        kUtf8Game);
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(game.status(), CVelmora::Stopped);
    EXPECT_FALSE(hasVariable(game, "x"));
    EXPECT_EQ(game.variable("back"), "1");
}

TEST(ConditionTags, FalseConditionWithoutAJumpTargetGoesToTheFirstBlock) {
    auto game = runScript("");
    CVelmora& engine = game->engine();
    engine.getCaret().index = 5;
    engine.executeTag(false, CScriptBlock("loop", "estimate", "0", 1));
    EXPECT_EQ(engine.getCaret().index, 0);
    // A block with the parser's jump target, as only a script file holds it (executeTag refuses one made
    // at run time), goes to the handler directly.
    CScriptBlock jump("elseif", 1);
    jump.params = {{"estimate", ""}, {kJumpIndexParam, "3"}};
    engine.tagTable.at("elseif")(jump, false);
    EXPECT_EQ(engine.getCaret().index, 3);
}

TEST(ConditionTags, ConditionsAreTracedWithTheirValues) {
    auto game = runScript("[var name=k data=5]\n[if estimate=$k>4]\n[/if]");
    EXPECT_TRUE(game->logContains("main.iet(2): [if estimate=\"$k>4\"(1)]"));
}

}  // namespace
}  // namespace velmora
