#pragma once

#include <dlfcn.h>

#include <fstream>
#include <string>

namespace velmora::testing {

// Mesa's driver leaves allocations behind when the last context goes and the driver is unloaded, which the
// leak checker then reports against an unknown module. Tests that made a GL context call this to keep the
// driver's libraries loaded until the process ends, so their allocations stay reachable.
inline void keepGlDriverLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        size_t slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        std::string path = line.substr(slash);
        bool driver = path.find("/dri/") != std::string::npos || path.find("libLLVM") != std::string::npos ||
                      path.find("libEGL") != std::string::npos || path.find("libGLX") != std::string::npos ||
                      path.find("libgallium") != std::string::npos ||
                      path.find("libglapi") != std::string::npos;
        if (driver && path.find(".so") != std::string::npos) {
            // NOLOAD only raises the flags of a library that is already there.
            dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
    }
}

}  // namespace velmora::testing
