/*
 * Tests the expression evaluator through a variable store seeded with known values and through a
 * bare CCompute. A parameterised table pins the exact text each expression returns, where an empty
 * text means the evaluation failed. The fixture tests show that unknown names are created as
 * integer zero, that inner scopes shadow outer ones, and that deep nesting and overlong joined
 * texts are refused with a reason that a later successful evaluation resets to None.
 */
#include "script/CCompute.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/TextEncoding.h"
#include "script/CVelmoraVariables.h"

namespace velmora {
namespace {

// One table row: the expression and the exact text evaluate must return.
struct SCase {
    const char* expression;
    const char* result;
};

class Expressions : public ::testing::TestWithParam<SCase> {
protected:
    // "a" is a text and "b" an integer of the same value, so a==b shows that a text reading as a
    // number compares as one; "item3.x" is reached by item(i).x with i=3; "x" holds "y" and "y"
    // holds 3 for the two-round test.
    Expressions() {
        store.addQuoteChar('\'');
        store.setEncoding(kEncodingShiftJis);
        store.setString("a", "5");
        store.setInt("b", 5);
        store.setInt("i", 3);
        store.setString("s", "ab");
        store.setString("item3.x", "found");
        store.setString("x", "y");
        store.setInt("y", 3);
    }
    CVelmoraVariables store;
};

TEST_P(Expressions, Evaluate) {
    EXPECT_EQ(store.evaluate(GetParam().expression), GetParam().result) << GetParam().expression;
}

// Worked rows: "2147483648" clamps to 2147483647 while "2147483647+1" wraps to -2147483648, and
// 65536*65536 is 2^32, which wraps to 0. "-3" works but "-b" and "-(1)" fail, so a leading minus
// joins only a number literal. "(1+2" still gives 3, and "1)+5" stops at the stray parenthesis and
// gives 1.
INSTANTIATE_TEST_SUITE_P(
    Table, Expressions,
    ::testing::Values(
        // arithmetic, precedence and associativity
        SCase{"1+2*3", "7"}, SCase{"(1+2)*3", "9"}, SCase{"7/2", "3"}, SCase{"-7/2", "-3"}, SCase{"-7%2", "-1"},
        SCase{"7%-2", "1"}, SCase{"10-3-2", "5"}, SCase{"1<2==1", "1"}, SCase{" 1 + 2 ", "3"},
        SCase{"0x10+1", "17"}, SCase{"0XfF", "255"}, SCase{"2147483648", "2147483647"},
        SCase{"2147483647+1", "-2147483648"}, SCase{"65536*65536", "0"},
        // division never traps
        SCase{"1/0", ""}, SCase{"1%0", ""}, SCase{"(1/0)+1", ""},
        SCase{"-2147483647-1", "-2147483648"}, SCase{"(-2147483647-1)/-1", "-2147483648"},
        SCase{"(-2147483647-1)%-1", "0"},
        // signs
        SCase{"-3", "-3"}, SCase{"(-3)", "-3"}, SCase{"2*-3", "-6"}, SCase{"2--3", "5"}, SCase{"+4", "4"},
        SCase{"*4", ""}, SCase{"2*/3", ""}, SCase{"-b", ""}, SCase{"-(1)", ""},
        // comparisons and logic
        SCase{"3<2||2<3", "1"}, SCase{"0&&1", "0"}, SCase{"2>=2", "1"}, SCase{"2<=1", "0"}, SCase{"1!=2", "1"},
        SCase{"1==1&&2==2||0", "1"},
        // texts
        SCase{"'ab'+1", "ab1"}, SCase{"'5'+1", "6"}, SCase{"'5'=='05'", "0"}, SCase{"5==05", "1"},
        SCase{"a==b", "1"}, SCase{"s+'c'", "abc"}, SCase{"'it\\'s'", "it's"}, SCase{"'a\\\\b'", "a\\b"},
        SCase{"'\x83\x5C'+'x'", "\x83\x5Cx"}, SCase{"'abc", ""}, SCase{"1+'abc", ""},
        // names
        SCase{"item(i).x", "found"}, SCase{"item(1+2).x+'!'", "found!"}, SCase{"b*b", "25"},
        SCase{"a b", ""}, SCase{"a=1", "0"}, SCase{"a'b", ""}, SCase{"item(1/0)", ""},
        // structure
        SCase{"1)+5", "1"}, SCase{"", ""}, SCase{"   ", ""}, SCase{"1 2", ""}, SCase{"1+", ""}, SCase{"()", ""},
        SCase{"(1+2", "3"}, SCase{"+=", "0"}, SCase{"1+=2", ""}, SCase{"12abc", ""}, SCase{"0x", "0"}));

TEST_F(Expressions, MissingNamesAreCreatedAsZero) {
    EXPECT_EQ(store.evaluate("nothere"), "0");
    ASSERT_NE(store.find("nothere"), nullptr);
    EXPECT_FALSE(store.find("nothere")->isString());
    EXPECT_EQ(store.find("nothere")->getInt(), 0);

    // "=" is a name character, so "a=1" is one unknown name rather than a comparison.
    EXPECT_EQ(store.evaluate("a=1"), "0");
    EXPECT_NE(store.find("a=1"), nullptr);

    // "!" is no operator but before "=": it belongs to the name, as "=" does.
    EXPECT_EQ(store.evaluate("!1"), "0");
    EXPECT_NE(store.find("!1"), nullptr);
    // The parenthesised part is evaluated and its result spliced into the name, as with item(i).x,
    // so the name created is "!2".
    EXPECT_EQ(store.evaluate("!(1+1)"), "0");
    EXPECT_NE(store.find("!2"), nullptr);

    // created even though the expression then fails
    EXPECT_EQ(store.evaluate("late1 late2"), "");
    EXPECT_NE(store.find("late1"), nullptr);
}

TEST_F(Expressions, TwoRoundsOfEvaluationFollowAName) {
    // what a value with two leading dollar signs does: the first result is evaluated again
    EXPECT_EQ(store.evaluate(store.evaluate("x").c_str()), "3");
}

TEST_F(Expressions, LookupsSeeTheInnermostScopeFirst) {
    // pushScope returns the new scope, so "b" is set there and hides the outer 5 until popScope.
    store.pushScope().setInt("b", 100);
    EXPECT_EQ(store.evaluate("b+1"), "101");
    store.popScope();
    EXPECT_EQ(store.evaluate("b+1"), "6");
}

TEST_F(Expressions, MultibyteNamesStayWhole) {
    // ポ is 83 7C in Shift_JIS: its trailing byte must not start "||"
    store.setInt("\x83\x7C", 4);
    // A single "|" after the name is a name character, so the whole text is one new name worth 0.
    EXPECT_EQ(store.evaluate("\x83\x7C|1"), "0");
    EXPECT_NE(store.find("\x83\x7C|1"), nullptr);
}

TEST(Compute, DeepNestingFailsInsteadOfOverflowing) {
    CCompute compute;
    std::string deep(100000, '(');
    deep += "1";
    // The nesting limit is checked while opening parentheses, so the missing closing ones never
    // matter here; exactly kMaxDepth of them still evaluates.
    EXPECT_EQ(compute.evaluate(deep.c_str()), "");
    EXPECT_EQ(compute.getRefusal(), CCompute::ERefusal::TooDeep);
    std::string fine(CCompute::kMaxDepth, '(');
    fine += "1";
    EXPECT_EQ(compute.evaluate(fine.c_str()), "1");
    EXPECT_EQ(compute.getRefusal(), CCompute::ERefusal::None);
}

TEST(Compute, JoinedTextsStopAtTheirLimit) {
    CCompute compute;
    compute.addQuoteChar('\'');
    compute.setString("half", std::string(CCompute::kMaxTextBytes / 2, 'x'));
    // Two halves join to exactly kMaxTextBytes, which is allowed; one more byte gives an empty
    // result and TooLong.
    EXPECT_EQ(compute.evaluate("half+half").size(), CCompute::kMaxTextBytes);
    EXPECT_EQ(compute.getRefusal(), CCompute::ERefusal::None);
    EXPECT_EQ(compute.evaluate("half+half+'x'"), "");
    EXPECT_EQ(compute.getRefusal(), CCompute::ERefusal::TooLong);
    // Numbers still add whatever their size as texts.
    EXPECT_EQ(compute.evaluate("1+2"), "3");
    EXPECT_EQ(compute.getRefusal(), CCompute::ERefusal::None);
}

TEST(Compute, LongExpressionsStayLinear) {
    CCompute compute;
    std::string sum = "0";
    for (int i = 0; i < 200000; ++i) {
        sum += "+1";
    }
    // A flat chain of 200000 additions is not nesting, so the depth limit does not refuse it.
    EXPECT_EQ(compute.evaluate(sum.c_str()), "200000");
}

TEST(Compute, WithoutQuoteCharactersAQuoteIsANameCharacter) {
    CCompute compute;
    // With no quote character added, "'a'" is an unknown name, created as zero.
    EXPECT_EQ(compute.evaluate("'a'"), "0");
    EXPECT_NE(compute.find("'a'"), nullptr);
}

}  // namespace
}  // namespace velmora
