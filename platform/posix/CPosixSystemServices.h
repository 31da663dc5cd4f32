#pragma once

#include "platform/ISystemServices.h"

namespace velmora {

class CPosixSystemServices : public ISystemServices {
public:
    std::string getModulePath() override;
};

}  // namespace velmora
