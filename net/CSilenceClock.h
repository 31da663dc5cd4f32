#pragma once

#include <cstdint>

#include "app/Clock.h"

namespace velmora {

// The bound of an exchange with a server that has stopped moving, on the engine's clock: it passes once no
// byte has gone either way (nor a host name been looked up) for its limit. A transfer that keeps moving,
// however long and slowly, never passes it: what ends one of those is the game's end, or the script.
class CSilenceClock {
public:
    // The bound unless the caller chooses another: a server that is there at all sends something well
    // within it.
    static constexpr uint32_t kMaxSilenceMilliseconds = 30000;

    explicit CSilenceClock(uint32_t limit = kMaxSilenceMilliseconds) : since(getMilliseconds()), limit(limit) {}
    // The bytes the exchange has moved so far, a count that only grows: a change starts the silence again.
    void note(uint64_t moved) {
        if (moved != lastMoved) {
            lastMoved = moved;
            since = getMilliseconds();
        }
    }
    bool hasPassed() const { return getMilliseconds() - since >= limit; }
    uint32_t getLimit() const { return limit; }

private:
    uint32_t since;
    uint32_t limit;
    uint64_t lastMoved = 0;
};

}  // namespace velmora
