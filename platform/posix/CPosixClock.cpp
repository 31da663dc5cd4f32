/*
 * Reads a monotonic clock in microseconds and sleeps for a given number of them.
 */
#include "platform/posix/CPosixClock.h"

#include <cerrno>
#include <ctime>

namespace velmora {

uint64_t CPosixClock::getMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void CPosixClock::sleepMicroseconds(uint64_t us) {
    timespec request{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
    timespec remaining{};
    // A signal can cut nanosleep short; sleeping again for the remaining time keeps the full
    // length.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
}

}  // namespace velmora
