#pragma once

#include <map>
#include <set>

#include "app/CInputBase.h"

namespace velmora {

// Key roles: each numbered role maps to a set of key codes, and may also fire on the wheel turned up
// (code 136) or down (code 137). The engine asks whether a role fired, never for a particular key.
class CKeyConfig {
public:
    using RoleKeys = std::map<int, std::set<int>>;

    explicit CKeyConfig(CInputBase& input);
    virtual ~CKeyConfig() = default;

    // Any key of the role held (or a wheel notch of its direction reported, which uses that notch up).
    bool isRoleDown(int role);

    const std::set<int>& getRoleKeys(int role) { return keys[role]; }
    void setRoleKeys(int role, const std::set<int>& codes) { keys[role] = codes; }
    bool getWheelUp(int role) { return wheelUp[role]; }
    bool getWheelDown(int role) { return wheelDown[role]; }
    void setWheel(int role, bool up, bool down);
    const RoleKeys& getKeys() const { return keys; }

protected:
    CInputBase& input;
    RoleKeys keys;
    std::map<int, bool> wheelUp;
    std::map<int, bool> wheelDown;
};

}  // namespace velmora
