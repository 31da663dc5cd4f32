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

// An editor that saves UTF-8 in a Shift_JIS game: the last byte of a name must not take the line break
// behind it (and the next setting with it), and the cause is told once, with the setting that reads the
// file as it is. A Shift_JIS file under CHARSET=UTF-8 is told the same way; a Shift_JIS file in a
// Shift_JIS game, ASCII behind a byte-order mark and a UTF-8 file that says so are not told.
TEST_F(SystemSettingsTest, AFileInTheOtherEncodingKeepsItsLinesAndIsToldOnce) {
    const struct {
        const char* what;
        std::string text;
        std::string savePath;
        int encoding;
        const char* told;
    } cases[] = {
        {"UTF-8 in a Shift_JIS game", "[WINDOWS]\nSAVEPATH=\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96\nWIDTH=320\n",
         "\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96", kEncodingShiftJis, "system.ini is UTF-8 text"},
        {"UTF-8 with its mark, CRLF", "\xEF\xBB\xBF[WINDOWS]\r\nSAVEPATH=\xE3\x83\x96\r\nWIDTH=320\r\n",
         "\xE3\x83\x96", kEncodingShiftJis, "system.ini is UTF-8 text"},
        {"Shift_JIS under CHARSET=UTF-8",
         "[WINDOWS]\nCHARSET=UTF-8\nSAVEPATH=\x83\x5A\x81\x5B\x83\x75\nWIDTH=320\n",
         "\x83\x5A\x81\x5B\x83\x75", kEncodingUtf8, "system.ini is Shift_JIS text"},
        {"Shift_JIS in a Shift_JIS game", "[WINDOWS]\nSAVEPATH=\x83\x5A\x81\x5B\x83\x75\nWIDTH=320\n",
         "\x83\x5A\x81\x5B\x83\x75", kEncodingShiftJis, nullptr},
        {"UTF-8 that says so", "[WINDOWS]\nCHARSET=UTF-8\nSAVEPATH=\xE3\x83\x96\nWIDTH=320\n", "\xE3\x83\x96",
         kEncodingUtf8, nullptr},
        {"ASCII behind a mark", "\xEF\xBB\xBF[WINDOWS]\nSAVEPATH=save\nWIDTH=320\n", "save",
         kEncodingShiftJis, nullptr},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        loadSystemIniText(c.text.c_str());
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(store.getInt("ini.Width"), 320) << c.what;
        EXPECT_EQ(store.getString("ini.SavePath"), c.savePath) << c.what;
        EXPECT_EQ(g_textEncoding, c.encoding) << c.what;
        const size_t lines = static_cast<size_t>(std::count(told.begin(), told.end(), '\n'));
        EXPECT_EQ(lines, c.told != nullptr ? 1u : 0u) << c.what << ": " << told;
        if (c.told != nullptr) {
            EXPECT_NE(told.find(c.told), std::string::npos) << c.what << ": " << told;
            EXPECT_NE(told.find("CHARSET=UTF-8"), std::string::npos) << c.what << ": " << told;
        }
        g_textEncoding = kEncodingUtf8;  // as start-up reads the file
    }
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
