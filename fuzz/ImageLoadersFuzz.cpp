// Feeds arbitrary bytes to every image reader: the PNG, JPEG and PSD decoders, the PNG text chunk walk
// and the PSD layer reader. Decoding must never crash, read past the data, hang or allocate for pixels
// the bytes cannot hold. Every small image that decodes must also survive a PNG encode and decode
// unchanged.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/CSurface.h"
#include "graphics/codec/CJpg.h"
#include "graphics/codec/CPng.h"
#include "graphics/codec/CPsdLoader.h"
#include "tests/graphics/ImageTestSupport.h"

namespace velmora {
namespace {

std::shared_ptr<CFile> inputFile(const uint8_t* data, size_t size) {
    return testing::memoryFile(std::vector<uint8_t>(data, data + size));
}

// A decoded image encoded as PNG and read back must give the same pixels (type 1 gains opaque alpha).
void checkRoundTrip(const std::shared_ptr<ISurface>& surface) {
    if (surface->getLine(0) == nullptr ||
        static_cast<int64_t>(surface->getWidth()) * surface->getHeight() > 65536) {
        return;
    }
    CPng png;
    CPng::COutputBuffer out(0);
    if (png.save(surface, out, 1)) {
        std::abort();
    }
    auto decoded = makeSurface();
    if (png.load(decoded, testing::memoryFile({out.bytes.begin(), out.bytes.begin() + out.size})) ||
        decoded->getType() != surface->getType() || decoded->getWidth() != surface->getWidth() ||
        decoded->getHeight() != surface->getHeight()) {
        std::abort();
    }
    const uint32_t opaque = surface->getType() == kSurfaceRgb ? 0xFF000000u : 0;
    for (int y = 0; y < surface->getHeight(); ++y) {
        for (int x = 0; x < surface->getWidth(); ++x) {
            if (decoded->getPixel({x, y}) != (surface->getPixel({x, y}) | opaque)) {
                std::abort();
            }
        }
    }
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora;
    {
        CPng png;
        auto surface = makeSurface();
        if (!png.load(surface, inputFile(data, size))) {
            checkRoundTrip(surface);
        }
        std::map<std::string, std::string> comments;
        png.readComments(inputFile(data, size), comments);
    }
    {
        CJpg jpg;
        auto surface = makeSurface();
        if (!jpg.decodeMemory(surface, data, static_cast<int>(size), nullptr, 0)) {
            checkRoundTrip(surface);
        }
    }
    {
        CPsdLoader psd;
        auto surface = makeSurface();
        if (!psd.load(surface, inputFile(data, size))) {
            checkRoundTrip(surface);
        }
        std::vector<CPsdLoader::CLayerRecord> layers;
        int width = 0;
        int height = 0;
        psd.loadLayers(layers, width, height, inputFile(data, size), nullptr);
    }
    return 0;
}
