/*
 * Renames a file through renameat2 with a flag, with paths taken relative to the current folder,
 * and gives 0 or the errno of the failure.
 */
#include "platform/FileReplace.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace velmora {

namespace {

int renameWith(const std::string& from, const std::string& to, unsigned flags) {
    int result = 0;
    do {
        // Retried only on EINTR; any other failure is passed back as its errno.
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

}  // namespace velmora
