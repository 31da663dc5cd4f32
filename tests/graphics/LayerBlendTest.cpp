/*
 * Checks blendLayerBlock, which draws a source block onto a target according to a layer mode,
 * whether the source has alpha, an opacity and a colour key. Every test uses one-pixel surfaces,
 * so each case is a single blend whose result is read back with getPixel. The first test runs
 * every row of kCells against pixels worked out by hand. The second checks that two cells give the
 * same result as a plain copy and as blitScreenOpaqueOpacityToAlpha. The third checks that opacity
 * 0 and an Alpha8 target leave the target as it was.
 */
#include <gtest/gtest.h>

#include "graphics/CSurface.h"
#include "graphics/LayerBlend.h"

namespace velmora {
namespace {

// One row of kCells. It holds the target surface type, the layer mode, whether the source carries
// alpha (this also picks the source's surface type, ARGB or RGB), the opacity from 0 to 255, and
// the source, destination and expected pixels as 0xAARRGGBB.
struct SCellCase {
    ESurfaceType target;
    ELayerMode mode;
    bool sourceHasAlpha;
    int opacity;
    // In every RGB-target row the destination's top byte passes through unchanged, and every
    // ARGB-target row ends with alpha 0xFF. For example, Add at 255 puts 0x80FF8040 onto
    // 0x40204060 and gives 0x40FFC0A0: 0xFF+0x20 saturates at 0xFF, 0x80+0x40 is 0xC0, 0x40+0x60
    // is 0xA0, and 0x40 is kept.
    uint32_t source;
    uint32_t destination;
    // Multiply at 255 on the same pair gives 0x401F2018 (0xFF×0x20>>8 = 0x1F, 0x80×0x40>>8 = 0x20,
    // 0x40×0x60>>8 = 0x18). Normal at 150 without alpha fits d+((s−d)×150>>8) with the shift
    // flooring negatives. For blue that is 0x60 + (−32×150>>8 = −19) = 0x4D.
    uint32_t expected;
};

// The blends the layer drawing does itself (the cells no pixel routine covers), worked out apart from this
// code; the colour key is 0x00FF00.
const SCellCase kCells[] = {
    {kSurfaceRgb, kLayerModeNormal, false, 150, 0x80FF8040, 0x40204060, 0x40A2654D},
    {kSurfaceRgb, kLayerModeNormal, false, 90, 0x00FF00FF, 0x80123456, 0x80652191},
    {kSurfaceRgb, kLayerModeNormal, false, 200, 0xFF00FF00, 0xFF808080, 0xFF1CE31C},
    {kSurfaceRgb, kLayerModeNormal, false, 254, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFF0F0F0},
    {kSurfaceRgb, kLayerModeNormal, true, 150, 0x80FF8040, 0x40204060, 0x40615256},
    {kSurfaceRgb, kLayerModeNormal, true, 90, 0x00FF00FF, 0x80123456, 0x80123456},
    {kSurfaceRgb, kLayerModeNormal, true, 200, 0xFF00FF00, 0xFF808080, 0xFF1CE21C},
    {kSurfaceRgb, kLayerModeNormal, true, 254, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFF2F2F2},
    {kSurfaceRgb, kLayerModeAdd, false, 255, 0x80FF8040, 0x40204060, 0x40FFC0A0},
    {kSurfaceRgb, kLayerModeAdd, false, 255, 0x00FF00FF, 0x80123456, 0x80FF34FF},
    {kSurfaceRgb, kLayerModeAdd, false, 255, 0xFF00FF00, 0xFF808080, 0xFF80FF80},
    {kSurfaceRgb, kLayerModeAdd, false, 255, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFFFFFFF},
    {kSurfaceRgb, kLayerModeAdd, false, 150, 0x80FF8040, 0x40204060, 0x40B58B85},
    {kSurfaceRgb, kLayerModeAdd, false, 90, 0x00FF00FF, 0x80123456, 0x806B34AF},
    {kSurfaceRgb, kLayerModeAdd, false, 200, 0xFF00FF00, 0xFF808080, 0xFF80FF80},
    {kSurfaceRgb, kLayerModeAdd, false, 254, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFFFFFFF},
    {kSurfaceRgb, kLayerModeAdd, true, 255, 0x80FF8040, 0x40204060, 0x409F8080},
    {kSurfaceRgb, kLayerModeAdd, true, 255, 0x00FF00FF, 0x80123456, 0x80123456},
    {kSurfaceRgb, kLayerModeAdd, true, 255, 0xFF00FF00, 0xFF808080, 0xFF80FF80},
    {kSurfaceRgb, kLayerModeAdd, true, 255, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFFFFFFF},
    {kSurfaceRgb, kLayerModeAdd, true, 150, 0x80FF8040, 0x40204060, 0x406A6572},
    {kSurfaceRgb, kLayerModeAdd, true, 90, 0x00FF00FF, 0x80123456, 0x80123456},
    {kSurfaceRgb, kLayerModeAdd, true, 200, 0xFF00FF00, 0xFF808080, 0xFF80FF80},
    {kSurfaceRgb, kLayerModeAdd, true, 254, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFFFFFFF},
    {kSurfaceRgb, kLayerModeMultiply, false, 255, 0x80FF8040, 0x40204060, 0x401F2018},
    {kSurfaceRgb, kLayerModeMultiply, false, 255, 0x00FF00FF, 0x80123456, 0x80110055},
    {kSurfaceRgb, kLayerModeMultiply, false, 255, 0xFF00FF00, 0xFF808080, 0xFF007F00},
    {kSurfaceRgb, kLayerModeMultiply, false, 255, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFE8E8E8},
    {kSurfaceRgb, kLayerModeMultiply, false, 150, 0x80FF8040, 0x40204060, 0x401F2D36},
    {kSurfaceRgb, kLayerModeMultiply, false, 90, 0x00FF00FF, 0x80123456, 0x80112155},
    {kSurfaceRgb, kLayerModeMultiply, false, 200, 0xFF00FF00, 0xFF808080, 0xFF1C7F1C},
    {kSurfaceRgb, kLayerModeMultiply, false, 254, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFE9E9E9},
    {kSurfaceRgb, kLayerModeMultiply, true, 255, 0x80FF8040, 0x40204060, 0x401F303C},
    {kSurfaceRgb, kLayerModeMultiply, true, 255, 0x00FF00FF, 0x80123456, 0x80123456},
    {kSurfaceRgb, kLayerModeMultiply, true, 255, 0xFF00FF00, 0xFF808080, 0xFF007F00},
    {kSurfaceRgb, kLayerModeMultiply, true, 255, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFECECEC},
    {kSurfaceRgb, kLayerModeMultiply, true, 150, 0x80FF8040, 0x40204060, 0x401F364B},
    {kSurfaceRgb, kLayerModeMultiply, true, 90, 0x00FF00FF, 0x80123456, 0x80123456},
    {kSurfaceRgb, kLayerModeMultiply, true, 200, 0xFF00FF00, 0xFF808080, 0xFF1C7F1C},
    {kSurfaceRgb, kLayerModeMultiply, true, 254, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFEDEDED},
    {kSurfaceRgb, kLayerModeColorKey, false, 255, 0x80FF8040, 0x40204060, 0x40FF8040},
    {kSurfaceRgb, kLayerModeColorKey, false, 255, 0x00FF00FF, 0x80123456, 0x80FF00FF},
    {kSurfaceRgb, kLayerModeColorKey, false, 255, 0xFF00FF00, 0xFF808080, 0xFF808080},
    {kSurfaceRgb, kLayerModeColorKey, false, 255, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFF0F0F0},
    {kSurfaceRgb, kLayerModeColorKey, false, 150, 0x80FF8040, 0x40204060, 0x40A2654D},
    {kSurfaceRgb, kLayerModeColorKey, false, 90, 0x00FF00FF, 0x80123456, 0x80652191},
    {kSurfaceRgb, kLayerModeColorKey, false, 200, 0xFF00FF00, 0xFF808080, 0xFF808080},
    {kSurfaceRgb, kLayerModeColorKey, false, 254, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFF0F0F0},
    {kSurfaceRgb, kLayerModeScreen, false, 255, 0x80FF8040, 0x40204060, 0x40FFA088},
    {kSurfaceRgb, kLayerModeScreen, false, 255, 0x00FF00FF, 0x80123456, 0x80FF34FF},
    {kSurfaceRgb, kLayerModeScreen, false, 255, 0xFF00FF00, 0xFF808080, 0xFF80FF80},
    {kSurfaceRgb, kLayerModeScreen, false, 255, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFFFFFFF},
    {kSurfaceRgb, kLayerModeScreen, false, 150, 0x80FF8040, 0x40204060, 0x40A37978},
    {kSurfaceRgb, kLayerModeScreen, false, 90, 0x00FF00FF, 0x80123456, 0x80653492},
    {kSurfaceRgb, kLayerModeScreen, false, 200, 0xFF00FF00, 0xFF808080, 0xFF80E480},
    {kSurfaceRgb, kLayerModeScreen, false, 254, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFFFFFFF},
    {kSurfaceRgb, kLayerModeScreen, true, 255, 0x80FF8040, 0x40204060, 0x40907074},
    {kSurfaceRgb, kLayerModeScreen, true, 255, 0x00FF00FF, 0x80123456, 0x80123456},
    {kSurfaceRgb, kLayerModeScreen, true, 255, 0xFF00FF00, 0xFF808080, 0xFF80FF80},
    {kSurfaceRgb, kLayerModeScreen, true, 255, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFFEFEFE},
    {kSurfaceArgb, kLayerModeAdd, false, 255, 0x80FF8040, 0x40204060, 0xFFFD8F57},
    {kSurfaceArgb, kLayerModeAdd, false, 255, 0x00FF00FF, 0x80123456, 0xFFFD1AFD},
    {kSurfaceArgb, kLayerModeAdd, false, 255, 0xFF00FF00, 0xFF808080, 0xFF7FFE7F},
    {kSurfaceArgb, kLayerModeAdd, false, 255, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFFEFEFE},
    {kSurfaceArgb, kLayerModeMultiply, false, 255, 0x80FF8040, 0x40204060, 0xFFC56735},
    {kSurfaceArgb, kLayerModeMultiply, false, 255, 0x00FF00FF, 0x80123456, 0xFF8600A8},
    {kSurfaceArgb, kLayerModeMultiply, false, 255, 0xFF00FF00, 0xFF808080, 0xFF007E00},
    {kSurfaceArgb, kLayerModeMultiply, false, 255, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFE7E7E7},
    {kSurfaceArgb, kLayerModeColorKey, false, 255, 0x80FF8040, 0x40204060, 0xFFFF8040},
    {kSurfaceArgb, kLayerModeColorKey, false, 255, 0x00FF00FF, 0x80123456, 0xFFFF00FF},
    {kSurfaceArgb, kLayerModeColorKey, false, 255, 0xFF00FF00, 0xFF808080, 0xFF808080},
    {kSurfaceArgb, kLayerModeColorKey, false, 255, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFF0F0F0},
    {kSurfaceArgb, kLayerModeScreen, false, 255, 0x80FF8040, 0x40204060, 0xFFFE8751},
    {kSurfaceArgb, kLayerModeScreen, false, 255, 0x00FF00FF, 0x80123456, 0xFFFE1AFE},
    {kSurfaceArgb, kLayerModeScreen, false, 255, 0xFF00FF00, 0xFF808080, 0xFF7FFE7F},
    {kSurfaceArgb, kLayerModeScreen, false, 255, 0xC0F0F0F0, 0xFFF8F8F8, 0xFFFEFEFE},
};

// Builds a 1×1 surface of the given type and fills it with value. A failed create is recorded as a
// test failure, but the surface is still filled and returned.
std::shared_ptr<CSurface> pixelSurface(ESurfaceType type, uint32_t value) {
    auto surface = makeSurface();
    EXPECT_FALSE(surface->create(1, 1, type, 0));
    surface->fill(value);
    return surface;
}

// The fields are, in order: source x, source y, destination x, destination y, width, height and
// the valid flag. This gives a one-pixel block at the origin of both surfaces.
SBlitRect onePixel() {
    return SBlitRect{0, 0, 0, 0, 1, 1, true};
}

TEST(LayerBlendTest, OwnCellsOfEachTargetModeAndSourceKind) {
    for (const SCellCase& c : kCells) {
        // In the ColorKey rows below 255 on an RGB target, a source other than the key gives the
        // same pixel as the Normal row with the same opacity, for example 0x40A2654D at 150.
        auto target = pixelSurface(c.target, c.destination);
        auto source = pixelSurface(c.sourceHasAlpha ? kSurfaceArgb : kSurfaceRgb, c.source);
        // Every row gets the colour key 0x00FF00. In ColorKey rows, a source whose RGB equals the
        // key (0xFF00FF00) leaves the destination as it was: 0xFF808080 stays 0xFF808080. Normal,
        // Add, Multiply and Screen rows blend that same source like any other colour.
        blendLayerBlock(*target, *source, onePixel(), c.mode, c.sourceHasAlpha, c.opacity, 0x00FF00);
        // The table has no row labels, so on a mismatch the message prints every field of the row,
        // with the pixels in hex.
        EXPECT_EQ(target->getPixel({0, 0}), c.expected)
            << "target " << c.target << " mode " << c.mode << " alpha " << c.sourceHasAlpha << " o "
            << c.opacity << std::hex << " s " << c.source << " d " << c.destination;
    }
}

TEST(LayerBlendTest, RoutineCellsUseTheirRoutines) {
    // Normal, opaque source, full opacity on an opaque target is a plain copy; the same at 128 on an
    // alpha target is the opacity routine.
    auto target = pixelSurface(kSurfaceRgb, 0xFF102030);
    auto source = pixelSurface(kSurfaceRgb, 0x00A0B0C0);
    blendLayerBlock(*target, *source, onePixel(), kLayerModeNormal, false, 255, 0);
    // The expected value keeps the source's 0x00 top byte in place of the target's 0xFF, so the
    // plain copy moves all four bytes into the RGB target.
    EXPECT_EQ(target->getPixel({0, 0}), 0x00A0B0C0u);

    auto alphaTarget = pixelSurface(kSurfaceArgb, 0x40102030);
    // This twin starts with the same pixel as alphaTarget. Running the routine on it gives the
    // reference value without working out the screen formula here.
    auto expected = pixelSurface(kSurfaceArgb, 0x40102030);
    // The Screen mode with an opaque source at 128 on an ARGB target must give exactly what
    // blitScreenOpaqueOpacityToAlpha writes.
    blendLayerBlock(*alphaTarget, *source, onePixel(), kLayerModeScreen, false, 128, 0);
    blitScreenOpaqueOpacityToAlpha(*expected, *source, onePixel(), 128);
    EXPECT_EQ(alphaTarget->getPixel({0, 0}), expected->getPixel({0, 0}));
}

TEST(LayerBlendTest, ZeroOpacityAndUnknownTargetsLeaveTheTargetAlone) {
    for (ELayerMode mode :
         {kLayerModeNormal, kLayerModeAdd, kLayerModeMultiply, kLayerModeColorKey, kLayerModeScreen}) {
        for (ESurfaceType type : {kSurfaceRgb, kSurfaceArgb}) {
            auto target = pixelSurface(type, 0x80808080);
            auto source = pixelSurface(kSurfaceArgb, 0xFF000000);
            // Opacity 0 is tried with all five modes and both target types. The alpha flag is set,
            // and the key 0x123456 does not match the source's colour.
            blendLayerBlock(*target, *source, onePixel(), mode, true, 0, 0x123456);
            EXPECT_EQ(target->getPixel({0, 0}), 0x80808080u) << mode << " on type " << type;
        }
    }
    // An Alpha8 target holds one byte per pixel. Even at full opacity with an opaque white source,
    // its byte 0x80 must stay as it was.
    auto gray = pixelSurface(kSurfaceAlpha8, 0x80);
    auto source = pixelSurface(kSurfaceArgb, 0xFFFFFFFF);
    blendLayerBlock(*gray, *source, onePixel(), kLayerModeNormal, true, 255, 0);
    EXPECT_EQ(gray->getPixel({0, 0}), 0x80u);
}

}  // namespace
}  // namespace velmora
