/*
 * Feeds a window's touch messages into the gesture tracker. The constructor registers a handler
 * keyed by this object, and the destructor removes it. The handler decodes each touch message and
 * passes it to the matching down, move or up call.
 */
#include "app/CMultiTouch.h"

namespace velmora {

CMultiTouch::CMultiTouch(CWindow& window, IClock& clock) : CMultiTouchBase(clock), window(window) {
    window.addMessageHandler(this, [this](SMessage& message, int64_t* result) {
        return onWindowMessage(message, result);
    });
}

bool CMultiTouch::isRegistered() const { return window.getWindowSystem().hasTouchScreen(); }

CMultiTouch::~CMultiTouch() { window.removeMessageHandler(this); }

bool CMultiTouch::onWindowMessage(SMessage& message, int64_t* result) {
    if (message.message != EMessage::TouchDown && message.message != EMessage::TouchMove &&
        message.message != EMessage::TouchUp) {
        return true;
    }
    auto bits = static_cast<uint64_t>(message.lParam);
    // Both coordinates go through int16_t, so positions left of or above the client area come out
    // negative instead of large.
    TPoint<int> point(static_cast<int16_t>(lowWord(bits)), static_cast<int16_t>(highWord(bits)));
    auto id = static_cast<TouchId>(message.wParam);
    // Times are stamped from the clock when the message arrives.
    uint32_t now = clock.getMilliseconds();
    switch (message.message) {
        case EMessage::TouchDown: onTouchDown(id, point, now); break;
        case EMessage::TouchMove: onTouchMove(id, point, now); break;
        // The filter above lets only three kinds through, so anything reaching here is TouchUp.
        default: onTouchUp(id, point, now); break;
    }
    if (result != nullptr) {
        *result = 0;
    }
    return false;
}

}  // namespace velmora
