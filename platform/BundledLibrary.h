#pragma once

#include <string>

namespace velmora {

// Shared objects that ship with the engine (not a game's plug-ins), loaded when first needed and kept for
// the life of the process. The file is looked for beside the running executable, then along the
// executable's own library path (how the test programs of the build tree find it). Null on failure, with
// the loader's reason in error.
void* openBundledLibrary(const std::string& name, std::string& error);
// Null when the library has no such export.
void* findBundledSymbol(void* library, const char* name);

}  // namespace velmora
