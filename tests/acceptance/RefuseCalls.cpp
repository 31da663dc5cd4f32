// Runs a program where the system refuses calls, as file systems and sandboxes without them do
// (tests/support/CallFilter.h): the rename in one step, flock, or both, each with the error given.
// Usage: velmora_refuse_calls [rename=ERRNO] [flock=ERRNO] PROGRAM [ARGUMENT...]. Exits 77 where no such
// filter can be set (another architecture, a kernel without seccomp).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/CallFilter.h"

int main(int argc, char** argv) {
    velmora::testing::SRefusals refusals;
    int at = 1;
    for (; at < argc; ++at) {
        if (std::strncmp(argv[at], "rename=", 7) == 0) {
            refusals.oneStepRename = std::atoi(argv[at] + 7);
        } else if (std::strncmp(argv[at], "flock=", 6) == 0) {
            refusals.folderLock = std::atoi(argv[at] + 6);
        } else {
            break;
        }
    }
    if (at >= argc) {
        std::fprintf(stderr, "usage: %s [rename=ERRNO] [flock=ERRNO] PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    if (velmora::testing::refuseCalls(refusals)) {
        std::perror("seccomp");
        return velmora::testing::kNoFilterExit;
    }
    execv(argv[at], argv + at);
    std::perror(argv[at]);
    return 127;
}
