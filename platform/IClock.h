#pragma once

#include <cstdint>

namespace velmora {

// The engine's monotonic clock. The engine's time is a 32-bit millisecond tick that wraps after about
// 49.7 days (callers compare ticks with unsigned subtraction) and never reads 0, because code treats 0 as
// "no time set". Frame pacing works on the microsecond reading underneath, so that frames keep an even
// rhythm instead of alternating between whole milliseconds.
class IClock {
public:
    virtual ~IClock() = default;

    // Microseconds since an arbitrary start; never decreases.
    virtual uint64_t getMicroseconds() = 0;
    // Blocks the calling thread for about us microseconds.
    virtual void sleepMicroseconds(uint64_t us) = 0;

    // The millisecond tick of a microsecond reading of this clock.
    static uint32_t tickOf(uint64_t microseconds) {
        auto tick = static_cast<uint32_t>(microseconds / 1000u);
        return tick == 0 ? 1u : tick;
    }
    uint32_t getMilliseconds() { return tickOf(getMicroseconds()); }
    void sleep(uint32_t ms) { sleepMicroseconds(static_cast<uint64_t>(ms) * 1000u); }
};

}  // namespace velmora
