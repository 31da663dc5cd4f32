#include "platform/posix/CPosixSystemServices.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/posix/QuitSignals.h"

extern char** environ;

namespace velmora {

namespace {

// Waits for a started process; its exit status, -1 when a signal ended it. True when it cannot be waited for.
bool waitForProcess(pid_t pid, int* exitStatus) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return true;
        }
    }
    if (exitStatus != nullptr) {
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return false;
}

}  // namespace

CPosixSystemServices::~CPosixSystemServices() {
    releaseFontConfiguration();
    if (lockDescriptor >= 0) {
        ::close(lockDescriptor);
    }
}

std::string CPosixSystemServices::getModulePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return std::string();
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string CPosixSystemServices::getSpecialFolderPath(int csidl) {
    return getXdgFolderForCsidl(csidl);
}

bool CPosixSystemServices::getSystemVersion(int& major, int& minor) {
    struct utsname names;
    if (uname(&names) != 0) {
        return true;
    }
    char* end = nullptr;
    long parsedMajor = std::strtol(names.release, &end, 10);
    if (end == names.release) {
        return true;
    }
    long parsedMinor = *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
    major = static_cast<int>(parsedMajor);
    minor = static_cast<int>(parsedMinor);
    return false;
}

bool CPosixSystemServices::openWithDesktop(const std::string& target, bool wait, int* exitStatus) {
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return true;
    }
    if (!wait) {
        // The opener is reaped in the background so that it never lingers as a zombie.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return false;
    }
    return waitForProcess(pid, exitStatus);
}

namespace {

// How a started program begins: in its folder, with none of our open files but the three standard ones
// (or with those on /dev/null; the rest closed in the child when closeOthers, else by close-on-exec), with
// the default signal handling (we ignore SIGPIPE) and nothing blocked.
class CSpawnSetup {
public:
    CSpawnSetup(const std::string& folder, bool quiet, bool closeOthers) {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        if (quiet) {
            failed |= posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0;
            failed |= posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) != 0;
            failed |= posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) != 0;
        }
        failed |= posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) != 0;
        if (closeOthers) {
            failed |= posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0;
        }
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
            sigaddset(&defaults, signal);
        }
        sigset_t none;
        sigemptyset(&none);
        failed |= posix_spawnattr_setsigdefault(&attributes, &defaults) != 0;
        failed |= posix_spawnattr_setsigmask(&attributes, &none) != 0;
        failed |= posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) != 0;
    }
    ~CSpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    CSpawnSetup(const CSpawnSetup&) = delete;
    CSpawnSetup& operator=(const CSpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool failed = false;
};

}  // namespace

bool CPosixSystemServices::startProgram(const std::string& path, const std::vector<std::string>& arguments,
                                        const std::string& folder, bool quiet, bool wait, int* exitStatus) {
    if (path.empty() || path[0] != '/') {
        return true;
    }
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Closing our descriptors in the child takes close_range or /proc there: where neither works (an old
    // kernel or a filter refuses the call, and no /proc) that spawn fails, and one without it is as safe, as
    // our descriptors are opened close-on-exec. A program that cannot start fails both ways.
    if (spawn(pid, path, argv.data(), folder, quiet, true) != 0 &&
        spawn(pid, path, argv.data(), folder, quiet, false) != 0) {
        return true;
    }
    if (!wait) {
        std::thread([pid] { waitForProcess(pid, nullptr); }).detach();
        return false;
    }
    return waitForProcess(pid, exitStatus);
}

int CPosixSystemServices::spawn(pid_t& pid, const std::string& path, char* const* argv,
                                const std::string& folder, bool quiet, bool closeOthers) {
    CSpawnSetup setup(folder, quiet, closeOthers);
    if (setup.failed) {
        return EINVAL;
    }
    // posix_spawn, not posix_spawnp: the path is the program itself, never looked up along PATH.
    return posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv, environ);
}

void* CPosixSystemServices::loadLibrary(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* CPosixSystemServices::findSymbol(void* library, const std::string& name) {
    return library == nullptr ? nullptr : dlsym(library, name.c_str());
}

void CPosixSystemServices::unloadLibrary(void* library) {
    if (library != nullptr) {
        dlclose(library);
    }
}

std::string getUserRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return runtime;
    }
    const char* temporary = std::getenv("TMPDIR");
    std::string folder = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
    folder += "/velmora-runtime-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::string();
    }
    // Someone else's folder (or a link planted under that name) must not receive our locks.
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 0077) != 0) {
        return std::string();
    }
    return folder;
}

EInstanceLock CPosixSystemServices::lockInstance(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return EInstanceLock::Unavailable;
    }
    std::string folder = getUserRuntimeFolder();
    if (folder.empty()) {
        return EInstanceLock::Unavailable;
    }
    std::string path = folder + "/" + name + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return EInstanceLock::Unavailable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? EInstanceLock::HeldElsewhere : EInstanceLock::Unavailable;
    }
    if (lockDescriptor >= 0) {
        ::close(lockDescriptor);
    }
    lockDescriptor = fd;
    return EInstanceLock::Acquired;
}

bool CPosixSystemServices::flushToDisk(std::FILE* file) {
    if (file == nullptr || std::fflush(file) != 0) {
        return true;
    }
    return fsync(fileno(file)) != 0;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// The mark is an exclusive flock on the open file: the system drops it when the file is closed or the
// process ends, so a file whose writer died is free to take.
bool CPosixSystemServices::holdWrittenFile(std::FILE* file, const std::string& path) {
    const int fd = file != nullptr ? fileno(file) : -1;
    if (fd < 0) {
        return true;
    }
    // Locked already: a remover is taking it away. Where the file system has no locks the file is written
    // unheld, and removers cannot lock it either.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK;
    }
    struct stat opened {};
    struct stat named {};
    return fstat(fd, &opened) != 0 || lstat(path.c_str(), &named) != 0 || !sameFile(opened, named);
}

// A shared flock: removeAbandonedFile takes an exclusive one before it removes anything.
bool CPosixSystemServices::holdReplacedFile(std::FILE* file) {
    const int fd = file != nullptr ? fileno(file) : -1;
    int result = -1;
    do {
        result = fd >= 0 ? flock(fd, LOCK_SH | LOCK_NB) : -1;
    } while (result != 0 && fd >= 0 && errno == EINTR);
    return result != 0;
}

bool CPosixSystemServices::removeAbandonedFile(const std::string& path, bool writersMark) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    bool removed = false;
    // Removed while locked, so that a writer that locks it after us finds it gone and makes another. A
    // write lease is granted only while no other descriptor has the file open, in any process: a file that
    // a program (or a write of this process) holds open stays. Only the file's owner gets a lease, and not
    // on every file system; where none can be had for that reason, the lock alone tells for a file whose
    // every writer holds it.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const bool leased = fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
        const bool untold = !leased && (errno == EACCES || errno == EPERM || errno == EINVAL);
        struct stat opened {};
        struct stat named {};
        removed = (leased || (untold && writersMark)) && fstat(fd, &opened) == 0 &&
                  lstat(path.c_str(), &named) == 0 && sameFile(opened, named) && unlink(path.c_str()) == 0;
        if (leased) {
            fcntl(fd, F_SETLEASE, F_UNLCK);
        }
    }
    ::close(fd);
    return removed;
}

bool CPosixSystemServices::isEndRequested() {
    return isQuitUnanswered();
}

bool CPosixSystemServices::writePlayerFiles(bool writing) {
    return markPlayerFilesWrite(writing);
}

}  // namespace velmora
