#include "graphics/codec/PictureLimit.h"

#include "foundation/LimitNotes.h"

namespace velmora {

bool exceedsPicturePixels(uint64_t width, uint64_t height) {
    // Compared without the product, which two sides from a header could overflow.
    if (width == 0 || height <= static_cast<uint64_t>(kMaxPicturePixels) / width) {
        return false;
    }
    noteLimit(kPictureTooLarge, static_cast<long long>(kMaxPicturePixels >> 20));
    return true;
}

}  // namespace velmora
