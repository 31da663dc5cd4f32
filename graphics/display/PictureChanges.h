#pragma once

#include <atomic>
#include <cstdint>

namespace velmora {

// A count of every change anywhere that can alter the picture: a change flag set on any display object,
// the pixels of any surface opened for writing. A frame whose count equals the one at the end of the last
// drawn frame would look the same, so the stage does not compose it again. Relaxed: the stage reads it on
// the thread that draws, and other threads only ever make it larger.
inline std::atomic<uint64_t>& pictureChangeCounter() {
    static std::atomic<uint64_t> counter{1};
    return counter;
}

inline void notePictureChange() {
    pictureChangeCounter().fetch_add(1, std::memory_order_relaxed);
}

inline uint64_t getPictureChangeCount() {
    return pictureChangeCounter().load(std::memory_order_relaxed);
}

// Likewise for pixels: every surface opened for writing, filled or made again counts here. Kept apart
// because drawing itself writes surfaces (the software back buffer, offscreen images), which the stage
// absorbs by reading this count after a frame, while flags set by drawing must make the next frame count.
inline std::atomic<uint64_t>& surfaceWriteCounter() {
    static std::atomic<uint64_t> counter{1};
    return counter;
}

inline void noteSurfaceWrite() {
    surfaceWriteCounter().fetch_add(1, std::memory_order_relaxed);
}

inline uint64_t getSurfaceWriteCount() {
    return surfaceWriteCounter().load(std::memory_order_relaxed);
}

// The change flags of a display object: an unsigned that counts every flag it gains as a picture change.
class CChangeFlags {
public:
    CChangeFlags(unsigned value = 0) : value(value) {}  // NOLINT: used as the unsigned it replaces
    operator unsigned() const { return value; }
    CChangeFlags& operator=(unsigned flags) {
        if (flags != 0) {
            notePictureChange();
        }
        value = flags;
        return *this;
    }
    CChangeFlags& operator|=(unsigned flags) {
        if (flags != 0) {
            notePictureChange();
        }
        value |= flags;
        return *this;
    }
    CChangeFlags& operator&=(unsigned flags) {
        value &= flags;
        return *this;
    }

private:
    unsigned value;
};

}  // namespace velmora
