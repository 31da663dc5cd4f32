#pragma once

#include <string>

namespace velmora {

// Whether a file name that a script gives for a file it writes into the save folder stays inside it: a
// relative path (subfolders allowed) in the game's encoding, without ".." segments, that does not reach
// out through a symbolic link. Screenshots and layer images are written only under such names.
bool isConfinedToSaveFolder(const std::string& name, int encoding);

}  // namespace velmora
