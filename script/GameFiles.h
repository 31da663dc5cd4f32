#pragma once

#include <string>

namespace velmora {

// Reads a whole game file (loose in the game folder or inside the pack archives) by name; true on failure.
bool readGameFile(const std::string& name, std::string& contents);

}  // namespace velmora
