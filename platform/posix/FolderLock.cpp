#include "platform/FolderLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>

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

// A lock file names its holder in a few short lines; anything longer is no lock file of ours.
constexpr size_t kMaxTurnText = 1024;
constexpr char kTurnMagic[] = "velmora-lock";

// When the process started, in clock ticks since the system booted (the 22nd field of its stat): a process
// that reuses a number starts later. None when the system does not tell (the process is gone, or hidden).
std::optional<uint64_t> processStart(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return std::nullopt;
    }
    // The name in parentheses may hold anything: the fields follow its last ")".
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // The state is the 3rd field; the start the 22nd.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) {
            try {
                return std::stoull(field);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

std::string hostName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// The text of the lock file at path, as far as a lock file's text goes; none when no regular file is there
// (missing set when nothing is), or when it cannot be read.
std::optional<std::string> readTurnFile(const std::string& path, bool* missing = nullptr) {
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0) {
        if (missing != nullptr) {
            *missing = errno == ENOENT;
        }
        return std::nullopt;
    }
    if (missing != nullptr) {
        *missing = false;
    }
    const int descriptor =
        S_ISREG(named.st_mode) ? ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    if (descriptor < 0) {
        // Let go of between the look and the open: no file is there now.
        if (missing != nullptr && S_ISREG(named.st_mode)) {
            *missing = errno == ENOENT;
        }
        return std::nullopt;
    }
    std::string text(kMaxTurnText + 1, '\0');
    size_t filled = 0;
    ssize_t read = 0;
    while (filled < text.size() &&
           ((read = ::read(descriptor, text.data() + filled, text.size() - filled)) > 0 ||
            (read < 0 && errno == EINTR))) {
        filled += read > 0 ? static_cast<size_t>(read) : 0;
    }
    ::close(descriptor);
    if (read < 0) {
        return std::nullopt;
    }
    text.resize(filled);
    return text;
}

// The holder a lock file's text names.
struct SHolder {
    std::string host;
    long pid = 0;
    uint64_t start = 0;
};

std::optional<SHolder> parseHolder(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kTurnMagic) {
        return std::nullopt;
    }
    SHolder holder;
    int found = 0;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals != std::string::npos ? line.substr(equals + 1) : std::string();
        try {
            if (key == "host") {
                holder.host = value;
                found |= 1;
            } else if (key == "pid") {
                holder.pid = std::stol(value);
                found |= 2;
            } else if (key == "start") {
                holder.start = std::stoull(value);
                found |= 4;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return found == 7 && holder.pid > 0 ? std::optional<SHolder>(holder) : std::nullopt;
}

// Whether the holder that text names is gone: it ran on this host, and no process of its number runs, or one
// that started at another time does. A holder on another host, or one this process cannot tell about, is not.
bool isGone(const std::string& text) {
    const std::optional<SHolder> holder = parseHolder(text);
    if (!holder.has_value() || holder->host.empty() || holder->host != hostName()) {
        return false;
    }
    if (kill(static_cast<pid_t>(holder->pid), 0) != 0 && errno == ESRCH) {
        return true;
    }
    const std::optional<uint64_t> start = processStart(holder->pid);
    return start.has_value() && *start != holder->start;
}

// What names this holder: the process, and a number of this lock's own, so that two holders in one process
// tell their files apart.
std::string holderText() {
    // Read each time: a process that forked has a start of its own.
    const std::optional<uint64_t> start = processStart(getpid());
    std::random_device random;
    const uint64_t token = (static_cast<uint64_t>(random()) << 32) ^ random();
    std::ostringstream text;
    text << kTurnMagic << "\nhost=" << hostName() << "\npid=" << getpid() << "\nstart=" << start.value_or(0)
         << "\ntoken=" << std::hex << token << "\n";
    return text.str();
}

// Removes the lock file at path when it still holds text: a holder that came in between keeps its own.
void removeIfStill(const std::string& path, const std::string& text) {
    if (readTurnFile(path) == text) {
        unlink(path.c_str());
    }
}

}  // namespace

CFolderLock::CFolderLock(const std::string& folder, const SFolderLockFiles& files,
                         const std::optional<std::string>& breakHolder) {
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
    if (state == EState::Busy) {
        return;
    }
    fileDescriptor = files.olderBuild != nullptr ? openLockFile(folder + "/" + files.olderBuild) : -1;
    if (fileDescriptor >= 0) {
        const int result = lockNow(fileDescriptor);
        if (result == 0) {
            state = EState::Held;
        } else {
            ::close(fileDescriptor);
            fileDescriptor = -1;
            if (result == EWOULDBLOCK) {
                state = EState::Busy;
                return;
            }
        }
    }
    // Where no flock can be had, the lock file stands in for it (in a folder named: never at the root).
    if (state != EState::Held && files.turn != nullptr && !folder.empty()) {
        takeTurnFile(folder, files.turn, breakHolder);
    }
}

void CFolderLock::takeTurnFile(const std::string& folder, const char* name,
                               const std::optional<std::string>& breakHolder) {
    const std::string path = folder + "/" + name;
    const std::string text = holderText();
    state = EState::Unavailable;
    // A file that a holder removes, or that this one breaks, in between is looked for again; a few rounds
    // at most, as the place changes hands only so often.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (made >= 0) {
            ssize_t written = 0;
            do {
                written = ::write(made, text.data(), text.size());
            } while (written < 0 && errno == EINTR);
            const bool whole = written == static_cast<ssize_t>(text.size());
            error = whole ? 0 : (written < 0 ? errno : EIO);
            ::close(made);
            if (!whole) {
                unlink(path.c_str());
                broke = false;
                return;
            }
            state = EState::Held;
            turnPath = path;
            turnText = text;
            return;
        }
        if (errno != EEXIST) {
            error = errno;
            broke = false;
            return;
        }
        bool missing = false;
        const std::optional<std::string> found = readTurnFile(path, &missing);
        if (missing) {
            continue;
        }
        if (!found.has_value()) {
            // Something that is no lock file of ours (a folder, a link, a FIFO): no holder can be told.
            struct stat named {};
            const int looked = lstat(path.c_str(), &named) != 0 ? errno : 0;
            // Let go of since: looked for again.
            if (looked == ENOENT) {
                continue;
            }
            error = looked != 0                ? looked
                    : S_ISDIR(named.st_mode) ? EISDIR
                    : S_ISLNK(named.st_mode) ? ELOOP
                                             : EEXIST;
            broke = false;
            return;
        }
        if (isGone(*found)) {
            removeIfStill(path, *found);
            continue;
        }
        if (breakHolder.has_value() && *found == *breakHolder) {
            removeIfStill(path, *found);
            broke = true;
            continue;
        }
        state = EState::Busy;
        holder = found;
        broke = false;
        return;
    }
    // Changing hands faster than it could be taken: another holder has it.
    state = EState::Busy;
    holder = readTurnFile(path).value_or(std::string());
    broke = false;
}

bool CFolderLock::isStillHeld() const {
    return state == EState::Held && (turnPath.empty() || readTurnFile(turnPath) == turnText);
}

CFolderLock::~CFolderLock() {
    if (!turnPath.empty()) {
        removeIfStill(turnPath, turnText);
    }
    // Closing the folder and the file gives their locks back.
    if (fileDescriptor >= 0) {
        ::close(fileDescriptor);
    }
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

}  // namespace velmora
