#include "foundation/SystemSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

// Desktop editors begin a UTF-8 file with a byte-order mark: the settings behind it are read all the same.
// A file whose keys stand under no section header at all is told in one line on standard error (the log
// may not be on yet), and its defaults apply.
TEST_F(SystemSettingsTest, AByteOrderMarkIsSkippedAndAFileWithoutSectionIsTold) {
    const struct {
        const char* what;
        const char* text;
        int width;
        int debugMode;
        bool told;
    } cases[] = {
        {"a UTF-8 mark", "\xef\xbb\xbf[WINDOWS]\r\nWIDTH=1280\r\nDEBUG_MODE=1\r\nCHARSET=UTF-8\r\n", 1280, 1,
         false},
        {"a mark before a comment", "\xef\xbb\xbf; settings\n[WINDOWS]\nWIDTH=1024\n", 1024, 0, false},
        {"no section header", "WIDTH=1280\nDEBUG_MODE=1\n", 800, 0, true},
        {"a mark and no section header", "\xef\xbb\xbfWIDTH=1280\n", 800, 0, true},
        {"another section only", "[OTHER]\nWIDTH=1280\n", 800, 0, false},
        {"comments only", "; nothing yet\n\n", 800, 0, false},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        loadSystemIniText(c.text);
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(store.getInt("ini.Width"), c.width) << c.what;
        EXPECT_EQ(store.getInt("ini.DebugMode"), c.debugMode) << c.what;
        const size_t lines = static_cast<size_t>(std::count(told.begin(), told.end(), '\n'));
        EXPECT_EQ(lines, c.told ? 1u : 0u) << c.what << ": " << told;
        if (c.told) {
            EXPECT_NE(told.find("system.ini has no section header"), std::string::npos) << told;
        }
    }
    EXPECT_EQ(g_textEncoding, kEncodingShiftJis);
    loadSystemIniText(cases[0].text);
    EXPECT_EQ(g_textEncoding, kEncodingUtf8) << "the file's character set";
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
