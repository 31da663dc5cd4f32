#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "TempGameFolder.h"
#include "foundation/CAtomicFile.h"
#include "foundation/FileSystem.h"
#include "foundation/SystemServices.h"
#include "platform/posix/CPosixSystemServices.h"
#include "tests/support/NonRegularFiles.h"
#include "tests/support/RefusedCalls.h"

namespace velmora {
namespace {

using FileSystemTest = TempGameFolderTest;

size_t countEntries(const std::filesystem::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++n;
    }
    return n;
}

TEST_F(FileSystemTest, CreateFileWithDirectoriesMakesEveryFolderOnTheWay) {
    std::FILE* stream = nullptr;
    ASSERT_FALSE(createFileWithDirectories("save/sub/dir/file.dat", &stream, kEncodingUtf8));
    ASSERT_NE(stream, nullptr);
    std::fputs("x", stream);
    std::fclose(stream);
    EXPECT_EQ(readFile("save/sub/dir/file.dat"), "x");
    EXPECT_TRUE(fileExists("save\\sub\\dir\\file.dat", kEncodingUtf8));
    removeFile("save/sub/dir/file.dat", kEncodingUtf8);
    EXPECT_FALSE(fileExists("save/sub/dir/file.dat", kEncodingUtf8));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "save/sub/dir"));
}

TEST_F(FileSystemTest, AtomicWriteReplacesTheFileWhole) {
    writeFile("save/slot.dat", "old");
    ASSERT_FALSE(writeFileAtomically("slot.dat", "new content", 11, kEncodingUtf8, EFileBase::Save));
    EXPECT_EQ(readFile("save/slot.dat"), "new content");
    EXPECT_EQ(countEntries(folder / "save"), 1u);  // no temporary file left
    ASSERT_FALSE(writeFileAtomically("deep/er/file.dat", "x", 1, kEncodingUtf8, EFileBase::Save));
    EXPECT_EQ(readFile("save/deep/er/file.dat"), "x");
}

