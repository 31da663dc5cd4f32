#pragma once

#include "app/CMultiTouchBase.h"
#include "app/CWindow.h"

namespace velmora {

// Gestures fed from a window's touch messages. The window must outlive this object.
class CMultiTouch : public CMultiTouchBase {
public:
    CMultiTouch(CWindow& window, IClock& clock);
    ~CMultiTouch() override;

    // True when touch messages can reach this object: the desktop has a touch screen (asked each time, so
    // that one attached later counts too).
    virtual bool isRegistered() const;
    // A message handler of the window: false (consumed) for touch messages, true for every other one.
    bool onWindowMessage(SMessage& message, int64_t* result);

private:
    CWindow& window;
};

}  // namespace velmora
