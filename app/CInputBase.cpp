/*
 * Keeps per-code key states and the pointer, and plays injected states in place of the device.
 * injectKey, injectClick and clearInjectedKey only queue states per keyboard code. update pops one
 * state per code each frame and marks which codes injection drives, leaving the others for a
 * derived class to read from a device. update also moves a lifted touch to Over, and Over to None.
 */
#include "app/CInputBase.h"

#include <algorithm>

namespace velmora {

namespace {

bool isKeyboardCode(int code) { return code >= 0 && code < kKeyboardCodeCount; }

void removeAll(std::vector<EKeyState>& queue, EKeyState a, EKeyState b) {
    queue.erase(std::remove_if(queue.begin(), queue.end(), [&](EKeyState s) { return s == a || s == b; }),
                queue.end());
}

}  // namespace

CInputBase::CInputBase() = default;

void CInputBase::update(uint32_t) {
    for (size_t code = 0; code < injected.size(); ++code) {
        std::vector<EKeyState>& queue = injected[code];
        // A key that played an injected state this frame keeps it, even the last one of its queue.
        drivenByInjection[code] = !queue.empty() || injectedHold[code];
        if (!queue.empty()) {
            states[code] = queue.front();
            queue.erase(queue.begin());
        }
    }
    if (touchState == kTouchLifted) {
        // The lift is over once the keys the touch decides on have played their release.
        bool pending = std::any_of(decideOnRelease.begin(), decideOnRelease.end(),
                                   [&](int code) { return isKeyboardCode(code) && isInjected(code); });
        if (!pending) {
            touchState = kTouchOver;
        }
    } else if (touchState == kTouchOver) {
        // Over lasts a single update: the pointer is hidden at -1 and handed back to the mouse.
        pointerInt = TPoint<int>(-1, -1);
        pointer = TPoint<float>(-1.0f, -1.0f);
        touchState = kTouchNone;
    }
}

void CInputBase::reset() {
    states.fill(kKeyUp);
    pressTimes.fill(0);
    injectedHold.fill(false);
}

EKeyState CInputBase::getState(int code) const {
    return code >= 0 && code < kKeyCodeCount ? states[static_cast<size_t>(code)] : kKeyUp;
}

bool CInputBase::isPush(int code) {
    EKeyState s = isKeyboardCode(code) ? states[static_cast<size_t>(code)] : kKeyUp;
    return s == kKeyPressed || s == kKeyRepeating;
}

bool CInputBase::isDown(int code) {
    EKeyState s = isKeyboardCode(code) ? states[static_cast<size_t>(code)] : kKeyUp;
    return s == kKeyPressed || s == kKeyHeld || s == kKeyRepeating;
}

bool CInputBase::isDownEdge(int code) {
    return isKeyboardCode(code) && states[static_cast<size_t>(code)] == kKeyPressed;
}

bool CInputBase::isUpEdge(int code) {
    return isKeyboardCode(code) && states[static_cast<size_t>(code)] == kKeyReleased;
}

bool CInputBase::isDecide(int code) {
    // A code in decideOnRelease decides on its release frame, never on its press.
    return decideOnRelease.count(code) != 0 ? isUpEdge(code) : isDownEdge(code);
}

bool CInputBase::isPointerInRect(const TRect<float>& rect) {
    // Goes through the virtual getPointer, so a derived class can refresh the pointer first.
    const TPoint<float>& p = getPointer();
    return p.x >= rect.getLeft() && p.x <= rect.getRight() && p.y >= rect.getTop() && p.y <= rect.getBottom();
}

bool CInputBase::isPointerInClient() { return true; }

const TPoint<float>& CInputBase::getPointer() { return pointer; }

const TPoint<int>& CInputBase::getPointerInt() { return pointerInt; }

void CInputBase::setOffset(float x, float y) {
    offsetX = x;
    offsetY = y;
}

bool CInputBase::isInjected(int code) const {
    auto i = static_cast<size_t>(code);
    return !injected[i].empty() || injectedHold[i];
}

void CInputBase::injectKey(int code, bool down) {
    if (!isKeyboardCode(code)) {
        return;
    }
    auto i = static_cast<size_t>(code);
    std::vector<EKeyState>& queue = injected[i];
    if (down) {
        // Queued rests are dropped, and the press continues from the last queued or current state.
        // Example: a key at rest queues Pressed and Held. Once both have played the queue is
        // empty, but the hold keeps the key driven by injection, so it never turns Repeating.
        removeAll(queue, kKeyUp, kKeyUp);
        EKeyState last = queue.empty() ? states[i] : queue.back();
        if (last == kKeyPressed) {
            queue.push_back(kKeyHeld);
        } else if (last != kKeyHeld) {
            queue.push_back(kKeyPressed);
            queue.push_back(kKeyHeld);
        }
        injectedHold[i] = true;
    } else {
        // The release mirrors the press: queued holds go, then Released and Up are added as far as
        // the last state still needs them.
        removeAll(queue, kKeyHeld, kKeyHeld);
        EKeyState last = queue.empty() ? states[i] : queue.back();
        if (last == kKeyReleased) {
            queue.push_back(kKeyUp);
        } else if (last != kKeyUp) {
            queue.push_back(kKeyReleased);
            queue.push_back(kKeyUp);
        }
        injectedHold[i] = false;
    }
}

void CInputBase::injectClick(int code) {
    if (!isKeyboardCode(code)) {
        return;
    }
    std::vector<EKeyState>& queue = injected[static_cast<size_t>(code)];
    removeAll(queue, kKeyUp, kKeyHeld);
    // Example: Pressed, Released and Up play on three updates. On the fourth the queue is empty
    // and, with no hold, the device drives the key again.
    queue.push_back(kKeyPressed);
    queue.push_back(kKeyReleased);
    queue.push_back(kKeyUp);
}

void CInputBase::clearInjectedKey(int code) {
    if (!isKeyboardCode(code)) {
        return;
    }
    auto i = static_cast<size_t>(code);
    injected[i].clear();
    // The single Up plays on the next update, so the key is forced up once before the device takes
    // it back.
    injected[i].push_back(kKeyUp);
    injectedHold[i] = false;
}

void CInputBase::setPointerLogical(const TPoint<int>& point) {
    pointerInt = point;
    // Example: with offset 80 and scale 0.5, window x 280 becomes logical 100.
    pointer = TPoint<float>((static_cast<float>(point.x) - offsetX) * scale,
                            (static_cast<float>(point.y) - offsetY) * scale);
}

void CInputBase::setPointer(const TPoint<int>& point) { setPointerLogical(point); }

void CInputBase::setTouchDown(bool down) { touchState = down ? kTouchDown : kTouchLifted; }

}  // namespace velmora
