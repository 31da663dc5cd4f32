#pragma once

#include "platform/ISystemServices.h"

namespace velmora {

// Services with fixed answers that tests choose.
class CNullSystemServices : public ISystemServices {
public:
    std::string getModulePath() override { return modulePath; }

    std::string modulePath = "/opt/game/velmora";
};

}  // namespace velmora
