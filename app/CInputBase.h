#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "app/VirtualKeys.h"
#include "foundation/TPoint.h"
#include "foundation/TRect.h"

namespace velmora {

// The state of one key code in the current frame.
enum EKeyState : uint8_t {
    kKeyUp = 0,
    kKeyPressed = 1,    // went down this frame
    kKeyHeld = 2,
    kKeyRepeating = 3,  // held longer than the repeat delay; reported on every frame from then on
    kKeyReleased = 4,   // went up this frame
};

// Who drives the pointer: the mouse, or a touch that is down, just lifted, or over (pointer hidden until the
// mouse moves again).
enum ETouchState : int { kTouchNone = 0, kTouchDown = 1, kTouchLifted = 2, kTouchOver = 3 };

// Per-code key states with edge tests, the pointer in window and logical coordinates, and injection: the
// touch input, scripts and the debugger queue key states that replace the device, one per frame. The base
// reads no device; CInput polls one.
class CInputBase {
public:
    static constexpr int kDefaultRepeatDelay = 500;

    CInputBase();
    CInputBase(const CInputBase&) = delete;
    CInputBase& operator=(const CInputBase&) = delete;
    virtual ~CInputBase() = default;

    // Advances injected states and the touch state; now is the frame time in milliseconds.
    virtual void update(uint32_t now);
    // Every state, press time and injected hold back to 0.
    virtual void reset();

    virtual bool isPush(int code);      // pressed this frame, or repeating
    virtual bool isDown(int code);      // pressed, held or repeating
    virtual bool isDownEdge(int code);  // pressed this frame
    virtual bool isUpEdge(int code);    // released this frame
    // The release for codes that decide on release, the press for every other code.
    virtual bool isDecide(int code);

    // Edges included.
    virtual bool isPointerInRect(const TRect<float>& rect);
    virtual bool isPointerInClient();
    virtual const TPoint<float>& getPointer();
    virtual const TPoint<int>& getPointerInt();

    virtual int getRepeatDelay() const { return repeatDelay; }
    virtual float getScale() const { return scale; }
    virtual float getOffsetX() const { return offsetX; }
    virtual float getOffsetY() const { return offsetY; }
    // The names the engine's Lua and layer code use for the same values.
    float getInputScale() const { return getScale(); }
    float getInputOffsetX() const { return getOffsetX(); }
    float getInputOffsetY() const { return getOffsetY(); }

    virtual void setRepeatDelay(int ms) { repeatDelay = ms; }
    // Logical units per window pixel; the stage sets it with the offset when it fits the logical screen
    // into the window.
    virtual void setScale(float value) { scale = value; }
    // Window position of the logical origin.
    virtual void setOffset(float x, float y);
    virtual void setDecideOnReleaseKeys(const std::set<int>& codes) { decideOnRelease = codes; }

    // Codes 0-255 only. A key injected down stays held (never repeating) until it is injected up.
    virtual void injectKey(int code, bool down);
    // A press, a release and rest over three frames.
    virtual void injectClick(int code);
    // Drops what is queued, rests the key and gives it back to the device.
    virtual void clearInjectedKey(int code);

    // Pointer in window pixels; the logical pointer follows through the scale and offset.
    virtual void setPointer(const TPoint<int>& point);
    virtual void setTouchDown(bool down);

    EKeyState getState(int code) const;
    int getTouchState() const { return touchState; }

protected:
    // The device rule for one code: a press starts at state 1, a held key repeats after the delay, a
    // release reports 4 once. Inline: it runs for every code on every frame.
    void advance(int code, bool down, uint32_t now) {
        auto i = static_cast<size_t>(code);
        EKeyState& s = states[i];
        if (down) {
            if (s == kKeyUp || s == kKeyReleased) {
                s = kKeyPressed;
                pressTimes[i] = now;
            } else {
                // Times wrap after 49 days; the difference of two ticks does not.
                int64_t heldFor = static_cast<uint32_t>(now - pressTimes[i]);
                s = heldFor > repeatDelay ? kKeyRepeating : kKeyHeld;
            }
        } else if (s != kKeyUp) {
            s = s == kKeyReleased ? kKeyUp : kKeyReleased;
        }
    }
    // The key is driven by injection this frame (states queued or held), not by the device.
    bool isInjected(int code) const;
    void setPointerLogical(const TPoint<int>& point);

    int repeatDelay = kDefaultRepeatDelay;
    float scale = 1.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    std::array<EKeyState, kKeyCodeCount> states{};
    std::array<uint32_t, kKeyCodeCount> pressTimes{};
    std::array<std::vector<EKeyState>, kKeyboardCodeCount> injected;
    std::array<bool, kKeyboardCodeCount> injectedHold{};
    // Set by update for the keys whose state came from injection this frame; the device leaves them alone.
    std::array<bool, kKeyboardCodeCount> drivenByInjection{};
    TPoint<int> pointerInt{-1, -1};
    TPoint<float> pointer{-1.0f, -1.0f};
    std::set<int> decideOnRelease;
    int touchState = kTouchNone;
};

}  // namespace velmora
