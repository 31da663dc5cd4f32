#pragma once

#include <atomic>

#include "platform/IClock.h"

namespace velmora {

// A clock that only moves when told to: tests set or advance it, and sleeping advances it by the time
// asked for, so code that paces itself runs instantly and deterministically.
class CManualClock : public IClock {
public:
    explicit CManualClock(uint32_t startMilliseconds = 1000) : now(uint64_t{startMilliseconds} * 1000u) {}

    uint64_t getMicroseconds() override { return now; }
    void sleepMicroseconds(uint64_t us) override;

    void set(uint32_t tick) { now = uint64_t{tick} * 1000u; }
    void setMicroseconds(uint64_t us) { now = us; }
    void advance(uint32_t ms) { now += uint64_t{ms} * 1000u; }
    // Total microseconds requested through sleeps, so tests can tell sleeping from spinning.
    uint64_t getSleptMicroseconds() const { return slept; }
    unsigned getSleepCalls() const { return sleepCalls; }

private:
    std::atomic<uint64_t> now;
    std::atomic<uint64_t> slept{0};
    std::atomic<unsigned> sleepCalls{0};
};

}  // namespace velmora
