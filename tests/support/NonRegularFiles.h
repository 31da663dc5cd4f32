#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace velmora::testing {

// A FIFO at path with nobody writing to it: a reader that opens it plainly waits for ever.
inline bool makeFifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    return mkfifo(path.c_str(), 0600) == 0;
}

// A bound socket's file at path; it stays as a file after the socket is closed. Made under a short name
// (a socket's path has room for about a hundred bytes) and moved to path.
inline bool makeSocketFile(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    static int made = 0;
    const std::string text = "/tmp/velmora-socket-" + std::to_string(getpid()) + "-" + std::to_string(++made);
    unlink(text.c_str());
    if (text.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    std::error_code error;
    std::filesystem::rename(text, path, error);
    return bound && !error;
}

}  // namespace velmora::testing
