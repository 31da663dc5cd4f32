#pragma once

#include "app/CKeyConfig.h"
#include "foundation/ISerializable.h"

namespace velmora {

// The engine's roles, as its frame update uses them.
enum EKeyRole : int {
    kRoleAdvance = 0,          // end a click wait, finish a skippable transition, skip a movie
    kRoleRightClick = 1,       // run the right-click script; stop a movie in its second skip mode
    kRoleLeaveRightClick = 2,
    kRoleHide = 3,             // hide the message window
    kRoleShow = 4,             // show it again
    kRoleBacklogOpen = 5,
    kRoleBacklogClose = 6,
    kRoleBacklogBack = 7,
    kRoleBacklogForward = 8,
    kRoleAutoOn = 9,
    kRoleAutoOff = 10,
    kRoleAutoOffNoClick = 11,  // automatic mode off without the left button, Enter and a one-finger tap
    kRoleSkipOn = 12,
    kRoleSkipOff = 13,
    kRoleControlSkip = 14,     // control skip while held
    kRoleAvoidOn = 15,
    kRoleAvoidOff = 16,
    kRoleCount = 17,
};

// The engine's key configuration: the default roles, and the decision test the frame update uses. A slot
// keeps it whole: the keys of each role (the map under tag 1) and the roles that the wheel turned up and
// turned down fire (tags 2 and 3).
class CVelmoraKeyConfig : public CKeyConfig, public ISerializable {
public:
    explicit CVelmoraKeyConfig(CInputBase& input);

    // A key of the role (or a wheel notch of its direction) was decided this frame. Alt+Enter decides no
    // role that holds Enter: it belongs to the window, which toggles full screen.
    bool isRoleDecided(int role);

    // The default table.
    void setDefaults();

    void serialize(CSerializer& serializer) const override;
    // A saved map replaces the whole table of keys, and each saved list of wheel roles the flags of that
    // direction; one that cannot be read completely leaves its part as it was (a record without the wheel,
    // as older engines wrote, keeps the defaults' flags).
    void deserialize(CSerializer& serializer) override;

    static constexpr int kKeysTag = 1;
    static constexpr int kWheelUpTag = 2;
    static constexpr int kWheelDownTag = 3;
};

}  // namespace velmora
