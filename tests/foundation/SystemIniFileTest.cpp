#include <gtest/gtest.h>

#include "TempGameFolder.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/SystemSettings.h"

namespace velmora {
namespace {

const std::filesystem::path kFixtures =
    std::filesystem::path(VELMORA_BINARY_DIR) / "tests/foundation/pack_fixtures";

class SystemIniFileTest : public TempGameFolderTest {
protected:
    void TearDown() override {
        CDynamicVariables::destroyInstance();
        TempGameFolderTest::TearDown();
    }
    CDynamicVariables& store = *CDynamicVariables::getInstance();
};

TEST_F(SystemIniFileTest, ShiftJisValueEndingInADoubleByteCharacterKeepsTheNextLine) {
    // Read by UTF-8 rules first, as start-up does; 0x82 0xF0 ends the title and its 0xF0 would take three
    // more bytes with it: the line feed and the next line's first letters.
    g_textEncoding = kEncodingUtf8;
    loadSystemIniText(
        "[WINDOWS]\r\nSCREEN_SAVER_TITLE=\x82\xF0\r\nWIDTH=1024\r\nHEIGHT=\x82\xA0\nBOOT=b.iet\n");
    EXPECT_EQ(store.getString("ini.ScreenSaverTitle"), "\x82\xF0");
    EXPECT_EQ(store.getInt("ini.Width"), 1024);
    EXPECT_EQ(store.getString("ini.Boot"), "b.iet");
    EXPECT_EQ(g_textEncoding, kEncodingShiftJis);
}

TEST_F(SystemIniFileTest, Utf8FileKeepsItsMultibyteCharacters) {
    g_textEncoding = kEncodingUtf8;
    loadSystemIniText(
        "[WINDOWS]\nCHARSET=utf-8\nSCREEN_SAVER_TITLE=\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\nWIDTH=700\n");
    EXPECT_EQ(store.getString("ini.ScreenSaverTitle"), "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0");
    EXPECT_EQ(store.getInt("ini.Width"), 700);
    EXPECT_EQ(g_textEncoding, kEncodingUtf8);
}

TEST_F(SystemIniFileTest, ReadFromTheArchiveUnlessALooseFileIsThere) {
    g_textEncoding = kEncodingUtf8;
    loadSystemIni();
    EXPECT_EQ(store.getInt("ini.Width"), 800);  // neither: defaults

    EXPECT_EQ(CPackFile::getMainArchivePath(), "");  // "root.pfs" did not load, so it is forgotten
    std::filesystem::copy_file(kFixtures / "settings.pfs", folder / "root.pfs");
    CPackFile::setMainArchivePath("root.pfs");
    g_textEncoding = kEncodingUtf8;
    loadSystemIni();
    EXPECT_EQ(store.getInt("ini.Width"), 444);
    EXPECT_EQ(g_textEncoding, kEncodingUtf8);

    writeFile("system.ini", "[WINDOWS]\nWIDTH=333\n");
    g_textEncoding = kEncodingUtf8;
    loadSystemIni();
    EXPECT_EQ(store.getInt("ini.Width"), 333);
    EXPECT_EQ(g_textEncoding, kEncodingShiftJis);
}

// The engine reads no UTF-16 text: a "system.ini" saved as UTF-16 (with its byte-order mark in either byte
// order, or without one) is told as such in one line on standard error, not as a file without a section
// header, and the defaults apply.
TEST_F(SystemIniFileTest, AUtf16FileIsToldAsOne) {
    const auto utf16 = [](const std::u16string& text, bool bigEndian, bool mark) {
        std::string bytes;
        for (const char16_t unit : (mark ? u"\uFEFF" : u"") + text) {
            const char high = static_cast<char>(unit >> 8);
            const char low = static_cast<char>(unit & 0xFF);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return bytes;
    };
    const std::u16string settings = u"[WINDOWS]\r\nWIDTH=1280\r\nSCREEN_SAVER_TITLE=ゲーム\r\n";
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"little-endian with its mark", utf16(settings, false, true)},
        {"big-endian with its mark", utf16(settings, true, true)},
        {"little-endian without a mark", utf16(settings, false, false)},
        {"big-endian without a mark", utf16(settings, true, false)},
        {"Japanese only, without a mark", utf16(u"；設定はありません\r\n", false, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("system.ini", c.bytes);
        g_textEncoding = kEncodingUtf8;
        ::testing::internal::CaptureStderr();
        loadSystemIni();
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(store.getInt("ini.Width"), 800);
        EXPECT_EQ(told,
                  "velmora: system.ini is UTF-16 text, which the engine does not read: save it as UTF-8 "
                  "or Shift_JIS; the defaults apply\n");
    }
    // Text in the encodings the engine reads is read, with or without its mark.
    for (const std::string& text :
         {std::string("[WINDOWS]\nWIDTH=1280\n"), std::string("\xEF\xBB\xBF[WINDOWS]\nWIDTH=1280\n")}) {
        writeFile("system.ini", text);
        ::testing::internal::CaptureStderr();
        loadSystemIni();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(store.getInt("ini.Width"), 1280);
    }
}

}  // namespace
}  // namespace velmora
