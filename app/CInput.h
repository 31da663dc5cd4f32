#pragma once

#include "app/CInputBase.h"
#include "platform/IInputDevice.h"

namespace velmora {

// The input of the game window: once per frame it polls the keyboard, the mouse buttons and a joystick
// (codes 256-319) from the platform's input device, and reads the cursor at most once per frame. Key tests
// answer false while the window is not in the foreground, and for the mouse buttons while the pointer is
// outside the client area. Windows are named by their platform id.
class CInput : public CInputBase {
public:
    CInput(IInputDevice& device, uint32_t window);
    ~CInput() override;

    // The first input object made in the process, for the window procedure; null when none exists.
    static CInput* getInstance();

    void update(uint32_t now) override;
    void reset() override;
    bool isPush(int code) override;
    bool isDown(int code) override;
    bool isDownEdge(int code) override;
    bool isUpEdge(int code) override;
    bool isPointerInRect(const TRect<float>& rect) override;
    bool isPointerInClient() override;
    const TPoint<float>& getPointer() override;
    const TPoint<int>& getPointerInt() override;

    // The window whose focus counts as foreground, and the one whose client area the pointer is measured in.
    virtual void setWindow(uint32_t id) { window = id; }
    virtual void setClientWindow(uint32_t id) { clientWindow = id; }
    // One notch of the wheel (up: code 136, down: code 137).
    virtual void pushWheel(bool up);
    // A wheel message's delta in 1/120 notches (positive: up). Partial notches add up until a whole notch
    // is reached; a turn the other way starts again from zero.
    virtual void pushWheelDelta(int delta);
    // Moves the cursor to a point in logical coordinates.
    virtual void moveCursor(float x, float y);
    virtual bool isForeground();
    // Reads the cursor unless it has been read this frame or a touch drives the pointer.
    virtual void updatePointer();

protected:
    // The foreground and client-area conditions every key test shares.
    bool isTestable(int code);
    // A wheel code is seen once per notch: reporting it uses one up.
    bool report(int code, bool answer);
    bool readCursor(TPoint<int>& out);
    void readJoystick(uint32_t now);

    IInputDevice& device;
    uint32_t window;
    uint32_t clientWindow;
    bool mouseButtonsSwapped;
    bool pointerFresh = false;
    TPoint<int> lastCursor{-1, -1};
    std::array<bool, kKeyboardCodeCount> keysDown{};
    // Notches pushed since the last update, and those this frame still has to report; notches nobody reads
    // in their frame are dropped at the next update.
    std::array<int, 2> wheelPending{};
    std::array<int, 2> wheelNotches{};
    int wheelRemainder = 0;
};

}  // namespace velmora
