/*
 * Checks compareLayerIds and SLayerIdLess, the ordering used for child ids. Text of digits,
 * optionally after a minus, compares by numeric value of any length and sorts before other text.
 * Other text compares by unsigned bytes. Every case is also checked reversed, so the result must
 * be antisymmetric.
 */
#include <gtest/gtest.h>

#include <map>

#include "graphics/layer/LayerIds.h"

namespace velmora {
namespace {

TEST(LayerIds, IntegerTextsCompareByValueAndEverythingElseByBytes) {
    struct SCase {
        const char* a;
        const char* b;
        int expected;
    };
    const SCase cases[] = {
        {"2", "10", -1},    {"-1", "2", -1},     {"01", "1", 0},     {"10", "a", -1},
        {"bg", "10", 1},    {"-", "0", 0},       {"-0", "0", 0},     {"-5", "-10", 1},
        {"ab", "abc", -1},  {"a.b", "a", 1},     {"1-", "1", 1},     {"", "0", -1},
        {"99999999999999999999", "100000000000000000000", -1},  // beyond 64 bits, still by value
        {"\xE3\x81\x82", "z", 1},                                 // bytes are unsigned
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(compareLayerIds(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compareLayerIds(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(LayerIds, AMapOfChildrenHoldsThemInDrawingOrder) {
    std::map<std::string, int, SLayerIdLess> children{{"bg", 0}, {"10", 0}, {"9", 0}, {"-1", 0}, {"1", 0}};
    // "01" compares equal to "1", so it updates that entry and the map keeps the key "1".
    children["01"] = 1;  // the same child as "1"
    std::string order;
    for (const auto& [id, value] : children) {
        order += id + " ";
    }
    EXPECT_EQ(order, "-1 1 9 10 bg ");
    EXPECT_EQ(children.at("1"), 1);
}

}  // namespace
}  // namespace velmora
