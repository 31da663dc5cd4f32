#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/FileLock.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

// Two holders of one lock file exclude each other, in one process as between processes; a holder that
// waits is told once as it begins, and takes the lock as soon as the other lets go.
TEST(CFileLock, HoldersTakeTheLockInTurn) {
    const std::filesystem::path folder = testing::makeTestFolder("velmora_lock");
    const std::string path = (folder / ".lock").string();
    {
        auto first = std::make_unique<CFileLock>(path, 0);
        ASSERT_TRUE(first->isHeld());
        EXPECT_TRUE(std::filesystem::exists(path));
        int told = 0;
        EXPECT_FALSE(CFileLock(path, 0, [&told]() { ++told; }).isHeld());
        EXPECT_EQ(told, 0);

        std::atomic<int> waits{0};
        std::atomic<bool> held{false};
        std::thread second([&]() {
            // A failure bound only: the first holder lets go once this one is seen waiting.
            const CFileLock lock(path, 120000, [&waits]() { ++waits; });
            held = lock.isHeld();
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (waits == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_EQ(waits, 1);
        EXPECT_FALSE(held);
        first.reset();
        second.join();
        EXPECT_TRUE(held);
        EXPECT_EQ(waits, 1);
    }
    // Given back with the object.
    EXPECT_TRUE(CFileLock(path, 0).isHeld());
    // Where no lock file can be made, nothing is held.
    EXPECT_FALSE(CFileLock((folder / "missing" / ".lock").string(), 0).isHeld());
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmora
