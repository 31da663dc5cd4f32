/*
 * Layers per-frame overrides over the device's key tests. Each code holds a status word whose bits
 * 1 to 5 answer the five tests, bit 0 marks the override as set, and update clears every word
 * after polling. Every test goes through test, which uses the override when there is one and the
 * device otherwise, and lets a false left button answer from the first touch.
 */
#include "app/CVelmoraInput.h"

namespace velmora {

CVelmoraInput::CVelmoraInput(IInputDevice& device, uint32_t window) : CInput(device, window) {}

void CVelmoraInput::update(uint32_t now) {
    CInput::update(now);
    overrides.fill(0);
}

bool CVelmoraInput::isForeground() { return useGlobalCapture || CInput::isForeground(); }

bool CVelmoraInput::overrideKey(int code, int status) {
    if (code < -1 || code >= kKeyCodeCount) {
        return true;
    }
    // Bit 0 keeps the word non-zero. Status 0x04 becomes 0x05, so only isDown answers true, and
    // status 0 becomes 1, so every test answers false.
    int word = status == -1 ? 0 : ((status & 0x3E) | 1);
    if (code == -1) {
        overrides.fill(word);
    } else {
        overrides[static_cast<size_t>(code)] = word;
    }
    return false;
}

int CVelmoraInput::getOverride(int code) const {
    return code >= 0 && code < kKeyCodeCount ? overrides[static_cast<size_t>(code)] : 0;
}

bool CVelmoraInput::deviceTest(ETest which, int code) {
    switch (which) {
        case kTestPush: return CInput::isPush(code);
        case kTestDown: return CInput::isDown(code);
        case kTestDownEdge: return CInput::isDownEdge(code);
        case kTestUpEdge: return CInput::isUpEdge(code);
        case kTestDecide: return CInput::isDecide(code);
    }
    return false;
}

bool CVelmoraInput::test(ETest which, int code) {
    ++testDepth;
    bool answer = false;
    int word = getOverride(code);
    if (word != 0) {
        // The ETest value is the bit position, so kTestDecide (5) reads bit 5.
        answer = ((word >> which) & 1) != 0;
    } else {
        answer = deviceTest(which, code);
    }
    // The depth guard lets only the outermost test of the left button fall back to the touch, even
    // when isDecide nests its edge tests.
    if (code == kVkLButton && testDepth < 2 && !answer) {
        answer = test(which, kKeyTouch1);
    }
    --testDepth;
    return answer;
}

bool CVelmoraInput::isPush(int code) { return test(kTestPush, code); }

bool CVelmoraInput::isDown(int code) { return test(kTestDown, code); }

bool CVelmoraInput::isDownEdge(int code) { return test(kTestDownEdge, code); }

bool CVelmoraInput::isUpEdge(int code) { return test(kTestUpEdge, code); }

bool CVelmoraInput::isDecide(int code) { return test(kTestDecide, code); }

}  // namespace velmora
