#include "app/CFps.h"

#include <cmath>

namespace velmora {

namespace {

float millisecondsBetween(uint64_t from, uint64_t to) { return static_cast<float>(to - from) / 1000.0f; }

}  // namespace

CFps::CFps(IClock& clock) : clock(clock) {}

void CFps::wait() {
    uint64_t start = clock.getMicroseconds();
    now = IClock::tickOf(start);
    // The frame since the last wait worked its whole time (it was cut short): the next may be as long, so
    // skipping draws would not catch up, only hide the game.
    const bool longFrame =
        lastWait != 0 && start > lastWait && start - lastWait >= uint64_t{kMaxFrameWorkMilliseconds} * 1000u;
    lastWait = start;
    if (noWait) {
        // Frames run back to back; the schedule starts again when skipping ends.
        last = 0;
        late = false;
        return;
    }
    if (last == 0 || start < last) {
        last = start == 0 ? 1 : start;
        late = false;
        return;
    }
    float elapsed = millisecondsBetween(last, start);
    if (elapsed >= 1000.0f || longFrame) {
        // After a pause of a second or more, or a frame cut short, owing frames would only make a burst:
        // start afresh.
        carry = 0.0f;
        late = false;
        last = start;
        frameTime = 1000.0f / static_cast<float>(fps);
        return;
    }
    float budget = (frameTime + carry) - elapsed;
    if (budget < 0.0f) {
        // Behind: this frame's draw is skipped; last stays so the following frames catch up too.
        carry += frameTime;
        late = true;
        return;
    }
    if (budget < 1.0f) {
        // Less than a millisecond to wait is not worth a sleep: it is carried instead.
        last = start;
        carry = budget;
        late = false;
        return;
    }
    clock.sleepMicroseconds(static_cast<uint64_t>(std::lround(budget * 1000.0f)));
    uint64_t woke = clock.getMicroseconds();
    last = woke;
    now = IClock::tickOf(woke);
    late = false;
    // Negative when the sleep overshot, which shortens the next wait.
    carry = budget - millisecondsBetween(start, woke);
}

}  // namespace velmora
