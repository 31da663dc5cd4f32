#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/FolderLock.h"
#include "tests/support/RefusedCalls.h"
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
    EXPECT_TRUE(CFolderLock(folder.string(), {kFile}).isHeld());
    EXPECT_TRUE(fs::is_empty(folder)) << "no file is made";
    for (const char* what : {"a link", "a folder"}) {
        if (std::string(what) == "a link") {
            fs::create_symlink("elsewhere", folder / kFile);
        } else {
            fs::create_directory(folder / kFile);
        }
        EXPECT_TRUE(CFolderLock(folder.string(), {kFile}).isHeld()) << what;
        fs::remove(folder / kFile);
    }

    testing::writeFileBelow(folder.string(), kFile, "");
    const int other = ::open((folder / kFile).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(CFolderLock(folder.string(), {kFile}).getState(), CFolderLock::EState::Busy);
    EXPECT_TRUE(CFolderLock(folder.string()).isHeld()) << "the file's holder alone made it busy";
    ASSERT_EQ(flock(other, LOCK_UN), 0);
    {
        const CFolderLock both(folder.string(), {kFile});
        ASSERT_TRUE(both.isHeld());
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "the file's lock is held too";
    }
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "and goes with the holder";
    ::close(other);
    fs::remove_all(folder);
}

const char kTurn[] = "turn.lock";
const SFolderLockFiles kTurnFiles{nullptr, kTurn};

std::string thisHost() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// The text of a lock file that names a holder.
std::string holderOf(const std::string& host, pid_t pid, const std::string& start) {
    return "velmora-lock\nhost=" + host + "\npid=" + std::to_string(pid) + "\nstart=" + start + "\ntoken=1\n";
}

// Where flock is refused (ENOLCK, as on a file system without locks), holders take turns through the lock
// file: made where none is, naming its holder (host, process, when it started), and gone with it. A second
// holder, in this process or another, finds it busy and is told who holds it. Without a lock file named,
// there is no lock, and the system's reason is told.
TEST(CFolderLock, WhereFlockIsRefusedHoldersTakeTurnsThroughTheLockFile) {
    namespace fs = std::filesystem;
    const fs::path folder = testing::makeTestFolder("velmora_lock");
    testing::runRefusing({0, ENOLCK}, [&]() {
        const CFolderLock none(folder.string());
        EXPECT_EQ(none.getState(), CFolderLock::EState::Unavailable);
        EXPECT_EQ(none.getError(), ENOLCK);
        const CFolderLock unnamed("", kTurnFiles);
        EXPECT_EQ(unnamed.getState(), CFolderLock::EState::Unavailable);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("/") / kTurn)) << "made at the root";

        auto first = std::make_unique<CFolderLock>(folder.string(), kTurnFiles);
        ASSERT_TRUE(first->isHeld());
        EXPECT_FALSE(first->tookFromHolder());
        EXPECT_TRUE(first->isStillHeld());
        const std::string text = testing::readFileBelow(folder, kTurn);
        for (const std::string& line :
             {std::string("velmora-lock\n"), "\nhost=" + thisHost() + "\n",
              "\npid=" + std::to_string(getpid()) + "\n", std::string("\nstart=")}) {
            EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
        }
        const CFolderLock second(folder.string(), kTurnFiles);
        EXPECT_EQ(second.getState(), CFolderLock::EState::Busy);
        EXPECT_EQ(second.getHolder(), text);
        const pid_t child = fork();
        if (child == 0) {
            _exit(CFolderLock(folder.string(), kTurnFiles).getState() == CFolderLock::EState::Busy ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "busy for another process too";
        first.reset();
        EXPECT_FALSE(fs::exists(folder / kTurn)) << "gone with its holder";
        EXPECT_TRUE(CFolderLock(folder.string(), kTurnFiles).isHeld());
        EXPECT_TRUE(fs::is_empty(folder));
    });
    fs::remove_all(folder);
}

