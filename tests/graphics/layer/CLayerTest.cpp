/*
 * Tests CLayer's own state: which setters raise which change bits, and only when the value really
 * changes. It also covers how colour-key mode and surface replacement affect those bits, which
 * masks are accepted, how the clip sets the reported size, and what a clone copies with and
 * without state. Each setter case starts from a layer whose changes were cleared after an update
 * and a draw.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/graphics/layer/LayerTestSupport.h"

namespace velmora {
namespace {

using testing::CLayerScene;

TEST(CLayer, SettersFlagOnlyRealChangesWithTheirBits) {
    CLayerScene scene;
    struct SCase {
        const char* name;
        std::function<void(CLayer&)> set;
        unsigned bits;  // 0: no change expected
    };
    const ILayer::ShaderConstants constants{{"k", {1.0f, 2.0f}}};
    // From the cases: a mode change sets 0x10, the key colour sets 0x20, and entering colour-key
    // mode sets both. Shader, constants, textures, clip, mask transition, negative and surface set
    // 0x04, while the clickable threshold sets nothing.
    const SCase cases[] = {
        {"mode", [](CLayer& l) { l.setLayerMode(kLayerModeAdd); }, 0x10},
        {"same mode", [](CLayer& l) { l.setLayerMode(kLayerModeNormal); }, 0},
        {"colour-key mode", [](CLayer& l) { l.setLayerMode(kLayerModeColorKey); }, 0x30},
        {"key colour", [](CLayer& l) { l.setTransparentColor(0x00FF00); }, 0x20},
        {"negative", [](CLayer& l) { l.setNegative(true); }, 0x04},
        {"same multiply", [](CLayer& l) { l.setColorMultiply(0xFFFFFF); }, 0},
        {"shader", [](CLayer& l) { l.setShader("glow"); }, 0x04},
        {"constants", [&constants](CLayer& l) { l.setShaderConstants(constants); }, 0x04},
        {"textures", [](CLayer& l) { l.setShaderTextures({}); }, 0x04},  // always a change
        {"clip", [](CLayer& l) { l.setClipRect(TRect<float>(1, 1, 2, 2)); }, 0x04},
        {"same clip", [](CLayer& l) { l.setClipRect(TRect<float>()); }, 0},
        {"transition", [](CLayer& l) { l.setMaskTransition(8, 0); }, 0x04},
        {"threshold", [](CLayer& l) { l.setClickableThreshold(9); }, 0},
        {"surface", [&scene](CLayer& l) { l.setSurface(scene.solid(2, 2, kSurfaceRgb, 0)); }, 0x04},
    };
    // A fresh layer per case, so the bits of one setter never mix with those of another.
    for (const SCase& c : cases) {
        auto layer = scene.layer(4, 4, kSurfaceArgb, 0);
        // Start from a layer with no pending changes.
        layer->update(CMatrix2D(), 1.0f);
        layer->draw(CMatrix2D(), 1.0f);
        layer->clearChangeFlags();
        ASSERT_EQ(layer->getChangeFlags(), 0u) << c.name;
        c.set(*layer);
        EXPECT_EQ(layer->getChangeFlags(), c.bits) << c.name;
    }
}

TEST(CLayer, TheSameShaderConstantsAgainAreNoChangeAndColourKeySurfacesCarryTheKeyBit) {
    CLayerScene scene;
    auto layer = scene.layer(4, 4, kSurfaceRgb, 0);
    layer->setShaderConstants({{"k", {1.0f}}});
    layer->setLayerMode(kLayerModeColorKey);
    layer->update(CMatrix2D(), 1.0f);
    layer->draw(CMatrix2D(), 1.0f);
    layer->clearChangeFlags();
    // Constants equal by value count as no change.
    layer->setShaderConstants({{"k", {1.0f}}});
    EXPECT_EQ(layer->getChangeFlags(), 0u);
    layer->setSurface(scene.solid(3, 3, kSurfaceRgb, 0));
    // In colour-key mode a new surface sets the key bit 0x20 along with 0x04.
    EXPECT_EQ(layer->getChangeFlags(), 0x24u);
    layer->clearChangeFlags();
    layer->draw(CMatrix2D(), 1.0f);
    layer->clearChangeFlags();
    layer->setLayerMode(kLayerModeNormal);
    EXPECT_EQ(layer->getChangeFlags() & 0x30u, 0x10u) << "leaving colour key sets only the mode bit";
}

TEST(CLayer, AMaskMustBeCoverageOfTheSurfacesSize) {
    CLayerScene scene;
    auto layer = scene.layer(8, 6, kSurfaceArgb, 0xFF000000);
    const auto fitting = scene.solid(8, 6, kSurfaceAlpha8, 0x80);
    // An 8 x 5 mask against the 8 x 6 surface is refused, so the mask stays null.
    layer->setMask(scene.solid(8, 5, kSurfaceAlpha8, 0));
    EXPECT_EQ(layer->getMask(), nullptr);
    layer->setMask(scene.solid(8, 6, kSurfaceArgb, 0));
    EXPECT_EQ(layer->getMask(), nullptr) << "the software drawing takes 8-bit masks only";
    layer->setMask(fitting);
    EXPECT_EQ(layer->getMask(), fitting);
    layer->setMask(scene.solid(2, 2, kSurfaceAlpha8, 0));
    EXPECT_EQ(layer->getMask(), fitting) << "a mask that does not fit leaves the old one";
    // Even a new surface of the same size drops the mask.
    layer->setSurface(scene.solid(8, 6, kSurfaceArgb, 0));
    EXPECT_EQ(layer->getMask(), nullptr) << "a new surface drops the mask";
    auto gray = scene.layer(8, 6, kSurfaceAlpha8, 0);
    // An 8-bit surface takes no mask, not even one that fits.
    gray->setMask(fitting);
    EXPECT_EQ(gray->getMask(), nullptr);
}

TEST(CLayer, SizeComesFromTheClipWhereItHasOne) {
    CLayerScene scene;
    auto layer = scene.layer(100, 80, kSurfaceRgb, 0, 10, 20);
    EXPECT_EQ(layer->getWidth(), 100.0f);
    // Right is left + width - 1, so 10 + 100 - 1 = 109. Likewise, the bottom below is 20 + 50 - 1
    // = 69.
    EXPECT_EQ(layer->getRight(), 109.0f);
    TRect<float> clip;
    clip.setHeight(50);  // width 0, height 50: no clip for drawing, but the height reports it
    layer->setClipRect(clip);
    EXPECT_EQ(layer->getWidth(), 100.0f);
    EXPECT_EQ(layer->getHeight(), 50.0f);
    EXPECT_EQ(layer->getBottom(), 69.0f);
    // A layer without a surface reports zero size, and its right edge stays 0.
    CLayer empty(scene.renderer);
    EXPECT_EQ(empty.getWidth(), 0.0f);
    EXPECT_EQ(empty.getRight(), 0.0f);
}

TEST(CLayer, ACloneWithStateSharesSurfacesAndHandlers) {
    CLayerScene scene;
    auto layer = scene.layer(4, 4, kSurfaceArgb, 0xFFFFFFFF, 3, 4);
    int clicks = 0;
    layer->setEventHandler(ILayer::Click, [&clicks] { ++clicks; });
    layer->setLayerMode(kLayerModeScreen);
    // With state, the copy shares the surface pointer and the handler, as the click count through
    // the copy shows.
    auto copy = cloneAs<CLayer>(*layer, true);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getSurface(), layer->getSurface());
    EXPECT_EQ(copy->getLayerMode(), kLayerModeScreen);
    EXPECT_EQ(copy->getLeft(), 3.0f);
    copy->getEventHandler(ILayer::Click)();
    EXPECT_EQ(clicks, 1);
    // Without state, the clone starts bare, with no surface and position 0.
    auto fresh = cloneAs<CLayer>(*layer, false);
    EXPECT_EQ(fresh->getSurface(), nullptr);
    EXPECT_EQ(fresh->getLeft(), 0.0f);
}

}  // namespace
}  // namespace velmora
