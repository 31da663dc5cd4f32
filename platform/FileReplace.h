#pragma once

#include <string>

namespace velmora {

// Replaces of one file by another that leave nothing to come in between: what a replace took the place of is
// known, never guessed from a look before it. Paths are UTF-8; both lie in one folder (one file system).

// Puts the file at from in the place of the file at to, and that file at from, in one step. 0 on success,
// else the system's error: ENOENT when nothing is at to; EINVAL, ENOSYS or ENOTSUP where the file system or
// the system cannot.
int exchangeFiles(const std::string& from, const std::string& to);

// Renames from to to in one step only when nothing is at to. 0 on success, else the system's error: EEXIST
// when something is there; EINVAL, ENOSYS or ENOTSUP where the file system or the system cannot.
int renameUnlessTaken(const std::string& from, const std::string& to);

// Whether an error of the two above says only that this file system or system cannot do it in one step.
bool isUnsupportedReplace(int error);

}  // namespace velmora
