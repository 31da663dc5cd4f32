#pragma once

#include <string>

#include "foundation/FilePaths.h"

namespace velmora {

// Whether a path that a script names (in the game's encoding; a relative path taken from base) lies inside
// the game folder or the save folder. The file tags read, write and remove only there: a script may name
// the save folder by its full path ("s.savepath"), but no path, however written, reaches beyond the two.
bool isInGameOrSaveFolder(const std::string& path, int encoding, EFileBase base);

// What a tag logs, with the name of its parameter, when that parameter names a file outside both folders.
extern const char kOutsideGameFolders[];

}  // namespace velmora
