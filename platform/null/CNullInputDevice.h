#pragma once

#include <vector>

#include "platform/IInputDevice.h"

namespace velmora {

// Input that tests drive by hand: keys held or tapped, the cursor, focus and a joystick.
class CNullInputDevice : public IInputDevice {
public:
    struct SMove {
        uint32_t window;
        int x;
        int y;
    };

    void readKeys(std::array<bool, 256>& down) override;
    bool areMouseButtonsSwapped() override { return buttonsSwapped; }
    bool isForeground(uint32_t) override { return foreground; }
    bool getCursorPosition(uint32_t window, int& x, int& y) override;
    bool getClientSize(uint32_t window, int& width, int& height) override;
    void moveCursor(uint32_t window, int x, int y) override;
    bool readJoystick(SJoystickState& out) override;

    void press(int key) { setKey(key, true); }
    void release(int key) { setKey(key, false); }
    // A press and release that both happen before the next read.
    void tap(int key);

    std::array<bool, 256> keys{};
    std::array<bool, 256> latched{};  // went down since the last read
    bool buttonsSwapped = false;
    bool foreground = true;
    bool cursorKnown = true;
    int cursorX = 0;
    int cursorY = 0;
    int clientWidth = 800;
    int clientHeight = 600;
    bool joystickPresent = false;
    SJoystickState joystick;
    std::vector<SMove> moves;  // every moveCursor, in order
    unsigned keyReads = 0;

private:
    void setKey(int key, bool down);
};

}  // namespace velmora
