#pragma once

#include "app/CInputBase.h"
#include "app/CMultiTouch.h"

namespace velmora {

// The engine's touch input: gestures become pseudo-keys of the input. One, two or three fingers hold codes
// 138, 139 or 140 and release them on a tap, a long press clicks 143, a flick clicks 151 to 154; every
// touch pseudo-key decides on its release, so a flick or a long press (which drop the finger key without a
// release) never also count as a tap.
class CVelmoraTouch : public CMultiTouch {
public:
    CVelmoraTouch(CWindow& window, CInputBase& input, IClock& clock);

    // While set, gestures produce no keys (the touch itself still shows as a touch).
    void setGesturesDisabled(bool on) { gesturesDisabled = on; }
    bool areGesturesDisabled() const { return gesturesDisabled; }

protected:
    void onTouchBegin() override;
    void onGestureStart(int fingers) override;
    void onLongPress() override;
    void onGestureMove() override;
    void onTap(int fingers) override;
    void onFlick(int direction, const TPoint<int>& from) override;
    void onCancel() override;
    void onTouchEnd() override;

private:
    CInputBase& input;
    bool gesturesDisabled = false;
};

}  // namespace velmora
