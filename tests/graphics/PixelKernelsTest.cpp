#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graphics/CSurface.h"
#include "graphics/LayerBlend.h"
#include "graphics/PixelKernels.h"

namespace velmora {
namespace {

// Random pixels with the edges of every formula mixed in: alpha 0, 1, 128, 254 and 255, channels 0 and
// 255, transparent over transparent.
std::vector<uint8_t> randomPixels(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count * 4);
    const uint8_t edges[] = {0, 1, 127, 128, 254, 255};
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t pick = random();
        bytes[i] = (pick & 0x300) == 0 ? edges[pick % 6] : static_cast<uint8_t>(pick);
    }
    return bytes;
}

class PixelKernelsTest : public ::testing::TestWithParam<ESimdLevel> {
protected:
    void SetUp() override {
        if (static_cast<int>(GetParam()) > static_cast<int>(getBestSimdLevel())) {
            GTEST_SKIP() << "this processor lacks the instruction set";
        }
    }
    void TearDown() override { setSimdLevel(getBestSimdLevel()); }
};

// Every row length from empty to a few vectors plus a tail, and a full-width row, at several opacities:
// the vector loops give exactly the bytes of the plain ones.
TEST_P(PixelKernelsTest, RowsMatchThePlainLoopsByteForByte) {
    const SRowKernels& plain = rowKernels(ESimdLevel::Scalar);
    const SRowKernels& vector = rowKernels(GetParam());
    std::vector<int> lengths;
    for (int n = 0; n <= 37; ++n) {
        lengths.push_back(n);
    }
    lengths.push_back(1280);
    uint32_t seed = 1;
    for (int length : lengths) {
        const auto source = randomPixels(static_cast<size_t>(length), seed++);
        const auto target = randomPixels(static_cast<size_t>(length), seed++);
        auto check = [&](const char* name, auto run) {
            auto expected = target;
            auto actual = target;
            run(true, expected.data());
            run(false, actual.data());
            ASSERT_EQ(expected, actual) << name << " over " << length << " pixels";
        };
        check("alpha", [&](bool ref, uint8_t* d) { (ref ? plain : vector).alpha(d, source.data(), length); });
        check("opaqueToAlpha",
              [&](bool ref, uint8_t* d) { (ref ? plain : vector).opaqueToAlpha(d, source.data(), length); });
        check("alphaToAlpha",
              [&](bool ref, uint8_t* d) { (ref ? plain : vector).alphaToAlpha(d, source.data(), length); });
        for (int opacity : {0, 1, 77, 128, 254, 255}) {
            check("opacity", [&](bool ref, uint8_t* d) {
                (ref ? plain : vector).opacity(d, source.data(), length, opacity);
            });
            check("alphaOpacity", [&](bool ref, uint8_t* d) {
                (ref ? plain : vector).alphaOpacity(d, source.data(), length, opacity);
            });
        }
    }
}

// Every pair of an alpha byte and a channel byte on both sides for the blend whose vector form is a
// rewrite of the formula, so no corner of the 16-bit arithmetic is left to chance.
TEST_P(PixelKernelsTest, EveryAlphaAndChannelPairMatches) {
    const SRowKernels& plain = rowKernels(ESimdLevel::Scalar);
    const SRowKernels& vector = rowKernels(GetParam());
    std::vector<uint8_t> source;
    std::vector<uint8_t> target;
    for (int a = 0; a < 256; ++a) {
        for (int s = 0; s < 256; s += 3) {
            for (int d = 0; d < 256; d += 5) {
                source.insert(source.end(), {static_cast<uint8_t>(s), static_cast<uint8_t>(255 - s),
                                             static_cast<uint8_t>(s ^ d), static_cast<uint8_t>(a)});
                target.insert(target.end(), {static_cast<uint8_t>(d), static_cast<uint8_t>(255 - d),
                                             static_cast<uint8_t>(a ^ d), static_cast<uint8_t>(d ^ s)});
            }
        }
    }
    const int count = static_cast<int>(source.size() / 4);
    for (int opacity : {-1, 3, 200}) {
        auto expected = target;
        auto actual = target;
        if (opacity < 0) {
            plain.alpha(expected.data(), source.data(), count);
            vector.alpha(actual.data(), source.data(), count);
        } else {
            plain.alphaOpacity(expected.data(), source.data(), count, opacity);
            vector.alphaOpacity(actual.data(), source.data(), count, opacity);
        }
        ASSERT_EQ(expected, actual) << "opacity " << opacity;
    }
}

// Through the layer blend, on a block that starts and ends off the vector grid: each level writes the
// same target as the plain loops, and leaves the pixels outside the block alone.
TEST_P(PixelKernelsTest, LayerBlendGivesTheSameTargetAtEveryLevel) {
    auto make = [](ESurfaceType type, uint32_t seed) {
        auto surface = std::make_unique<CSurface>();
        surface->create(53, 9, type, 0);
        surface->lock();
        const auto bytes = randomPixels(53 * 9, seed);
        for (int y = 0; y < 9; ++y) {
            std::copy(bytes.begin() + y * 53 * 4, bytes.begin() + (y + 1) * 53 * 4, surface->getLine(y));
        }
        return surface;
    };
    SBlitRect blit;
    blit.srcX = 2;
    blit.srcY = 1;
    blit.dstX = 5;
    blit.dstY = 0;
    blit.width = 45;
    blit.height = 8;
    blit.valid = true;
    for (ESurfaceType targetType : {kSurfaceRgb, kSurfaceArgb}) {
        for (bool sourceAlpha : {false, true}) {
            for (int opacity : {255, 130}) {
                auto source = make(sourceAlpha ? kSurfaceArgb : kSurfaceRgb, 7);
                auto expected = make(targetType, 8);
                auto actual = make(targetType, 8);
                setSimdLevel(ESimdLevel::Scalar);
                blendLayerBlock(*expected, *source, blit, kLayerModeNormal, sourceAlpha, opacity, 0);
                setSimdLevel(GetParam());
                blendLayerBlock(*actual, *source, blit, kLayerModeNormal, sourceAlpha, opacity, 0);
                for (int y = 0; y < 9; ++y) {
                    ASSERT_EQ(0, std::memcmp(expected->getLine(y), actual->getLine(y), 53 * 4))
                        << "target type " << targetType << ", source alpha " << sourceAlpha << ", opacity "
                        << opacity << ", row " << y;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PixelKernelsTest, ::testing::Values(ESimdLevel::Sse2, ESimdLevel::Avx2),
                         [](const auto& info) {
                             return info.param == ESimdLevel::Sse2 ? std::string("Sse2")
                                                                   : std::string("Avx2");
                         });

}  // namespace
}  // namespace velmora
