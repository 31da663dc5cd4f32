#pragma once

#include <cstdint>

#include "platform/IClock.h"

namespace velmora {

// The process's millisecond clock: the platform's monotonic clock unless a test installs its own.
IClock& getProcessClock();
// Installs a clock for the whole process (tests only); null goes back to the platform clock.
void setProcessClock(IClock* clock);

uint32_t getMilliseconds();

// Calendar time as a 32-bit count of seconds since 1970-01-01 00:00 UTC; -1 when it cannot be read.
int getTime();
// Local calendar fields of a 32-bit time: full year, month 1-12, day 1-31, hour, minute, second. A time that
// cannot be converted gives 1970-01-01 00:00:00.
void getLocalDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second, int time);

}  // namespace velmora
