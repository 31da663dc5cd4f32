/*
 * Checks the engine's system-service calls against an in-memory fake and, in one test, against the
 * POSIX implementation: plug-in loading and calls, opening documents and URLs, starting programs,
 * the reported Windows version, and what each call gives when no services are installed. Each test
 * installs the fixture's fake through setSystemServices, stages files under a temporary game
 * folder, calls the engine function, and then inspects what the fake recorded in loads, unloads,
 * opened and started. Plug-ins stay loaded across calls until freePlugins, so TearDown frees them
 * before it uninstalls the services. Throughout, shellExecute returns true on failure.
 */
#include <gtest/gtest.h>

#include "TempGameFolder.h"
#include "foundation/SystemServices.h"
#include "platform/null/CNullSystemServices.h"
#include "platform/posix/CPosixSystemServices.h"

namespace velmora {
namespace {

// Exported with C linkage as the fake library's "Upper" symbol. The result lives in a static
// buffer, so the pointer outlives the call; the next call overwrites it.
extern "C" const char* upperText(const char* text) {
    static std::string result;
    result = text;
    for (char& c : result) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result.c_str();
}
// The "Null" symbol returns no text, so tests can check that callPlugin turns a null result into
// an empty string.
extern "C" const char* nullText(const char*) {
    return nullptr;
}
// Counts calls to the fake "Delete" export. It only counts, because the text it is handed is
// upperText's static buffer and not an allocation. SetUp zeroes it for each test.
int g_deleted = 0;
extern "C" void deleteText(const char*) {
    ++g_deleted;
}

class SystemServicesTest : public TempGameFolderTest {
protected:
    void SetUp() override {
        TempGameFolderTest::SetUp();
        // The fake must be installed before any plug-in or shell call can reach it.
        setSystemServices(&services);
        g_deleted = 0;
    }
    void TearDown() override {
        // Plug-ins loaded through the services are released first, while the fake is still
        // installed and still alive.
        freePlugins();
        setSystemServices(nullptr);
        TempGameFolderTest::TearDown();
    }

    // A library the null services can load: the file exists in the game folder.
    CNullSystemServices::SLibrary& addLibrary(const std::string& relative, bool withDelete = true) {
        writeFile(relative, "library");
        // Keyed by the absolute path under the temporary root, which is the path callPlugin is
        // expected to ask the services to load.
        auto& library = services.libraries[(folder / relative).string()];
        library.symbols["Upper"] = reinterpret_cast<void*>(&upperText);
        library.symbols["Null"] = reinterpret_cast<void*>(&nullText);
        if (withDelete) {
            library.symbols["Delete"] = reinterpret_cast<void*>(&deleteText);
        }
        return library;
    }

