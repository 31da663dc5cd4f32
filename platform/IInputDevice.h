#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

// One joystick as the engine reads it: up to eight axes (X, Y, Z, Rx, Ry, Rz, slider 0, slider 1) scaled
// to -1000 .. 1000, four point-of-view hats as angles in hundredths of a degree clockwise from up
// (kHatCentered when centred or absent) and 32 buttons. Missing axes read 0.
struct SJoystickState {
    static constexpr uint32_t kHatCentered = 0xFFFF;

    std::array<int, 8> axes{};
    std::array<uint32_t, 4> hats{kHatCentered, kHatCentered, kHatCentered, kHatCentered};
    std::array<bool, 32> buttons{};
};

// Keyboard, mouse buttons, cursor and joystick, read once per frame by the engine's input. Key numbers are
// Windows virtual-key codes (1 left, 2 right, 4 middle, 5 and 6 the side mouse buttons; 16, 17 and 18 the
// Shift, Ctrl and Alt keys of either side). Windows are named by their platform id (IWindow::getId).
class IInputDevice {
public:
    virtual ~IInputDevice() = default;

    // Fills down[k] for every virtual-key code: true when the key is down now or went down since the previous
    // call, so a press shorter than a frame is still seen once.
    virtual void readKeys(std::array<bool, 256>& down) = 0;
    // True when the desktop reports the buttons exchanged and the backend reports physical buttons, so the
    // caller has to exchange codes 1 and 2 itself.
    virtual bool areMouseButtonsSwapped() = 0;
    // True when the window has the keyboard focus.
    virtual bool isForeground(uint32_t window) = 0;
    // The cursor in the window's client pixels (outside the client area too, where the backend knows it).
    // True on failure.
    virtual bool getCursorPosition(uint32_t window, int& x, int& y) = 0;
    // Size of the window's client area in pixels. True on failure (no such window).
    virtual bool getClientSize(uint32_t window, int& width, int& height) = 0;
    // Moves the cursor to a point in the window's client pixels.
    virtual void moveCursor(uint32_t window, int x, int y) = 0;
    // Reads the first attached joystick. True when there is none or it could not be read this frame (a
    // joystick that went away is looked for again on later calls).
    virtual bool readJoystick(SJoystickState& out) = 0;
};

}  // namespace velmora
