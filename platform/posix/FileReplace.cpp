#include "platform/FileReplace.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>

namespace velmora {

namespace {

// Tests only: what both calls answer instead of the system (0: the system answers).
std::atomic<int> g_refusalForTests{0};

int renameWith(const std::string& from, const std::string& to, unsigned flags) {
    if (const int refusal = g_refusalForTests.load(); refusal != 0) {
        return refusal;
    }
    int result = 0;
    do {
        result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

}  // namespace

int exchangeFiles(const std::string& from, const std::string& to) {
    return renameWith(from, to, RENAME_EXCHANGE);
}

int renameUnlessTaken(const std::string& from, const std::string& to) {
    return renameWith(from, to, RENAME_NOREPLACE);
}

void setReplaceRefusalForTests(int error) {
    g_refusalForTests = error;
}

}  // namespace velmora
