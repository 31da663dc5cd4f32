#include "app/EntryPoint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/CDynamicVariables.h"
#include "foundation/CPackFile.h"
#include "foundation/FilePaths.h"
#include "foundation/TextEncoding.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullSystemServices.h"
#include "platform/null/CNullWindowSystem.h"

namespace velmora {
namespace {

class EntryPointTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::path(::testing::TempDir()) /
                 ("velmora_entry_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(folder);
        services.modulePath = (folder / "velmora").string();
        writeFile("main.iet", "hello[@]\n");
    }
    void TearDown() override {
        std::filesystem::remove_all(folder);
        CDynamicVariables::destroyInstance();
        CPackFile::resetArchives();
        CFileBases::reset();
        g_textEncoding = kEncodingShiftJis;
    }

    void writeFile(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((folder / name).parent_path());
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    void writeIni(const std::string& text) { writeFile("system.ini", text); }

    // The main window gets id 1; a Close queued before start ends the loop after its first message.
    void closeMainWindowAtStart() {
        SMessage close;
        close.window = 1;
        close.message = EMessage::Close;
        windows.postMessage(close);
    }

    int run(std::vector<const char*> args) {
        args.insert(args.begin(), "velmora");
        SPlatformServices platform{windows, clock, services};
        return runEntryPoint(static_cast<int>(args.size()), args.data(), platform);
    }

    std::filesystem::path folder;
    CNullWindowSystem windows;
    CManualClock clock;
    CNullSystemServices services;
};

TEST_F(EntryPointTest, OpensTheWindowTheSettingsAskForAndEndsWhenItCloses) {
    writeIni("[WINDOWS]\nWIDTH=640\nHEIGHT=480\nRESIZABLE=1\n");
    closeMainWindowAtStart();
    EXPECT_EQ(run({}), 0);
    ASSERT_EQ(windows.created.size(), 1u);
    EXPECT_EQ(windows.created[0].clientWidth, 640);
    EXPECT_EQ(windows.created[0].clientHeight, 480);
    EXPECT_EQ(windows.created[0].style, kStyleOverlappedWindow | kStyleClipChildren);
    EXPECT_TRUE(windows.messageBoxes.empty());
    EXPECT_TRUE(windows.windows.empty());  // shut down
}

TEST_F(EntryPointTest, GameSwitchNamesTheGameFolder) {
    std::filesystem::path game = folder / "game";
    std::filesystem::create_directories(game);
    std::ofstream(game / "system.ini") << "[WINDOWS]\nWIDTH=320\nHEIGHT=200\nFRAMELESS=1\n";
    std::ofstream(game / "main.iet") << "hello[@]\n";
    closeMainWindowAtStart();
    std::string path = game.string() + "/";
    EXPECT_EQ(run({"-game", path.c_str()}), 0);
    ASSERT_EQ(windows.created.size(), 1u);
    EXPECT_EQ(windows.created[0].clientWidth, 320);
    EXPECT_EQ(windows.created[0].style, kStylePopup | kStyleClipChildren);
}

TEST_F(EntryPointTest, MissingGameFolderIsReportedNotRun) {
    std::string missing = (folder / "nowhere").string();
    EXPECT_EQ(run({"-game", missing.c_str()}), 1);
    ASSERT_EQ(windows.messageBoxes.size(), 1u);
    EXPECT_EQ(windows.messageBoxes[0].caption, "起動エラー");
    EXPECT_NE(windows.messageBoxes[0].text.find(missing), std::string::npos);
    EXPECT_TRUE(windows.created.empty());
    EXPECT_EQ(run({"-game"}), 1);
}

TEST_F(EntryPointTest, WindowThatCannotBeMadeGivesTheStartupErrorBox) {
    windows.failCreate = true;
    EXPECT_EQ(run({}), 1);
    ASSERT_EQ(windows.messageBoxes.size(), 1u);
    EXPECT_EQ(windows.messageBoxes[0].text,
              "ウィンドウの生成に失敗しました。\nデスクトップ解像度が低すぎることが原因の可能性があります。");
}

struct SScreenSaverCase {
    std::vector<const char*> args;
    bool runs;
    bool showsTitle;
};

class EntryPointScreenSaver : public EntryPointTest, public ::testing::WithParamInterface<SScreenSaverCase> {};

TEST_P(EntryPointScreenSaver, FollowsTheScreenSaverRequest) {
    writeIni("[WINDOWS]\nSCREEN_SAVER=1\nSCREEN_SAVER_TITLE=My Saver\n");
    closeMainWindowAtStart();
    EXPECT_EQ(run(GetParam().args), 0);
    EXPECT_EQ(windows.created.size(), GetParam().runs ? 1u : 0u);
    ASSERT_EQ(windows.messageBoxes.size(), GetParam().showsTitle ? 1u : 0u);
    if (GetParam().showsTitle) {
        EXPECT_EQ(windows.messageBoxes[0].text, "My Saver");
        EXPECT_EQ(windows.messageBoxes[0].caption, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, EntryPointScreenSaver,
                         ::testing::Values(SScreenSaverCase{{"-s"}, true, false}, SScreenSaverCase{{"-S"}, true, false},
                                           SScreenSaverCase{{"-p", "1234"}, false, false},
                                           SScreenSaverCase{{"-c:1234"}, false, true},
                                           SScreenSaverCase{{}, false, true}));

}  // namespace
}  // namespace velmora
