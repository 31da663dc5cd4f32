#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace velmora {

CFileLock::CFileLock(const std::string& path, uint32_t timeoutMilliseconds,
                     const std::function<void()>& waiting) {
    descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (descriptor < 0) {
        // Made by another user, readable only: a lock needs no write access.
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }
    if (descriptor < 0) {
        return;
    }
    // flock has no time limit of its own: the holder is asked again and again, at growing intervals, so that
    // one that never lets go (a stopped process) holds this one back for a bounded time only.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    constexpr auto kFirstPause = std::chrono::microseconds(200);
    auto pause = kFirstPause;
    for (;;) {
        if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            held = true;
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        if (waiting && pause == kFirstPause) {
            waiting();
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

CFileLock::~CFileLock() {
    if (descriptor >= 0) {
        // Closing the file gives the lock back.
        ::close(descriptor);
    }
}

}  // namespace velmora
