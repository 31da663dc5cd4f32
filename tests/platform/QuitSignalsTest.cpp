#include "platform/posix/QuitSignals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

namespace velmora {
namespace {

// Each case runs in a process of its own (the handlers and the watchdog are the process's): a request to
// end is taken, the orderly end begins, and a step of it runs far past a short bound of the end.
class QuitSignalsDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

constexpr int kBound = 500;

[[noreturn]] void endWithALongStep(bool writesPlayerFiles, std::chrono::milliseconds step) {
    catchQuitSignals();
    watchQuitSignals();
    setOrderlyEndBound(kBound);
    std::raise(SIGTERM);
    takeQuitSignal();
    enterOrderlyEnd();
    const bool before = markPlayerFilesWrite(writesPlayerFiles);
    std::this_thread::sleep_for(step);
    markPlayerFilesWrite(before);
    _exit(7);
}

TEST_F(QuitSignalsDeathTest, TheEndsWritesOfThePlayersFilesAreWaitedForPastItsBound) {
    EXPECT_EXIT(endWithALongStep(true, std::chrono::milliseconds(kBound * 6)), ::testing::ExitedWithCode(7),
                "");
}

TEST_F(QuitSignalsDeathTest, AnythingElseOfTheEndPastItsBoundIsCutByTheSignal) {
    EXPECT_EXIT(endWithALongStep(false, std::chrono::seconds(60)), ::testing::KilledBySignal(SIGTERM),
                "did not finish within");
}

// A request that comes while the engine starts waits for the start-up, but not for ever: a start-up that
// never lets the game run (a display that hangs as the window is made) is ended by the signal after the
// orderly end's bound.
TEST_F(QuitSignalsDeathTest, AStartUpThatNeverEndsIsCutAfterTheEndsBound) {
    const auto startForEver = [] {
        catchQuitSignals();
        setOrderlyEndBound(kBound);
        std::raise(SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        _exit(9);
    };
    EXPECT_EXIT(startForEver(), ::testing::KilledBySignal(SIGTERM), "came while the engine started");
}

// Once the player's files are written, the rest of the end is cut after its bound, and the process ends with
// the exit code the orderly end gave it.
TEST_F(QuitSignalsDeathTest, ACutRestOfTheEndEndsWithTheOrderlyEndsExitCode) {
    const auto endAfterTheFiles = [](int exitCode) {
        catchQuitSignals();
        watchQuitSignals();
        std::raise(SIGTERM);
        takeQuitSignal();
        enterOrderlyEnd();
        enterTeardown(exitCode);
        // A teardown that never returns (a display that no longer answers).
        std::this_thread::sleep_for(std::chrono::seconds(60));
        _exit(9);
    };
    EXPECT_EXIT(endAfterTheFiles(3), ::testing::ExitedWithCode(3), "the rest of the end did not finish");
    EXPECT_EXIT(endAfterTheFiles(0), ::testing::ExitedWithCode(0), "the rest of the end did not finish");
}

// The bound of the orderly end that runs out while the rest of it runs (the player's files written) ends the
// process as that rest's own bound would: with the orderly end's exit code, not by the signal.
TEST_F(QuitSignalsDeathTest, TheOrderlyEndsBoundAfterTheFilesKeepsTheirExitCode) {
    const auto endAfterTheFiles = [] {
        catchQuitSignals();
        watchQuitSignals();
        setOrderlyEndBound(kBound / 2);
        std::raise(SIGTERM);
        takeQuitSignal();
        enterOrderlyEnd();
        const bool before = markPlayerFilesWrite(true);
        enterTeardown(3);
        markPlayerFilesWrite(before);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        _exit(9);
    };
    EXPECT_EXIT(endAfterTheFiles(), ::testing::ExitedWithCode(3), "did not finish within");
}

// What waits for the player in the orderly end (a box that tells what could not be written) learns that the
// bound nears in time to stop waiting, before the watchdog cuts the end; a request came by a signal.
TEST_F(QuitSignalsDeathTest, AWaitForThePlayerLearnsThatTheEndsBoundNears) {
    const auto waitForThePlayer = [] {
        catchQuitSignals();
        watchQuitSignals();
        setOrderlyEndBound(kOrderlyEndMarginMilliseconds + kBound);
        std::raise(SIGTERM);
        if (!hasQuitSignalCome()) {
            _exit(8);
        }
        takeQuitSignal();
        enterOrderlyEnd();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!isOrderlyEndRunningOut() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        _exit(isOrderlyEndRunningOut() ? 5 : 6);
    };
    EXPECT_EXIT(waitForThePlayer(), ::testing::ExitedWithCode(5), "");
}

// A request that waits while the whole process stands still (a machine too busy to run it, one suspended) is
// not cut for that time: the main thread takes it once the process runs again. Another process stops this
// one, with the request waiting, for longer than the watchdog's grace.
TEST_F(QuitSignalsDeathTest, AStallOfTheWholeProcessDoesNotCountAgainstTheMainThread) {
    const auto stalled = [] {
        catchQuitSignals();
        watchQuitSignals();
        int ready[2];
        if (pipe(ready) != 0) {
            _exit(8);
        }
        const pid_t self = getpid();
        const pid_t stopper = fork();
        if (stopper == 0) {
            char byte = 0;
            if (read(ready[0], &byte, 1) != 1) {
                _exit(1);
            }
            kill(self, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(kQuitGraceMilliseconds * 2));
            kill(self, SIGCONT);
            _exit(0);
        }
        std::raise(SIGTERM);
        // The request waits, and the watchdog counts: now the process is stopped.
        if (!isQuitSignalPending() || write(ready[1], "x", 1) != 1) {
            _exit(8);
        }
        int status = 0;
        while (waitpid(stopper, &status, 0) < 0 && errno == EINTR) {
        }
        // Well within the grace, which counted the time the process stood still before.
        std::this_thread::sleep_for(std::chrono::milliseconds(kQuitGraceMilliseconds / 4));
        _exit(takeQuitSignal() ? 5 : 6);
    };
    EXPECT_EXIT(stalled(), ::testing::ExitedWithCode(5), "");
}

// The processor time the calling thread has used.
std::chrono::nanoseconds threadProcessorTime() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// A main thread on its way to the request that shares its processor with another busy thread (a machine busy
// with other programs) takes longer than the grace to get there, though its own work takes less: the grace
// counts the processor time it gets, and the request is taken.
TEST_F(QuitSignalsDeathTest, AMainThreadKeptWaitingForAProcessorGetsItsWholeGrace) {
    const auto sharesItsProcessor = [] {
        catchQuitSignals();
        watchQuitSignals();
        // The watchdog runs where it will; this thread and the busy one share a processor.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) {
            _exit(8);
        }
        std::atomic<bool> done{false};
        std::thread busy([&done] {
            while (!done.load(std::memory_order_relaxed)) {
            }
        });
        std::raise(SIGTERM);
        const auto began = std::chrono::steady_clock::now();
        const auto start = threadProcessorTime();
        while (threadProcessorTime() - start < std::chrono::milliseconds(kQuitGraceMilliseconds * 6 / 10)) {
        }
        const bool tookLongerThanTheGrace = std::chrono::steady_clock::now() - began >
                                            std::chrono::milliseconds(kQuitGraceMilliseconds);
        const bool taken = takeQuitSignal();
        done = true;
        busy.join();
        _exit(!taken ? 6 : tookLongerThanTheGrace ? 5 : 7);
    };
    EXPECT_EXIT(sharesItsProcessor(), ::testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace velmora
