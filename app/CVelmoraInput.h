#pragma once

#include "app/CInput.h"

namespace velmora {

// The engine's input: key tests that Lua can override per key for one frame, a left button that also
// answers for a one-finger touch, and a switch that keeps input working while another window has the
// focus.
class CVelmoraInput : public CInput {
public:
    CVelmoraInput(IInputDevice& device, uint32_t window);

    // Polls, then drops every override: an override set after an update holds until the next one.
    void update(uint32_t now) override;
    bool isPush(int code) override;
    bool isDown(int code) override;
    bool isDownEdge(int code) override;
    bool isUpEdge(int code) override;
    bool isDecide(int code) override;
    bool isForeground() override;

    // Lua's override of one key code (0-319), or of all of them for code -1: bits 1-5 of status give the
    // answers of isPush, isDown, isDownEdge, isUpEdge and isDecide; status -1 removes the override. True
    // (and nothing changed) for any other code.
    bool overrideKey(int code, int status);
    int getOverride(int code) const;
    void setUseGlobalCapture(bool on) { useGlobalCapture = on; }
    bool getUseGlobalCapture() const { return useGlobalCapture; }

private:
    enum ETest : int { kTestPush = 1, kTestDown = 2, kTestDownEdge = 3, kTestUpEdge = 4, kTestDecide = 5 };

    bool test(ETest test, int code);
    bool deviceTest(ETest test, int code);

    std::array<int, kKeyCodeCount> overrides{};
    // Nesting of the key tests: isDecide runs an edge test inside, and only the outermost test of the left
    // button falls back to the touch.
    int testDepth = 0;
    bool useGlobalCapture = false;
};

}  // namespace velmora
