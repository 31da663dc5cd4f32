#pragma once

#include <string>

namespace velmora {

// What is logged when a script names a file outside the save folder.
extern const char kOutsideSaveFolder[];

// Whether a file name that a script gives for a file it writes into the save folder (layer images,
// screenshots) would reach outside that folder: an empty name or one ending in a separator, an absolute
// path, a ".." segment, or a symbolic link on the way (or the file itself) that points out of the folder.
// Subfolders are fine. name is in the game's text encoding, relative to the save folder.
bool leavesSaveFolder(const std::string& name, int encoding);

}  // namespace velmora
