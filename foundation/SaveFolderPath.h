#pragma once

#include <functional>
#include <string>

namespace velmora {

// What is logged when a script names a file outside the save folder.
extern const char kOutsideSaveFolder[];

// Whether a file name that a script gives for a file it writes into the save folder (layer images,
// screenshots) would reach outside that folder: an empty name or one ending in a separator, an absolute
// path, a ".." segment, or a symbolic link on the way (or the file itself) that points out of the folder.
// Subfolders are fine. name is in the game's text encoding, relative to the save folder.
bool leavesSaveFolder(const std::string& name, int encoding);

// The same for a file the player may keep elsewhere through a link (a save in a synchronised folder): where
// the name's links lead out of the folder, it stays within when they end at an existing regular file that
// takesTarget, given that file's system path, takes. The name itself must still be relative, without "..".
bool leavesSaveFolder(const std::string& name, int encoding,
                      const std::function<bool(const std::string& target)>& takesTarget);

}  // namespace velmora
