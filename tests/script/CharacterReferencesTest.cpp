/*
 * Checks characterReferencesToUtf8 against a table of decimal and hexadecimal numeric references.
 * Each source is converted and compared byte for byte with the expected UTF-8. A source free of
 * NUL bytes must also give output free of them.
 */
#include "script/CharacterReferences.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct SCase {
    std::string source;
    std::string result;
};

class CharacterReferences : public ::testing::TestWithParam<SCase> {};

TEST_P(CharacterReferences, Convert) {
    std::string out = characterReferencesToUtf8(GetParam().source);
    EXPECT_EQ(out, GetParam().result) << GetParam().source;
    // Sources that already hold a NUL skip this check. It therefore catches only zero bytes the
    // conversion itself makes, such as "&#0;", which must come out as U+FFFD.
    if (GetParam().source.find('\0') == std::string::npos) {
        EXPECT_EQ(out.find('\0'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CharacterReferences,
    ::testing::Values(SCase{"&#65;&#x3042;", "A\xE3\x81\x82"}, SCase{"&#X3042;x", "\xE3\x81\x82x"},
                      SCase{"&#233;", "\xC3\xA9"},
                      // beyond U+FFFF: the whole code point, written or as a surrogate pair
                      SCase{"&#x1F600;", "\xF0\x9F\x98\x80"}, SCase{"&#128512;", "\xF0\x9F\x98\x80"},
                      SCase{"&#xD83D;&#xDE00;", "\xF0\x9F\x98\x80"}, SCase{"&#65536;", "\xF0\x90\x80\x80"},
                      // no character: U+FFFD, never a zero byte
                      SCase{"&#0;", "\xEF\xBF\xBD"}, SCase{"&#x110000;", "\xEF\xBF\xBD"},
                      SCase{"&#xD800;x", "\xEF\xBF\xBDx"}, SCase{"&#99999999999;", "\xEF\xBF\xBD"},
                      // not references, or cut short
                      SCase{"&#;&#x;&amp;&", "&#;&#x;&amp;&"}, SCase{"a&#66", "aB"}, SCase{"&#66 c", "B c"},
                      SCase{"&#", "&#"}, SCase{"\x83\x5C&#x41;", "\x83\x5C" "A"}));

}  // namespace
}  // namespace velmora
