#pragma once

#include <mutex>

#include "platform/IInputDevice.h"

union SDL_Event;
struct _SDL_Joystick;

namespace velmora {

// Keyboard, mouse and joystick over SDL. Key and button levels are kept from the events SDL queues (seen
// through an event watch, so events pushed into the queue count like the window system's own), not from
// SDL's state tables; the joystick is polled.
//
// What SDL cannot give: keys are only seen while one of our windows has the keyboard focus (SDL releases
// every key when the focus goes), and mouse buttons only while the pointer is over one of our windows or a
// button press started there. The cursor position is known everywhere on X11.
class CSdlInputDevice : public IInputDevice {
public:
    CSdlInputDevice();
    ~CSdlInputDevice() override;
    CSdlInputDevice(const CSdlInputDevice&) = delete;
    CSdlInputDevice& operator=(const CSdlInputDevice&) = delete;

    void readKeys(std::array<bool, 256>& down) override;
    bool areMouseButtonsSwapped() override;
    bool isForeground(uint32_t window) override;
    bool getCursorPosition(uint32_t window, int& x, int& y) override;
    bool getClientSize(uint32_t window, int& width, int& height) override;
    void moveCursor(uint32_t window, int x, int y) override;
    bool readJoystick(SJoystickState& out) override;

private:
    static constexpr size_t kScancodeCount = 512;

    static int watchEvent(void* self, SDL_Event* event);
    void observe(const SDL_Event& event);
    // Marks a key (and its side-less code) as gone down since the last read; the mutex is held.
    void latch(uint8_t key);
    void openFirstJoystick();
    void closeJoystick();

    bool eventsStarted = false;
    bool joystickStarted = false;

    // Written by the event watch, which runs wherever an event is queued; never held across an SDL call,
    // because SDL calls may queue events and so re-enter the watch.
    std::mutex mutex;
    std::array<bool, kScancodeCount> scancodesDown{};
    std::array<bool, 8> buttonsDown{};  // by virtual-key code 1-6
    std::array<bool, 256> latched{};    // went down since the last readKeys
    uint32_t focusWindow = 0;
    uint32_t mouseWindow = 0;
    bool mouseInside = false;
    int mouseX = 0;
    int mouseY = 0;
    bool joystickListChanged = true;

    _SDL_Joystick* joystick = nullptr;  // main thread only
};

}  // namespace velmora
