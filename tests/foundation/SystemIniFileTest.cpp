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

}  // namespace
}  // namespace velmora
