/*
 * Tests the PSD loader. Merged images, raw and packed, are decoded and compared with .expect
 * dumps, and the matte removal option is checked. Broken or oversized files must be refused, with
 * the picture limit noted. loadLayers must fill layer records with position, mode, opacity and
 * pixels, using surfaces from a factory the caller passes in. Calls return false on success and
 * true on failure, and a failed loadLayers leaves the record list empty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/LimitNotes.h"
#include "graphics/codec/CPsdLoader.h"
#include "tests/graphics/ImageTestSupport.h"

namespace velmora {
namespace {

using testing::memoryFile;
using testing::readBytes;

const std::string kFixtures = VELMORA_IMAGE_FIXTURES;

std::shared_ptr<CFile> fixture(const std::string& name) {
    return memoryFile(readBytes(kFixtures + "/" + name));
}

void expectSurface(ISurface& surface, const std::string& expectName) {
    const std::vector<uint8_t> expected = readBytes(kFixtures + "/" + expectName);
    ASSERT_GE(expected.size(), 12u);
    uint32_t header[3];
    std::memcpy(header, expected.data(), 12);
    ASSERT_EQ(surface.getWidth(), static_cast<int>(header[0])) << expectName;
    ASSERT_EQ(surface.getHeight(), static_cast<int>(header[1])) << expectName;
    ASSERT_EQ(surface.getType(), static_cast<ESurfaceType>(header[2])) << expectName;
    // Rows are compared at 4 bytes per pixel, and unlike the PNG test there is no check on the
    // dump's total size.
    const size_t rowBytes = static_cast<size_t>(surface.getWidth()) * 4;
    for (int y = 0; y < surface.getHeight(); ++y) {
        ASSERT_EQ(std::memcmp(surface.getLine(y), expected.data() + 12 + y * rowBytes, rowBytes), 0)
            << expectName << " row " << y;
    }
}

TEST(CPsdLoader, MergedImagesDecodeRawAndPackedWithTheAlphaRules) {
    for (const char* name :
         {"merged-raw-rgb", "merged-rle-rgb", "merged-rle-alpha", "merged-all-transparent"}) {
        CPsdLoader psd;
        auto surface = makeSurface();
        ASSERT_FALSE(psd.load(surface, fixture(std::string(name) + ".psd"))) << name;
        expectSurface(*surface, std::string(name) + ".expect");
    }
}

TEST(CPsdLoader, MatteRemovalFollowsTheWorkedExample) {
    CPsdLoader psd;
    auto surface = makeSurface();
    ASSERT_FALSE(psd.load(surface, fixture("merged-rle-alpha.psd")));
    // Alpha 128: stored red 255 stays 255, stored green 128 becomes 1, stored blue 0 clamps to 0.
    EXPECT_EQ(surface->getPixel({0, 0}), 0x80FF0100u);

    // Constructed with false, the loader leaves the stored colours as they are, so green stays
    // 0x80.
    CPsdLoader keepMatte(false);
    ASSERT_FALSE(keepMatte.load(surface, fixture("merged-rle-alpha.psd")));
    EXPECT_EQ(surface->getPixel({0, 0}), 0x80FF8000u);

    ASSERT_FALSE(psd.load(surface, fixture("merged-all-transparent.psd")));
    // For the all-transparent merged image, this pixel comes out with alpha 255.
    EXPECT_EQ(surface->getPixel({4, 2}) >> 24, 255u);
}

TEST(CPsdLoader, BrokenFilesFailCleanly) {
    for (const char* name : {"bad-truncated.psd", "bad-depth.psd", "bad-mode.psd", "bad-channels.psd",
                             "bad-compression.psd", "bad-huge.psd", "rgb8.png"}) {
        CPsdLoader psd;
        auto surface = makeSurface();
        // Each file must fail, including a PNG that is not a PSD at all.
        EXPECT_TRUE(psd.load(surface, fixture(name))) << name;
    }
    CPsdLoader psd;
    auto surface = makeSurface();
    EXPECT_TRUE(psd.load(surface, fixture("bad-huge.psd")));
    EXPECT_EQ(surface->getWidth(), 0);  // refused before the surface was made
}

TEST(CPsdLoader, LoadLayersReadsEveryRecordWithItsPixels) {
    CPsdLoader psd;
    std::vector<CPsdLoader::CLayerRecord> layers;
    int width = 0;
    int height = 0;
    int made = 0;
    // The factory is called once for each layer record, including the empty one.
    ASSERT_FALSE(psd.loadLayers(layers, width, height, fixture("layers.psd"), [&] {
        ++made;
        return std::shared_ptr<ISurface>(makeSurface());
    }));
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(made, 3);

    EXPECT_EQ(layers[0].name, "layer one");
    EXPECT_EQ(layers[0].left, 5);
    EXPECT_EQ(layers[0].top, 3);
    EXPECT_EQ(layers[0].layerMode, 2);
    // An opacity byte of 128 becomes 128 / 255.
    EXPECT_FLOAT_EQ(layers[0].alpha, 128 / 255.0f);
    expectSurface(*layers[0].surface, "layers-1.expect");

    EXPECT_EQ(layers[1].name, "second");
    EXPECT_EQ(layers[1].left, 10);
    // A layer's position may be negative.
    EXPECT_EQ(layers[1].top, -2);
    EXPECT_EQ(layers[1].layerMode, 4);
    EXPECT_FLOAT_EQ(layers[1].alpha, 1.0f);
    expectSurface(*layers[1].surface, "layers-2.expect");

    // A layer of size 0 keeps an empty surface.
    EXPECT_EQ(layers[2].layerMode, 0);
    EXPECT_EQ(layers[2].surface->getWidth(), 0);
    EXPECT_EQ(layers[2].surface->getLine(0), nullptr);
}

TEST(CPsdLoader, LoadLayersFailsOnMasksUnknownCompressionAndHugeClaims) {
    for (const char* name : {"bad-layers-mask.psd", "bad-layers-compression.psd", "bad-layers-huge.psd",
                             "bad-layers-truncated.psd"}) {
        CPsdLoader psd;
        // The list starts with one record, which shows that a failure clears it. The factory is
        // null because none of these files gets as far as making a layer.
        std::vector<CPsdLoader::CLayerRecord> layers(1);
        int width = 0;
        int height = 0;
        EXPECT_TRUE(psd.loadLayers(layers, width, height, fixture(name), nullptr)) << name;
        EXPECT_TRUE(layers.empty()) << name;
    }
}

// A PSD of 16384 x 4097 pixels, one row past the picture limit, with its packed rows all there, is
// refused from its header with the limit noted.
TEST(CPsdLoader, APicturePastThePixelLimitIsRefusedFromItsHeader) {
    const uint32_t width = 16384;
    const uint32_t height = 4097;
    // "8BPS", version 1, six reserved zero bytes and 3 channels, followed by the height and the
    // width as big-endian 32-bit values.
    std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
    for (uint32_t v : {height, width}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            psd.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    // Depth 8, colour mode 3, three empty length fields, then compression 1, the packed form.
    psd.insert(psd.end(), {0, 8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    // Each channel row takes 2 bytes of row length plus 2 bytes for every run of up to 128 pixels:
    // 2 + 2 x 128 = 258 bytes. Over 4097 rows and 3 channels that is 3,171,078 bytes. The image is
    // 16384 x 4097 = 67,125,248 pixels, which is 16384 over 64 x 1,048,576.
    psd.resize(psd.size() + size_t{3} * height * (2 + 2 * ((width + 127) / 128)), 0);
    takeLimitNotes();
    CPsdLoader loader(true);
    auto surface = makeSurface();
    EXPECT_TRUE(loader.load(surface, memoryFile(psd)));
    EXPECT_EQ(surface->getWidth(), 0);
    const std::vector<SLimitNote> notes = takeLimitNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_STREQ(notes[0].format, "画像が大きすぎます（%lld メガピクセルまで）。");
}

TEST(CPsdLoader, RecordThatRunsPastTheEndBesideExtraBlocksEnds) {
    // Found by the fuzz target: a read failed while the next bytes looked like an extra block.
    CPsdLoader psd;
    std::vector<CPsdLoader::CLayerRecord> layers;
    int width = 0;
    int height = 0;
    // The loader must stop on this record and report failure.
    EXPECT_TRUE(psd.loadLayers(
        layers, width, height,
        memoryFile(readBytes(VELMORA_SOURCE_DIR "/tests/graphics/data/fuzz-layer-record-loop.psd")),
        nullptr));
}

TEST(CPsdLoader, DocumentWithoutLayersHasNone) {
    CPsdLoader psd;
    std::vector<CPsdLoader::CLayerRecord> layers;
    int width = 0;
    int height = 0;
    // A document with no layer section succeeds with no records and still reports its size.
    EXPECT_FALSE(psd.loadLayers(layers, width, height, fixture("merged-raw-rgb.psd"), nullptr));
    EXPECT_TRUE(layers.empty());
    EXPECT_EQ(width, 150);
}

}  // namespace
}  // namespace velmora
