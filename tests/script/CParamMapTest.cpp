/*
 * Tests a map of parameter texts that orders keys by unsigned byte value, so a key starting with a
 * high byte sorts after ASCII keys. It also builds from unsorted pairs, keeping either the last or
 * the first value of a duplicate key.
 */
#include "script/CParamMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// Every pair in iteration order as "key=value;".
std::string keys(const CParamMap& map) {
    std::string out;
    for (const auto& [key, value] : map) {
        out += key + "=" + value + ";";
    }
    return out;
}

TEST(ParamMap, KeepsKeysInUnsignedByteOrder) {
    CParamMap map;
    map["b"] = "1";
    map["\xE3"] = "high";
    map["a"] = "2";
    map["ab"] = "3";
    map["b"] = "4";
    EXPECT_EQ(keys(map), "a=2;ab=3;b=4;\xE3=high;");
    // As with std::map, emplace on an existing key leaves its value and reports false.
    EXPECT_FALSE(map.emplace("a", "x").second);
    EXPECT_EQ(map.at("a"), "2");
    EXPECT_EQ(map.erase("ab"), 1u);
    EXPECT_EQ(map.erase("zz"), 0u);
    EXPECT_EQ(map.count("ab"), 0u);
    EXPECT_THROW(map.at("missing"), std::out_of_range);
}

TEST(ParamMap, BuildsFromUnsortedPairsChoosingWhichDuplicateWins) {
    CParamMap::Items items = {{"k", "first"}, {"a", "1"}, {"k", "second"}, {"10", "x"}, {"2", "y"}};
    // true keeps the later "k", false the earlier; "10" sorts before "2" by bytes.
    EXPECT_EQ(keys(CParamMap::fromUnsorted(items, true)), "10=x;2=y;a=1;k=second;");
    EXPECT_EQ(keys(CParamMap::fromUnsorted(items, false)), "10=x;2=y;a=1;k=first;");
}

TEST(ParamMap, ManyUnsortedParametersSortByKey) {
    // one hundred thousand positional parameters, whose keys do not arrive in byte order
    CParamMap::Items items;
    for (int i = 0; i < 100000; ++i) {
        items.emplace_back(std::to_string(i), "v");
    }
    CParamMap map = CParamMap::fromUnsorted(std::move(items), true);
    EXPECT_EQ(map.size(), 100000u);
    EXPECT_EQ(map.begin()->first, "0");
    // The iterator supports "+", and byte order puts "10" right after "1".
    EXPECT_EQ((map.begin() + 1)->first, "1");
    EXPECT_EQ((map.begin() + 2)->first, "10");
}

}  // namespace
}  // namespace velmora
