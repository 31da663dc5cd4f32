#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/FolderLock.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

// Two holders of one folder's lock exclude each other, in one process as between processes, and the lock goes
// with its holder; taking it never waits.
TEST(CFolderLock, HoldersTakeTheLockInTurn) {
    const std::filesystem::path folder = testing::makeTestFolder("velmora_lock");
    {
        auto first = std::make_unique<CFolderLock>(folder.string());
        ASSERT_TRUE(first->isHeld());
        const CFolderLock second(folder.string());
        EXPECT_EQ(second.getState(), CFolderLock::EState::Busy);
        first.reset();
        EXPECT_TRUE(CFolderLock(folder.string()).isHeld());
    }
    // No file of its own is made.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::remove_all(folder);
}

// What is no folder gives no lock, and says why: nothing else is opened in its place.
TEST(CFolderLock, WhatIsNoFolderIsNoLock) {
    const std::filesystem::path folder = testing::makeTestFolder("velmora_lock");
    testing::writeFileBelow(folder.string(), "file", "x");
    for (const char* name : {"missing", "file"}) {
        const CFolderLock lock((folder / name).string());
        EXPECT_EQ(lock.getState(), CFolderLock::EState::Unavailable) << name;
        EXPECT_NE(lock.getError(), 0) << name;
    }
    std::filesystem::remove_all(folder);
}

// With a lock file named, its lock is taken too while a regular file of that name is there: a holder of the
// file alone keeps the lock busy, and the lock held keeps the file's too; anything else of that name is passed
// over, and no file is made.
TEST(CFolderLock, ALockFileIsTakenTooWhileItIsThere) {
    namespace fs = std::filesystem;
    const fs::path folder = testing::makeTestFolder("velmora_lock");
    const char kFile[] = "old.lock";
    EXPECT_TRUE(CFolderLock(folder.string(), kFile).isHeld());
    EXPECT_TRUE(fs::is_empty(folder)) << "no file is made";
    for (const char* what : {"a link", "a folder"}) {
        if (std::string(what) == "a link") {
            fs::create_symlink("elsewhere", folder / kFile);
        } else {
            fs::create_directory(folder / kFile);
        }
        EXPECT_TRUE(CFolderLock(folder.string(), kFile).isHeld()) << what;
        fs::remove(folder / kFile);
    }

    testing::writeFileBelow(folder.string(), kFile, "");
    const int other = ::open((folder / kFile).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(CFolderLock(folder.string(), kFile).getState(), CFolderLock::EState::Busy);
    EXPECT_TRUE(CFolderLock(folder.string()).isHeld()) << "the file's holder alone made it busy";
    ASSERT_EQ(flock(other, LOCK_UN), 0);
    {
        const CFolderLock both(folder.string(), kFile);
        ASSERT_TRUE(both.isHeld());
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the file's lock is held too";
    }
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "and goes with the holder";
    ::close(other);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace velmora
