#pragma once

#include <cstdint>

#include "app/Clock.h"

namespace velmora {

// The one time bound of a whole exchange with a server (every request, answer and name lookup of it), on
// the engine's clock: whatever the server sends meanwhile, and however slowly, the exchange ends by it.
class CExchangeClock {
public:
    // The bound unless the caller chooses another: a server that answers at all answers well within it.
    static constexpr uint32_t kMaxExchangeMilliseconds = 30000;

    explicit CExchangeClock(uint32_t limit = kMaxExchangeMilliseconds)
        : start(getMilliseconds()), limit(limit) {}
    bool hasPassed() const { return getMilliseconds() - start >= limit; }
    uint32_t getLimit() const { return limit; }

private:
    uint32_t start;
    uint32_t limit;
};

}  // namespace velmora
