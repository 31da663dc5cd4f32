#include "platform/posix/QuitSignals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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

}  // namespace
}  // namespace velmora
