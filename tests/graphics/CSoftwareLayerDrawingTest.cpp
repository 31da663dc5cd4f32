/*
 * Checks how CSoftwareLayerDrawing puts one layer onto a 40 x 30 software back buffer that starts
 * opaque black, so any pixel still 0xFF000000 was left untouched. Each test fills an
 * SLayerDrawState and runs drawFrame, which gives the drawing the new world matrix before drawing
 * with it. It then reads the destination rectangle, the clip flag, the filtered surface or the
 * target's pixels. Mask transitions are built through prepareMaskTransition alone, and the last
 * tests cover a pending clear on an offscreen target, a turned image and an alpha-only surface.
 */
#include <gtest/gtest.h>

#include <limits>

#include "graphics/CSoftwareLayerDrawing.h"
#include "graphics/CSoftwareRenderer.h"
#include "platform/null/CNullWindowSystem.h"

namespace velmora {
namespace {

class CSoftwareLayerDrawingTest : public ::testing::Test {
protected:
    void SetUp() override {
        SWindowCreateInfo info;
        info.clientWidth = 40;
        info.clientHeight = 30;
        window = system.createWindow(info);
        renderer = std::make_shared<CSoftwareRenderer>();
        // initialize reports failure as true, so false means the back buffer exists; the black
        // fill gives every test a known background.
        ASSERT_FALSE(renderer->initialize(window.get()));
        renderer->fill(0xFF000000);
    }

    // Makes a surface of the renderer's own kind and fills it; create also reports failure as
    // true.
    std::shared_ptr<ISurface> solid(int width, int height, ESurfaceType type, uint32_t value) {
        auto surface = renderer->createSurface();
        EXPECT_FALSE(surface->create(width, height, type, 0));
        surface->fill(value);
        return surface;
    }

    // One frame of a layer with this world matrix: the update pass recomputes the matrix, then it draws.
    void drawFrame(const CMatrix2D& world, float alpha = 1.0f, uint32_t changes = 5) {
        drawing.onMatrixChanged(world);
        drawing.draw(*renderer, layer, world, alpha, changes);
    }

