#pragma once

#include <cstdint>

namespace velmora {

// The one table from SDL scancodes to the Windows virtual-key numbers that the engine, its scripts and
// key configurations use. 0 when the key has no virtual-key number.
uint8_t sdlScancodeToVirtualKey(int scancode);

}  // namespace velmora
