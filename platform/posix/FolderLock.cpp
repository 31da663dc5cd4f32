#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

namespace {

// flock without waiting: 0, or the error (EWOULDBLOCK while another holder has it).
int lockNow(int descriptor) {
    int result = 0;
    do {
        result = flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// The regular file at path, opened for its lock; -1 when there is none (nothing, a link, a FIFO, a device, a
// file this user may not read).
int openLockFile(const std::string& path) {
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
        return -1;
    }
    // Read access is all a lock needs; never a link, and nothing that waits to open.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    if (descriptor >= 0 && (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode))) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

}  // namespace

CFolderLock::CFolderLock(const std::string& folder, const char* lockFile) {
    // Read access is all a lock needs; O_DIRECTORY, so that nothing else (a FIFO, a device) is ever opened.
    descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
    } else if (const int result = lockNow(descriptor); result == 0) {
        state = EState::Held;
    } else if (result == EWOULDBLOCK) {
        state = EState::Busy;
    } else {
        error = result;
    }
    if (state == EState::Busy || lockFile == nullptr) {
        return;
    }
    fileDescriptor = openLockFile(folder + "/" + lockFile);
    if (fileDescriptor < 0) {
        return;
    }
    const int result = lockNow(fileDescriptor);
    if (result == 0) {
        state = EState::Held;
    } else {
        ::close(fileDescriptor);
        fileDescriptor = -1;
        if (result == EWOULDBLOCK) {
            state = EState::Busy;
        }
    }
}

CFolderLock::~CFolderLock() {
    // Closing the folder and the file gives their locks back.
    if (fileDescriptor >= 0) {
        ::close(fileDescriptor);
    }
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

}  // namespace velmora
