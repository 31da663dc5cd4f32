#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "platform/posix/CPosixSystemServices.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back afterwards.
class CEnvironment {
public:
    ~CEnvironment() {
        for (const auto& [name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (saved.count(name) == 0) {
            const char* old = std::getenv(name.c_str());
            saved[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved;
};

class CPosixSystemServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = testing::makeTestFolder("velmora_posix");
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    CEnvironment environment;
};

TEST_F(CPosixSystemServicesTest, ModulePathIsThisProgram) {
    CPosixSystemServices services;
    EXPECT_EQ(fs::path(services.getModulePath()).filename(), "velmora_platform_tests");
    int major = 0;
    int minor = -1;
    EXPECT_FALSE(services.getSystemVersion(major, minor));
    EXPECT_GT(major, 0);
    EXPECT_GE(minor, 0);
}

TEST_F(CPosixSystemServicesTest, SpecialFoldersFollowTheXdgRules) {
    environment.set("HOME", (folder / "home").string());
    environment.set("XDG_DATA_HOME", std::nullopt);
    environment.set("XDG_CACHE_HOME", (folder / "cache").string());
    environment.set("XDG_CONFIG_HOME", (folder / "config").string());
    fs::create_directories(folder / "config");
    std::ofstream(folder / "config/user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"
                                                       "XDG_MUSIC_DIR=\"/srv/music\"\n";
    std::string home = (folder / "home").string();
    EXPECT_EQ(getXdgFolderForCsidl(0x1A), home + "/.local/share");
    EXPECT_EQ(getXdgFolderForCsidl(0x1C), home + "/.local/share");
    EXPECT_EQ(getXdgFolderForCsidl(0x05), home + "/Papers");
    EXPECT_EQ(getXdgFolderForCsidl(0x0D), "/srv/music");
    EXPECT_EQ(getXdgFolderForCsidl(0x27), home + "/Pictures");
    EXPECT_EQ(getXdgFolderForCsidl(0x20), (folder / "cache").string());
    EXPECT_EQ(getXdgFolderForCsidl(0x28), home);
    environment.set("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(getXdgFolderForCsidl(0x1A), "/data/home");
    // No counterpart here: the system folder, the Windows folder, a number the shell does not know.
    for (int csidl : {0x24, 0x25, 0x26, 0x7FFF, -1}) {
        EXPECT_EQ(getXdgFolderForCsidl(csidl), "") << csidl;
    }
}

TEST_F(CPosixSystemServicesTest, InstanceLockIsHeldUntilItsOwnerEnds) {
    environment.set("XDG_RUNTIME_DIR", folder.string());
    auto first = std::make_unique<CPosixSystemServices>();
    EXPECT_EQ(first->lockInstance("velmora-test"), EInstanceLock::Acquired);
    CPosixSystemServices second;
    EXPECT_EQ(second.lockInstance("velmora-test"), EInstanceLock::HeldElsewhere);
    EXPECT_EQ(second.lockInstance("velmora-other"), EInstanceLock::Acquired);
    first.reset();
    CPosixSystemServices third;
    EXPECT_EQ(third.lockInstance("velmora-test"), EInstanceLock::Acquired);
    EXPECT_EQ(third.lockInstance("a/b"), EInstanceLock::Unavailable);
    EXPECT_EQ(third.lockInstance(".."), EInstanceLock::Unavailable);
}

// A file being written is held until it is closed; one that nobody holds is taken away at once, and a
// writer whose new file was taken away before it could hold it is told so.
TEST_F(CPosixSystemServicesTest, AFileBeingWrittenIsNeverTakenForAnAbandonedOne) {
    CPosixSystemServices services;
    const std::string path = (folder / ".slot.dat.0123abcd.tmp").string();
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(services.holdWrittenFile(file, path));
    EXPECT_FALSE(services.removeAbandonedFile(path, true));
    EXPECT_TRUE(fs::exists(path));
    std::fclose(file);
    EXPECT_TRUE(services.removeAbandonedFile(path, true));
    EXPECT_FALSE(fs::exists(path));

    std::ofstream(folder / "left.tmp") << "x";
    EXPECT_TRUE(services.removeAbandonedFile((folder / "left.tmp").string(), true));
    EXPECT_FALSE(fs::exists(folder / "left.tmp"));
    EXPECT_FALSE(services.removeAbandonedFile((folder / "missing.tmp").string(), true));

    file = std::fopen(path.c_str(), "wbx");
    ASSERT_NE(file, nullptr);
    fs::remove(path);
    EXPECT_TRUE(services.holdWrittenFile(file, path));
    std::fclose(file);
}

// A file that some program has open (writing it without any lock, or only reading it) is never taken for
// an abandoned one, whichever process that is; once closed, it is.
TEST_F(CPosixSystemServicesTest, AFileSomeProcessHoldsOpenStays) {
    CPosixSystemServices services;
    const std::string path = (folder / ".notes.txt.0123abcd.velmora.tmp").string();
    for (const char* mode : {"wb", "rb"}) {
        SCOPED_TRACE(mode);
        std::ofstream(path) << "x";
        std::FILE* open = std::fopen(path.c_str(), mode);
        ASSERT_NE(open, nullptr);
        EXPECT_FALSE(services.removeAbandonedFile(path, true));
        EXPECT_TRUE(fs::exists(path));
        std::fclose(open);
    }
    // Another process: a child that opens the file and waits until the test lets it go.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        char byte = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] ssize_t told = write(ready[1], &byte, 1);
        [[maybe_unused]] ssize_t waited = read(release[0], &byte, 1);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    EXPECT_FALSE(services.removeAbandonedFile(path, true));
    EXPECT_TRUE(fs::exists(path));
    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        close(fd);
    }
    EXPECT_TRUE(services.removeAbandonedFile(path, true));
    EXPECT_FALSE(fs::exists(path));
}

// Another user's leftover: only a file's owner gets a write lease, so where none can be had the lock tells,
// for a file whose every writer holds it while it writes (the marked form). It goes unless a write holds
// it; a file of the earlier unmarked form, whose writers did not always hold it, stays.
TEST_F(CPosixSystemServicesTest, AnotherUsersLeftoverGoesUnlessAWriteHoldsIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a file of another user is made as root only";
    }
    constexpr uid_t kOwner = 4242;
    constexpr uid_t kPlayer = 65534;  // an ordinary user, without the right to lease others' files
    fs::permissions(folder, fs::perms::all);
    const struct {
        const char* name;
        bool writersMark;
        bool heldByAWrite;
        bool removed;
    } cases[] = {
        {".slot.dat.0123abcd.velmora.tmp", true, false, true},
        {".slot.dat.89abcdef.velmora.tmp", true, true, false},
        {".slot.dat.0123abcd.tmp", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.name).string();
        std::ofstream(path) << "x";
        ASSERT_EQ(chown(path.c_str(), kOwner, kOwner), 0);
        const int held = c.heldByAWrite ? ::open(path.c_str(), O_RDONLY) : -1;
        if (c.heldByAWrite) {
            ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        }
        CPosixSystemServices services;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(kPlayer) != 0 || setuid(kPlayer) != 0) {
                _exit(2);
            }
            _exit(services.removeAbandonedFile(path, c.writersMark) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.removed ? 0 : 1);
        EXPECT_EQ(fs::exists(path), !c.removed);
        if (held >= 0) {
            close(held);
        }
    }
}

TEST_F(CPosixSystemServicesTest, RuntimeFolderWithoutXdgIsPrivate) {
    environment.set("XDG_RUNTIME_DIR", std::nullopt);
    environment.set("TMPDIR", folder.string());
    std::string runtime = getUserRuntimeFolder();
    ASSERT_FALSE(runtime.empty());
    EXPECT_EQ(fs::status(runtime).permissions() & fs::perms::all, fs::perms::owner_all);
    // A folder others may write into is refused.
    fs::permissions(runtime, fs::perms::all);
    EXPECT_EQ(getUserRuntimeFolder(), "");
}

TEST_F(CPosixSystemServicesTest, DesktopOpenerGetsTheTargetAsOneArgument) {
    // A stand-in opener that records its arguments, one per line, and ends with status 3.
    fs::path bin = folder / "bin";
    fs::create_directories(bin);
    fs::path log = folder / "arguments.txt";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                    << log.string() << "'\nexit 3\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    environment.set("PATH", bin.string());
    CPosixSystemServices services;
    const std::string target = "http://example.invalid/a b?x=$(touch " + (folder / "pwned").string() + ")";
    int status = 0;
    ASSERT_FALSE(services.openWithDesktop(target, true, &status));
    EXPECT_EQ(status, 3);
    std::ifstream in(log);
    std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(recorded, target + "\n");
    EXPECT_FALSE(fs::exists(folder / "pwned"));

    environment.set("PATH", (folder / "nothing").string());
    EXPECT_TRUE(services.openWithDesktop("http://example.invalid/", true, &status));
}

// A started program gets its arguments as they are (no shell reads them), runs in the folder it is given,
// holds none of our open files, and is waited for with its exit status; quiet puts its output on /dev/null.
TEST_F(CPosixSystemServicesTest, ProgramsStartWithAnArgumentVectorInTheirFolder) {
    fs::path game = folder / "game dir";
    fs::create_directories(game);
    fs::path program = game / "tool";
    // What the program holds is read before its own redirections open anything.
    std::ofstream(program) << "#!/bin/sh\n"
                              "out=$(readlink /proc/$$/fd/1)\n"
                              "open=$(for f in /proc/$$/fd/*; do readlink \"$f\"; done)\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > arguments.txt\n"
                              "pwd > folder.txt\n"
                              "printf '%s\\n' \"$open\" > descriptors.txt\n"
                              "printf '%s\\n' \"$out\" > output.txt\n"
                              "exit 7\n";
    fs::permissions(program, fs::perms::owner_all);
    // A file of ours that the program must not hold.
    std::FILE* held = std::fopen((folder / "held").string().c_str(), "w");
    ASSERT_NE(held, nullptr);
    CPosixSystemServices services;
    const std::vector<std::string> arguments = {"a b", "$(touch " + (folder / "pwned").string() + ")", "",
                                                "'q'"};
    int status = 0;
    ASSERT_FALSE(services.startProgram(program.string(), arguments, game.string(), true, true, &status));
    std::fclose(held);
    EXPECT_EQ(status, 7);
    auto read = [&](const char* name) {
        std::ifstream in(game / name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(read("arguments.txt"), "a b\n$(touch " + (folder / "pwned").string() + ")\n\n'q'\n");
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    EXPECT_EQ(read("folder.txt"), game.string() + "\n");
    EXPECT_EQ(read("output.txt"), "/dev/null\n");
    std::string descriptors = read("descriptors.txt");
    EXPECT_EQ(descriptors.find((folder / "held").string()), std::string::npos) << descriptors;

    // Not quiet: the output is the engine's own.
    ASSERT_FALSE(services.startProgram(program.string(), {}, game.string(), false, true, &status));
    EXPECT_EQ(read("output.txt"), fs::read_symlink("/proc/self/fd/1").string() + "\n");
    // Relative paths and files that do not exist or cannot run are not started.
    EXPECT_TRUE(services.startProgram("tool", {}, game.string(), false, true, &status));
    EXPECT_TRUE(services.startProgram((game / "missing").string(), {}, game.string(), false, true, &status));
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::remove);
    EXPECT_TRUE(services.startProgram(program.string(), {}, game.string(), false, true, &status));
}
// Closing our descriptors in the child takes close_range or /proc there; where neither works (an old kernel
// or a filter refuses the call, and no /proc) the spawn that asks for it fails, and the program starts
// once without it: our descriptors are opened close-on-exec.
TEST_F(CPosixSystemServicesTest, AProgramStartsWhereTheChildCannotCloseOurFiles) {
    class CNoCloseRange : public CPosixSystemServices {
    public:
        std::vector<bool> spawns;

    protected:
        int spawn(pid_t& pid, const std::string& path, char* const* argv, const std::string& folder,
                  bool quiet, bool closeOthers) override {
            spawns.push_back(closeOthers);
            // What the child reports when close_range is refused and /proc/self/fd cannot be opened.
            return closeOthers ? ENOENT : CPosixSystemServices::spawn(pid, path, argv, folder, quiet, false);
        }
    };
    fs::path program = folder / "tool";
    std::ofstream(program) << "#!/bin/sh\npwd > folder.txt\nexit 5\n";
    fs::permissions(program, fs::perms::owner_all);
    CNoCloseRange services;
    int status = 0;
    ASSERT_FALSE(services.startProgram(program.string(), {}, folder.string(), true, true, &status));
    EXPECT_EQ(status, 5);
    EXPECT_TRUE(fs::exists(folder / "folder.txt"));
    EXPECT_EQ(services.spawns, (std::vector<bool>{true, false}));
    // A program that cannot start at all still fails, after the one more try.
    services.spawns.clear();
    const std::string missing = (folder / "missing").string();
    EXPECT_TRUE(services.startProgram(missing, {}, folder.string(), true, true, &status));
    EXPECT_EQ(services.spawns, (std::vector<bool>{true, false}));
}

TEST_F(CPosixSystemServicesTest, FontFamiliesByFilter) {
    CPosixSystemServices services;
    std::set<std::string> all;
    services.enumerateFontFamilies(all, false, false, false);
    if (all.count("DejaVu Sans") == 0 || all.count("IPAGothic") == 0) {
        GTEST_SKIP() << "the fonts that tools/install-deps installs are missing";
    }
    std::set<std::string> fixed;
    services.enumerateFontFamilies(fixed, true, true, false);
    EXPECT_EQ(fixed.count("DejaVu Sans Mono"), 1u);
    EXPECT_EQ(fixed.count("DejaVu Sans"), 0u);
    std::set<std::string> japanese;
    services.enumerateFontFamilies(japanese, true, false, true);
    EXPECT_EQ(japanese.count("IPAGothic"), 1u);
    EXPECT_EQ(japanese.count("DejaVu Sans"), 0u);
}

TEST_F(CPosixSystemServicesTest, FontFilesForFamiliesAndStyles) {
    CPosixSystemServices services;
    std::set<std::string> all;
    services.enumerateFontFamilies(all, false, false, false);
    if (all.count("DejaVu Sans") == 0 || all.count("IPAGothic") == 0) {
        GTEST_SKIP() << "the fonts that tools/install-deps installs are missing";
    }
    SFontMatch match;
    ASSERT_FALSE(services.findFontFile("DejaVu Sans", false, false, false, match));
    EXPECT_EQ(fs::path(match.path).filename(), "DejaVuSans.ttf");
    EXPECT_FALSE(match.embolden || match.oblique);
    ASSERT_FALSE(services.findFontFile("DejaVu Sans", true, false, false, match));
    EXPECT_EQ(fs::path(match.path).filename(), "DejaVuSans-Bold.ttf");
    EXPECT_FALSE(match.embolden);
    // IPAGothic has one upright regular face: bold and italic are made from it.
    ASSERT_FALSE(services.findFontFile("IPAGothic", true, true, false, match));
    EXPECT_TRUE(match.embolden);
    EXPECT_TRUE(match.oblique);
    // A family that is not installed, asked for with Japanese, finds a Japanese font.
    ASSERT_FALSE(services.findFontFile("No Such Gothic", false, false, true, match));
    EXPECT_NE(fs::path(match.path).filename().string().rfind("DejaVu", 0), 0u) << match.path;
}

}  // namespace
}  // namespace velmora
