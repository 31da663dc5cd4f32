// Feeds arbitrary bytes to the MJA movie reader as a file: opening must never crash, read past the data,
// hang or allocate for frames the bytes cannot hold, and playing every frame (looping or not) must not
// either.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/CSurface.h"
#include "media/video/CMja.h"
#include "platform/null/CManualClock.h"
#include "tests/graphics/ImageTestSupport.h"

namespace velmora {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CManualClock clock(1000);
    CMja movie(clock);
    int finishes = 0;
    movie.setOnFinish([&finishes] { ++finishes; });
    // The flags byte's second bit (ignored by the format) chooses looping, so both paths are driven.
    const bool loop = size > 3 && (data[3] & 2) != 0;
    if (movie.open(makeSurface(), testing::memoryFile(std::vector<uint8_t>(data, data + size)), loop)) {
        return 0;
    }
    // Steps of a few frame lengths at the common rates, through every frame of a short movie.
    for (int i = 0; i < 48 && movie.isPlaying(); ++i) {
        movie.update();
        clock.advance(23);
    }
    if (finishes > 1 || (loop && finishes != 0)) {
        __builtin_trap();
    }
    return 0;
}

}  // namespace velmora
