/*
 * Turns the gestures that the multi-touch base reports into pseudo-keys of the input. A gesture
 * start holds the key for its finger count and a tap releases it. A long press or a flick clears
 * the held key before clicking its own code, so only a tap ends in a release that decides.
 */
#include "app/CVelmoraTouch.h"

namespace velmora {

CVelmoraTouch::CVelmoraTouch(CWindow& window, CInputBase& input, IClock& clock)
    : CMultiTouch(window, clock), input(input) {
    // These keys are registered once, in the constructor, so every later gesture relies on
    // decisions waiting for a release.
    input.setDecideOnReleaseKeys({kKeyTouch1, kKeyTouch2, kKeyTouch3, kKeyLongPress, kKeyFlickUp, kKeyFlickRight,
                                  kKeyFlickDown, kKeyFlickLeft});
}

void CVelmoraTouch::onTouchBegin() { input.setTouchDown(true); }

void CVelmoraTouch::onGestureStart(int fingers) {
    if (gesturesDisabled) {
        return;
    }
    for (int code = kKeyTouch1; code <= kKeyTouch3; ++code) {
        // The offset from the first finger key plus one is the finger count, so a count outside 1
        // to 3 holds no key and clears all three.
        if (code - kKeyTouch1 + 1 == fingers) {
            input.injectKey(code, true);
        } else {
            input.clearInjectedKey(code);
        }
    }
    input.setPointer(gesturePoint);
}

void CVelmoraTouch::onLongPress() {
    if (gesturesDisabled) {
        return;
    }
    // The one-finger key is cleared first, so the finger that long-pressed is not also taken as a
    // tap.
    input.clearInjectedKey(kKeyTouch1);
    input.injectClick(kKeyLongPress);
}

void CVelmoraTouch::onGestureMove() {
    if (!gesturesDisabled) {
        input.setPointer(gesturePoint);
    }
}

void CVelmoraTouch::onTap(int fingers) {
    if (!gesturesDisabled && fingers >= 1 && fingers <= 3) {
        input.injectKey(kKeyTouch1 + fingers - 1, false);
    }
}

void CVelmoraTouch::onFlick(int direction, const TPoint<int>&) {
    if (gesturesDisabled) {
        return;
    }
    // The direction is added to the up-flick code, so it has to stay within the four flick codes.
    input.injectClick(kKeyFlickUp + direction);
    input.clearInjectedKey(kKeyTouch1);
    input.clearInjectedKey(kKeyTouch2);
}

void CVelmoraTouch::onCancel() {
    // The finger keys are dropped without a release, so nothing decides on them.
    for (int code = kKeyTouch1; code <= kKeyTouch3; ++code) {
        input.clearInjectedKey(code);
    }
}

void CVelmoraTouch::onTouchEnd() { input.setTouchDown(false); }

}  // namespace velmora
