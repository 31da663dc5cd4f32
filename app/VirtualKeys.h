#pragma once

namespace velmora {

// Virtual-key numbers the shell itself reacts to (the full set is what the input layer reports).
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
    kVkF4 = 0x73,
    kVkF10 = 0x79,
};

}  // namespace velmora