// A lock file whose holder is gone from this host (no process of its number, or one that started at another
// time) is broken at once. One whose holder may run (of this host, or of another host, or one whose text is
// not yet written) keeps the lock busy, unless the holder asked to be broken is the one it names: then it is
// broken and taken, and its holder finds it holds the lock no more (its file stays the new holder's).
// Anything that is no lock file in its place gives no lock.
TEST(CFolderLock, ALockFileIsBrokenAtOnceOnlyWhenItsHolderIsGone) {
    namespace fs = std::filesystem;
    const fs::path folder = testing::makeTestFolder("velmora_lock");
    testing::runRefusing({0, ENOLCK}, [&]() {
        const pid_t ended = fork();
        if (ended == 0) {
            _exit(0);
        }
        int status = 0;
        waitpid(ended, &status, 0);
        const struct {
            const char* what;
            std::string text;
            bool gone;
        } cases[] = {
            {"a process that ended", holderOf(thisHost(), ended, "1"), true},
            {"a number that another process took", holderOf(thisHost(), getpid(), "1"), true},
            {"a process of another host", holderOf("elsewhere.invalid", ended, "1"), false},
            {"a text not yet written", "", false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            testing::writeFileBelow(folder, kTurn, c.text);
            {
                const CFolderLock lock(folder.string(), kTurnFiles);
                EXPECT_EQ(lock.getState(), c.gone ? CFolderLock::EState::Held : CFolderLock::EState::Busy);
                EXPECT_FALSE(lock.tookFromHolder());
                if (!c.gone) {
                    EXPECT_EQ(lock.getHolder(), c.text);
                    EXPECT_EQ(CFolderLock(folder.string(), kTurnFiles, std::string("another")).getState(),
                              CFolderLock::EState::Busy);
                }
            }
            if (!c.gone) {
                const CFolderLock taken(folder.string(), kTurnFiles, c.text);
                EXPECT_TRUE(taken.isHeld());
                EXPECT_TRUE(taken.tookFromHolder());
            }
            EXPECT_FALSE(fs::exists(folder / kTurn));
        }

        auto running = std::make_unique<CFolderLock>(folder.string(), kTurnFiles);
        ASSERT_TRUE(running->isHeld());
        const CFolderLock waiting(folder.string(), kTurnFiles);
        ASSERT_EQ(waiting.getState(), CFolderLock::EState::Busy);
        {
            const CFolderLock breaking(folder.string(), kTurnFiles, waiting.getHolder());
            EXPECT_TRUE(breaking.isHeld());
            EXPECT_TRUE(breaking.tookFromHolder());
            EXPECT_FALSE(running->isStillHeld());
            const std::string taken = testing::readFileBelow(folder, kTurn);
            running.reset();
            EXPECT_EQ(testing::readFileBelow(folder, kTurn), taken) << "the new holder's file stays";
        }
        EXPECT_FALSE(fs::exists(folder / kTurn));

        for (const char* what : {"a folder", "a link"}) {
            if (std::string(what) == "a folder") {
                fs::create_directory(folder / kTurn);
            } else {
                fs::create_symlink("elsewhere", folder / kTurn);
            }
            const CFolderLock lock(folder.string(), kTurnFiles);
            EXPECT_EQ(lock.getState(), CFolderLock::EState::Unavailable) << what;
            EXPECT_NE(lock.getError(), 0) << what;
            fs::remove(folder / kTurn);
        }
    });
    fs::remove_all(folder);
}

// A lock file that other holders take and let go of as fast as they can never makes the lock look
// unavailable to one that tries meanwhile: a file gone between being found and being read is looked for again.
TEST(CFolderLock, ALockFileThatComesAndGoesMeanwhileIsNoReasonToGoWithoutTheLock) {
    namespace fs = std::filesystem;
    const fs::path folder = testing::makeTestFolder("velmora_lock");
    testing::runRefusing({0, ENOLCK}, [&]() {
        const std::string path = (folder / kTurn).string();
        const std::string other = holderOf("elsewhere.invalid", getpid(), "1");
        std::atomic<bool> done{false};
        std::thread churn([&]() {
            while (!done.load()) {
                const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (made >= 0) {
                    EXPECT_EQ(::write(made, other.data(), other.size()), static_cast<ssize_t>(other.size()));
                    ::close(made);
                }
                unlink(path.c_str());
            }
        });
        int unavailable = 0;
        int lastError = 0;
        for (int attempt = 0; attempt < 5000; ++attempt) {
            const CFolderLock lock(folder.string(), kTurnFiles);
            if (lock.getState() == CFolderLock::EState::Unavailable) {
                ++unavailable;
                lastError = lock.getError();
            }
        }
        done = true;
        churn.join();
        EXPECT_EQ(unavailable, 0) << "last error: " << std::strerror(lastError);
    });
    fs::remove_all(folder);
}

}  // namespace
}  // namespace velmora
