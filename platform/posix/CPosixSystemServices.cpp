#include "platform/posix/CPosixSystemServices.h"

#include <unistd.h>

#include <vector>

namespace velmora {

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

}  // namespace velmora
