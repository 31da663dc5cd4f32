#pragma once

#include <string>

namespace velmora {

// Operating-system services outside windowing: where the executable lives, and (as the engine needs
// them) special folders, installed fonts, opening documents and plug-in libraries. Texts are UTF-8.
class ISystemServices {
public:
    virtual ~ISystemServices() = default;

    // Full path of the running executable; empty when it cannot be found.
    virtual std::string getModulePath() = 0;
};

}  // namespace velmora
