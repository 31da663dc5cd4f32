#pragma once

#include <cstdint>

#include "platform/IClock.h"

namespace velmora {

// The longest a frame works (script blocks, and any other work that can go on in the next frame) before what
// remains goes on in the next one, as the block budget does, so that the window keeps drawing and answering
// however slow the tags a game runs without waiting. The frame limiter takes a frame that long as a pause
// rather than a lag to catch up by skipping draws.
constexpr uint32_t kMaxFrameWorkMilliseconds = 250;
// A frame's time at 60 frames a second, in whole milliseconds: what a frame may spend waiting for the
// engine's own work (a small save's write) before it would run late.
constexpr uint32_t kFrameMilliseconds = 16;

// The frame limiter: before each frame it waits for the frame's slot on a fixed schedule, carrying
// fractions from frame to frame; when the program has fallen behind it marks the frame late, so that its
// draw is skipped until the schedule is caught up. Skipping turns waiting off. The schedule runs on the
// clock's microseconds, so frames keep an even 16.667 ms rhythm; the frame's time for everybody else is
// the millisecond tick.
class CFps {
public:
    explicit CFps(IClock& clock);
    virtual ~CFps() = default;

    void wait();

    // The tick read at the start of the last wait, or after its sleep.
    uint32_t getNow() const { return now; }
    bool isLate() const { return late; }
    void setNoWait(bool on) { noWait = on; }
    bool getNoWait() const { return noWait; }
    int getFps() const { return fps; }
    float getFrameTime() const { return frameTime; }
    float getCarry() const { return carry; }

private:
    IClock& clock;
    int fps = 60;
    float frameTime = 1000.0f / 60.0f;
    uint32_t now = 0;
    uint64_t last = 0;  // microsecond at which the current schedule step began; 0 = no schedule yet
    uint64_t lastWait = 0;  // microsecond at which the last wait began
    float carry = 0.0f;  // milliseconds owed to (negative) or by (positive) the schedule
    bool late = false;
    bool noWait = false;
};

}  // namespace velmora
