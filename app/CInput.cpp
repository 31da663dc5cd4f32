/*
 * Polls the platform device once per frame into the base's key states, and answers the key and
 * pointer tests for one window. update first lets the base play injected states and advance the
 * touch state. It then reads device keys for the codes that injection does not drive, turns the
 * wheel notches pushed since the last frame into wheel-code states, and reads the joystick.
 * updatePointer reads the cursor lazily, at most once per frame, and not while a touch drives the
 * pointer.
 */
#include "app/CInput.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace velmora {

namespace {

CInput* g_primaryInput = nullptr;

constexpr int kWheelNotch = 120;
constexpr int kAxisThreshold = 499;

bool isWheelCode(int code) { return code == kKeyWheelUp || code == kKeyWheelDown; }

// Whether joystick code 256 + j is down: buttons 0-31, then both directions of the eight axes, then four
// directions of each hat. A hat counts for the direction its angle lies in, so diagonals fall to the next
// direction clockwise.
bool isJoystickDown(const SJoystickState& js, int j) {
    // j is the code minus 256. Example: j = 50 is past the 48 button and axis codes, so h = 0 and
    // k = 2, and hat 0 counts as down for angles from 4500 up to 13500.
    if (j < 32) {
        return js.buttons[static_cast<size_t>(j)];
    }
    auto axis = [&](size_t i) { return js.axes[i]; };
    switch (j) {
        case 32: return axis(0) < -kAxisThreshold;
        case 33: return axis(1) < -kAxisThreshold;
        case 34: return axis(0) > kAxisThreshold;
        case 35: return axis(1) > kAxisThreshold;
        case 36: return axis(2) < -kAxisThreshold;
        case 37: return axis(2) > kAxisThreshold;
        case 38: return axis(3) < -kAxisThreshold;
        case 39: return axis(4) < -kAxisThreshold;
        case 40: return axis(3) > kAxisThreshold;
        case 41: return axis(4) > kAxisThreshold;
        case 42: return axis(5) < -kAxisThreshold;
        case 43: return axis(5) > kAxisThreshold;
        case 44: return axis(6) < -kAxisThreshold;
        case 45: return axis(6) > kAxisThreshold;
        case 46: return axis(7) < -kAxisThreshold;
        case 47: return axis(7) > kAxisThreshold;
        default: break;
    }
    int h = (j - 48) / 4;
    int k = (j - 48) % 4;
    uint32_t angle = js.hats[static_cast<size_t>(h)];
    if ((angle & 0xFFFFu) == 0xFFFFu) {
        return false;
    }
    switch (k) {
        // The four ranges split the 36000 of a full turn into quarters. A diagonal such as 4500
        // falls in the k = 2 range, not the k = 1 range.
        case 0: return angle >= 22500 && angle < 31500;
        case 1: return (angle >= 31500 && angle < 36000) || angle < 4500;
        case 2: return angle >= 4500 && angle < 13500;
        default: return angle >= 13500 && angle < 22500;
    }
}

}  // namespace

CInput::CInput(IInputDevice& device, uint32_t window)
    : device(device), window(window), clientWindow(window), mouseButtonsSwapped(device.areMouseButtonsSwapped()) {
    // Only the first object made while none is registered takes the slot, and only its own
    // destructor clears it.
    if (g_primaryInput == nullptr) {
        g_primaryInput = this;
    }
}

CInput::~CInput() {
    if (g_primaryInput == this) {
        g_primaryInput = nullptr;
    }
}

CInput* CInput::getInstance() { return g_primaryInput; }

bool CInput::readCursor(TPoint<int>& out) {
    int x = 0, y = 0;
    if (device.getCursorPosition(clientWindow, x, y)) {
        return false;
    }
    out = TPoint<int>(x, y);
    return true;
}

