/*
 * Keeps one entry per finger in touches, keyed by touch id, and drives the gesture hooks from the
 * down, move and up calls; update must be polled each frame for the long press. gestureFingers
 * holds the size of the current gesture. The first finger sets it, each finger landing within
 * kTogetherTime of the previous one raises it, and it drops to zero when the gesture ends or a
 * long press fires. longPressFired stops taps, flicks and moves from being reported until every
 * finger is lifted. cancelAll lifts the fingers through onTouchUp with the cancelling flag set, so
 * the usual bookkeeping runs but onCancel is reported instead of a tap or flick.
 */
#include "app/CMultiTouchBase.h"

#include <cstdlib>
#include <vector>

namespace velmora {

CMultiTouchBase::CMultiTouchBase(IClock& clock) : clock(clock) {}

void CMultiTouchBase::getTouchPoints(std::map<TouchId, TPoint<int>>& out) const {
    out.clear();
    for (const auto& [id, touch] : touches) {
        out.emplace(id, TPoint<int>(touch.current.x, touch.current.y));
    }
}

void CMultiTouchBase::onTouchDown(TouchId id, const TPoint<int>& point, uint32_t time) {
    // A refused finger never enters touches, so its later moves and lift are dropped by the
    // lookups there.
    if (maxFingers >= 0 && gestureFingers >= maxFingers) {
        return;
    }
    if (touches.empty()) {
        onTouchBegin();
    }
    STouch& touch = touches[id];
    touch.current = STouchPoint{point.x, point.y, time};
    touch.start = touch.current;
    touch.downTime = time;
    touch.history.clear();
    // A finger that lands after a long press is tracked but starts no gesture and does not move
    // lastDownTime.
    if (longPressFired) {
        return;
    }
    auto fingers = static_cast<int>(touches.size());
    if (fingers == 1) {
        gestureFingers = 1;
        gesturePoint = point;
        onGestureStart(1);
    } else if (static_cast<uint32_t>(time - lastDownTime) <= kTogetherTime) {
        gestureFingers = fingers;
        gesturePoint = TPoint<int>(-1, -1);
        onGestureStart(fingers);
    }
    lastDownTime = time;
}

void CMultiTouchBase::onTouchMove(TouchId id, const TPoint<int>& point, uint32_t time) {
    auto it = touches.find(id);
    if (it == touches.end()) {
        return;
    }
    STouch& touch = it->second;
    touch.history.push_back(touch.current);
    // The history is capped at 99 points by dropping the oldest.
    if (touch.history.size() > kHistoryLength) {
        touch.history.pop_front();
    }
    touch.current = STouchPoint{point.x, point.y, time};
    if (!longPressFired && touches.size() == 1) {
        gesturePoint = point;
        onGestureMove();
    }
}

void CMultiTouchBase::update() {
    if (longPressFired || !longPressEnabled || !touchHold || gestureFingers != 1 || touches.empty()) {
        return;
    }
    const STouch& touch = touches.begin()->second;
    // The finger must have been down for at least kLongPressTime (1001 ms).
    if (static_cast<uint32_t>(clock.getMilliseconds() - touch.downTime) < kLongPressTime) {
        return;
    }
    // Only the positions recorded before each move are compared with the start; any one more than
    // 10 pixels off on either axis cancels the press.
    for (const STouchPoint& p : touch.history) {
        if (std::abs(p.x - touch.start.x) > kLongPressSlop || std::abs(p.y - touch.start.y) > kLongPressSlop) {
            return;
        }
    }
    onLongPress();
    longPressFired = true;
    // Clearing the finger count makes the lift that follows report no tap.
    gestureFingers = 0;
}

int CMultiTouchBase::findFlick(const STouch& touch, uint32_t time) const {
    if (longPressFired || flickThreshold < 0 || gestureFingers != 1 || touch.history.empty() ||
        static_cast<uint32_t>(time - touch.downTime) > kFlickTime) {
        return -1;
    }
    // The flick runs from the oldest kept position, up to 99 moves back, to the current one.
    const STouchPoint& from = touch.history.front();
    // A flick starting at a negative coordinate, outside the client area, is not reported.
    if (from.x < 0 || from.y < 0) {
        return -1;
    }
    int dx = touch.current.x - from.x;
    int dy = touch.current.y - from.y;
    // Horizontal wins only when strictly longer than vertical. With threshold 40, dx 50 and dy 20
    // give 1 (right), and dx -30 and dy -45 give 0 (up).
    if (std::abs(dy) < std::abs(dx) && std::abs(dx) > flickThreshold) {
        return dx > 0 ? 1 : 3;
    }
    if (std::abs(dy) > flickThreshold) {
        return dy > 0 ? 2 : 0;
    }
    return -1;
}

void CMultiTouchBase::onTouchUp(TouchId id, const TPoint<int>&, uint32_t time) {
    auto it = touches.find(id);
    if (it == touches.end()) {
        return;
    }
    int direction = cancelling ? -1 : findFlick(it->second, time);
    if (direction >= 0) {
        const STouchPoint& from = it->second.history.front();
        onFlick(direction, TPoint<int>(from.x, from.y));
    }
    touches.erase(it);
    // After a long press no tap is reported, and the flag clears only with the last lift.
    if (longPressFired) {
        if (touches.empty()) {
            longPressFired = false;
        }
    } else if (touches.empty()) {
        // The tap carries the gesture's finger count, so two fingers landing together and lifting
        // give onTap(2).
        if (direction < 0 && !cancelling) {
            onTap(gestureFingers);
        }
        gestureFingers = 0;
    }
    if (touches.empty()) {
        if (cancelling) {
            onCancel();
        }
        onTouchEnd();
    }
}

void CMultiTouchBase::cancelAll() {
    // The ids are copied first because onTouchUp erases entries from touches while the loop runs.
    std::vector<TouchId> ids;
    for (const auto& entry : touches) {
        ids.push_back(entry.first);
    }
    uint32_t now = clock.getMilliseconds();
    cancelling = true;
    for (TouchId id : ids) {
        onTouchUp(id, TPoint<int>(-1, -1), now);
    }
    cancelling = false;
}

}  // namespace velmora
