/*
 * Drives runEntryPoint end to end against null platform services. Each test lays out settings,
 * scripts or pack archives in a fresh folder, and queues window messages or failure switches on
 * the null window system. It then runs with a command line and checks the windows created, the
 * message boxes shown, the exit code and the global file state. The fixture points the module path
 * into the test folder, so that folder is the game folder unless -game names another. TearDown
 * resets the shared singletons so no test sees another's archives, variables or encoding.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/EntryPoint.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/CPackFile.h"
#include "foundation/FilePaths.h"
#include "foundation/TextEncoding.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullSystemServices.h"
#include "platform/null/CNullWindowSystem.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

// Encodes v as four bytes, lowest first: 0x01020304 gives the bytes 04 03 02 01, which is how
// every count, offset and size below is laid out.
std::string u32(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>(v >> (8 * i));
    }
    return out;
}

// A "pf0" archive of the given entries, starting at file offset start.
std::string packArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string records;
    std::string data;
    // Content begins after the 7-byte header (three letters plus the 4-byte entry count) and one
    // 268-byte record per entry (260-byte name, offset, size); with two entries the first content
    // sits at 7 + 536 = 543.
    uint32_t offset = static_cast<uint32_t>(7 + 268 * entries.size());
    for (const auto& [name, content] : entries) {
        std::string field = name;
        // Names are padded or cut to exactly 260 bytes so every record has the same length and the
        // offset arithmetic above holds.
        field.resize(260, '\0');
        records += field + u32(offset) + u32(static_cast<uint32_t>(content.size()));
        // Each entry's content directly follows the previous one, so offsets grow by the sizes in
        // entry order.
        offset += static_cast<uint32_t>(content.size());
        data += content;
    }
    return "pf0" + u32(static_cast<uint32_t>(entries.size())) + records + data;
}

// A stand-in executable with the archive appended; its start is held at offset 28.
std::string executableWith(const std::string& archive) {
    // The stub is 64 bytes: the two letters followed by 62 zeros.
    std::string stub = "MZ" + std::string(62, '\0');
    // Stores 64, the stub's own length, in bytes 28 to 31, so the recorded start is the first byte
    // after the stub.
    stub.replace(28, 4, u32(static_cast<uint32_t>(stub.size())));
    return stub + archive;
}

// Each archive sets its own width and carries its own boot script, so a game can start from the
// archive alone and a test can tell which archive was read from the created window's client width.
std::string gameArchive(int width) {
    return packArchive({{"system.ini", "[WINDOWS]\nWIDTH=" + std::to_string(width) + "\nHEIGHT=200\n"},
                        {"main.iet", "hello[@]\n"}});
}

class EntryPointTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The module path inside the folder makes it the executable's folder and so the default
        // game folder; the loose main.iet written next lets a run boot unless a test removes it.
        folder = testing::makeTestFolder("velmora_entry");
        services.modulePath = (folder / "velmora").string();
        writeFile("main.iet", "hello[@]\n");
    }
    void TearDown() override {
        // Runs change process-wide state (dynamic variables, registered archives, base folders,
        // text encoding), so all of it is reset here for the next test.
        std::filesystem::remove_all(folder);
        CDynamicVariables::destroyInstance();
        CPackFile::resetArchives();
        CFileBases::reset();
        g_textEncoding = kEncodingShiftJis;
    }

    void writeFile(const std::string& name, const std::string& text) { testing::writeFileBelow(folder, name, text); }
    void writeIni(const std::string& text) { writeFile("system.ini", text); }

    // The main window gets id 1; a Close queued before start ends the loop after its first message.
    void closeMainWindowAtStart() {
        SMessage close;
        close.window = 1;
        close.message = EMessage::Close;
        windows.postMessage(close);
    }

    int run(std::vector<const char*> args) {
        // Prepends the program name as argv[0] so callers pass only switches; each call wraps the
        // fixture's window system, clock and services in fresh platform services.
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
    // Exit code 0 comes from the queued Close ending the loop; the window must still have been
    // made with the size and style the settings ask for.
    EXPECT_EQ(run({}), 0);
    ASSERT_EQ(windows.created.size(), 1u);
    EXPECT_EQ(windows.created[0].clientWidth, 640);
    EXPECT_EQ(windows.created[0].clientHeight, 480);
    // RESIZABLE=1 yields the overlapped style; FRAMELESS=1 in the test below yields the popup
    // style instead.
    EXPECT_EQ(windows.created[0].style, kStyleOverlappedWindow | kStyleClipChildren);
    EXPECT_TRUE(windows.messageBoxes.empty());
    EXPECT_TRUE(windows.windows.empty());  // shut down
}

TEST_F(EntryPointTest, EngineTablesAreClearedOnceTheWindowIsGone) {
    closeMainWindowAtStart();
    std::vector<size_t> windowsLeft;
    SPlatformServices platform{windows, clock, services};
    // The hook records how many windows are open each time it runs, so the expected {0} shows it
    // ran exactly once and only after every window was destroyed.
    platform.clearEngineTables = [&] { windowsLeft.push_back(windows.windows.size()); };
    const char* args[] = {"velmora"};
    EXPECT_EQ(runEntryPoint(1, args, platform), 0);
    EXPECT_EQ(windowsLeft, std::vector<size_t>{0});
}

TEST_F(EntryPointTest, GameSwitchNamesTheGameFolder) {
    std::filesystem::path game = folder / "game";
    std::filesystem::create_directories(game);
    std::ofstream(game / "system.ini") << "[WINDOWS]\nWIDTH=320\nHEIGHT=200\nFRAMELESS=1\n";
    std::ofstream(game / "main.iet") << "hello[@]\n";
    closeMainWindowAtStart();
    // A trailing separator on the folder name is accepted.
    std::string path = game.string() + "/";
    EXPECT_EQ(run({"-game", path.c_str()}), 0);
    ASSERT_EQ(windows.created.size(), 1u);
    EXPECT_EQ(windows.created[0].clientWidth, 320);
    EXPECT_EQ(windows.created[0].style, kStylePopup | kStyleClipChildren);
}

TEST_F(EntryPointTest, MissingGameFolderIsReportedNotRun) {
    std::string missing = (folder / "nowhere").string();
    // A folder that does not exist ends with exit code 1 and a single error box naming the path,
    // before any window is made.
    EXPECT_EQ(run({"-game", missing.c_str()}), 1);
    ASSERT_EQ(windows.messageBoxes.size(), 1u);
    EXPECT_EQ(windows.messageBoxes[0].caption, "起動エラー");
    EXPECT_NE(windows.messageBoxes[0].text.find(missing), std::string::npos);
    EXPECT_TRUE(windows.created.empty());
    // A -game switch with no value is refused as well.
    EXPECT_EQ(run({"-game"}), 1);
}

TEST_F(EntryPointTest, WindowThatCannotBeMadeGivesTheStartupErrorBox) {
    // Window creation fails on request, so the run must stop with exit code 1 and show exactly one
    // box.
    windows.failCreate = true;
    EXPECT_EQ(run({}), 1);
    ASSERT_EQ(windows.messageBoxes.size(), 1u);
    EXPECT_EQ(windows.messageBoxes[0].text,
              "ウィンドウの生成に失敗しました。\nデスクトップ解像度が低すぎることが原因の可能性があります。");
}

// An engine that draws in software, boots at once (noting it in booted, which outlives it) and ends at its
// first frame.
class CSoftwareEngine : public IWindowEngine {
public:
    explicit CSoftwareEngine(bool& booted) : booted(booted) {}
    // The second run in the test below exits 0 with this return value, so false lets start-up go
    // on.
    bool bootEngine() override {
        booted = true;
        return false;
    }
    // Ends the main loop on the first frame, so the run returns without any queued Close.
    void update(uint32_t) override { exiting = true; }
    void draw() override {}
    bool isExiting() const override { return exiting; }
    bool isSkipping() const override { return false; }
    bool onWindowButton(int) override { return false; }
    void onWindowResized() override {}
    void toggleFullscreen(bool) override {}
    void onWindowDestroyed(bool) override {}
    bool finishPlayerFiles() override { return false; }
    void onPaint() override {}
    void onMouseMoved() override {}
    // Reporting a software renderer is what puts the window size through the desktop check in the
    // test below.
    bool usesSoftwareRenderer() const override { return true; }

private:
    bool& booted;
    bool exiting = false;
};

TEST_F(EntryPointTest, SoftwareWindowLargerThanTheScreenGivesTheDesktopMessageAlone) {
    writeIni("[WINDOWS]\nWIDTH=1280\nHEIGHT=720\n");
    windows.screenWidth = 1280;
    windows.screenHeight = 720;
    // Adding the frame extras, a 1280x720 client needs a 1288x750 window, larger than the 1280x720
    // screen; the second settings need 1008x630, which fits.
    windows.frameExtraWidth = 8;
    windows.frameExtraHeight = 30;
    bool booted = false;
    SPlatformServices platform{windows, clock, services};
    // The factory is called on each runEntryPoint, so both runs get a fresh engine writing the
    // same booted flag.
    platform.engineFactory = [&booted](CMainWindow&) { return std::make_unique<CSoftwareEngine>(booted); };
    const char* args[] = {"velmora", "-fsr"};
    EXPECT_EQ(runEntryPoint(2, args, platform), 1);
    ASSERT_EQ(windows.messageBoxes.size(), 1u) << "the desktop-resolution message, and no start-up report";
    EXPECT_EQ(windows.messageBoxes[0].text, "デスクトップ解像度が不足しているため起動できません。");
    // The size check comes before the engine boots, since booted stays false.
    EXPECT_FALSE(booted);

    // A game that fits starts.
    windows.messageBoxes.clear();
    writeIni("[WINDOWS]\nWIDTH=1000\nHEIGHT=600\n");
    EXPECT_EQ(runEntryPoint(2, args, platform), 0);
    EXPECT_TRUE(windows.messageBoxes.empty());
    EXPECT_TRUE(booted);
}

struct SScreenSaverCase {
    std::vector<const char*> args;
    bool runs;
    bool showsTitle;
};

class EntryPointScreenSaver : public EntryPointTest,
                              public ::testing::WithParamInterface<SScreenSaverCase> {};

TEST_P(EntryPointScreenSaver, FollowsTheScreenSaverRequest) {
    // Every case runs with the same screen-saver settings, so only the switches decide whether the
    // game runs or the title box appears.
    writeIni("[WINDOWS]\nSCREEN_SAVER=1\nSCREEN_SAVER_TITLE=My Saver\n");
    closeMainWindowAtStart();
    // All requests end with exit code 0, including those that neither run nor show anything.
    EXPECT_EQ(run(GetParam().args), 0);
    EXPECT_EQ(windows.created.size(), GetParam().runs ? 1u : 0u);
    ASSERT_EQ(windows.messageBoxes.size(), GetParam().showsTitle ? 1u : 0u);
    if (GetParam().showsTitle) {
        EXPECT_EQ(windows.messageBoxes[0].text, "My Saver");
        EXPECT_EQ(windows.messageBoxes[0].caption, "");
    }
}

struct SArchiveCase {
    const char* module;
    std::vector<std::pair<const char*, int>> archives;  // file in the game folder -> width it sets
    int width;
};

class EntryPointArchiveChoice : public EntryPointTest, public ::testing::WithParamInterface<SArchiveCase> {};

TEST_P(EntryPointArchiveChoice, ArchiveNamedAfterTheExecutableThenRootThenTheExecutableItself) {
    // Without the loose boot script the game can start only from one of the archives.
    std::filesystem::remove(folder / "main.iet");
    // The module name decides the preferred archive: the name with its last extension replaced by
    // .pfs, so game.v2.bin looks for game.v2.pfs and velmora for velmora.pfs.
    services.modulePath = (folder / GetParam().module).string();
    for (const auto& [name, width] : GetParam().archives) {
        std::string archive = gameArchive(width);
        // A file named like the module is the executable itself, written as the stub with the
        // archive appended.
        writeFile(name, std::string(name) == GetParam().module ? executableWith(archive) : archive);
    }
    closeMainWindowAtStart();
    EXPECT_EQ(run({}), 0);
    ASSERT_EQ(windows.created.size(), 1u);
    EXPECT_EQ(windows.created[0].clientWidth, GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(Layouts, EntryPointArchiveChoice,
                         ::testing::Values(
                             SArchiveCase{
                                 "play.exe", {{"play.pfs", 300}, {"root.pfs", 301}, {"play.exe", 302}}, 300},
                             SArchiveCase{"play.exe", {{"root.pfs", 301}, {"play.exe", 302}}, 301},
                             SArchiveCase{"play.exe", {{"play.exe", 302}}, 302},
                             SArchiveCase{"velmora", {{"velmora.pfs", 303}, {"root.pfs", 301}}, 303},
                             SArchiveCase{"game.v2.bin", {{"game.v2.pfs", 304}, {"root.pfs", 301}}, 304}));

TEST_F(EntryPointTest, GameSwitchNamesAPackArchiveWhoseFolderHoldsTheGame) {
    // Two archives share one folder; widths 320 and 321 show that only the one named on the
    // command line is used.
    writeFile("elsewhere/data.pfs", gameArchive(320));
    writeFile("elsewhere/root.pfs", gameArchive(321));
    closeMainWindowAtStart();
    std::string archive = (folder / "elsewhere/data.pfs").string();
    EXPECT_EQ(run({"-game", archive.c_str()}), 0);
    ASSERT_EQ(windows.created.size(), 1u);
    EXPECT_EQ(windows.created[0].clientWidth, 320);
    // The game folder becomes the archive's folder, while the main archive path keeps the full
    // name as given.
    EXPECT_EQ(CFileBases::getGameFolder(), (folder / "elsewhere").string());
    EXPECT_EQ(CPackFile::getMainArchivePath(), archive);
}

TEST_F(EntryPointTest, MissingBootScriptGivesTheReport) {
    std::filesystem::remove(folder / "main.iet");
    // The only archive names a boot script it does not contain plus a save path, and the report
    // lists both.
    writeFile("root.pfs", packArchive({{"system.ini", "[WINDOWS]\nBOOT=start.iet\nSAVEPATH=save\n"}}));
    // Patch files 000 and 002 exist, so the report's patch state lists 0 and 2 and skips 1.
    writeFile("root.pfs.000", "any file");
    writeFile("root.pfs.002", "any file");
    EXPECT_EQ(run({}), 1);
    ASSERT_EQ(windows.messageBoxes.size(), 1u);
    EXPECT_EQ(windows.messageBoxes[0].caption, "起動エラー");
    EXPECT_EQ(windows.messageBoxes[0].icon, kMessageBoxError);
    std::string game = folder.string();
    EXPECT_EQ(windows.messageBoxes[0].text,
              "起動スクリプトの読み込みに失敗しました。\n\nパックファイルパス: " + game +
                  "/root.pfs <OK>\nパッチファイル状況: 0 2 \nホームディレクトリ: " + game +
                  "\nセーブディレクトリ: " + game + "/save\n起動スクリプトパス: start.iet\n" +
                  "start.iet is missing from the game folder " + game + " and from its pack archive.\n");
    // The window is made before the boot script is loaded and is destroyed again after the
    // failure.
    EXPECT_EQ(windows.created.size(), 1u);
    EXPECT_TRUE(windows.windows.empty());
}

// A game without its boot script: the report names the pack archive the game has (the executable only when a
// pack is appended to it; a loose game has none, and the report names none) and says which script is missing
// from which folder.
struct SMissingBootCase {
    const char* what;
    const char* gameFolder;  // below the test folder; the executable's folder when empty
    bool executableHoldsPack;
    const char* settings;
    const char* archive;  // as the report names it, below the test folder; empty: it names none
    const char* state;
    const char* missing;  // the report from its last field on, with the game folder for %s
};

// Google Test prints parameters through this overload, so a failing row is named by its
// description rather than by its raw bytes.
void PrintTo(const SMissingBootCase& row, std::ostream* os) {
    *os << row.what;
}

class EntryPointMissingBoot : public EntryPointTest,
                              public ::testing::WithParamInterface<SMissingBootCase> {};

TEST_P(EntryPointMissingBoot, TheReportSaysWhatIsMissingAndWhere) {
    const SMissingBootCase& row = GetParam();
    std::filesystem::remove(folder / "main.iet");
    // The executable either carries an appended pack or holds bytes with no archive after them.
    writeFile("velmora", row.executableHoldsPack ? executableWith(packArchive({{"readme.txt", "-"}}))
                                                 : std::string("\x7F\x45LF engine"));
    // An empty gameFolder gives the test folder itself, which is also the executable's folder.
    std::filesystem::path game = folder / row.gameFolder;
    testing::writeFileBelow(game, "system.ini", row.settings);
    const std::string gameArgument = game.string();
    EXPECT_EQ(std::string(row.gameFolder).empty() ? run({}) : run({"-game", gameArgument.c_str()}), 1);
    ASSERT_EQ(windows.messageBoxes.size(), 1u);
    const std::string& text = windows.messageBoxes[0].text;
    // With no archive, both the pack path and the patch state lines are empty; otherwise the pack
    // line carries the full archive path and its state.
    const std::string packLine =
        std::string(row.archive).empty()
            ? std::string("パックファイルパス: \nパッチファイル状況: \n")
            : "パックファイルパス: " + (folder / row.archive).string() + " " + row.state + "\n";
    EXPECT_NE(text.find(packLine), std::string::npos) << text;
    std::string missing = row.missing;
    // The expected tail holds %s where the game folder goes: the -game argument when one was
    // passed, otherwise the test folder.
    if (const size_t at = missing.find("%s"); at != std::string::npos) {
        missing.replace(at, 2, std::string(row.gameFolder).empty() ? folder.string() : gameArgument);
    }
    // The report is compared from its last boot-script-path label to the end, so the earlier lines
    // only need the pack line found above.
    EXPECT_EQ(text.substr(text.rfind("起動スクリプトパス: ")), missing) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntryPointMissingBoot,
    ::testing::Values(
        SMissingBootCase{"no pack at all", "", false, "[WINDOWS]\n", "", "",
                         "起動スクリプトパス: main.iet\nmain.iet is missing from the game folder %s.\n"},
        SMissingBootCase{"a game folder of its own", "game", false, "[WINDOWS]\n", "", "",
                         "起動スクリプトパス: main.iet\nmain.iet is missing from the game folder %s.\n"},
        SMissingBootCase{
            "a pack appended to the executable", "", true, "[WINDOWS]\nBOOT=first.iet\n", "velmora", "<OK>",
            "起動スクリプトパス: first.iet\nfirst.iet is missing from the game folder %s and from "
            "its pack archive.\n"},
        SMissingBootCase{"no boot script named", "", false, "[WINDOWS]\nBOOT=\n", "", "",
                         "起動スクリプトパス: \nThe settings name no boot script (BOOT is empty).\n"}));

struct SSaveCase {
    const char* settings;
    const char* expectedFolder;  // relative to the test folder; empty: the game folder itself
    bool made;
};

class EntryPointSaveFolder : public EntryPointTest, public ::testing::WithParamInterface<SSaveCase> {};

TEST_P(EntryPointSaveFolder, SaveFolderIsMadeWhereTheSettingsSay) {
    // The keys 0x1A and 0x05 are 26 and 5, the SAVEPATH_CSIDL values used below; no other id has a
    // folder on this system.
    services.specialFolders[0x1A] = (folder / "appdata").string();
    services.specialFolders[0x05] = (folder / "documents").string();
    writeIni(std::string("[WINDOWS]\n") + GetParam().settings);
    closeMainWindowAtStart();
    EXPECT_EQ(run({}), 0);
    // An empty expectedFolder means the save folder is the game folder itself.
    std::filesystem::path expected =
        *GetParam().expectedFolder != '\0' ? folder / GetParam().expectedFolder : folder;
    EXPECT_EQ(CFileBases::getSaveFolder(), expected.string());
    // The game folder exists anyway, so for it the directory check holds whether or not the run
    // made anything.
    EXPECT_EQ(std::filesystem::is_directory(expected), GetParam().made || expected == folder);
}

// Backslashes in SAVEPATH become nested folders, NO_SAVE=1 keeps the path but makes no folder, and
// SAVEPATH_CSIDL places the path below the matching special folder.
INSTANTIATE_TEST_SUITE_P(
    Settings, EntryPointSaveFolder,
    ::testing::Values(SSaveCase{"", "", false}, SSaveCase{"SAVEPATH=save\n", "save", true},
                      SSaveCase{"SAVEPATH=save\\deep\n", "save/deep", true},
                      SSaveCase{"SAVEPATH=save\nNO_SAVE=1\n", "save", false},
                      SSaveCase{"SAVEPATH=Maker/Game\nSAVEPATH_CSIDL=26\n", "appdata/Maker/Game", true},
                      SSaveCase{"SAVEPATH=Game\nSAVEPATH_CSIDL=5\n", "documents/Game", true},
                      // A folder this system does not have: the user's application data instead.
                      SSaveCase{"SAVEPATH=Game\nSAVEPATH_CSIDL=37\n", "appdata/Game", true}));

TEST_F(EntryPointTest, SecondInstanceEndsSilently) {
    writeIni("[WINDOWS]\nPREVENT_MULTIPLE_PROCESS=My Game/1\n");
    // Another process holds the lock, so the run ends with exit code 0, no window and no box.
    services.lockAnswer = EInstanceLock::HeldElsewhere;
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(windows.created.empty());
    EXPECT_TRUE(windows.messageBoxes.empty());
    // The lock name is the program name, a dash and the percent-encoded setting: the space becomes
    // %20 and the slash %2F.
    EXPECT_EQ(services.locks, std::vector<std::string>{"velmora-My%20Game%2F1"});

    services.lockAnswer = EInstanceLock::Unavailable;  // no lock to be had: the game runs all the same
    closeMainWindowAtStart();
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(windows.created.size(), 1u);
}

TEST_F(EntryPointTest, NoLockWithoutTheSetting) {
    closeMainWindowAtStart();
    EXPECT_EQ(run({}), 0);
    // Without PREVENT_MULTIPLE_PROCESS no lock is requested at all.
    EXPECT_TRUE(services.locks.empty());
}

TEST_F(EntryPointTest, PackKeyFromTheCommandLine) {
    closeMainWindowAtStart();
    // The 40 hex digits give 20 bytes, each equal to its position, which the loop below checks.
    EXPECT_EQ(run({"-packkey", "000102030405060708090a0b0c0d0e0f10111213"}), 0);
    CPackFile::Key key = CPackFile::getIndexKey();
    for (size_t i = 0; i < key.size(); ++i) {
        EXPECT_EQ(key[i], i);
    }
    // A value that is too short, one with non-hex digits and an empty one each end with exit code
    // 1 and a box naming the switch.
    for (const char* bad : {"0001", "zz0102030405060708090a0b0c0d0e0f10111213", ""}) {
        windows.messageBoxes.clear();
        EXPECT_EQ(run({"-packkey", bad}), 1) << bad;
        ASSERT_EQ(windows.messageBoxes.size(), 1u);
        EXPECT_NE(windows.messageBoxes[0].text.find("-packkey"), std::string::npos);
    }
}

TEST_F(EntryPointTest, ShiftJisGameInAFolderWithAnyName) {
    // The folder's name has a character Shift_JIS lacks; the boot script's name is Shift_JIS in the settings.
    std::filesystem::path game = folder / "caf\xC3\xA9 \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";
    std::filesystem::create_directories(game);
    // Binary mode keeps the settings' bytes exactly as written.
    std::ofstream(game / "system.ini", std::ios::binary)
        << "[WINDOWS]\nWIDTH=512\nBOOT=\x8B\x4E\x93\xAE.iet\n";
    // The script's file name is written in UTF-8; a missing boot script exits with 1, so exit code
    // 0 needs the settings' Shift_JIS name converted to reach this file.
    std::ofstream(game / "\xE8\xB5\xB7\xE5\x8B\x95.iet") << "hello[@]\n";
    // root.pfs sets width 640 but 512 is expected, so the loose settings win over the archive
    // here.
    std::ofstream(game / "root.pfs", std::ios::binary) << gameArchive(640);
    closeMainWindowAtStart();
    EXPECT_EQ(run({"-game", game.c_str()}), 0);
    // The run leaves the text encoding at Shift_JIS.
    EXPECT_EQ(g_textEncoding, kEncodingShiftJis);
    ASSERT_EQ(windows.created.size(), 1u)
        << (windows.messageBoxes.empty() ? "" : windows.messageBoxes[0].text);
    EXPECT_EQ(windows.created[0].clientWidth, 512);
    // Here the main archive path stays the bare relative name, unlike the next test, whose folder
    // name can be written in the settings' encoding.
    EXPECT_EQ(CPackFile::getMainArchivePath(), "root.pfs");
}

TEST_F(EntryPointTest, ShiftJisGameKeepsTheFullArchivePathInItsEncoding) {
    std::filesystem::path game = folder / "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";
    std::filesystem::create_directories(game);
    // Settings and boot script come only from the archive, so width 640 shows that it was read.
    std::ofstream(game / "root.pfs", std::ios::binary)
        << packArchive({{"system.ini", "[WINDOWS]\nWIDTH=640\n"}, {"main.iet", "x"}});
    closeMainWindowAtStart();
    EXPECT_EQ(run({"-game", game.c_str()}), 0);
    ASSERT_EQ(windows.created.size(), 1u);
    EXPECT_EQ(windows.created[0].clientWidth, 640);
    // The expected path holds the game folder's name in Shift_JIS bytes, not the UTF-8 name it has
    // on disk.
    EXPECT_EQ(CPackFile::getMainArchivePath(), folder.string() + "/\x83\x51\x81\x5B\x83\x80/root.pfs");
}

// Both -s forms run the game; -p with a window id runs nothing; -c:1234 and no switch at all show
// the title in a box with an empty caption instead of running.
INSTANTIATE_TEST_SUITE_P(Requests, EntryPointScreenSaver,
                         ::testing::Values(SScreenSaverCase{{"-s"}, true, false},
                                           SScreenSaverCase{{"-S"}, true, false},
                                           SScreenSaverCase{{"-p", "1234"}, false, false},
                                           SScreenSaverCase{{"-c:1234"}, false, true},
                                           SScreenSaverCase{{}, false, true}));

}  // namespace
}  // namespace velmora
