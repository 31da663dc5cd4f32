#pragma once

#include <cstdint>
#include <deque>

#include "app/Clock.h"

namespace velmora {

// The bounds of an exchange with a server, on the engine's clock. The bound on silence passes once no byte
// has gone either way (nor a host name been looked up) for its limit. The floor passes when the exchange
// still moves (a byte within the last quarter of that limit) but the last span of the limit has moved fewer
// than its floor bytes: a server that sends a byte now and then is of no more use than a silent one, and the
// exchange ends the same way. A transfer above the floor runs to its end, however long it takes: what ends
// one of those is the game's end, or the script.
class CSilenceClock {
public:
    enum class EPassed { No, Silence, Floor };

    // The bound unless the caller chooses another: a server that is there at all sends something well
    // within it.
    static constexpr uint32_t kMaxSilenceMilliseconds = 30000;
    // The least an exchange moves in a span of the bound on silence, unless the caller chooses another: 34
    // bytes a second, at which a save file of a few megabytes would take a day.
    static constexpr uint64_t kMinBytesPerSpan = 1024;

    explicit CSilenceClock(uint32_t limit = kMaxSilenceMilliseconds, uint64_t floorBytes = kMinBytesPerSpan)
        : since(getMilliseconds()), limit(limit), floorBytes(floorBytes) {
        samples.push_back({since, 0});
    }
    // The bytes the exchange has moved so far, a count that only grows: a change starts the silence again.
    // A stop is the silence's to end, so the floor never takes a transfer that moved fast and then stopped
    // for a slow one.
    void note(uint64_t moved) {
        const uint32_t now = getMilliseconds();
        // The newest sample that is a whole span old starts the span; the older ones are of no more use.
        while (samples.size() >= 2 && now - samples[1].at >= limit) {
            samples.pop_front();
        }
        if (moved != lastMoved) {
            lastMoved = moved;
            since = now;
        }
        const SSample& start = samples.front();
        crawling = crawling || (now - since < limit / kMovingWithin && now - start.at >= limit &&
                                moved - start.moved < floorBytes);
        // A few samples a span slide it in small steps: the span judged is never shorter than the limit,
        // and at most a sixteenth longer.
        if (now - samples.back().at >= limit / kSamplesPerSpan) {
            samples.push_back({now, moved});
        }
    }
    EPassed passed() const {
        if (getMilliseconds() - since >= limit) {
            return EPassed::Silence;
        }
        return crawling ? EPassed::Floor : EPassed::No;
    }
    bool hasPassed() const { return passed() != EPassed::No; }
    uint32_t getLimit() const { return limit; }
    uint64_t getFloorBytes() const { return floorBytes; }

private:
    static constexpr uint32_t kSamplesPerSpan = 16;
    // A transfer still moves while its last byte is younger than this part of the limit.
    static constexpr uint32_t kMovingWithin = 4;
    struct SSample {
        uint32_t at;
        uint64_t moved;
    };

    uint32_t since;
    uint32_t limit;
    uint64_t floorBytes;
    uint64_t lastMoved = 0;
    bool crawling = false;
    // Times and counts of the moved bytes, oldest first, the first one at most a span (and a step) old.
    std::deque<SSample> samples;
};

}  // namespace velmora
