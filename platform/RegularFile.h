#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace velmora {

// What became of a request to open a file for reading.
enum class EFileOpen {
    Opened,
    Missing,  // no such file (nor a folder on the way)
    Refused,  // there, but no regular file (a folder, FIFO, device or socket), or not readable
};

// Opens the file at a UTF-8 path for binary reading when it is a regular file; null otherwise, with the
// reason in outcome. A FIFO, device or socket is refused at once, whoever named it: its type is looked at
// before anything opens it (so a device is never opened), and again on the handle, which is opened without
// waiting for a writer, so that a name swapped for a FIFO in between is refused as well.
std::FILE* openRegularFile(const std::string& path, EFileOpen* outcome = nullptr);

// What tells an open file from every other: the same for every handle on one file, whatever name or link
// opened it, as long as the file is not changed. Empty when the system cannot tell.
std::string describeOpenFile(std::FILE* file);

// What tells the file or folder at a UTF-8 path from every other, whatever path or link names it
// (identity), and when it last changed (changed, in nanoseconds). False when there is nothing there.
bool identifyPath(const std::string& path, std::string& identity, int64_t& changed);
// The same of an open file. False when the system cannot tell.
bool identifyOpenFile(std::FILE* file, std::string& identity, int64_t& changed);

// Where an open file lies, whatever name or link opened it: its absolute UTF-8 path through every link and
// "..". False when the system cannot tell (the file was removed since).
bool locateOpenFile(std::FILE* file, std::string& path);
// The same of the folder or file at a UTF-8 path. False when there is nothing there.
bool locatePath(const std::string& path, std::string& resolved);

}  // namespace velmora
