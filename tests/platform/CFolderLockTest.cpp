#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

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

}  // namespace
}  // namespace velmora