void CInput::update(uint32_t now) {
    int before = touchState;
    // The base update must run first, because it sets drivenByInjection and moves the touch state,
    // and everything below reads both.
    CInputBase::update(now);

    // After a touch the pointer stays hidden until the mouse really moves.
    if (before == kTouchLifted && touchState == kTouchOver) {
        readCursor(lastCursor);
    } else if (before == kTouchOver && touchState == kTouchNone) {
        TPoint<int> cursor;
        // The base has just moved Over to None. The state is set back to Over while the cursor
        // cannot be read or still sits where it was noted, so the pointer stays hidden.
        if (!readCursor(cursor) || cursor == lastCursor) {
            touchState = kTouchOver;
        }
    }
    // While a touch owns the pointer, updatePointer leaves the cursor unread. Once the mouse owns
    // it, the cursor is read at most once this frame.
    pointerFresh = touchState != kTouchNone;

    device.readKeys(keysDown);
    if (mouseButtonsSwapped) {
        std::swap(keysDown[kVkLButton], keysDown[kVkRButton]);
    }
    // Keys that injection drives, the wheel codes (the wheel's own) and, while a finger is down, the left
    // button (the touch's) are not the device's.
    std::array<bool, kKeyboardCodeCount> skip = drivenByInjection;
    skip[kKeyWheelUp] = true;
    skip[kKeyWheelDown] = true;
    skip[kVkLButton] = skip[kVkLButton] || touchState == kTouchDown;
    for (size_t code = 0; code < kKeyboardCodeCount; ++code) {
        if (!skip[code]) {
            advance(static_cast<int>(code), keysDown[code], now);
        }
    }
    // Only a press read from the device counts as a click, not an injected one, so a touch's own
    // injected presses do not end the hidden state.
    bool clicked = (!skip[kVkLButton] && states[kVkLButton] == kKeyPressed) ||
                   (!skip[kVkRButton] && states[kVkRButton] == kKeyPressed);
    if (touchState == kTouchOver && clicked) {
        touchState = kTouchNone;  // a real click: the mouse takes over again
        pointerFresh = false;
    }

    // Each frame starts from the notches pushed since the last update, and notches left unread
    // from the previous frame are dropped. Example: two notches up make the up code pressed, and
    // report answers true for two tests.
    for (size_t i = 0; i < 2; ++i) {
        wheelNotches[i] = wheelPending[i];
        wheelPending[i] = 0;
        states[kKeyWheelUp + i] = wheelNotches[i] > 0 ? kKeyPressed : kKeyUp;
    }

    readJoystick(now);
}

void CInput::readJoystick(uint32_t now) {
    SJoystickState js;
    // Without a joystick (never attached, or unplugged) nothing of it is held, so no code stays down.
    bool absent = device.readJoystick(js);
    for (int j = 0; j < kJoystickCodeCount; ++j) {
        advance(kKeyJoystickFirst + j, !absent && isJoystickDown(js, j), now);
    }
}

void CInput::reset() {
    CInputBase::reset();
    wheelPending.fill(0);
    wheelNotches.fill(0);
    wheelRemainder = 0;
}

bool CInput::isForeground() {
    return device.isForeground(window) || (clientWindow != window && device.isForeground(clientWindow));
}

bool CInput::isTestable(int code) {
    if (code < 0 || code >= kKeyCodeCount || !isForeground()) {
        return false;
    }
    // Mouse buttons also need the pointer inside the client area, which reads the cursor if it has
    // not been read this frame.
    return (code != kVkLButton && code != kVkRButton) || isPointerInClient();
}

bool CInput::report(int code, bool answer) {
    if (answer && isWheelCode(code)) {
        auto i = static_cast<size_t>(code - kKeyWheelUp);
        // Each true answer for a wheel code spends one notch. At zero the code goes Up, so later
        // tests this frame answer false.
        if (--wheelNotches[i] <= 0) {
            wheelNotches[i] = 0;
            states[static_cast<size_t>(code)] = kKeyUp;
        }
    }
    return answer;
}

bool CInput::isPush(int code) {
    if (!isTestable(code)) {
        return false;
    }
    EKeyState s = states[static_cast<size_t>(code)];
    return report(code, s == kKeyPressed || s == kKeyRepeating);
}