    CNullSystemServices services;
};

TEST_F(SystemServicesTest, PluginsLoadOncePerNameAndUnloadInNameOrder) {
    addLibrary("b.so");
    addLibrary("plugins/a.so");
    // Each successful call hands its text to Delete, so two Upper calls count two. The second call
    // on b.so reuses the loaded library, leaving one load.
    EXPECT_EQ(callPlugin("b.so", "Upper", "abc"), "ABC");
    EXPECT_EQ(callPlugin("b.so", "Upper", "x"), "X");
    EXPECT_EQ(g_deleted, 2);
    EXPECT_EQ(services.loads.size(), 1u);
    // A backslash separator reaches the same file as a forward slash.
    EXPECT_EQ(callPlugin("plugins\\a.so", "Upper", "y"), "Y");
    // An unknown symbol and a null result both give an empty string without a reload, so there are
    // still two loads, one per library.
    EXPECT_EQ(callPlugin("b.so", "Missing", "x"), "");
    EXPECT_EQ(callPlugin("b.so", "Null", "x"), "");
    EXPECT_EQ(services.loads.size(), 2u);
    freePlugins();
    // b.so unloads before plugins/a.so, which here is also the order in which they loaded.
    EXPECT_EQ(services.unloads,
              (std::vector<std::string>{(folder / "b.so").string(), (folder / "plugins/a.so").string()}));
}

TEST_F(SystemServicesTest, PluginWithoutDeleteGivesNothing) {
    addLibrary("keep.so", false);
    // Without a Delete export, even a working function's text is withheld.
    EXPECT_EQ(callPlugin("keep.so", "Upper", "abc"), "");
}

TEST_F(SystemServicesTest, PluginsComeFromTheGameFolderOnly) {
    // The game lives one folder down, so that libraries can exist just outside it.
    CFileBases::setGameFolder((folder / "game").string());
    addLibrary("game/ok.so");
    addLibrary("outside.so");
    EXPECT_EQ(callPlugin("ok.so", "Upper", "x"), "X");
    for (const char* name : {"../outside.so", "sub/../../outside.so", "..\\outside.so", "/usr/lib/libc.so.6",
                             "\\x.so", "C:\\x.dll", "", "missing.so"}) {
        EXPECT_EQ(callPlugin(name, "Upper", "x"), "") << name;
    }
    EXPECT_EQ(services.loads, std::vector<std::string>{(folder / "game/ok.so").string()});
}

TEST_F(SystemServicesTest, RealSharedObjectByItsWindowsName) {
    CPosixSystemServices posix;
    setSystemServices(&posix);
    // The built test plug-ins, with and without Delete, are copied under names that differ in case
    // and extension from the calls: "plug.dll" must find "Plug.so".
    std::filesystem::copy_file(VELMORA_TEST_PLUGIN, folder / "Plug.so");
    std::filesystem::copy_file(VELMORA_TEST_PLUGIN_NODELETE, folder / "keep.so");
    EXPECT_EQ(callPlugin("plug.dll", "Echo", "hi"), "echo:hi");
    EXPECT_EQ(callPlugin("plug.dll", "Echo", ""), "echo:");
    EXPECT_EQ(callPlugin("plug.dll", "Nothing", "x"), "");
    // keep.so's Echo returns text but has no Delete, so the engine gives nothing.
    EXPECT_EQ(callPlugin("keep.so", "Echo", "x"), "");
    // Freed here because posix is a local that ends with this body, before TearDown's freePlugins
    // runs.
    freePlugins();
}

TEST_F(SystemServicesTest, OnlyWebAndMailUrlsAndExistingFilesAreOpened) {
    writeFile("docs/read me.txt", "text");
    struct {
        const char* file;
        const char* opened;  // null: refused
    } cases[] = {
        {"http://example.invalid/a", "http://example.invalid/a"},
        {"HTTPS://example.invalid/", "HTTPS://example.invalid/"},
        {"mailto:someone@example.invalid", "mailto:someone@example.invalid"},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ftp://example.invalid/", nullptr},
        {"smb://host/share", nullptr},
        {"docs/read me.txt", nullptr},  // replaced by the absolute path below
        {"docs/missing.txt", nullptr},
        {"C:\\windows\\notepad.exe", nullptr},
        {"--help", nullptr},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so every check sees only that call's openings.
        services.opened.clear();
        bool failed = shellExecute(c.file, "", false, false, nullptr);
        // A relative document is expected as its absolute path under the game folder, which a
        // fixed table entry cannot hold.
        if (std::string(c.file) == "docs/read me.txt") {
            ASSERT_FALSE(failed);
            ASSERT_EQ(services.opened.size(), 1u);
            EXPECT_EQ(services.opened[0], (folder / "docs/read me.txt").string());
        } else if (c.opened != nullptr) {
            EXPECT_FALSE(failed) << c.file;
            EXPECT_EQ(services.opened, std::vector<std::string>{c.opened}) << c.file;
        } else {
            EXPECT_TRUE(failed) << c.file;
            EXPECT_TRUE(services.opened.empty()) << c.file;
        }
    }
    // A document opener takes no parameters.
    EXPECT_TRUE(shellExecute("http://example.invalid/", "--new-window", false, false, nullptr));
    // Waiting gives the opener's exit code.
    services.openExitStatus = 4;
    uint32_t exitCode = 99;
    // With waiting on, the fake opener's status 4 replaces the 99 in exitCode.
    EXPECT_FALSE(shellExecute("http://example.invalid/", "", false, true, &exitCode));
    EXPECT_EQ(exitCode, 4u);
    // An opener that fails makes even an accepted URL report failure.
    services.failOpen = true;
    EXPECT_TRUE(shellExecute("http://example.invalid/", "", false, false, nullptr));
}

// A game starts programs of its own folder with parameters (split as a Windows program splits its command
// line) and may wait for them; nothing outside the folder is started, and documents take no parameters.
TEST_F(SystemServicesTest, ProgramsOfTheGameFolderStartWithTheirArguments) {
    namespace fs = std::filesystem;
    CFileBases::setGameFolder((folder / "game").string());
    const fs::path game = folder / "game";
    // Writes a minimal shell script and adds the owner's execute bit, so the file looks runnable.
    auto runnable = [&](const fs::path& relative) {
        writeFile(relative, "#!/bin/sh\n");
        fs::permissions(folder / relative, fs::perms::owner_exec, fs::perm_options::add);
    };
    runnable("game/tool");
    runnable("game/bin/Helper");
    runnable("outside");
    writeFile("game/manual.txt", "text");
    // The link sits inside the game folder, but its target lies outside it, and the case list
    // expects it to be refused.
    fs::create_symlink(folder / "outside", game / "link");
    services.programExitStatus = 5;
    struct SCase {
        const char* file;
        const char* parameters;
        bool hide;
        const char* started;  // relative to the game folder; null: nothing is started
        std::vector<std::string> arguments;
        bool failed;
    };
    const std::string outside = (folder / "outside").string();
    // The parameters `a "b c" d\"e` split into a, b c and d"e, because a backslash before a quote
    // makes the quote literal. TOOL.exe finds tool despite its case and extension; bin\helper
    // finds bin/Helper, and hide arrives as quiet. manual.txt is refused because a document takes
    // no parameters.
    for (const SCase& c : {
             SCase{"tool", "a \"b c\" d\\\"e", false, "tool", {"a", "b c", "d\"e"}, false},
             SCase{"TOOL.exe", "", false, "tool", {}, false},
             SCase{"bin\\helper", "-x", true, "bin/Helper", {"-x"}, false},
             SCase{"manual.txt", "page 2", false, nullptr, {}, true},
             SCase{"../outside", "x", false, nullptr, {}, true},
             SCase{"bin/../../outside", "x", false, nullptr, {}, true},
             SCase{outside.c_str(), "x", false, nullptr, {}, true},
             SCase{"missing.exe", "x", false, nullptr, {}, true},
             SCase{"link", "x", false, nullptr, {}, true},  // leads out of the game folder
         }) {
        services.started.clear();
        uint32_t exitCode = 99;
        bool failed = shellExecute(c.file, c.parameters, c.hide, true, &exitCode);
        EXPECT_EQ(failed, c.failed) << c.file;
        if (c.started == nullptr) {
            EXPECT_TRUE(services.started.empty()) << c.file;
            // A refused call leaves exitCode untouched, so it still holds 99.
            EXPECT_EQ(exitCode, 99u) << c.file;
            continue;
        }
        ASSERT_EQ(services.started.size(), 1u) << c.file;
        const auto& start = services.started[0];
        EXPECT_EQ(start.path, (game / c.started).string()) << c.file;
        EXPECT_EQ(start.arguments, c.arguments) << c.file;
        // Every started program runs with the game folder as its working folder.
        EXPECT_EQ(start.folder, game.string()) << c.file;
        EXPECT_EQ(start.quiet, c.hide) << c.file;
        EXPECT_TRUE(start.wait) << c.file;
        EXPECT_EQ(exitCode, 5u) << c.file;
    }
    // manual.txt was refused for its parameters before any opening.
    EXPECT_TRUE(services.opened.empty());
    // Without waiting the exit code is left alone.
    uint32_t exitCode = 99;
    EXPECT_FALSE(shellExecute("tool", "", false, false, &exitCode));
    EXPECT_EQ(exitCode, 99u);
    // The start is still recorded, with wait false.
    EXPECT_FALSE(services.started.back().wait);
    // A runnable-looking file that does not start is opened as the document it is.
    services.failStart = true;
    EXPECT_FALSE(shellExecute("tool", "", false, false, nullptr));
    EXPECT_EQ(services.opened, std::vector<std::string>{(game / "tool").string()});
    EXPECT_TRUE(shellExecute("tool", "x", false, false, nullptr));
}

// The system's own version (a kernel release here, "6.1" or "2.6" reading as an old Windows) never reaches
// games: they are told the newest Windows version, whatever the system reports.
TEST_F(SystemServicesTest, GamesAreToldTheNewestWindowsVersion) {
    // These system versions lie both below and above 10.0.
    for (auto [systemMajor, systemMinor] :
         {std::pair{6, 1}, std::pair{2, 6}, std::pair{6, 18}, std::pair{11, 0}}) {
        services.versionMajor = systemMajor;
        services.versionMinor = systemMinor;
        int major = 0;
        // minor starts at -1, so the check proves that it was written.
        int minor = -1;
        // false means success here.
        EXPECT_FALSE(getWindowsVersion(major, minor));
        EXPECT_EQ(major, 10) << systemMajor << "." << systemMinor;
        EXPECT_EQ(minor, 0) << systemMajor << "." << systemMinor;
    }
}

TEST_F(SystemServicesTest, WithoutServicesEverythingFails) {
    // Replaces the fake installed in SetUp; each call below then reports failure or gives an empty
    // result.
    setSystemServices(nullptr);
    int major = 0;
    int minor = 0;
    EXPECT_TRUE(getWindowsVersion(major, minor));
    EXPECT_EQ(getModulePath(), "");
    EXPECT_EQ(getSpecialFolderPath(26), "");
    EXPECT_TRUE(shellExecute("http://example.invalid/", "", false, false, nullptr));
    EXPECT_EQ(callPlugin("a.so", "f", "x"), "");
    std::set<std::string> fonts;
    enumerateFontFamilies(fonts, false, false, false);
    EXPECT_TRUE(fonts.empty());
}

}  // namespace
}  // namespace velmora