// A write that asks what its replace took the place of is told: nothing, or the very file that was there,
// open to read, also one that another writer put there after the write's last look; no temporary file stays.
TEST_F(FileSystemTest, AReplaceHandsOverTheFileItTookThePlaceOf) {
    const struct {
        const char* what;
        const char* before;   // the file there before the write (none when null)
        const char* between;  // what another writer puts there right before the replace (nothing when null)
        CAtomicFile::EReplaced how;
        const char* handed;
    } cases[] = {
        {"no file", nullptr, nullptr, CAtomicFile::EReplaced::Nothing, ""},
        {"the file there", "old", nullptr, CAtomicFile::EReplaced::Kept, "old"},
        {"a file put there in between", "old", "theirs", CAtomicFile::EReplaced::Kept, "theirs"},
        {"a file made there in between", nullptr, "theirs", CAtomicFile::EReplaced::Kept, "theirs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder / "save");
        if (c.before != nullptr) {
            writeFile("save/slot.dat", c.before);
        }
        // Right before the replace, after the write's last look.
        const auto between = [this, &c](const std::string&) {
            if (c.between != nullptr) {
                // Replaced as another writer replaces it: a new file renamed over it.
                writeFile("save/other.tmp", c.between);
                std::filesystem::rename(folder / "save/other.tmp", folder / "save/slot.dat");
            }
            return false;
        };
        int calls = 0;
        CAtomicFile::EReplaced how = CAtomicFile::EReplaced::Unknown;
        std::string handed;
        const bool failed = writeFileAtomically(
            "slot.dat", "new", 3, kEncodingUtf8, EFileBase::Save, nullptr, between,
            [&](CAtomicFile::EReplaced replacedHow, std::FILE* replaced) {
                ++calls;
                how = replacedHow;
                char buffer[64];
                const size_t read = replaced != nullptr ? std::fread(buffer, 1, sizeof buffer, replaced) : 0;
                handed.assign(buffer, read);
            });
        EXPECT_FALSE(failed);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(how, c.how);
        EXPECT_EQ(handed, c.handed);
        EXPECT_EQ(readFile("save/slot.dat"), "new");
        EXPECT_EQ(countEntries(folder / "save"), 1u);
    }
}

// Where the system refuses the replace in one step, for whatever reason (a sandbox's filter made before the
// call answers EPERM or EACCES; a file system without it EINVAL; EXDEV, ENOSYS, ENOTSUP), the file is
// replaced by the plain rename all the same, which cannot tell what it took the place of.
TEST_F(FileSystemTest, AReplaceThatTheSystemRefusesInOneStepIsARenameAllTheSame) {
    for (const int refusal : {EPERM, EACCES, EXDEV, EINVAL, ENOSYS, ENOTSUP, EIO}) {
        SCOPED_TRACE(std::strerror(refusal));
        testing::runRefusing({refusal, 0}, [&]() {
            for (const bool there : {false, true}) {
                SCOPED_TRACE(there ? "a file there" : "no file there");
                std::filesystem::remove_all(folder / "save");
                if (there) {
                    writeFile("save/slot.dat", "old");
                }
                int calls = 0;
                CAtomicFile::EReplaced how = CAtomicFile::EReplaced::Kept;
                const bool failed =
                    writeFileAtomically("slot.dat", "new", 3, kEncodingUtf8, EFileBase::Save, nullptr, {},
                                        [&](CAtomicFile::EReplaced replacedHow, std::FILE*) {
                                            ++calls;
                                            how = replacedHow;
                                        });
                EXPECT_FALSE(failed);
                EXPECT_FALSE(takeAtomicWriteError());
                EXPECT_EQ(calls, 1);
                EXPECT_EQ(how, CAtomicFile::EReplaced::Unknown);
                EXPECT_EQ(readFile("save/slot.dat"), "new");
                EXPECT_EQ(countEntries(folder / "save"), 1u);
            }
        });
    }
    // It fails only where the rename fails too (here its file is gone): the old file stays as it was.
    testing::runRefusing({EPERM, 0}, [&]() {
        writeFile("save/slot.dat", "old");
        const bool failed = writeFileAtomically(
            "slot.dat", "new", 3, kEncodingUtf8, EFileBase::Save, nullptr,
            [](const std::string& temporary) { return !std::filesystem::remove(temporary); },
            [](CAtomicFile::EReplaced, std::FILE*) {});
        EXPECT_TRUE(failed);
        EXPECT_EQ(takeAtomicWriteError(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(readFile("save/slot.dat"), "old");
    });
}

TEST_F(FileSystemTest, AtomicWriteThatFailsLeavesTheOldFile) {
    writeFile("save/slot.dat", "old");
    {
        CAtomicFile file;
        ASSERT_FALSE(file.open("slot.dat", kEncodingUtf8, EFileBase::Save));
        ASSERT_FALSE(file.write("half", 4));
        // Abandoned: never committed.
    }
    EXPECT_EQ(readFile("save/slot.dat"), "old");
    EXPECT_EQ(countEntries(folder / "save"), 1u);

    // The rename itself fails: the target became a folder with something in it.
    CAtomicFile file;
    ASSERT_FALSE(file.open("slot.dat", kEncodingUtf8, EFileBase::Save));
    ASSERT_FALSE(file.write("new", 3));
    std::filesystem::remove(folder / "save/slot.dat");
    writeFile("save/slot.dat/keep.txt", "kept");
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(readFile("save/slot.dat/keep.txt"), "kept");
    EXPECT_EQ(countEntries(folder / "save"), 1u);

    // A folder cannot be written over at all.
    EXPECT_TRUE(writeFileAtomically("slot.dat", "x", 1, kEncodingUtf8, EFileBase::Save));
}

// A program the game starts while a save is being written never holds the temporary file open.
TEST_F(FileSystemTest, TheTemporaryFileOfAWriteIsClosedOnExec) {
    CAtomicFile file;
    ASSERT_FALSE(file.open("slot.dat", kEncodingUtf8, EFileBase::Save));
    const int flags = fcntl(fileno(file.getStream()), F_GETFD);
    ASSERT_NE(flags, -1);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
}

TEST_F(FileSystemTest, AtomicWriteKeepsTheCaseOfAnExistingFile) {
    writeFile("save/Slot.DAT", "old");
    ASSERT_FALSE(writeFileAtomically("slot.dat", "new", 3, kEncodingUtf8, EFileBase::Save));
    EXPECT_EQ(readFile("save/Slot.DAT"), "new");
    EXPECT_EQ(countEntries(folder / "save"), 1u);
}

// A link is written through only to a regular file the writer takes for its own (a save the player linked
// into a synchronised folder): that file is replaced beside itself and the link stays. A link to anything
// else, and any link of a writer that follows none, is replaced where it stands, whatever it leads to stays
// as it was, and the write says why. The writer's check sees only regular files.
TEST_F(FileSystemTest, AWriteFollowsALinkOnlyToAFileTheWriterTakesForItsOwn) {
    namespace fs = std::filesystem;
    std::vector<std::string> asked;
    const TFollowLink own = [&asked](const std::string& target) {
        asked.push_back(target);
        return target.find("own") != std::string::npos;
    };
    writeFile("synced/own.dat", "old own");
    writeFile("synced/deeper/own-too.dat", "old own too");
    writeFile("synced/profile", "export EDITOR=vi\n");
    writeFile("synced/folder/kept.txt", "kept");
    ASSERT_TRUE(testing::makeFifo(folder / "synced/fifo"));
    const bool device = mknod((folder / "synced/device").c_str(), S_IFCHR | 0600, makedev(0, 0)) == 0;
    // A link to a link, relative this time.
    fs::create_symlink("../synced/deeper/own-too.dat", folder / "save/inner");
    fs::create_symlink("loop2.dat", folder / "save/loop1.dat");
    fs::create_symlink("loop1.dat", folder / "save/loop2.dat");
    const struct {
        const char* name;
        const char* target;  // below the test folder; empty for the link made above
        bool checked;
        bool followed;
        ELinkReplaced why;  // told to a writer that checks
    } cases[] = {
        {"own.dat", "synced/own.dat", true, true, ELinkReplaced::None},
        {"chain.dat", "", true, true, ELinkReplaced::None},
        {"unchecked.dat", "synced/own.dat", false, false, ELinkReplaced::None},
        {"profile.dat", "synced/profile", true, false, ELinkReplaced::NotOwn},
        {"dangling.dat", "gone/slot.dat", true, false, ELinkReplaced::Missing},
        {"loop1.dat", "", true, false, ELinkReplaced::Missing},
        {"folder.dat", "synced/folder", true, false, ELinkReplaced::Folder},
        {"fifo.dat", "synced/fifo", true, false, ELinkReplaced::NotRegular},
        {"device.dat", "synced/device", true, false, ELinkReplaced::NotRegular},
    };
    const auto describe = [this](const fs::path& path) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(folder / path, error);
        return status.type() == fs::file_type::regular ? "file:" + readFile(path)
                                                       : std::to_string(static_cast<int>(status.type()));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "device.dat" && !device) {
            std::printf("(no device row: device nodes cannot be made here)\n");
            continue;
        }
        if (std::string(c.name) == "chain.dat") {
            fs::create_symlink("inner", folder / "save/chain.dat");
        } else if (c.target[0] != '\0') {
            fs::create_symlink(folder / c.target, folder / "save" / c.name);
        }
        const std::string linkedTo = c.target[0] != '\0' ? describe(c.target) : std::string();
        asked.clear();
        const std::string content = std::string("new ") + c.name;
        ASSERT_FALSE(writeFileAtomically(c.name, content.data(), content.size(), kEncodingUtf8,
                                         EFileBase::Save, c.checked ? own : TFollowLink()));
        EXPECT_EQ(takeReplacedLink(), c.why);
        EXPECT_EQ(readFile(fs::path("save") / c.name), content);
        if (c.followed) {
            EXPECT_TRUE(fs::is_symlink(folder / "save" / c.name));
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(readFile(fs::relative(asked[0], folder)), content) << "the file it leads to is written";
        } else {
            EXPECT_FALSE(fs::is_symlink(folder / "save" / c.name)) << "the link is replaced";
            if (c.target[0] != '\0') {
                EXPECT_EQ(describe(c.target), linkedTo) << "what it led to stays as it was";
            }
            const bool regular = c.why == ELinkReplaced::NotOwn;
            EXPECT_EQ(asked.size(), regular ? 1u : 0u) << "the check sees regular files only";
        }
    }
    EXPECT_EQ(readFile("synced/deeper/own-too.dat"), "new chain.dat");
    EXPECT_TRUE(fs::is_symlink(folder / "save/inner"));
    EXPECT_FALSE(fs::exists(folder / "gone"));
    EXPECT_TRUE(fs::is_symlink(folder / "save/loop2.dat"));
    // No temporary file is left anywhere.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// Another copy of the game that starts while a write is between its flush and its rename (a busy machine
// pauses a thread anywhere) never takes that write's temporary file: the write still holds it, and renames
// it. The other copy's start is a child process that the write waits for, so the order is certain.
TEST_F(FileSystemTest, AStartingCopyNeverTakesATemporaryFileThatAWriteWillRename) {
    CPosixSystemServices services;
    setSystemServices(&services);
    writeFile("save/slot1.dat", "old");
    int childStatus = -1;
    std::string held;
    const auto otherCopyStarts = [&services, &childStatus, &held](const std::string& temporary) {
        held = temporary;
        const pid_t child = fork();
        if (child == 0) {
            _exit(services.removeAbandonedFile(temporary, true) ? 0 : 1);
        }
        int status = 0;
        if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            childStatus = WEXITSTATUS(status);
        }
        return false;
    };
    const bool failed =
        writeFileAtomically("slot1.dat", "new", 3, kEncodingUtf8, EFileBase::Save, nullptr, otherCopyStarts);
    const std::error_code why = takeAtomicWriteError();
    setSystemServices(nullptr);
    EXPECT_NE(held.find(".slot1.dat."), std::string::npos) << held;
    EXPECT_EQ(childStatus, 1) << "the other copy left the temporary file alone";
    EXPECT_FALSE(failed) << why.message();
    EXPECT_EQ(readFile("save/slot1.dat"), "new");
    EXPECT_EQ(countEntries(folder / "save"), 1u);
}

TEST_F(FileSystemTest, ModifiedTimeOfAFileAndOfNone) {
    writeFile("save/a.dat", "x");
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 7;
    when.tm_min = 8;
    when.tm_sec = 9;
    when.tm_isdst = -1;
    std::time_t stamp = std::mktime(&when);
    auto fileTime = std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(stamp));
    std::filesystem::last_write_time(folder / "save/a.dat", fileTime);

    std::tm out{};
    EXPECT_NE(getFileModifiedTime("a.dat", &out, kEncodingUtf8, EFileBase::Save), 0);
    EXPECT_EQ(out.tm_year, 124);
    EXPECT_EQ(out.tm_mon, 2);
    EXPECT_EQ(out.tm_mday, 5);
    EXPECT_EQ(out.tm_hour, 7);
    EXPECT_EQ(out.tm_min, 8);
    EXPECT_EQ(out.tm_sec, 9);
    EXPECT_EQ(formatFileTime(out, "yy-M-d h:m", kEncodingUtf8), "24-3-5 7:8");
    EXPECT_EQ(formatFileTime(out, "", kEncodingUtf8), "2024/03/05 07:08:09");
    // A long token is one of whole characters: in Shift_JIS "\x83\x6D" (ノ) ends in the byte of "m", and
    // "\x83\x79" (ペ) in that of "y".
    EXPECT_EQ(formatFileTime(out, "\x83\x6Dm", kEncodingShiftJis), std::string("\x83\x6D") + "8");
    EXPECT_EQ(formatFileTime(out, "\x83\x79yyy", kEncodingShiftJis), std::string("\x83\x79") + "24y");

    std::tm untouched{};
    untouched.tm_year = 42;
    EXPECT_EQ(getFileModifiedTime("missing.dat", &untouched, kEncodingUtf8, EFileBase::Save), 0);
    EXPECT_EQ(untouched.tm_year, 42);
}

}  // namespace
}  // namespace velmora
