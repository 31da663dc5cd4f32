#pragma once

#include <string>

namespace velmora {

// The user's folder for files the engine can make again ($XDG_CACHE_HOME, else ~/.cache); empty when the
// user has no home.
std::string getUserCacheFolder();

}  // namespace velmora
