/*
 * Sets the roles' default keys and wheel flags, answers a role's decide test, and writes the roles
 * to a serializer and reads them back. Roles that leave a state (show, automatic off, skip off)
 * accept every input in kAnyInput and both wheel directions. The cancel-like roles share kCancel.
 * Key sets are stored as one map, and each wheel direction is stored as the set of roles whose
 * flag is on, so flags of false are not written.
 */
#include "app/CVelmoraKeyConfig.h"

#include "foundation/CSerializer.h"

namespace velmora {

namespace {

// Every key, button and gesture a player may use to come back from a hidden window, automatic mode or a
// skip.
const std::set<int> kAnyInput = {kVkLButton, kVkRButton, kVkReturn, kVkShift, kVkControl, kVkEscape,
                                 kVkSpace,   kVkUp,      kVkDown,   kVkA,     kKeyTouch1, kKeyTouch2,
                                 kKeyTouch3, kKeyLongPress, kKeyFlickUp, kKeyFlickRight, kKeyFlickDown,
                                 kKeyFlickLeft};
const std::set<int> kCancel = {kVkRButton, kVkEscape, kKeyTouch2};

// The roles whose flag is set.
std::set<int32_t> rolesWith(const std::map<int, bool>& flags) {
    std::set<int32_t> roles;
    for (const auto& [role, on] : flags) {
        if (on) {
            roles.insert(role);
        }
    }
    return roles;
}

}  // namespace

CVelmoraKeyConfig::CVelmoraKeyConfig(CInputBase& input) : CKeyConfig(input) { setDefaults(); }

// Everything is cleared first so that roles not listed here do not survive a reset. The two avoid
// roles get no keys and no wheel, so they never fire until configured.
void CVelmoraKeyConfig::setDefaults() {
    keys.clear();
    wheelUp.clear();
    wheelDown.clear();
    auto role = [&](int r, std::set<int> codes, bool up, bool down) {
        keys[r] = std::move(codes);
        wheelUp[r] = up;
        wheelDown[r] = down;
    };
    role(kRoleAdvance, {kVkLButton, kVkReturn, kKeyTouch1}, false, true);
    role(kRoleRightClick, kCancel, false, false);
    role(kRoleLeaveRightClick, kCancel, false, false);
    role(kRoleHide, {kVkSpace, kKeyFlickLeft}, false, false);
    role(kRoleShow, kAnyInput, true, true);
    role(kRoleBacklogOpen, {kVkUp, kKeyFlickUp}, true, false);
    role(kRoleBacklogClose, kCancel, false, false);
    role(kRoleBacklogBack, {kVkUp, kKeyFlickUp}, true, false);
    role(kRoleBacklogForward, {kVkDown, kKeyFlickDown}, false, true);
    role(kRoleAutoOn, {kVkA, kKeyLongPress}, false, false);
    role(kRoleAutoOff, kAnyInput, true, true);
    // The same as kAnyInput without the left button, Return and the first touch, and with the
    // wheel turned up only.
    role(kRoleAutoOffNoClick,
         {kVkRButton, kVkShift, kVkControl, kVkEscape, kVkSpace, kVkUp, kVkDown, kVkA, kKeyTouch2, kKeyTouch3,
          kKeyLongPress, kKeyFlickUp, kKeyFlickRight, kKeyFlickDown, kKeyFlickLeft},
         true, false);
    role(kRoleSkipOn, {kVkShift, kKeyFlickRight}, false, false);
    role(kRoleSkipOff, kAnyInput, true, true);
    role(kRoleControlSkip, {kVkControl, kKeyTouch3}, false, false);
    role(kRoleAvoidOn, {}, false, false);
    role(kRoleAvoidOff, {}, false, false);
}

// The wheel codes are tried first, then each key code, stopping at the first decide.
bool CVelmoraKeyConfig::isRoleDecided(int role) {
    bool decided = (wheelUp[role] && input.isDecide(kKeyWheelUp)) ||
                   (wheelDown[role] && input.isDecide(kKeyWheelDown));
    const std::set<int>& codes = keys[role];
    if (!decided) {
        for (int code : codes) {
            if (input.isDecide(code)) {
                decided = true;
                break;
            }
        }
    }
    if (!decided) {
        return false;
    }
    // With Alt held, a decided Return is the full-screen toggle, so the role answers false even if
    // another of its keys was also decided.
    if (codes.count(kVkReturn) != 0 && input.isDown(kVkMenu) && input.isDecide(kVkReturn)) {
        return false;
    }
    return true;
}

void CVelmoraKeyConfig::serialize(CSerializer& serializer) const {
    serializer.writeIntSetMap(keys, kKeysTag);
    serializer.writeIntSet(rolesWith(wheelUp), kWheelUpTag);
    serializer.writeIntSet(rolesWith(wheelDown), kWheelDownTag);
}

void CVelmoraKeyConfig::deserialize(CSerializer& serializer) {
    // The map is read into a copy and kept only when the read returns false, so a failed read
    // leaves the current keys untouched.
    RoleKeys loaded = keys;
    if (!serializer.readIntSetMap(loaded, kKeysTag)) {
        keys = std::move(loaded);
    }
    for (auto [flags, tag] : {std::pair{&wheelUp, kWheelUpTag}, std::pair{&wheelDown, kWheelDownTag}}) {
        std::set<int32_t> roles;
        // A missing or unreadable tag leaves that direction's flags as they were.
        if (serializer.seek(tag, false) || serializer.readIntSet(roles, tag)) {
            continue;
        }
        // Otherwise every known flag is cleared and only the listed roles are set, which adds
        // roles not yet in the map.
        for (auto& [role, on] : *flags) {
            on = false;
        }
        for (int32_t role : roles) {
            (*flags)[role] = true;
        }
    }
}

}  // namespace velmora
