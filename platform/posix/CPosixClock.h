/*
 * A POSIX implementation of IClock, counting and sleeping in microseconds.
 */
#pragma once

#include "platform/IClock.h"

namespace velmora {

// CLOCK_MONOTONIC.
class CPosixClock : public IClock {
public:
    uint64_t getMicroseconds() override;
    void sleepMicroseconds(uint64_t us) override;
};

}  // namespace velmora
