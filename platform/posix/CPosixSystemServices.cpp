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
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora {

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

}  // namespace velmora