bool CInput::isDown(int code) {
    if (!isTestable(code)) {
        return false;
    }
    EKeyState s = states[static_cast<size_t>(code)];
    return report(code, s == kKeyPressed || s == kKeyHeld || s == kKeyRepeating);
}

bool CInput::isDownEdge(int code) {
    if (!isTestable(code)) {
        return false;
    }
    return report(code, states[static_cast<size_t>(code)] == kKeyPressed);
}

bool CInput::isUpEdge(int code) {
    return isTestable(code) && states[static_cast<size_t>(code)] == kKeyReleased;
}

void CInput::pushWheel(bool up) {
    int& pending = wheelPending[up ? 0 : 1];
    if (pending < std::numeric_limits<int>::max()) {
        ++pending;
    }
}

void CInput::pushWheelDelta(int delta) {
    if (delta == 0) {
        return;
    }
    // A delta opposite in sign to a nonzero remainder drops the remainder first. Example:
    // remainder 80 and delta -30 give a total of -30, no notch and a remainder of -30.
    if ((delta > 0) != (wheelRemainder > 0) && wheelRemainder != 0) {
        wheelRemainder = 0;
    }
    int64_t total = static_cast<int64_t>(wheelRemainder) + delta;
    // Division truncates toward zero, so the remainder keeps the sign of the total. Example:
    // remainder 0 and delta 200 give one notch up and a remainder of 80; a following 50 makes 130,
    // another notch and a remainder of 10.
    int64_t notches = total / kWheelNotch;
    wheelRemainder = static_cast<int>(total - notches * kWheelNotch);
    // Negative notches go to the down slot, and the count is capped at what that slot can still
    // take below the int maximum.
    int64_t limit = std::numeric_limits<int>::max() - wheelPending[notches > 0 ? 0 : 1];
    auto count = static_cast<int>(std::min(notches < 0 ? -notches : notches, limit));
    wheelPending[notches > 0 ? 0 : 1] += count;
}

void CInput::updatePointer() {
    if (pointerFresh) {
        return;
    }
    TPoint<int> cursor;
    if (isForeground() && readCursor(cursor)) {
        setPointerLogical(cursor);
    } else {
        // Outside the foreground, or when no cursor position is available, both pointers become
        // -1, which isPointerInClient counts as outside.
        pointerInt = TPoint<int>(-1, -1);
        pointer = TPoint<float>(-1.0f, -1.0f);
    }
    pointerFresh = true;
}

bool CInput::isPointerInRect(const TRect<float>& rect) {
    updatePointer();
    return CInputBase::isPointerInRect(rect);
}

bool CInput::isPointerInClient() {
    updatePointer();
    int width = 0, height = 0;
    if (device.getClientSize(clientWindow, width, height)) {
        return false;
    }
    return pointerInt.x >= 0 && pointerInt.x <= width && pointerInt.y >= 0 && pointerInt.y <= height;
}

const TPoint<float>& CInput::getPointer() {
    updatePointer();
    return pointer;
}

const TPoint<int>& CInput::getPointerInt() {
    updatePointer();
    return pointerInt;
}

void CInput::moveCursor(float x, float y) {
    // This is the inverse of setPointerLogical: logical x maps to x / scale + offsetX window
    // pixels. Example: with scale 0.5 and offset 80, logical 100 goes to pixel 280.
    double px = std::floor(static_cast<double>(x) / scale + offsetX);
    double py = std::floor(static_cast<double>(y) / scale + offsetY);
    // A scale of 0 or a point far off the desktop has no window position.
    constexpr double kLimit = 1 << 24;
    // The comparison is negated so that the infinity or NaN a zero scale produces also fails it.
    if (!(std::fabs(px) < kLimit) || !(std::fabs(py) < kLimit)) {
        return;
    }
    device.moveCursor(clientWindow, static_cast<int>(px), static_cast<int>(py));
}

}  // namespace velmora
