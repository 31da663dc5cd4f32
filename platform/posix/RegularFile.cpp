/*
 * Opens and identifies regular files on POSIX without being misled by whatever stands at a path.
 * openRegularFile checks the path with stat, opens it without blocking, then checks the opened
 * descriptor again before handing out a stdio stream. The identify and describe functions turn
 * stat data into text keys (device and inode, plus size and change time for describe) and a
 * nanosecond change stamp. The locate functions map an open stream or a path back to an absolute
 * path.
 */
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace velmora {

namespace {

// Missing covers a path, or one of its folders, that does not exist; any other error, such as a
// lack of permission, counts as Refused.
EFileOpen reasonOf(int error) {
    return error == ENOENT || error == ENOTDIR ? EFileOpen::Missing : EFileOpen::Refused;
}

}  // namespace

// outcome may be null; results then go to a local that is discarded. On success the caller owns
// the stream, and fclose also closes its descriptor.
std::FILE* openRegularFile(const std::string& path, EFileOpen* outcome) {
    EFileOpen ignored = EFileOpen::Opened;
    EFileOpen& result = outcome != nullptr ? *outcome : ignored;
    struct stat named {};
    // An empty path is Missing without asking the system.
    if (path.empty() || stat(path.c_str(), &named) != 0) {
        result = path.empty() ? EFileOpen::Missing : reasonOf(errno);
        return nullptr;
    }
    // Folders, devices, sockets and FIFOs found at the path are refused before any open.
    if (!S_ISREG(named.st_mode)) {
        result = EFileOpen::Refused;
        return nullptr;
    }
    // Without O_NONBLOCK a FIFO put in the file's place would hold this open until a writer came.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        result = reasonOf(errno);
        return nullptr;
    }
    struct stat opened {};
    const int flags = fcntl(fd, F_GETFL);
    // The path may have been swapped between stat and open, so the descriptor itself is checked;
    // O_NONBLOCK is then cleared so that later reads are ordinary blocking reads.
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        result = EFileOpen::Refused;
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    // A failed fdopen does not take the descriptor, so it is closed here.
    if (file == nullptr) {
        ::close(fd);
        result = EFileOpen::Refused;
        return nullptr;
    }
    result = EFileOpen::Opened;
    return file;
}

namespace {

// Device 2049 and inode 131 give identity "2049:131"; changed is seconds times 1e9 plus
// nanoseconds, so 5 s and 20 ns give 5000000020.
void identify(const struct stat& status, std::string& identity, int64_t& changed) {
    identity = std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
               std::to_string(static_cast<unsigned long long>(status.st_ino));
    changed = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

}  // namespace

// stat follows symbolic links, so the key is that of the file the path finally names. On false the
// outputs are left untouched.
bool identifyPath(const std::string& path, std::string& identity, int64_t& changed) {
    struct stat status {};
    if (path.empty() || stat(path.c_str(), &status) != 0) {
        return false;
    }
    identify(status, identity, changed);
    return true;
}

// Same key as identifyPath, but taken from the descriptor, so it names the file being read even if
// the path now leads elsewhere.
bool identifyOpenFile(std::FILE* file, std::string& identity, int64_t& changed) {
    struct stat status {};
    const int fd = file != nullptr ? fileno(file) : -1;
    if (fd < 0 || fstat(fd, &status) != 0) {
        return false;
    }
    identify(status, identity, changed);
    return true;
}

// Relies on /proc being mounted; without it readlink fails and the result is false.
bool locateOpenFile(std::FILE* file, std::string& path) {
    const int fd = file != nullptr ? fileno(file) : -1;
    if (fd < 0) {
        return false;
    }
    // The system keeps the path each descriptor was resolved to.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    // A result that fills the whole buffer may have been cut short, and a target not starting with
    // '/' (a pipe or socket) is no file path.
    if (length <= 0 || static_cast<size_t>(length) >= target.size() || target[0] != '/') {
        return false;
    }
    target.resize(static_cast<size_t>(length));
    // A file removed since it was opened is told as " (deleted)": no path leads to it.
    struct stat status {};
    struct stat opened {};
    // This also rejects a path that another file has taken since the open.
    if (stat(target.c_str(), &status) != 0 || fstat(fd, &opened) != 0 || status.st_dev != opened.st_dev ||
        status.st_ino != opened.st_ino) {
        return false;
    }
    path = std::move(target);
    return true;
}

// Resolves ".", ".." and symbolic links into an absolute path; fails on an empty path or when any
// part of it does not exist.
bool locatePath(const std::string& path, std::string& resolved) {
    char* real = path.empty() ? nullptr : realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return false;
    }
    resolved = real;
    // realpath with a null buffer allocates with malloc, so free releases it.
    std::free(real);
    return true;
}

// The nanosecond part is not zero-padded: 10 s and 5 ns give "…:10.5". An empty string comes back
// when the stream has no descriptor or fstat fails.
std::string describeOpenFile(std::FILE* file) {
    struct stat status {};
    const int fd = file != nullptr ? fileno(file) : -1;
    if (fd < 0 || fstat(fd, &status) != 0) {
        return std::string();
    }
    // The size and the time of the last change too: a file removed and another made in its place may get
    // its number again.
    return std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(status.st_ino)) + ":" +
           std::to_string(static_cast<long long>(status.st_size)) + ":" +
           std::to_string(static_cast<long long>(status.st_mtim.tv_sec)) + "." +
           std::to_string(static_cast<long long>(status.st_mtim.tv_nsec));
}

}  // namespace velmora
