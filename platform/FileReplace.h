#pragma once

#include <string>

namespace velmora {

// Replaces of one file by another that leave nothing to come in between: what a replace took the place of is
// known, never guessed from a look before it. Paths are UTF-8; both lie in one folder (one file system).
// Either may be refused for reasons of its own (a file system or a system without it, a sandbox's filter
// that predates the call): a caller then replaces the file the way that works everywhere.

// Puts the file at from in the place of the file at to, and that file at from, in one step. 0 on success,
// else the system's error: ENOENT when nothing is at to (the race it settles), anything else when the
// system refused it.
int exchangeFiles(const std::string& from, const std::string& to);

// Renames from to to in one step only when nothing is at to. 0 on success, else the system's error: EEXIST
// when something is there (the race it settles), anything else when the system refused it.
int renameUnlessTaken(const std::string& from, const std::string& to);

}  // namespace velmora
