#pragma once

#include <vector>

#include "app/CVelmoraKeyConfig.h"

namespace velmora::testing {

// The roles the key configuration decided this frame, in ascending order.
inline std::vector<int> decidedRoles(CVelmoraKeyConfig& config) {
    std::vector<int> roles;
    for (int role = 0; role < kRoleCount; ++role) {
        if (config.isRoleDecided(role)) {
            roles.push_back(role);
        }
    }
    return roles;
}

}  // namespace velmora::testing
