#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/SystemServices.h"
#include "graphics/codec/CJpg.h"
#include "graphics/codec/CPng.h"
#include "graphics/codec/CPsdLoader.h"
#include "platform/null/CNullSystemServices.h"
#include "tests/graphics/ImageTestSupport.h"

namespace velmora {
namespace {

using testing::makePictureSurface;
using testing::memoryFile;
using testing::readBytes;

const std::string kFixtures = VELMORA_IMAGE_FIXTURES;
constexpr int kSide = 96;

// The process's services for one test, whose request to end comes at the given look of the engine.
class CEndAtLook {
public:
    explicit CEndAtLook(int look) : previous(getSystemServices()) {
        services.endRequestWhen = [this, look] { return ++looks >= look; };
        setSystemServices(&services);
    }
    ~CEndAtLook() { setSystemServices(previous); }

    CNullSystemServices services;
    int looks = 0;

private:
    ISystemServices* previous;
};

std::vector<uint8_t> encodedPng() {
    CPng::COutputBuffer out;
    EXPECT_FALSE(CPng().save(makePictureSurface(kSide, kSide, kSurfaceArgb), out, -1));
    return std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + static_cast<long>(out.size));
}

std::vector<uint8_t> encodedJpeg() {
    std::vector<uint8_t> buffer;
    const int size = CJpg().save(makePictureSurface(kSide, kSide, kSurfaceRgb), buffer, 90);
    EXPECT_GT(size, 0);
    buffer.resize(static_cast<size_t>(size));
    return buffer;
}

struct SStep {
    const char* name;
    // True on failure.
    std::function<bool()> run;
};

// Each of the engine's picture steps, on a picture of many rows.
std::vector<SStep> steps() {
    const std::vector<uint8_t> png = encodedPng();
    const std::vector<uint8_t> jpeg = encodedJpeg();
    return {
        {"PNG decode", [png] { return CPng().load(makeSurface(), memoryFile(png)); }},
        {"PNG encode",
         [] {
             CPng::COutputBuffer out;
             return CPng().save(makePictureSurface(kSide, kSide, kSurfaceRgb), out, -1);
         }},
        {"JPEG decode",
         [jpeg] {
             return CJpg().decodeMemory(makeSurface(), jpeg.data(), static_cast<int>(jpeg.size()), nullptr,
                                        0);
         }},
        {"JPEG encode",
         [] {
             std::vector<uint8_t> buffer;
             return CJpg().save(makePictureSurface(kSide, kSide, kSurfaceRgb), buffer, 90) == 0;
         }},
        {"PSD decode (packed)",
         [] {
             return CPsdLoader().load(makeSurface(),
                                      memoryFile(readBytes(kFixtures + "/merged-rle-alpha.psd")));
         }},
        {"PSD decode (raw)",
         [] {
             return CPsdLoader().load(makeSurface(),
                                      memoryFile(readBytes(kFixtures + "/merged-raw-rgb.psd")));
         }},
        {"PSD layers",
         [] {
             std::vector<CPsdLoader::CLayerRecord> layers;
             int width = 0;
             int height = 0;
             return CPsdLoader().loadLayers(layers, width, height,
                                            memoryFile(readBytes(kFixtures + "/layers.psd")), nullptr);
         }},
    };
}

// A request to end that comes while a picture is decoded or encoded stops the step where it is, as a
// failure: the step looks for it as it goes (row by row), and looks no more once it has stopped.
TEST(CodecEndRequest, APictureStepStopsWhereItIsOnceARequestToEndComes) {
    for (const SStep& step : steps()) {
        int looksWhole = 0;
        {
            CEndAtLook never(1 << 30);
            EXPECT_FALSE(step.run()) << step.name << " works without a request";
            looksWhole = never.looks;
        }
        ASSERT_GE(looksWhole, 8) << step.name << " looks for a request as it goes";
        const int stopAt = looksWhole / 2;
        CEndAtLook ending(stopAt);
        EXPECT_TRUE(step.run()) << step.name << " fails once the request comes";
        EXPECT_EQ(ending.looks, stopAt) << step.name << " stops at the look that saw the request";
    }
}

}  // namespace
}  // namespace velmora
