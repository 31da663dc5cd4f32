/*
 * Answers whether a numbered role fired by asking the input about each wheel code the role's flags
 * enable, then about each key code in its set.
 */
#include "app/CKeyConfig.h"

namespace velmora {

CKeyConfig::CKeyConfig(CInputBase& input) : input(input) {}

void CKeyConfig::setWheel(int role, bool up, bool down) {
    wheelUp[role] = up;
    wheelDown[role] = down;
}

// The maps are read with operator[], so asking about an unknown role adds an empty entry for it
// and the answer is false.
bool CKeyConfig::isRoleDown(int role) {
    if ((wheelUp[role] && input.isDown(kKeyWheelUp)) || (wheelDown[role] && input.isDown(kKeyWheelDown))) {
        return true;
    }
    for (int code : keys[role]) {
        if (input.isDown(code)) {
            return true;
        }
    }
    return false;
}

}  // namespace velmora
