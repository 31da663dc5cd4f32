#pragma once

// A unit test's body run where the system refuses calls (CallFilter.h): in a child process, so that the
// filter, which cannot be taken back, ends with it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "tests/support/CallFilter.h"

namespace velmora::testing {

// Runs body in a child process of the test under the refusals, and fails the test when the child does (its
// failures are printed as they come); skips it where no filter can be set. The child starts with this thread
// alone: body makes what it needs (a game, its writer) itself.
inline void runRefusing(const SRefusals& refusals, const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << "fork";
    if (child == 0) {
        if (refuseCalls(refusals)) {
            _exit(kNoFilterExit);
        }
        // Only what fails in the child: the test may have failed before.
        const ::testing::TestResult* result =
            ::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int before = result->total_part_count();
        body();
        bool failed = false;
        for (int i = before; i < result->total_part_count(); ++i) {
            failed = failed || result->GetTestPartResult(i).failed();
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(failed ? 1 : 0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFilterExit) {
        GTEST_SKIP() << "no seccomp filter can be set here";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child under the refusals failed (status " << status << ")";
}

}  // namespace velmora::testing
