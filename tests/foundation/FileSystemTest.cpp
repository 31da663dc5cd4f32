#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "TempGameFolder.h"
#include "foundation/CAtomicFile.h"
#include "foundation/FileSystem.h"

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

TEST_F(FileSystemTest, AtomicWriteKeepsTheCaseOfAnExistingFile) {
    writeFile("save/Slot.DAT", "old");
    ASSERT_FALSE(writeFileAtomically("slot.dat", "new", 3, kEncodingUtf8, EFileBase::Save));
    EXPECT_EQ(readFile("save/Slot.DAT"), "new");
    EXPECT_EQ(countEntries(folder / "save"), 1u);
}

// A save the player linked into a synchronised folder stays a link: the write goes to the link's target,
// through a temporary file beside the target, and the linked copy is the one that changes.
TEST_F(FileSystemTest, AtomicWriteGoesThroughALink) {
    namespace fs = std::filesystem;
    writeFile("synced/slot1.dat", "old");
    writeFile("synced/deeper/saveg.dat", "old globals");
    fs::create_symlink(folder / "synced/slot1.dat", folder / "save/slot1.dat");
    // A link to a link, relative this time.
    fs::create_symlink("../synced/deeper/saveg.dat", folder / "save/inner.dat");
    fs::create_symlink("inner.dat", folder / "save/saveg.dat");
    struct SCase {
        const char* name;
        const char* target;
        const char* content;
    };
    for (const SCase& c : {SCase{"slot1.dat", "synced/slot1.dat", "new slot"},
                           SCase{"saveg.dat", "synced/deeper/saveg.dat", "new globals"}}) {
        ASSERT_FALSE(writeFileAtomically(c.name, c.content, std::strlen(c.content), kEncodingUtf8,
                                         EFileBase::Save))
            << c.name;
        EXPECT_TRUE(fs::is_symlink(folder / "save" / c.name)) << c.name;
        EXPECT_EQ(readFile(c.target), c.content) << c.name;
        EXPECT_EQ(readFile(fs::path("save") / c.name), c.content) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(folder / "save/inner.dat"));
    // No temporary file beside the links or beside their targets.
    EXPECT_EQ(countEntries(folder / "save"), 3u);
    EXPECT_EQ(countEntries(folder / "synced"), 2u);
    EXPECT_EQ(countEntries(folder / "synced/deeper"), 1u);
}

// A link that leads nowhere (its target gone, or a loop) is no file to write: the write fails, and the link
// stays as it was for the player to mend.
TEST_F(FileSystemTest, AtomicWriteThroughABrokenLinkFails) {
    namespace fs = std::filesystem;
    fs::create_symlink(folder / "gone/slot1.dat", folder / "save/dangling.dat");
    fs::create_symlink("loop2.dat", folder / "save/loop1.dat");
    fs::create_symlink("loop1.dat", folder / "save/loop2.dat");
    for (const char* name : {"dangling.dat", "loop1.dat"}) {
        EXPECT_TRUE(writeFileAtomically(name, "x", 1, kEncodingUtf8, EFileBase::Save)) << name;
        EXPECT_TRUE(fs::is_symlink(folder / "save" / name)) << name;
        EXPECT_NE(takeAtomicWriteError(), std::error_code()) << name;
    }
    EXPECT_EQ(countEntries(folder / "save"), 3u);
    EXPECT_FALSE(fs::exists(folder / "gone"));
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

    std::tm untouched{};
    untouched.tm_year = 42;
    EXPECT_EQ(getFileModifiedTime("missing.dat", &untouched, kEncodingUtf8, EFileBase::Save), 0);
    EXPECT_EQ(untouched.tm_year, 42);
}

}  // namespace
}  // namespace velmora
