#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

#include "foundation/TPoint.h"
#include "platform/IClock.h"

namespace velmora {

// Tracks the fingers on a touch screen and recognises gestures: how many fingers came down together, a
// long press, a flick in one of four directions, and the lift that ends a gesture. Gestures are reported
// through hooks that do nothing here. Points are in window client pixels, times in milliseconds of the
// clock given at construction.
class CMultiTouchBase {
public:
    using TouchId = int64_t;

    struct STouchPoint {
        int x = 0;
        int y = 0;
        uint32_t time = 0;
    };

    struct STouch {
        STouchPoint current;
        STouchPoint start;
        uint32_t downTime = 0;
        std::deque<STouchPoint> history;  // positions before each move, oldest first
    };

    static constexpr size_t kHistoryLength = 99;
    static constexpr uint32_t kLongPressTime = 1001;
    static constexpr int kLongPressSlop = 10;
    static constexpr uint32_t kTogetherTime = 499;  // fingers down within this time form one gesture
    static constexpr uint32_t kFlickTime = 500;
    static constexpr int kDefaultFlickThreshold = 40;

    explicit CMultiTouchBase(IClock& clock);
    CMultiTouchBase(const CMultiTouchBase&) = delete;
    CMultiTouchBase& operator=(const CMultiTouchBase&) = delete;
    virtual ~CMultiTouchBase() = default;

    // Long-press detection; once per frame.
    virtual void update();
    virtual const TPoint<int>& getGesturePoint() const { return gesturePoint; }
    virtual int getTouchCount() const { return static_cast<int>(touches.size()); }
    virtual std::map<TouchId, STouch> getTouches() const { return touches; }
    // Touch id -> current point.
    void getTouchPoints(std::map<TouchId, TPoint<int>>& out) const;

    // A touch-down is taken only while the limit is negative or the gesture has fewer fingers.
    virtual void setMaxFingers(int count) { maxFingers = count; }
    // The engine's switch: long presses count only while a click wait that allows automatic mode runs.
    virtual void setLongPressEnabled(bool on) { longPressEnabled = on; }
    // Pixels a single finger must travel for a flick; negative: no flicks.
    virtual void setFlickThreshold(int pixels) { flickThreshold = pixels; }
    // The script's switch for long presses (on by default); both switches must be on.
    void setTouchHold(bool on) { touchHold = on; }
    // The names the engine's Lua methods use.
    void setTouchLimit(int count) { setMaxFingers(count); }
    void setFlickSensitivity(int pixels) { setFlickThreshold(pixels); }

    virtual void onTouchDown(TouchId id, const TPoint<int>& point, uint32_t time);
    virtual void onTouchMove(TouchId id, const TPoint<int>& point, uint32_t time);
    virtual void onTouchUp(TouchId id, const TPoint<int>& point, uint32_t time);
    // Lifts every finger without a tap or a flick (the touches were taken away, not completed).
    virtual void cancelAll();

protected:
    virtual void onTouchBegin() {}              // the first finger came down
    virtual void onGestureStart(int) {}         // a gesture of that many fingers started
    virtual void onLongPress() {}
    virtual void onGestureMove() {}             // the single finger moved
    virtual void onTap(int) {}                  // the gesture ended without a flick or long press
    virtual void onFlick(int, const TPoint<int>&) {}  // 0 up, 1 right, 2 down, 3 left
    virtual void onCancel() {}                  // the gesture was cancelled
    virtual void onTouchEnd() {}                // the last finger was lifted

    IClock& clock;
    std::map<TouchId, STouch> touches;
    TPoint<int> gesturePoint{-1, -1};
    int gestureFingers = 0;
    uint32_t lastDownTime = 0;
    bool longPressFired = false;
    int maxFingers = -1;
    bool longPressEnabled = false;
    bool touchHold = true;
    int flickThreshold = kDefaultFlickThreshold;

private:
    // The direction of a flick that ends this touch, or -1.
    int findFlick(const STouch& touch, uint32_t time) const;

    bool cancelling = false;
};

}  // namespace velmora
