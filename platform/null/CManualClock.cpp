/*
 * Sleeping advances the clock at once and counts the sleep instead of waiting.
 */
#include "platform/null/CManualClock.h"

namespace velmora {

void CManualClock::sleepMicroseconds(uint64_t us) {
    now += us;
    slept += us;
    ++sleepCalls;
}

}  // namespace velmora
