// Named shared objects are private to the user: mode 0600, the user id in the name, and the opening side
// refuses shared memory that others can reach.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "platform/posix/CPosixIpcSystem.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The random suffix keeps concurrent runs and leftovers from earlier runs from clashing, though it
// does not guarantee uniqueness.
std::string uniqueName() {
    return "VelmoraIpcTest_" + std::to_string(std::random_device()());
}

TEST(CPosixIpcSystem, ObjectsCarryTheUserIdAndOwnerOnlyMode) {
    CPosixIpcSystem system;
    const std::string name = uniqueName();
    // For name "X" and effective uid 1000, the system name is "/X.1000".
    EXPECT_EQ(CPosixIpcSystem::systemName(name), "/" + name + "." + std::to_string(geteuid()));
    auto memory = system.createSharedMemory(name, 128);
    auto event = system.createEvent(name + "_e");
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(event, nullptr);
    // On Linux, POSIX shared memory objects appear as files under /dev/shm.
    const fs::path file = "/dev/shm" + CPosixIpcSystem::systemName(name);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Named semaphores appear there as "sem." followed by the name without its leading slash,
    // hence substr(1).
    const fs::path semaphore = "/dev/shm/sem." + CPosixIpcSystem::systemName(name + "_e").substr(1);
    ASSERT_TRUE(fs::exists(semaphore));
    EXPECT_EQ(fs::status(semaphore).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    memory.reset();
    event.reset();
    EXPECT_FALSE(fs::exists(file));  // the creating side removes its objects
    EXPECT_FALSE(fs::exists(semaphore));
}

TEST(CPosixIpcSystem, BothSidesShareMemoryAndEvents) {
    CPosixIpcSystem system;
    const std::string name = uniqueName();
    auto created = system.createSharedMemory(name, 64);
    auto opened = system.openSharedMemory(name);
    ASSERT_NE(opened, nullptr);
    size_t size = 0;
    // map reports the mapped length through size, which must equal the 64 bytes requested.
    uint8_t* view = created->map(size);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(size, 64u);
    // Seven bytes copies the terminating NUL too, which EXPECT_STREQ needs when reading through
    // the other view.
    std::memcpy(view, "shared", 7);
    created->unmap();
    view = opened->map(size);
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(view), "shared");
    opened->unmap();

    auto event = system.createEvent(name + "_e");
    auto other = system.openEvent(name + "_e");
    ASSERT_NE(other, nullptr);
    // A false result is success here: the event starts unsignalled, and a second set does not add
    // a second signal, so only one tryTake succeeds.
    EXPECT_FALSE(other->tryTake());
    EXPECT_FALSE(event->set());
    EXPECT_FALSE(event->set());  // an event holds one signal
    EXPECT_TRUE(other->tryTake());
    EXPECT_FALSE(other->tryTake());
    // Opening a name that was never created gives nullptr rather than creating the object.
    EXPECT_EQ(system.openSharedMemory(uniqueName()), nullptr);
    EXPECT_EQ(system.openEvent(uniqueName()), nullptr);
}

TEST(CPosixIpcSystem, MemoryOthersCanReachIsRefused) {
    CPosixIpcSystem system;
    const std::string name = uniqueName();
    auto created = system.createSharedMemory(name, 64);
    const fs::path file = "/dev/shm" + CPosixIpcSystem::systemName(name);
    // Adding group and other read bits to the backing file is enough for openSharedMemory to
    // refuse it.
    fs::permissions(file, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    EXPECT_EQ(system.openSharedMemory(name), nullptr);
}

TEST(CPosixIpcSystem, AStaleObjectIsReplaced) {
    CPosixIpcSystem system;
    const std::string name = uniqueName();
    auto first = system.createSharedMemory(name, 16);
    // Creating under a name already in use replaces the object, so a later open maps the 32-byte
    // second one.
    auto second = system.createSharedMemory(name, 32);
    ASSERT_NE(second, nullptr);
    auto opened = system.openSharedMemory(name);
    size_t size = 0;
    ASSERT_NE(opened->map(size), nullptr);
    EXPECT_EQ(size, 32u);
    opened->unmap();
}

}  // namespace
}  // namespace velmora
