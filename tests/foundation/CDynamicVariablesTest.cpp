/*
 * Tests the process-wide variable store reached through getInstance. Typed getters return defaults
 * for absent names, lookups tell an empty value from an absent one, and each set replaces both the
 * value and its kind. destroyInstance discards everything, so the next getInstance starts empty.
 */
#include "foundation/CDynamicVariables.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class CDynamicVariablesTest : public ::testing::Test {
protected:
    // Without this, values would leak into the next test through the shared instance.
    void TearDown() override { CDynamicVariables::destroyInstance(); }
    CDynamicVariables& store = *CDynamicVariables::getInstance();
};

TEST_F(CDynamicVariablesTest, AbsentNamesReadAsEmptyValues) {
    EXPECT_EQ(store.getString("x"), "");
    EXPECT_EQ(store.getInt("x"), 0);
    EXPECT_FALSE(store.getBool("x"));
    EXPECT_TRUE(store.getStringMap("x").empty());
    std::string out = "untouched";
    // A lookup returns true when the name is absent and then leaves its output as it was.
    EXPECT_TRUE(store.lookupString("x", out));
    EXPECT_EQ(out, "untouched");
    CDynamicVariables::StringMap map{{"a", "b"}};
    EXPECT_TRUE(store.lookupStringMap("x", map));
    EXPECT_EQ(map.size(), 1u);
}

TEST_F(CDynamicVariablesTest, LookupTellsEmptyFromAbsent) {
    store.setString("SaveDataPath", "");
    std::string out = "before";
    // A stored empty string is found, so the lookup returns false and overwrites the output.
    EXPECT_FALSE(store.lookupString("SaveDataPath", out));
    EXPECT_EQ(out, "");
}

TEST_F(CDynamicVariablesTest, LastSetDecidesValueAndKind) {
    store.setInt("ini.Width", 1280);
    store.setString("ini.Width", "wide");
    EXPECT_EQ(store.getString("ini.Width"), "wide");
    // Reading a string value as an int throws std::bad_any_cast, so each name holds one typed
    // value.
    EXPECT_THROW(store.getInt("ini.Width"), std::bad_any_cast);
}

TEST_F(CDynamicVariablesTest, KeysAreCaseSensitive) {
    store.setInt("ini.Width", 1280);
    EXPECT_EQ(store.getInt("ini.width"), 0);
    EXPECT_FALSE(store.contains("ini.width"));
}

TEST_F(CDynamicVariablesTest, GettersReturnCopies) {
    store.setStringMap("ApplicationArguments", {{"0", "a"}});
    auto copy = store.getStringMap("ApplicationArguments");
    copy["1"] = "b";
    EXPECT_EQ(store.getStringMap("ApplicationArguments").size(), 1u);
}

TEST_F(CDynamicVariablesTest, DestroyedStoreComesBackEmpty) {
    store.setBool("ini.NoSave", true);
    CDynamicVariables::destroyInstance();
    EXPECT_FALSE(CDynamicVariables::getInstance()->contains("ini.NoSave"));
}

}  // namespace
}  // namespace velmora
