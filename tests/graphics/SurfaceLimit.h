#pragma once

#include <cstdint>

#include "graphics/CSurface.h"

namespace velmora::testing {

// Leaves room for only so many more bytes of surfaces than the process holds now, for as long as it lives;
// the limit in force before comes back after it. Refusals counted before it are dropped.
class CSurfaceLimit {
public:
    explicit CSurfaceLimit(int64_t room) : previous(setSurfaceByteLimit(getSurfaceBytes() + room)) {
        takeRefusedSurfaces();
    }
    ~CSurfaceLimit() {
        setSurfaceByteLimit(previous);
        takeRefusedSurfaces();
    }
    CSurfaceLimit(const CSurfaceLimit&) = delete;
    CSurfaceLimit& operator=(const CSurfaceLimit&) = delete;

private:
    int64_t previous;
};

}  // namespace velmora::testing
