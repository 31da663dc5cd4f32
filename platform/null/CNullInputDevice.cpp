/*
 * Hands the key, cursor and joystick state that tests set to the engine. A key pressed since the
 * last readKeys stays latched until that read, so a tap between two reads is still seen down once.
 */
#include "platform/null/CNullInputDevice.h"

namespace velmora {

void CNullInputDevice::setKey(int key, bool down) {
    if (key < 0 || key > 255) {
        return;
    }
    // Only a change from up to down latches; pressing a held key again does not.
    if (down && !keys[static_cast<std::size_t>(key)]) {
        latched[static_cast<std::size_t>(key)] = true;
    }
    keys[static_cast<std::size_t>(key)] = down;
}

void CNullInputDevice::tap(int key) {
    press(key);
    release(key);
}

void CNullInputDevice::readKeys(std::array<bool, 256>& down) {
    ++keyReads;
    for (std::size_t i = 0; i < down.size(); ++i) {
        down[i] = keys[i] || latched[i];
    }
    latched.fill(false);
}

bool CNullInputDevice::getCursorPosition(uint32_t, int& x, int& y) {
    if (!cursorKnown) {
        return true;
    }
    x = cursorX;
    y = cursorY;
    return false;
}

bool CNullInputDevice::getClientSize(uint32_t window, int& width, int& height) {
    if (window == 0) {
        return true;
    }
    width = clientWidth;
    height = clientHeight;
    return false;
}

void CNullInputDevice::moveCursor(uint32_t window, int x, int y) {
    moves.push_back(SMove{window, x, y});
    // Moving the cursor also makes its position known to getCursorPosition.
    cursorKnown = true;
    cursorX = x;
    cursorY = y;
}

bool CNullInputDevice::readJoystick(SJoystickState& out) {
    if (!joystickPresent) {
        return true;
    }
    out = joystick;
    return false;
}

}  // namespace velmora