    CNullWindowSystem system;
    std::unique_ptr<IWindow> window;
    std::shared_ptr<CSoftwareRenderer> renderer;
    SLayerDrawState layer;
    CSoftwareLayerDrawing drawing;
};

// A pure translation leaves the surface unresampled, so the filtered surface is the layer's own.
// The centre of the first pixel lands at 10.7 + 0.5 = 11.2 and 5.2 + 0.5 = 5.7, truncated to (11,
// 5); the 4 x 3 block then covers columns 11..14 and rows 5..7, and the columns on either side
// stay black.
TEST_F(CSoftwareLayerDrawingTest, AFractionalMoveDrawsTheSurfaceItselfAtTheTruncatedCentres) {
    layer.surface = solid(4, 3, kSurfaceRgb, 0xFF0000FF);
    drawFrame(CMatrix2D(1, 0, 10.7f, 0, 1, 5.2f));
    EXPECT_EQ(drawing.getFilteredSurface(), layer.surface);
    EXPECT_EQ(drawing.getDestRect(), TRect<int>(11, 5, 4, 3));
    EXPECT_EQ(renderer->getPixel({10, 5}), 0xFF000000u);
    EXPECT_EQ(renderer->getPixel({11, 5}) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(renderer->getPixel({14, 7}) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(renderer->getPixel({15, 7}), 0xFF000000u);
}

// With a width of 4 at x = -20 the layer ends at -16, wholly left of the target, so nothing is
// resampled; the next frame at (2, 2) passes a changes value of 1 instead of the default 5 and
// must still build the filtered surface.
TEST_F(CSoftwareLayerDrawingTest, ALayerWhollyOffTheTargetIsResampledAgainWhenItComesBack) {
    layer.surface = solid(4, 4, kSurfaceArgb, 0xFFFF0000);
    layer.mask = solid(4, 4, kSurfaceAlpha8, 0xFF);  // forces resampling
    drawFrame(CMatrix2D(1, 0, -20, 0, 1, 0));
    EXPECT_TRUE(drawing.isDestClipped());
    EXPECT_EQ(drawing.getFilteredSurface(), nullptr);
    // Moving back needs no content change to be drawn.
    drawFrame(CMatrix2D(1, 0, 2, 0, 1, 2), 1.0f, 1);
    EXPECT_FALSE(drawing.isDestClipped());
    ASSERT_NE(drawing.getFilteredSurface(), nullptr);
    // Masked pixels blend as alpha pixels: full alpha over black reaches 254 (255 * 255 >> 8).
    EXPECT_EQ(renderer->getPixel({2, 2}) & 0xFFFFFF, 0xFE0000u);
}

// A 10 x 10 layer at (35, -4) spans columns 35..44 and rows -4..5; clamped to the 40 x 30 target
// it keeps 35..39 and 0..5, a 5 x 6 rectangle. Full green under a full mask blends to 0xFE, as in
// the test above.
TEST_F(CSoftwareLayerDrawingTest, ALayerHangingOverTheEdgeIsClampedToTheTarget) {
    layer.surface = solid(10, 10, kSurfaceArgb, 0xFF00FF00);
    layer.mask = solid(10, 10, kSurfaceAlpha8, 0xFF);
    drawFrame(CMatrix2D(1, 0, 35, 0, 1, -4));
    EXPECT_TRUE(drawing.isDestClipped());
    EXPECT_EQ(drawing.getDestRect(), TRect<int>(35, 0, 5, 6));
    EXPECT_EQ(renderer->getPixel({39, 5}) & 0xFFFFFF, 0x00FE00u);
    EXPECT_EQ(renderer->getPixel({34, 5}), 0xFF000000u);
}

// Each filtered alpha is the surface alpha times (mask + 1) >> 8: mask 255 gives 200 * 256 >> 8 =
// 200, so full coverage keeps the alpha unchanged.
TEST_F(CSoftwareLayerDrawingTest, TheMaskScalesAlphaByItsValuePlusOne) {
    layer.surface = solid(2, 1, kSurfaceArgb, 0xC8FFFFFF);  // alpha 200
    layer.mask = renderer->createSurface();
    ASSERT_FALSE(layer.mask->create(2, 1, kSurfaceAlpha8, 0));
    // The mask's bytes are written straight through getLine after lock, as every direct pixel
    // write in these tests is.
    layer.mask->lock();
    layer.mask->getLine(0)[0] = 127;
    layer.mask->getLine(0)[1] = 255;
    drawFrame(CMatrix2D());
    auto filtered = drawing.getFilteredSurface();
    ASSERT_NE(filtered, layer.surface);
    EXPECT_EQ(filtered->getPixel({0, 0}), 0x64FFFFFFu);  // 200 * 128 >> 8 = 100
    EXPECT_EQ(filtered->getPixel({1, 0}), 0xC8FFFFFFu);
    // An opaque surface counts as alpha 255 under a mask, whatever its unused alpha byte holds.
    layer.surface = solid(2, 1, kSurfaceRgb, 0x00FFFFFF);
    drawFrame(CMatrix2D());
    // 255 * (127 + 1) >> 8 = 127, hence the alpha byte 0x7F.
    EXPECT_EQ(drawing.getFilteredSurface()->getPixel({0, 0}), 0x7FFFFFFFu);
}

// With no soft edge, mask values up to the step (0, 99, 100) give full rule coverage 255 and a
// value above it (101) gives 0.
TEST_F(CSoftwareLayerDrawingTest, MaskTransitionWithoutVagueIsAHardThreshold) {
    layer.surface = solid(4, 1, kSurfaceArgb, 0xFFFFFFFF);
    layer.mask = renderer->createSurface();
    ASSERT_FALSE(layer.mask->create(4, 1, kSurfaceAlpha8, 0));
    layer.mask->lock();
    const uint8_t values[] = {0, 99, 100, 101};
    std::copy(values, values + 4, layer.mask->getLine(0));
    layer.maskTransitionVague = 0;
    layer.maskTransitionStep = 100;
    drawing.prepareMaskTransition(*renderer, layer);
    auto rule = drawing.getMaskTransitionSurface();
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->getType(), kSurfaceAlpha8);
    EXPECT_EQ(rule->getPixel({0, 0}), 255u);
    EXPECT_EQ(rule->getPixel({2, 0}), 255u);
    EXPECT_EQ(rule->getPixel({3, 0}), 0u);
    // A soft edge of 32 around step 100: linear from 255 at 68 down to 0 at 132.
    layer.maskTransitionVague = 32;
    // rule is the pointer taken before this call, so the rule surface is rewritten in place rather
    // than replaced.
    drawing.prepareMaskTransition(*renderer, layer);
    EXPECT_EQ(rule->getPixel({0, 0}), 255u);
    EXPECT_EQ(rule->getPixel({2, 0}), 128u);  // (132 - 100) * 4
    // (132 - 101) * 4 = 124; mask 0 would give 528 and is clamped to 255.
    EXPECT_EQ(rule->getPixel({3, 0}), 124u);
}

// A band as wide as the int range: the edges are found without overflow (the sanitizer build would stop
// at one), and the values stay those of the formula.
TEST_F(CSoftwareLayerDrawingTest, MaskTransitionWithAHugeVagueStaysInRange) {
    layer.surface = solid(3, 1, kSurfaceArgb, 0xFFFFFFFF);
    layer.mask = renderer->createSurface();
    ASSERT_FALSE(layer.mask->create(3, 1, kSurfaceAlpha8, 0));
    layer.mask->lock();
    const uint8_t values[] = {0, 128, 255};
    std::copy(values, values + 3, layer.mask->getLine(0));
    const int most = std::numeric_limits<int>::max();
    // Mask values 0, 128 and 255 under a band of INT_MAX. A step of -INT_MAX leaves every value on
    // the zero side (all 0), a step of INT_MAX gives full coverage (all 255), and step 0 keeps
    // every pixel at 127 or 128, the middle of the ramp.
    const struct {
        int step;
        uint32_t lowest, highest;
    } cases[] = {{-most, 0, 0}, {most, 255, 255}, {0, 127, 128}};
    for (const auto& c : cases) {
        layer.maskTransitionVague = most;
        layer.maskTransitionStep = c.step;
        drawing.prepareMaskTransition(*renderer, layer);
        auto rule = drawing.getMaskTransitionSurface();
        ASSERT_NE(rule, nullptr);
        for (int x = 0; x < 3; ++x) {
            EXPECT_GE(rule->getPixel({x, 0}), c.lowest) << c.step << " at " << x;
            EXPECT_LE(rule->getPixel({x, 0}), c.highest) << c.step << " at " << x;
        }
    }
}

// The offscreen target is white and marked clear-pending. The first layer drawn on it zeroes
// everything around itself and copies its own pixel 0x40102030 in, ignoring kLayerModeAdd and the
// 0.5 opacity, and the pending flag drops.
TEST_F(CSoftwareLayerDrawingTest, TheFirstLayerOnAPendingClearReplacesTheTarget) {
    auto offscreen = renderer->createSurface();
    ASSERT_FALSE(offscreen->create(8, 8, kSurfaceArgb, kSurfaceRenderTarget));
    offscreen->fill(0xFFFFFFFF);
    renderer->setRenderTarget(offscreen.get());
    renderer->setClearPending(true);
    layer.surface = solid(2, 2, kSurfaceArgb, 0x40102030);
    layer.layerMode = kLayerModeAdd;
    drawFrame(CMatrix2D(1, 0, 3, 0, 1, 3), 0.5f);
    EXPECT_FALSE(renderer->isClearPending());
    EXPECT_EQ(offscreen->getPixel({0, 0}), 0u);
    EXPECT_EQ(offscreen->getPixel({3, 3}), 0x40102030u) << "copied unblended, opacity and mode aside";
    // The next layer blends.
    drawFrame(CMatrix2D(1, 0, 3, 0, 1, 3), 0.5f);
    EXPECT_NE(offscreen->getPixel({3, 3}), 0x40102030u);
}

// The 10 x 10 square turned by 45 degrees spans about 12.9..27.1 across, so its bounding box
// corners lie outside the turned square and stay black. (20, 22) lies inside it, is resampled with
// alpha 255 and blends to 0xFE.
TEST_F(CSoftwareLayerDrawingTest, ATurnedOpaqueImageLeavesTheCornersOfItsBoxUntouched) {
    layer.surface = solid(10, 10, kSurfaceRgb, 0x00FFFFFF);
    // A quarter of a half turn about the surface's centre, placed at (20, 15).
    const float c = 0.70710678f;
    CMatrix2D world(c, -c, 20, c, c, 15);
    drawFrame(world);
    const TRect<int>& box = drawing.getDestRect();
    EXPECT_EQ(renderer->getPixel({box.getLeft(), box.getTop()}), 0xFF000000u)
        << "corner of the box stays black";
    EXPECT_EQ(renderer->getPixel({box.getRight(), box.getBottom()}), 0xFF000000u);
    EXPECT_EQ(renderer->getPixel({20, 22}) & 0xFFFFFF, 0xFEFEFEu)
        << "inside the turned square, blended as alpha";
}

// An alpha-only surface has no colour to show without a mask, so the black pixel at (0, 0) stays.
TEST_F(CSoftwareLayerDrawingTest, AnAlphaOnlySurfaceWithoutAMaskDrawsNothing) {
    layer.surface = solid(4, 4, kSurfaceAlpha8, 0xFF);
    drawFrame(CMatrix2D());
    EXPECT_EQ(renderer->getPixel({0, 0}), 0xFF000000u);
}

}  // namespace
}  // namespace velmora
