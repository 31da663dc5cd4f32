#include "foundation/SystemSettings.h"

#include <gtest/gtest.h>

#include "foundation/CDynamicVariables.h"
#include "foundation/TextEncoding.h"

namespace velmora {
namespace {

class SystemSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { g_textEncoding = kEncodingUtf8; }
    void TearDown() override {
        CDynamicVariables::destroyInstance();
        g_textEncoding = kEncodingShiftJis;
    }
    CDynamicVariables& store = *CDynamicVariables::getInstance();
};

TEST_F(SystemSettingsTest, WithoutFileEveryDefaultApplies) {
    loadSystemIniText(nullptr);
    EXPECT_EQ(store.getInt("ini.Width"), 800);
    EXPECT_EQ(store.getInt("ini.Height"), 600);
    EXPECT_EQ(store.getString("ini.Boot"), "main.iet");
    EXPECT_EQ(store.getString("ini.Charset"), "SHIFT_JIS");
    EXPECT_EQ(store.getInt("ini.SavePathCSIDL"), -1);
    EXPECT_FALSE(store.getBool("ini.NoSave"));
    EXPECT_TRUE(store.contains("ini.FontCacheSize"));
    EXPECT_EQ(store.getInt("ini.FontCacheSize"), 0);
    EXPECT_EQ(g_textEncoding, kEncodingShiftJis);
}

TEST_F(SystemSettingsTest, LegacySectionOverridesDefaults) {
    loadSystemIniText("[WINDOWS]\nWIDTH=1280\nHEIGHT=720\nCHARSET=utf-8\nNO_SAVE=1\nBOOT=start.iet\n"
                      "FONT_CACHE_SIZE=64\nSAVEPATH=save\n");
    EXPECT_EQ(store.getInt("ini.Width"), 1280);
    EXPECT_EQ(store.getInt("ini.Height"), 720);
    EXPECT_EQ(store.getString("ini.Charset"), "UTF-8");
    EXPECT_TRUE(store.getBool("ini.NoSave"));
    EXPECT_EQ(store.getString("ini.Boot"), "start.iet");
    EXPECT_EQ(store.getInt("ini.FontCacheSize"), 64);
    EXPECT_EQ(store.getString("ini.SavePath"), "save");
    EXPECT_EQ(g_textEncoding, kEncodingUtf8);
}

TEST_F(SystemSettingsTest, KeysOutsideTheLegacySectionAreIgnored) {
    loadSystemIniText("WIDTH=1024\n[OTHER]\nCHARSET=UTF-8\n");
    EXPECT_EQ(store.getInt("ini.Width"), 800);
    EXPECT_EQ(store.getString("ini.Charset"), "SHIFT_JIS");
}

TEST_F(SystemSettingsTest, ZeroOrUnreadableSizeFallsBackToDefault) {
    loadSystemIniText("[WINDOWS]\nWIDTH=0\nHEIGHT=abc\n");
    EXPECT_EQ(store.getInt("ini.Width"), 800);
    EXPECT_EQ(store.getInt("ini.Height"), 600);
    loadSystemIniText("[WINDOWS]\nWIDTH=-5\nHEIGHT=\n");
    EXPECT_EQ(store.getInt("ini.Width"), 800);
    EXPECT_EQ(store.getInt("ini.Height"), 600);
}

}  // namespace
}  // namespace velmora
