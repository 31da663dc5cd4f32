#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

CFolderLock::CFolderLock(const std::string& folder) {
    // Read access is all a lock needs; O_DIRECTORY, so that nothing else (a FIFO, a device) is ever opened.
    descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
        return;
    }
    int result = 0;
    do {
        result = flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        state = EState::Held;
    } else if (errno == EWOULDBLOCK) {
        state = EState::Busy;
    } else {
        error = errno;
    }
}

CFolderLock::~CFolderLock() {
    if (descriptor >= 0) {
        // Closing the folder gives the lock back.
        ::close(descriptor);
    }
}

}  // namespace velmora
