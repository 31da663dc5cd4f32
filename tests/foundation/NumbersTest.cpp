/*
 * Tests the 32-bit number helpers. The parsing helpers clamp at the type's limits and report how
 * far they read. parseDigits accepts only an all-digit string within a caller's limit, readDecimal
 * reads a leading decimal, and add, subtract, multiply and divide wrap instead of overflowing or
 * trapping. Each test walks a table of rows and checks both the result and any side output, such
 * as the end pointer or the out-value.
 */
#include <gtest/gtest.h>

#include <climits>
#include <utility>

#include "foundation/Numbers.h"

namespace velmora {
namespace {

// One row for strtol32. consumed is how far the end pointer moved: "  -17x" gives 5 (two blanks,
// the sign and two digits) and stops at 'x'.
struct SCase {
    const char* text;
    int base;
    int32_t value;
    int consumed;
};

class Strtol32 : public ::testing::TestWithParam<SCase> {};

TEST_P(Strtol32, ParsesWithThirtyTwoBitRules) {
    const SCase& c = GetParam();
    const char* end = nullptr;
    EXPECT_EQ(strtol32(c.text, &end, c.base), c.value) << c.text;
    EXPECT_EQ(end - c.text, c.consumed) << c.text;
}

// "2147483648" clamps to INT32_MAX yet still consumes all ten digits, while "-" and "abc" consume
// nothing. "0xg" in base 16 consumes only the "0", since no hex digit follows the prefix. Base 0
// picks 16 after "0x" and 8 after a leading zero, so "017" is 15.
INSTANTIATE_TEST_SUITE_P(
    Table, Strtol32,
    ::testing::Values(SCase{"42", 10, 42, 2}, SCase{"  -17x", 10, -17, 5}, SCase{"+8", 10, 8, 2},
                      SCase{"abc", 10, 0, 0}, SCase{"-", 10, 0, 0}, SCase{"2147483647", 10, INT32_MAX, 10},
                      SCase{"2147483648", 10, INT32_MAX, 10}, SCase{"-2147483648", 10, INT32_MIN, 11},
                      SCase{"-99999999999999999999", 10, INT32_MIN, 21}, SCase{"0x1F", 16, 31, 4},
                      SCase{"0x1F", 0, 31, 4}, SCase{"017", 0, 15, 3}, SCase{"0xg", 16, 0, 1},
                      SCase{"ff", 16, 255, 2}));

TEST(Numbers, UnsignedParsingNegatesModuloAndSaturates) {
    // "-1" is read as 1 and then negated modulo 2^32, giving UINT32_MAX. The value 2^32 saturates
    // to that same number.
    EXPECT_EQ(strtoul32("-1", nullptr, 10), UINT32_MAX);
    EXPECT_EQ(strtoul32("4294967296", nullptr, 10), UINT32_MAX);
    EXPECT_EQ(strtoul32("0xFFFFFFFF", nullptr, 16), UINT32_MAX);
    EXPECT_EQ(atoi32(" 12abc"), 12);
    EXPECT_EQ(atoi32(nullptr), 0);
}

TEST(Numbers, DigitsAreTakenWholeAndWithinTheirLimit) {
    const struct {
        const char* text;
        uint64_t limit;
        bool taken;
        uint64_t value;
    } cases[] = {
        {"0", 10, true, 0},
        {"4294967295", UINT32_MAX, true, UINT32_MAX},
        {"4294967296", UINT32_MAX, false, 7},
        {"18446744073709551616", UINT64_MAX, false, 7},  // past 2^64: refused, not wrapped
        {"99999999999999999999", UINT32_MAX, false, 7},
        {"", 10, false, 7},
        {"+5", 10, false, 7},
        {"-5", 10, false, 7},
        {" 5", 10, false, 7},
        {"5 ", 10, false, 7},
        {"0x10", 100, false, 7},
    };
    for (const auto& c : cases) {
        // value starts at 7, so a refused row proves parseDigits left it untouched; a taken row
        // overwrites it.
        uint64_t value = 7;
        EXPECT_EQ(parseDigits(c.text, c.limit, value), c.taken) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

TEST(Numbers, DecimalsReadTheLeadingNumberAndNothingElse) {
    const std::pair<const char*, double> cases[] = {
        {"1.5", 1.5},  {"  -2.25px", -2.25}, {"+.5", 0.5},     {"-.5e1", -5.0}, {"3e2", 300.0}, {"7.", 7.0},
        {"", 0.0},     {"abc", 0.0},         {".", 0.0},       {"-", 0.0},      {"inf", 0.0},   {"nan", 0.0},
        {"0x10", 0.0}, {"1e999", 0.0},       {"\t\n12", 12.0},
    };
    // "1e999" reads as 0, not infinity, just as "inf" and "nan" do.
    for (const auto& [text, value] : cases) {
        EXPECT_DOUBLE_EQ(readDecimal(text), value) << text;
    }
}

TEST(Numbers, ArithmeticWrapsInsteadOfOverflowing) {
    EXPECT_EQ(wrappingAdd(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(wrappingSubtract(INT32_MIN, 1), INT32_MAX);
    EXPECT_EQ(wrappingMultiply(65536, 65536), 0);
}

TEST(Numbers, DivisionTruncatesTowardZeroAndNeverTraps) {
    struct SDiv {
        int32_t a, b, quotient, remainder;
    };
    // INT32_MIN / -1 wraps back to INT32_MIN with remainder 0. A zero divisor yields 0 for both
    // the quotient and the remainder.
    const SDiv cases[] = {{7, 2, 3, 1},
                          {-7, 2, -3, -1},
                          {7, -2, -3, 1},
                          {-7, -2, 3, -1},
                          {INT32_MIN, -1, INT32_MIN, 0},
                          {INT32_MAX, -1, -INT32_MAX, 0},
                          {INT32_MIN, 1, INT32_MIN, 0},
                          {5, 0, 0, 0},
                          {0, 0, 0, 0}};
    for (const SDiv& c : cases) {
        EXPECT_EQ(wrappingDivide(c.a, c.b), c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ(wrappingRemainder(c.a, c.b), c.remainder) << c.a << " % " << c.b;
    }
}

}  // namespace
}  // namespace velmora
