/*
 * Checks an index that maps names to archive locations. set stores an offset and size under a
 * name, and a later set of the same name replaces it. find and contains match names byte for byte.
 * merge brings in another index's entries and tags each one with the given archive path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/CPackIndex.h"

namespace velmora {
namespace {

TEST(CPackIndexTest, FindsEveryEntryAcrossGrowthAndReplacesSameNames) {
    CPackIndex index;
    for (int i = 0; i < 5000; ++i) {
        index.set("dir\\file" + std::to_string(i), i * 10, i);
    }
    // Setting file7 again must not add an entry: size stays 5000, and find returns the new offset
    // 1.
    index.set("dir\\file7", 1, 2);
    EXPECT_EQ(index.size(), 5000u);
    CPackIndex::SLocation location;
    for (int i : {0, 1, 4999}) {
        ASSERT_TRUE(index.find("dir\\file" + std::to_string(i), location)) << i;
        EXPECT_EQ(location.offset, i * 10);
        EXPECT_EQ(location.size, i);
        EXPECT_EQ(location.archivePath, "");
    }
    ASSERT_TRUE(index.find("dir\\file7", location));
    EXPECT_EQ(location.offset, 1);
    EXPECT_FALSE(index.find("dir\\file5000", location));
    EXPECT_FALSE(index.contains("DIR\\FILE1"));  // byte for byte
    EXPECT_FALSE(CPackIndex().contains("x"));
    // The embedded zero byte is part of the name, so the three-byte name is stored apart from "a".
    std::string withZero("a\0b", 3);
    index.set(withZero, 5, 6);
    EXPECT_TRUE(index.contains(withZero));
    EXPECT_FALSE(index.contains("a"));
}

TEST(CPackIndexTest, MergeKeepsWhereEachEntryLives) {
    CPackIndex main;
    main.set("a", 1, 1);
    main.set("b", 2, 2);
    CPackIndex companion;
    companion.set("b", 20, 20);
    companion.set("c", 30, 30);
    // Companion's b replaces main's b and carries the archive path, while main's own a keeps an
    // empty path.
    main.merge(companion, "game.pfs.000");
    std::vector<std::string> seen;
    main.forEach([&](std::string_view name, const CPackIndex::SLocation& location) {
        seen.push_back(std::string(name) + "@" + location.archivePath + ":" +
                       std::to_string(location.offset));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a@:1", "b@game.pfs.000:20", "c@game.pfs.000:30"}));
}

}  // namespace
}  // namespace velmora
