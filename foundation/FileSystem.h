#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "foundation/FilePaths.h"

namespace velmora {

// File-system functions on paths in the game's encoding, relative to a base folder.

// Creates every missing folder on the way to path, then the file itself for binary writing. With out the
// caller receives the open stream (and closes it); otherwise it is closed at once. True when the file
// could not be made; folders that cannot be made are not reported on their own.
bool createFileWithDirectories(const std::string& path, std::FILE** out, int encoding,
                               EFileBase base = EFileBase::Game);
// Creates the folder and every missing folder above it; true on failure.
bool createDirectories(const std::string& path, int encoding, EFileBase base = EFileBase::Game);
void removeFile(const std::string& path, int encoding, EFileBase base = EFileBase::Game);
bool fileExists(const std::string& path, int encoding, EFileBase base = EFileBase::Game);
// Whether path names a folder (in any letter case).
bool folderExists(const std::string& path, int encoding, EFileBase base = EFileBase::Game);

// The last-write time of a regular file in local time: fills out (when given) and returns the time made
// from it; 0 (out untouched) when there is no such file.
std::time_t getFileModifiedTime(const std::string& path, std::tm* out, int encoding,
                                EFileBase base = EFileBase::Game);

// A time written with the tokens "yyyy" (or "yy"), "MM" (or "M"), "dd" (or "d"), "hh" (or "h"), "mm"
// (or "m") and "ss" (or "s"), each replaced wherever it stands; an empty format is
// "yyyy/MM/dd hh:mm:ss".
std::string formatFileTime(const std::tm& time, std::string format, int encoding);

}  // namespace velmora
