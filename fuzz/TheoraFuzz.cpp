// Feeds arbitrary bytes to the Theora layer-movie reader as a file: opening must never crash, hang or
// allocate for frames the bytes cannot hold, and playing (looping or not, with frame skipping or not) must
// end its decoder thread cleanly.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/CSurface.h"
#include "media/video/CTheora.h"
#include "platform/null/CManualClock.h"
#include "tests/graphics/ImageTestSupport.h"

namespace velmora {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CManualClock clock(1000);
    CTheora movie(clock);
    // The last byte chooses looping and skipping, so every path of the decoder thread is driven.
    const uint8_t choice = size > 0 ? data[size - 1] : 0;
    if ((choice & 2) != 0) {
        movie.setDelayMargin(0);
    }
    if (movie.open(makeSurface(), testing::memoryFile(std::vector<uint8_t>(data, data + size)),
                   (choice & 1) != 0)) {
        return 0;
    }
    for (int i = 0; i < 24 && movie.isOpen(); ++i) {
        movie.update();
        clock.advance((choice & 4) != 0 ? 250 : 40);
    }
    return 0;
}

}  // namespace velmora
