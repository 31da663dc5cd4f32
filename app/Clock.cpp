/*
 * Supplies the process's time: a millisecond clock that an installed clock overrides, and calendar
 * seconds together with their local date fields.
 */
#include "app/Clock.h"

#include <ctime>
#include <memory>

#include "platform/CPlatformFactory.h"

namespace velmora {

namespace {

IClock* g_installedClock = nullptr;

}  // namespace

IClock& getProcessClock() {
    if (g_installedClock != nullptr) {
        return *g_installedClock;
    }
    // Made on the first call that finds no installed clock and kept for the whole process; a clock
    // installed later still takes precedence.
    static std::unique_ptr<IClock> platformClock = CPlatformFactory::createClock();
    return *platformClock;
}

void setProcessClock(IClock* clock) { g_installedClock = clock; }

uint32_t getMilliseconds() { return getProcessClock().getMilliseconds(); }

int getTime() {
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        return -1;
    }
    // Keeps only the low 32 bits and reads them as signed, so a time beyond the signed 32-bit
    // range wraps to a negative value.
    return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(now))));
}

void getLocalDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second, int time) {
    std::time_t t = static_cast<std::time_t>(time);
    std::tm fields{};
    // A time that localtime_r cannot convert gives the 1970 epoch fields instead of leaving the
    // outputs unset.
    if (localtime_r(&t, &fields) == nullptr) {
        year = 1970;
        month = 1;
        day = 1;
        hour = minute = second = 0;
        return;
    }
    year = fields.tm_year + 1900;
    month = fields.tm_mon + 1;
    day = fields.tm_mday;
    hour = fields.tm_hour;
    minute = fields.tm_min;
    second = fields.tm_sec;
}

}  // namespace velmora
