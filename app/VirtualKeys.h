#pragma once

namespace velmora {

// Virtual-key numbers the engine itself names. Key codes stay these numbers inside the engine (scripts and
// key configurations use them); codes that no key has carry the engine's pseudo-keys.
enum EVirtualKey : unsigned {
    kVkLButton = 0x01,
    kVkRButton = 0x02,
    kVkMButton = 0x04,
    kVkBack = 0x08,
    kVkTab = 0x09,
    kVkReturn = 0x0D,
    kVkShift = 0x10,
    kVkControl = 0x11,
    kVkMenu = 0x12,
    kVkEscape = 0x1B,
    kVkSpace = 0x20,
    kVkPageUp = 0x21,
    kVkPageDown = 0x22,
    kVkEnd = 0x23,
    kVkHome = 0x24,
    kVkLeft = 0x25,
    kVkUp = 0x26,
    kVkRight = 0x27,
    kVkDown = 0x28,
    kVkDelete = 0x2E,
    kVkA = 0x41,
    kVkC = 0x43,
    kVkV = 0x56,
    kVkX = 0x58,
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
