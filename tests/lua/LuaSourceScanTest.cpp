#include <gtest/gtest.h>

#include <string>

#include "lua/LuaSourceScan.h"

namespace velmora {
namespace {

// "ソ" is 83 5C and "表" 95 5C in Shift_JIS; "ト" (83 67) has no such byte.
TEST(LuaSourceScan, FindsTheFirstQuotedStringCharacterWhoseSecondByteIsTheEscape) {
    const size_t none = std::string::npos;
    const struct {
        std::string source;
        size_t at;
    } cases[] = {
        {"x = \"\x83\x5C\"", 5},
        {"x = 'a\x95\x5C'", 6},
        {"x = '\x83\x67' y = \"\x83\x67\x95\x5C\"", 16},
        {"x = '\\\\' y = '\x83\x5C'", 14},  // an escaped backslash ends nothing
        {"x = 'a\\\nb\x83\x5C'", 9},        // an escaped line break continues the string
        {"x = '\x83\x67'", none},
        {"x = [[\x83\x5C]]", none},  // long strings read no escapes
        {"x = [==[\x83\x5C]]\x83\x5C]==]", none},
        {"-- '\x83\x5C'\nx = 1", none},  // comments
        {"--[[ '\x83\x5C'\n]] x = 1", none},
        {"--[=[ ]] '\x83\x5C' ]=] x = '\x83\x5C'", 23},
        {"x = 'a\nb = \x83\x5C", none},  // a line break ends a quoted string
        {"x = '\x83", none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findEscapeTrailInLuaStrings(c.source), c.at) << c.source;
    }
}

}  // namespace
}  // namespace velmora
