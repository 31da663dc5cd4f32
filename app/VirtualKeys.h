#pragma once

namespace velmora {

// Virtual-key numbers the engine itself names. Key codes stay these numbers inside the engine (scripts and
// key configurations use them); codes that no key has carry the engine's pseudo-keys.
enum EVirtualKey : unsigned {
    kVkLButton = 0x01,
    kVkRButton = 0x02,
    kVkMButton = 0x04,
    kVkReturn = 0x0D,
    kVkShift = 0x10,
    kVkControl = 0x11,
    kVkMenu = 0x12,
    kVkEscape = 0x1B,
    kVkSpace = 0x20,
    kVkUp = 0x26,
    kVkDown = 0x28,
    kVkA = 0x41,
    kVkF4 = 0x73,
    kVkF10 = 0x79,
};

// Pseudo-keys and the joystick range.
enum EKeyCode : int {
    kKeyWheelUp = 136,
    kKeyWheelDown = 137,
    kKeyTouch1 = 138,  // one finger
    kKeyTouch2 = 139,
    kKeyTouch3 = 140,
    kKeyLongPress = 143,
    kKeyFlickUp = 151,  // flick in direction 0; 152 right, 153 down, 154 left
    kKeyFlickRight = 152,
    kKeyFlickDown = 153,
    kKeyFlickLeft = 154,
    kKeyboardCodeCount = 256,  // codes 0-255: virtual keys and pseudo-keys
    kKeyJoystickFirst = 256,   // 256-319: joystick buttons, axes and hats
    kJoystickCodeCount = 64,
    kKeyCodeCount = 320,
};

}  // namespace velmora
