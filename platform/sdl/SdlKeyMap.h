#pragma once

#include <cstdint>

namespace velmora {

// The one table from SDL scancodes to the Windows virtual-key numbers that the engine, its scripts and
// key configurations use. 0 when the key has no virtual-key number.
uint8_t sdlScancodeToVirtualKey(int scancode);

// Key messages name the modifiers without their side (Shift 16, Ctrl 17, Alt 18), while the key state knows
// both: the side-less code of a left or right modifier, or the code itself for any other key.
uint8_t sideLessVirtualKey(uint8_t virtualKey);

// The virtual-key code of an SDL mouse button (1 left, 2 right, 4 middle, 5 and 6 the side buttons); 0 for
// buttons without one.
uint8_t sdlMouseButtonToVirtualKey(int button);

}  // namespace velmora
