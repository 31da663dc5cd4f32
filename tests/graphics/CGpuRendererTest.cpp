/*
 * Tests the OpenGL renderer against its own captures of the screen: pass numbering and effect-file
 * splitting, then layer drawing with clips, block uploads, colour keys, rule masks, filters,
 * batching, render targets, the surface byte limit, named effects and a lost window. Later groups
 * check the kept program binaries, which surface reads and locks cause uploads, and that deferred
 * composition gives the same pixels as drawing every layer. Each fixture starts a real context
 * through CGlTestRenderer and skips the test when none can be made. Drawing always goes
 * beginScene, clear, drawLayer, then captureScreen or present.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "graphics/CSurface.h"
#include "graphics/gl/CGpuSurface.h"
#include "graphics/gl/LayerEffect.h"
#include "tests/graphics/GlTestSupport.h"
#include "tests/graphics/SurfaceLimit.h"

namespace velmora {
namespace {

// Fixture with a 64 x 48 screen already in a scene and cleared, so each test can draw at once and
// capture.
class CGpuRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        // start fails where no 3.3 core context exists; GTEST_SKIP in SetUp also keeps the test
        // body from running.
        if (!gpu.start(64, 48)) {
            GTEST_SKIP() << "no OpenGL 3.3 core context here";
        }
        renderer = gpu.renderer.get();
        renderer->beginScene();
        renderer->clear();
    }

    // Makes a surface of one colour; create returns false on success, so a failed create is
    // reported as a non-fatal failure and the fill still runs.
    std::shared_ptr<ISurface> solid(int width, int height, ESurfaceType type, uint32_t value, int flags = 0) {
        auto surface = renderer->createSurface();
        EXPECT_FALSE(surface->create(width, height, type, flags));
        // fill is done under a whole lock, which marks the full surface for upload at the next
        // draw.
        surface->lock();
        surface->fill(value);
        return surface;
    }

    // Reads the current frame back into a fresh memory surface; the other tests index it with y =
    // 0 as the top row.
    std::shared_ptr<ISurface> capture() {
        auto shot = makeSurface();
        renderer->captureScreen(shot);
        return shot;
    }

    // A pure translation: scale 1 and no shear, moving the layer's origin to (x, y) on screen.
    static CMatrix2D at(float x, float y) { return CMatrix2D(1, 0, x, 0, 1, y); }

    // Wraps a surface in draw state with every other field left at its default, so no clip, mask,
    // filter or effect applies.
    static SLayerDrawState layerOf(std::shared_ptr<ISurface> surface, ELayerMode mode = kLayerModeNormal) {
        SLayerDrawState layer;
        layer.surface = std::move(surface);
        layer.layerMode = mode;
        return layer;
    }

    // Owns the context, window and renderer; renderer below points into it and is valid only while
    // it lives.
    testing::CGlTestRenderer gpu;
    CGpuRenderer* renderer = nullptr;
};

// The expected pass numbers fit group times 24, plus mask times 8, plus one for each of the three
// flags: (2, 2, all set) gives 48 + 16 + 7 = 71.
TEST(LayerEffectTest, PassNumbersFollowGroupMaskAndFilters) {
    EXPECT_EQ(layerEffectPass(0, 0, false, false, false), 0);
    EXPECT_EQ(layerEffectPass(0, 0, true, true, true), 7);
    EXPECT_EQ(layerEffectPass(2, 0, false, false, false), 48);
    EXPECT_EQ(layerEffectPass(2, 2, true, true, true), 71);
    EXPECT_EQ(layerEffectPass(6, 0, false, false, false), 144);
    EXPECT_EQ(layerEffectPass(6, 2, true, true, true), 167);
    // The fragment source of a pass names its blend, mask and three filter parts, so a pass can be
    // checked by text.
    EXPECT_NE(layerEffectFragmentStage(7).find("blend_0_mask_0_nega_1_gray_1_multiply_1"), std::string::npos);
    EXPECT_NE(layerEffectFragmentStage(167).find("blend_7_mask_2_nega_1_gray_1_multiply_1"),
              std::string::npos);
    EXPECT_NE(layerEffectFragmentStage(24).find("blend_2_mask_0_nega_0_gray_0_multiply_0"),
              std::string::npos);
}

TEST(LayerEffectTest, EffectFilesKeepTheirVersionLineAndLineNumbers) {
    std::string vertex, fragment;
    // The file has a version line, so it is kept first in both stages, followed by the stage's
    // define.
    splitEffectFile("#version 330 core\nuniform float x;\n#ifdef VERTEX\n#endif\n", vertex, fragment);
    EXPECT_EQ(vertex.rfind("#version 330 core\n#define VERTEX 1\n#line 2\nuniform float x;", 0), 0u);
    EXPECT_EQ(fragment.rfind("#version 330 core\n#define FRAGMENT 1\n#line 2\n", 0), 0u);
    splitEffectFile("out vec4 c;\nvoid main() { c = vec4(1.0); }\n", vertex, fragment);
    EXPECT_EQ(vertex, layerEffectVertexStage()) << "a file without a vertex stage gets the built-in one";
    EXPECT_EQ(fragment.rfind("#version 330 core\n#define FRAGMENT 1\n#line 1\nout vec4 c;", 0), 0u);
}

TEST_F(CGpuRendererTest, ClearsPresentsAndCapturesTopRowFirst) {
    EXPECT_EQ(renderer->getWidth(), 64);
    EXPECT_EQ(renderer->getHeight(), 48);
    // One red row at the very top; if capture read bottom row first, row 0 would hold black
    // instead.
    auto red = solid(64, 1, kSurfaceRgb, 0x00FF0000);
    renderer->drawLayer(layerOf(red), at(0, 0), 1.0f, 5);
    auto shot = capture();
    ASSERT_EQ(shot->getWidth(), 64);
    ASSERT_EQ(shot->getType(), kSurfaceRgb);
    // Only the low 24 bits are compared because the captured alpha byte is not part of the check.
    EXPECT_EQ(shot->getPixel({5, 0}) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shot->getPixel({5, 1}) & 0xFFFFFF, 0u);
    renderer->present();
    // beginScene reports false here as the screen keeps its 64 x 48 size.
    EXPECT_FALSE(renderer->beginScene()) << "same size as before";
}

TEST_F(CGpuRendererTest, ClipDrawsTheBlockAtTheLayerOrigin) {
    // A 100 x 100 surface whose texel (x, y) holds x in red and y in green.
    auto surface = renderer->createSurface();
    // create takes flags 0 here, a plain memory-backed surface.
    ASSERT_FALSE(surface->create(100, 100, kSurfaceArgb, 0));
    surface->lock();
    // The x value goes in bits 16 to 23 and y in bits 8 to 15, so a captured pixel tells which
    // texel reached it.
    for (int y = 0; y < 100; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(surface->getLine(y));
        for (int x = 0; x < 100; ++x)
            row[x] = 0xFF000000u | static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y) << 8;
    }
    SLayerDrawState layer = layerOf(surface);
    // Clip rectangle is x, y, width, height in texels: texels 10 to 29 on both axes.
    layer.clipRect = TRect<float>(10, 10, 20, 20);
    // Translating by (5, 3) puts the clip's first texel (10, 10) at screen (5, 3).
    renderer->drawLayer(layer, at(5, 3), 1.0f, 5);
    auto shot = capture();
    // Texel (10, 10) gives red 0x0A and green 0x0A, hence 0x0A0A00.
    EXPECT_EQ(shot->getPixel({5, 3}) & 0xFFFFFF, 0x0A0A00u);
    EXPECT_EQ(shot->getPixel({24, 22}) & 0xFFFFFF, 0x1D1D00u);  // texel (29, 29)
    // Screen x 25 maps to texel 30, outside the 20-texel clip, so nothing is drawn there.
    EXPECT_EQ(shot->getPixel({25, 22}) & 0xFFFFFF, 0u);
    EXPECT_EQ(shot->getPixel({4, 3}) & 0xFFFFFF, 0u);
    // A clip wholly outside the surface draws nothing.
    layer.clipRect = TRect<float>(100, 0, 5, 5);
    renderer->clear();
    renderer->drawLayer(layer, at(0, 0), 1.0f, 5);
    EXPECT_EQ(capture()->getPixel({0, 0}) & 0xFFFFFF, 0u);
}

TEST_F(CGpuRendererTest, ABlockLockUploadsOnlyThatBlock) {
    // The whole red surface is uploaded by the first draw below.
    auto surface = solid(32, 32, kSurfaceArgb, 0xFFFF0000);
    renderer->drawLayer(layerOf(surface), at(0, 0), 1.0f, 5);
    // Only texels 4 and 5 on rows 4 and 5 are marked as changed by this lock.
    surface->lockRect(4, 4, 2, 2);
    reinterpret_cast<uint32_t*>(surface->getLine(4))[4] = 0xFF00FF00;
    // Outside the block: not uploaded, as a glyph atlas never writes there.
    reinterpret_cast<uint32_t*>(surface->getLine(20))[20] = 0xFF0000FF;
    renderer->clear();
    renderer->drawLayer(layerOf(surface), at(0, 0), 1.0f, 5);
    auto shot = capture();
    EXPECT_EQ(shot->getPixel({4, 4}) & 0xFFFFFF, 0x00FF00u);
    // (5, 5) is inside the block but unwritten, so the block upload carries red back unchanged.
    EXPECT_EQ(shot->getPixel({5, 5}) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shot->getPixel({20, 20}) & 0xFFFFFF, 0xFF0000u);
    // A whole lock uploads everything again.
    surface->lock();
    renderer->clear();
    renderer->drawLayer(layerOf(surface), at(0, 0), 1.0f, 5);
    // After the whole lock the blue texel written earlier at (20, 20) reaches the texture.
    EXPECT_EQ(capture()->getPixel({20, 20}) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(CGpuRendererTest, ColourKeyMakesTheKeyTransparentOnceItsBitIsSet) {
    auto surface = renderer->createSurface();
    // An RGB surface, so its memory alpha is left as whatever was written: zero in both pixels
    // here.
    ASSERT_FALSE(surface->create(2, 1, kSurfaceRgb, 0));
    surface->lock();
    auto* row = reinterpret_cast<uint32_t*>(surface->getLine(0));
    row[0] = 0x0000FF00;
    row[1] = 0x000000FF;
    SLayerDrawState layer = layerOf(surface, kLayerModeColorKey);
    layer.transparentColor = 0x00FF00;
    // With flags 0x04 the key bit is not set, so the draw reports no change.
    EXPECT_EQ(renderer->drawLayer(layer, at(0, 0), 1.0f, 0x04), 0u) << "no key bit: nothing rewritten";
    // With 0x30 the key bit is set: the surface's pixels are rewritten and the returned change
    // mask says so.
    EXPECT_EQ(renderer->drawLayer(layer, at(0, 0), 1.0f, 0x30), kChangeColorKey);
    surface->lock();
    // The pixel equal to transparentColor keeps alpha 0, while every other pixel is given alpha
    // 0xFF.
    EXPECT_EQ(surface->getPixel({0, 0}), 0x0000FF00u);
    EXPECT_EQ(surface->getPixel({1, 0}), 0xFF0000FFu);
    renderer->clear();
    // Flags 0 rewrite nothing more; the draw uses the alpha already written into the pixels.
    renderer->drawLayer(layer, at(0, 0), 1.0f, 0);
    auto shot = capture();
    EXPECT_EQ(shot->getPixel({0, 0}) & 0xFFFFFF, 0u) << "the opaque surface's keyed pixel is not drawn";
    EXPECT_EQ(shot->getPixel({1, 0}) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(CGpuRendererTest, RuleMaskCoverageIsLinearBetweenStepMinusAndPlusVague) {
    auto white = solid(5, 1, kSurfaceArgb, 0xFFFFFFFF);
    auto mask = renderer->createSurface();
    ASSERT_FALSE(mask->create(5, 1, kSurfaceAlpha8, 0));
    mask->lock();
    // Mask values placed at 0, at step minus vague (68), at step (100), at step plus vague (132)
    // and at 255.
    const uint8_t values[] = {0, 68, 100, 132, 255};
    std::copy(values, values + 5, mask->getLine(0));
    SLayerDrawState layer = layerOf(white);
    layer.mask = mask;
    // Vague is the half-width of the ramp and step its centre, both in mask byte units.
    layer.maskTransitionVague = 32;
    layer.maskTransitionStep = 100;
    renderer->drawLayer(layer, at(0, 0), 1.0f, 5);
    auto shot = capture();
    // At or below 68 the layer is fully drawn, at or above 132 not at all, and 100 sits halfway at
    // about 128.
    const uint32_t expected[] = {255, 255, 128, 0, 0};
    for (int x = 0; x < 5; ++x) {
        // White drawn over black, so the blue byte equals the coverage that was applied.
        const int got = static_cast<int>(shot->getPixel({x, 0}) & 0xFF);
        EXPECT_NEAR(got, static_cast<int>(expected[x]), 2) << x;
    }
    // Vague -1 is the plain mask: alpha times coverage.
    layer.maskTransitionVague = -1;
    renderer->clear();
    renderer->drawLayer(layer, at(0, 0), 1.0f, 5);
    // Mask value 68 over 255 alpha yields 68, with no ramp applied.
    EXPECT_NEAR(static_cast<int>(capture()->getPixel({1, 0}) & 0xFF), 68, 1);
}

TEST_F(CGpuRendererTest, FiltersApplyNegativeThenGrayThenMultiply) {
    // Colour 0xFF8000: red 255, green 128, blue 0.
    auto surface = solid(1, 1, kSurfaceRgb, 0x00FF8000);
    SLayerDrawState layer = layerOf(surface);
    // Negative turns (255, 128, 0) into (0, 127, 255) before the gray step sees it.
    layer.negative = true;  // (0, 127, 255) / 255
    layer.grayscale = true;
    // Multiply colour 0x80FF40 scales red by 128, green by 255 and blue by 64 out of 255.
    layer.colorMultiply = 0x80FF40;
    renderer->drawLayer(layer, at(0, 0), 1.0f, 5);
    // Luminance of the negated colour with the weights used here; the multiply then scales this
    // one gray value per channel.
    const float y = 0.0f * 0.298912f + (127.0f / 255.0f) * 0.586611f + 1.0f * 0.114478f;
    const uint32_t pixel = capture()->getPixel({0, 0});
    // y times 128 is the gray value scaled by 128/255 and written as a byte.
    EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), y * 128.0f, 1.0f);
    EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), y * 255.0f, 1.0f);
    EXPECT_NEAR(static_cast<int>(pixel & 0xFF), y * 64.0f, 1.0f);
}

TEST_F(CGpuRendererTest, QuadsOfOnePageDrawTogetherAndKeepTheirOrderWhereTheyOverlap) {
    // Two "pages", each with a red and a blue cell, as glyph atlases hold them.
    auto page = [&](uint32_t left, uint32_t right) {
        auto surface = renderer->createSurface();
        EXPECT_FALSE(surface->create(16, 8, kSurfaceArgb, 0));
        surface->lock();
        for (int y = 0; y < 8; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(surface->getLine(y));
            for (int x = 0; x < 16; ++x) {
                row[x] = x < 8 ? left : right;
            }
        }
        return surface;
    };
    auto one = page(0xFFFF0000, 0xFF0000FF);
    auto two = page(0xFF00FF00, 0xFFFFFFFF);
    // Clips a page to cell 0 (x 0 to 7) or cell 1 (x 8 to 15).
    auto cell = [](const std::shared_ptr<ISurface>& surface, int index) {
        SLayerDrawState layer = layerOf(surface);
        layer.clipRect = TRect<float>(static_cast<float>(index * 8), 0, 8, 8);
        return layer;
    };
    // Side by side, the pages interleaved and faded one by one: one call a page.
    for (int i = 0; i < 6; ++i) {
        renderer->drawLayer(cell(i % 2 == 0 ? one : two, i / 2 % 2), at(static_cast<float>(i * 8), 0),
                            i == 5 ? 0.5f : 1.0f, 5);
    }
    auto shot = capture();
    // The six quads do not overlap, so the renderer can group them by page into two draw calls
    // despite the alternation and the changing alpha.
    EXPECT_EQ(renderer->getDrawCalls(), 2);
    // Half-alpha green over black gives 0x7F in the green byte; the tolerance of 1 allows rounding
    // either way.
    const uint32_t row[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xFF0000, 0x007F00};
    for (int i = 0; i < 6; ++i) {
        const uint32_t pixel = shot->getPixel({i * 8 + 4, 4}) & 0xFFFFFF;
        for (int shift : {0, 8, 16}) {
            EXPECT_NEAR(static_cast<int>(pixel >> shift & 0xFF), static_cast<int>(row[i] >> shift & 0xFF), 1)
                << "cell " << i;
        }
    }

    // Overlapping: the later quad lies on top however the pages alternate.
    renderer->present();
    renderer->beginScene();
    renderer->clear();
    // Three 8 x 8 cells, each 4 pixels further on both axes, so each overlaps the one before.
    renderer->drawLayer(cell(one, 0), at(0, 16), 1.0f, 5);
    renderer->drawLayer(cell(two, 0), at(4, 20), 1.0f, 5);
    renderer->drawLayer(cell(one, 1), at(8, 24), 1.0f, 5);
    shot = capture();
    EXPECT_EQ(shot->getPixel({2, 18}) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shot->getPixel({6, 22}) & 0xFFFFFF, 0x00FF00u) << "the green cell over the red one";
    EXPECT_EQ(shot->getPixel({10, 26}) & 0xFFFFFF, 0x0000FFu) << "the blue cell over the green one";
    // Overlap forces one call per quad, as merging the two page-one quads would move the blue cell
    // under the green.
    EXPECT_EQ(renderer->getDrawCalls(), 3);
}

TEST_F(CGpuRendererTest, ARenderTargetIsClearedByTheFirstLayerAfterBeingBound) {
    auto target = renderer->createSurface();
    // kSurfaceRenderTarget makes a GPU-only surface, so fill works on the texture directly.
    ASSERT_FALSE(target->create(8, 8, kSurfaceArgb, kSurfaceRenderTarget));
    target->fill(0xFFFFFFFF);
    // A render target has no memory pixels, so getLine gives null.
    EXPECT_EQ(target->getLine(0), nullptr) << "render targets are never locked";
    renderer->setRenderTarget(target.get());
    EXPECT_EQ(renderer->getRenderTarget(), target.get());
    // A pending clear is carried out when the first layer is drawn into the bound target, not at
    // once.
    renderer->setClearPending(true);
    // The 2 x 2 green square covers target pixels (1, 1) to (2, 2); the rest of the target is the
    // cleared colour, not the white fill.
    renderer->drawLayer(layerOf(solid(2, 2, kSurfaceArgb, 0xFF00FF00)), at(1, 1), 1.0f, 5);
    EXPECT_FALSE(renderer->isClearPending());
    renderer->setRenderTarget(nullptr);
    // The target is now drawn as an ordinary layer at (10, 10), so target pixel (1, 1) lands on
    // screen (11, 11).
    renderer->drawLayer(layerOf(target), at(10, 10), 1.0f, 5);
    auto shot = capture();
    EXPECT_EQ(shot->getPixel({10, 10}) & 0xFFFFFF, 0u) << "cleared, not white";
    EXPECT_EQ(shot->getPixel({11, 11}) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(shot->getPixel({12, 12}) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(shot->getPixel({13, 13}) & 0xFFFFFF, 0u);
    // A surface that is not a render target cannot become one.
    auto plain = solid(4, 4, kSurfaceArgb, 0);
    // Binding a surface made without the render-target flag is refused and leaves no target bound.
    renderer->setRenderTarget(plain.get());
    EXPECT_EQ(renderer->getRenderTarget(), nullptr);
}

// Render targets live on the GPU only, and count against the surfaces' bytes as memory pixels do: one past
// the limit is not made and the target keeps its texture.
TEST_F(CGpuRendererTest, RenderTargetsPastTheByteLimitAreRefusedAndKeepTheirTexture) {
    // Counted bytes of all surfaces alive before this test, so the checks below measure only what
    // it makes.
    const int64_t before = getSurfaceBytes();
    {
        // Limit of 1024 bytes, enough for one 16 x 16 ARGB surface, while the scope lasts.
        testing::CSurfaceLimit limit(16 * 16 * 4);
        // Cast to the GPU class to reach its framebuffer handle.
        auto target = std::dynamic_pointer_cast<CGpuSurface>(renderer->createSurface());
        ASSERT_NE(target, nullptr);
        ASSERT_FALSE(target->create(8, 8, kSurfaceArgb, kSurfaceRenderTarget));
        // 8 x 8 at 4 bytes a pixel adds 256 bytes even though the pixels live only on the GPU.
        EXPECT_EQ(getSurfaceBytes(), before + 8 * 8 * 4);
        const GLuint framebuffer = target->getFramebuffer();
        // 16 x 17 x 4 = 1088 is over the limit: create returns true and the old 8 x 8 texture and
        // framebuffer stay.
        EXPECT_TRUE(target->create(16, 17, kSurfaceArgb, kSurfaceRenderTarget));
        EXPECT_EQ(takeRefusedSurfaces(), 1u);
        EXPECT_EQ(target->getWidth(), 8);
        EXPECT_EQ(target->getFramebuffer(), framebuffer);
        EXPECT_NE(framebuffer, 0u);
        auto plain = renderer->createSurface();
        // 1024 plus the target's 256 would pass the limit, so the plain surface is refused.
        EXPECT_TRUE(plain->create(16, 16, kSurfaceArgb, 0)) << "the target's bytes are counted";
        // Recreating the target frees its 256 bytes first, so 1024 fits exactly.
        EXPECT_FALSE(target->create(16, 16, kSurfaceArgb, kSurfaceRenderTarget));
        EXPECT_EQ(getSurfaceBytes(), before + 16 * 16 * 4);
    }
    // When the scope ends the surfaces are gone and their bytes are no longer counted.
    EXPECT_EQ(getSurfaceBytes(), before);
}

TEST_F(CGpuRendererTest, NamedEffectsCompileReplaceAndDrawWithTheirConstantsAndTextures) {
    // compileShader returns an empty string on success and the compiler's message otherwise.
    std::string error = renderer->compileShader("broken", "void main() { this is not GLSL }");
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find("fragment stage"), std::string::npos) << error;

    // No version line and no vertex stage, so the built-in vertex stage is used; it supplies uv0
    // and uv1.
    const char* tint = R"(
uniform sampler2D textureFore;
uniform sampler2D extra;
uniform vec3 tint;
uniform float alpha;
in vec2 uv0;
in vec2 uv1;
out vec4 colour;
void main() { colour = vec4(tint * texture(extra, uv1).rgb, alpha); }
)";
    // An empty result is success; here the effect is stored under the name "tint".
    ASSERT_EQ(renderer->compileShader("tint", tint), "");
    SLayerDrawState layer = layerOf(solid(2, 2, kSurfaceArgb, 0xFFFFFFFF));
    layer.shader = "tint";
    // Constants are matched to uniforms by name; "unused" matches none and is passed over without
    // failing the draw.
    layer.shaderConstants = {{"tint", {1.0f, 0.5f, 0.0f}}, {"unused", {1.0f}}};
    // An extra texture bound to the sampler named "extra"; white, so the output is the tint
    // itself.
    layer.shaderTextures = {{"extra", solid(2, 2, kSurfaceRgb, 0x00FFFFFF)}};
    renderer->drawLayer(layer, at(0, 0), 1.0f, 5);
    // Tint (1, 0.5, 0) on white gives 0xFF8000.
    EXPECT_EQ(capture()->getPixel({1, 1}) & 0xFFFFFF, 0xFF8000u);

    // Compiling again under the same name replaces the effect.
    const char* blue = R"(#version 330 core
#ifdef VERTEX
in vec4 position;
uniform vec4 screenToClip;
void main() { gl_Position = vec4(position.xy * screenToClip.xy + screenToClip.zw, 0.0, 1.0); }
#else
out vec4 colour;
void main() { colour = vec4(0.0, 0.0, 1.0, 1.0); }
#endif
)";
    ASSERT_EQ(renderer->compileShader("tint", blue), "");
    renderer->drawLayer(layer, at(0, 0), 1.0f, 5);
    // The layer still names "tint", and now draws the blue effect that replaced it.
    EXPECT_EQ(capture()->getPixel({1, 1}) & 0xFFFFFF, 0x0000FFu);

    // A name never compiled leaves the current effect in place.
    layer.shader = "missing";
    renderer->clear();
    renderer->drawLayer(layer, at(0, 0), 1.0f, 5);
    // The cleared screen shows blue again, so the earlier effect was the one drawn.
    EXPECT_EQ(capture()->getPixel({1, 1}) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(CGpuRendererTest, AWindowDestroyedFirstTakesTheContextAlongAndDrawingStops) {
    auto surface = solid(4, 4, kSurfaceArgb, 0xFFFFFFFF);
    auto target = renderer->createSurface();
    ASSERT_FALSE(target->create(4, 4, kSurfaceArgb, kSurfaceRenderTarget));
    renderer->drawLayer(layerOf(surface), at(0, 0), 1.0f, 5);
    // Destroying the window first also ends the context the renderer was using.
    gpu.window.reset();
    EXPECT_FALSE(renderer->beginScene());
    renderer->clear();
    // Without a context nothing is drawn and no change is reported.
    EXPECT_EQ(renderer->drawLayer(layerOf(surface), at(0, 0), 1.0f, 5), 0u);
    renderer->present();
    // Making a render target needs the context, so create now fails and returns true.
    EXPECT_TRUE(renderer->createSurface()->create(4, 4, kSurfaceArgb, kSurfaceRenderTarget));
    // No compiler runs without a context, so the fixed text for a failure without a message comes
    // back.
    EXPECT_EQ(renderer->compileShader("late", "void main() {}"),
              "Shader compile failed. But, no error message.");
    // The surfaces and the renderer still go away cleanly.
    surface.reset();
    target.reset();
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The built-in effect's programs are kept between runs: the second renderer on a folder makes its first
// pass from the binary the first one left, draws the same pixels, and a damaged file is built again from
// source and replaced.
TEST(CGpuProgramCacheTest, ASecondStartLoadsTheKeptProgramAndADamagedOneIsMadeAgain) {
    // A folder named after the process id, so concurrent test runs do not share kept programs.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmora_programs_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    const std::string path = folder.string();
    // Starts a fresh renderer on the folder, notes how many passes came from kept binaries, draws
    // a half-alpha picture and returns one pixel; with no context it returns 0 and leaves
    // fromCache unchanged.
    auto drawOnce = [&](int& fromCache) -> uint32_t {
        testing::CGlTestRenderer gpu;
        if (!gpu.start(16, 16, &path)) {
            return 0;
        }
        fromCache = gpu.renderer->getPassesFromCache();
        gpu.renderer->beginScene();
        gpu.renderer->clear();
        auto surface = gpu.renderer->createSurface();
        EXPECT_FALSE(surface->create(8, 8, kSurfaceArgb, 0));
        surface->lock();
        surface->fill(0x80C04020u);
        SLayerDrawState layer;
        layer.surface = surface;
        // Translation by (2, 2) keeps the 8 x 8 picture over pixel (4, 4).
        gpu.renderer->drawLayer(layer, CMatrix2D(1, 0, 2, 0, 1, 2), 1.0f, 5);
        auto shot = makeSurface();
        gpu.renderer->captureScreen(shot);
        return shot->getPixel({4, 4});
    };
    // -1 stays only if start failed, which is how a missing context is told apart below.
    int fromCache = -1;
    const uint32_t built = drawOnce(fromCache);
    if (fromCache < 0) {
        GTEST_SKIP() << "no OpenGL 3.3 core context here";
    }
    // The folder was emptied, so the first run builds every pass from source.
    EXPECT_EQ(fromCache, 0);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    if (files.empty()) {
        GTEST_SKIP() << "the driver gives out no program binaries";
    }
    // The built-in effect leaves exactly one kept file.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(built & 0xFFFFFF, 0u);
    // The second run loads its first pass from the kept binary and must draw the same pixel.
    EXPECT_EQ(drawOnce(fromCache), built);
    EXPECT_EQ(fromCache, 1);

    const auto size = std::filesystem::file_size(files[0]);
    // Two kinds of damage: a file cut to half its size, and one of the same size filled with a
    // single repeated byte.
    for (const auto& damage : {std::string("shorter"), std::string("garbage")}) {
        if (damage == "shorter") {
            std::filesystem::resize_file(files[0], size / 2);
        } else {
            std::ofstream(files[0], std::ios::binary | std::ios::trunc) << std::string(size, '\x5A');
        }
        EXPECT_EQ(drawOnce(fromCache), built) << damage;
        // A damaged binary is not used: the pass is built from source again.
        EXPECT_EQ(fromCache, 0) << damage;
        // The rebuilt program is written back, restoring the file at its first size.
        EXPECT_EQ(std::filesystem::file_size(files[0]), size) << damage;
        EXPECT_EQ(drawOnce(fromCache), built) << damage;
        // After the rewrite the next run loads from the file again.
        EXPECT_EQ(fromCache, 1) << damage;
    }
    std::filesystem::remove_all(folder);
}

// Fixture with a 32 x 16 screen, the same size as the surfaces it draws, so screen and texel
// coordinates match.
class CGpuSurfaceUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gpu.start(32, 16)) {
            GTEST_SKIP() << "no OpenGL 3.3 core context here";
        }
        renderer = gpu.renderer.get();
        renderer->beginScene();
        renderer->clear();
    }

    // Clears, draws the surface untransformed and returns the pixel at (x, y) without its alpha
    // byte.
    uint32_t drawnPixel(const std::shared_ptr<ISurface>& surface, int x, int y) {
        SLayerDrawState layer;
        layer.surface = surface;
        renderer->clear();
        renderer->drawLayer(layer, CMatrix2D(), 1.0f, 5);
        auto shot = makeSurface();
        renderer->captureScreen(shot);
        return shot->getPixel({x, y}) & 0xFFFFFF;
    }

    testing::CGlTestRenderer gpu;
    CGpuRenderer* renderer = nullptr;
};

// Reading a surface's pixels (a hit test) sends nothing to the GPU; a changed block is all that travels,
// and what was drawn before stays around it.
TEST_F(CGpuSurfaceUploadTest, ReadsUploadNothingAndAChangedBlockReachesTheTexture) {
    auto surface = std::dynamic_pointer_cast<CGpuSurface>(renderer->createSurface());
    ASSERT_NE(surface, nullptr);
    ASSERT_FALSE(surface->create(32, 16, kSurfaceRgb, 0));
    surface->lock();
    surface->fill(0x000000FFu);
    EXPECT_EQ(drawnPixel(surface, 3, 3), 0x0000FFu);
    // The draw sent the pending upload, so nothing is left to send.
    EXPECT_FALSE(surface->hasPendingUpload());

    // readLine gives the memory pixels without a lock; blue is the lowest byte, hence 0xFF at
    // row[0].
    const uint8_t* row = surface->readLine(3);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[0], 0xFF) << "the memory pixels can be read without a lock";
    EXPECT_FALSE(surface->hasPendingUpload()) << "a read is not a change";

    // Block of x 4 to 6 and y 2 to 3, marked for upload at once.
    surface->lockRect(4, 2, 3, 2);
    EXPECT_TRUE(surface->hasPendingUpload());
    for (int y = 2; y < 4; ++y) {
        auto* pixels = reinterpret_cast<uint32_t*>(surface->getLine(y));
        for (int x = 4; x < 7; ++x) {
            pixels[x] = 0x0000FF00u;
        }
    }
    EXPECT_EQ(drawnPixel(surface, 5, 3), 0x00FF00u);
    EXPECT_FALSE(surface->hasPendingUpload());
    // (3, 3), (7, 2) and (5, 4) lie just outside the block and must keep the blue drawn before.
    EXPECT_EQ(drawnPixel(surface, 3, 3), 0x0000FFu) << "left of the block";
    EXPECT_EQ(drawnPixel(surface, 7, 2), 0x0000FFu) << "right of the block";
    EXPECT_EQ(drawnPixel(surface, 5, 4), 0x0000FFu) << "below the block";

    // A whole lock still sends everything.
    surface->lock();
    surface->fill(0x00FF0000u);
    EXPECT_EQ(drawnPixel(surface, 0, 0), 0xFF0000u);
    EXPECT_EQ(drawnPixel(surface, 31, 15), 0xFF0000u);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Frames composed with the layers under the first changed one kept in an image show the same pixels as
// the same layers drawn one by one, in each blend mode, and the kept layers are not drawn again.
// One scene drawn by two renderers: one that draws every layer at once, one that composes its frames.
struct SScene {
    // layers and places are parallel: places[i] is the transform of layers[i].
    std::vector<SLayerDrawState> layers;
    std::vector<CMatrix2D> places;
};

// Two renderers of one size, the second composing its frames; a scene is built once for each, as
// surfaces belong to the renderer that made them.
class CDirectAndDeferred {
public:
    // Both must start, or the test skips; only the second gets deferred composition turned on.
    bool start(int width, int height, float layerAlpha) {
        alpha = layerAlpha;
        if (!direct.start(width, height) || !deferred.start(width, height)) {
            return false;
        }
        deferred.renderer->setDeferredComposition(true);
        return true;
    }

    // Draws every layer of the scene with the shared alpha and flags 0, presents, then captures
    // the result.
    std::shared_ptr<ISurface> frame(CGpuRenderer& renderer, SScene& scene) const {
        renderer.beginScene();
        renderer.clear();
        for (size_t i = 0; i < scene.layers.size(); ++i) {
            renderer.drawLayer(scene.layers[i], scene.places[i], alpha, 0);
        }
        renderer.present();
        auto shot = makeSurface();
        renderer.captureScreen(shot);
        return shot;
    }

    // A frame of each; the test fails at the first pixel where they differ.
    void expectSame(SScene& a, SScene& b, const std::string& step) const {
        // Frames are drawn on each call, so calling this repeatedly also drives the deferred
        // renderer through its kept images.
        auto one = frame(*direct.renderer, a);
        auto two = frame(*deferred.renderer, b);
        for (int y = 0; y < one->getHeight(); ++y) {
            for (int x = 0; x < one->getWidth(); ++x) {
                // ASSERT leaves this function at the first differing pixel, so one difference
                // reports once.
                ASSERT_EQ(one->getPixel({x, y}) & 0xFFFFFF, two->getPixel({x, y}) & 0xFFFFFF)
                    << step << " at " << x << ", " << y;
            }
        }
    }

    testing::CGlTestRenderer direct;
    testing::CGlTestRenderer deferred;
    float alpha = 1.0f;
};

// The 0.8 layer alpha keeps even the RGB bottom layer partly transparent, so every blend shows
// through.
TEST(CGpuDeferredCompositionTest, KeptLayersGiveTheSamePixelsAndAreNotDrawnAgain) {
    CDirectAndDeferred pair;
    if (!pair.start(48, 32, 0.8f)) {
        GTEST_SKIP() << "no OpenGL 3.3 core context here";
    }
    testing::CGlTestRenderer& direct = pair.direct;
    testing::CGlTestRenderer& deferred = pair.deferred;
    // The last layer is Normal again, so the top layer can move alone over kept Add, Multiply and
    // Screen layers.
    const ELayerMode modes[] = {kLayerModeNormal, kLayerModeAdd, kLayerModeMultiply, kLayerModeScreen,
                                kLayerModeNormal};
    auto build = [&](CGpuRenderer& renderer) {
        SScene scene;
        for (int i = 0; i < 5; ++i) {
            auto surface = renderer.createSurface();
            // Widths 20 to 40, each one at a different offset; only the bottom layer is RGB.
            EXPECT_FALSE(surface->create(20 + i * 5, 16, i == 0 ? kSurfaceRgb : kSurfaceArgb, 0));
            surface->lock();
            for (int y = 0; y < 16; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(surface->getLine(y));
                for (int x = 0; x < surface->getWidth(); ++x) {
                    // Alpha 0x40 to 0xE0 by layer, with red, green and blue made from x, y and the
                    // layer index.
                    row[x] = static_cast<uint32_t>(0x40 + i * 40) << 24 | static_cast<uint32_t>(x * 9) << 16 |
                             static_cast<uint32_t>(y * 13 + i * 30) << 8 | static_cast<uint32_t>(i * 50);
                }
            }
            SLayerDrawState layer;
            layer.surface = surface;
            layer.layerMode = modes[i];
            scene.layers.push_back(layer);
            // Each layer is moved 4 right and 3 down from the one below it.
            scene.places.emplace_back(1, 0, static_cast<float>(i * 4), 0, 1, static_cast<float>(i * 3));
        }
        return scene;
    };
    SScene a = build(*direct.renderer);
    SScene b = build(*deferred.renderer);
    auto expectSame = [&](const std::string& step) { pair.expectSame(a, b, step); };
    expectSame("first frame");
    // The second frame is where the kept image is made; the pixels must not change.
    expectSame("same frame, the kept image made");
    expectSame("same frame again");
    // On the third identical frame nothing is drawn again.
    EXPECT_EQ(deferred.renderer->getComposedLayers(), 0) << "every layer comes from the kept image";
    for (int step = 0; step < 2; ++step) {
        for (SScene* scene : {&a, &b}) {
            // Moving only layer 4, the top one, each time.
            scene->places[4].tx += 3;
        }
        expectSame("the top layer moved");
    }
    // Only the moved top layer is drawn; the four under it come from the kept image.
    EXPECT_EQ(deferred.renderer->getComposedLayers(), 1) << "the top layer moving on its own";
    for (SScene* scene : {&a, &b}) {
        // A change under other layers invalidates the kept image from layer 1 up.
        scene->places[1].ty += 2;
    }
    expectSame("a low layer moved");
    for (SScene* scene : {&a, &b}) {
        scene->layers[2].surface->lock();
        // Changed pixels under a lock must reach the deferred frame too, even though the
        // transforms stayed the same.
        scene->layers[2].surface->getLine(3)[8] ^= 0xFF;
    }
    expectSame("pixels of a kept layer changed");
}

// A frame that changes a small block redraws only the layers that reach into it, in the image of the
// last frame, and shows the same pixels as drawing every layer.
TEST(CGpuDeferredCompositionTest, ASmallChangeRedrawsOnlyTheLayersOverItsBlock) {
    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    CDirectAndDeferred pair;
    if (!pair.start(kWidth, kHeight, 0.9f)) {
        GTEST_SKIP() << "no OpenGL 3.3 core context here";
    }
    testing::CGlTestRenderer& direct = pair.direct;
    testing::CGlTestRenderer& deferred = pair.deferred;
    // An opaque background, then 8 x 8 alpha squares in a grid 10 pixels apart, some in other modes.
    auto build = [&](CGpuRenderer& renderer) {
        SScene scene;
        // One background plus a 16 x 12 grid of squares, 193 layers before the top picture.
        for (int i = 0; i < 1 + 16 * 12; ++i) {
            const bool background = i == 0;
            auto surface = renderer.createSurface();
            EXPECT_FALSE(surface->create(background ? kWidth : 8, background ? kHeight : 8,
                                         background ? kSurfaceRgb : kSurfaceArgb, 0));
            surface->lock();
            for (int y = 0; y < surface->getHeight(); ++y) {
                auto* row = reinterpret_cast<uint32_t*>(surface->getLine(y));
                for (int x = 0; x < surface->getWidth(); ++x) {
                    // Alpha runs from 0x60 up to at most 0x60 + 0x9E = 0xFE, so every square is
                    // partly transparent.
                    row[x] = static_cast<uint32_t>(0x60 + (i * 37) % 0x9F) << 24 |
                             static_cast<uint32_t>((x * 29 + i * 7) & 0xFF) << 16 |
                             static_cast<uint32_t>((y * 17 + i * 3) & 0xFF) << 8 | static_cast<uint32_t>(i & 0xFF);
                }
            }
            SLayerDrawState layer;
            layer.surface = surface;
            // Every fifth layer, starting from index 3, is added instead of blended normally.
            layer.layerMode = i % 5 == 3 ? kLayerModeAdd : kLayerModeNormal;
            scene.layers.push_back(layer);
            // Square cell c sits at column c % 16 and row c / 16, 10 pixels apart.
            const int cell = i - 1;
            scene.places.emplace_back(1, 0, background ? 0.0f : static_cast<float>((cell % 16) * 10), 0, 1,
                                      background ? 0.0f : static_cast<float>((cell / 16) * 10));
        }
        // A large alpha picture on top, over the lower right part.
        auto top = renderer.createSurface();
        EXPECT_FALSE(top->create(100, 80, kSurfaceArgb, 0));
        top->lock();
        top->fill(0x80306090u);
        SLayerDrawState layer;
        layer.surface = top;
        scene.layers.push_back(layer);
        // 100 x 80 at (58, 38), so it covers the screen from there to the bottom right corner.
        scene.places.emplace_back(1, 0, 58.0f, 0, 1, 38.0f);
        return scene;
    };
    SScene a = build(*direct.renderer);
    SScene b = build(*deferred.renderer);
    auto expectSame = [&](const std::string& step) { pair.expectSame(a, b, step); };
    expectSame("first frame");
    expectSame("nothing changed");
    expectSame("nothing changed again");
    // Three identical frames leave nothing drawn again.
    EXPECT_EQ(deferred.renderer->getComposedLayers(), 0);
    // A square in the middle moves a few pixels: the first time the image of the frame is made whole;
    // then the background, the square and its neighbours reach into the changed block, the far ones not.
    const size_t mover = 1 + 5 * 16 + 7;
    for (int step = 0; step < 3; ++step) {
        for (SScene* scene : {&a, &b}) {
            scene->places[mover].tx += 3;
            scene->places[mover].ty += 1;
        }
        expectSame("a square moved");
        if (step == 0) {
            // The first change makes the frame's image whole, so every layer, the top picture
            // included, is drawn.
            EXPECT_EQ(deferred.renderer->getComposedLayers(), static_cast<int>(a.layers.size()));
        } else {
            EXPECT_GT(deferred.renderer->getComposedLayers(), 1);
            // After that only the background, the square, its close neighbours and the top picture
            // over them are drawn: more than one and fewer than 12.
            EXPECT_LT(deferred.renderer->getComposedLayers(), 12);
        }
    }
    // New pixels in a square under others' reach, and a square that turns and changes its alpha.
    for (SScene* scene : {&a, &b}) {
        scene->layers[20].surface->lock();
        scene->layers[20].surface->getLine(2)[9] ^= 0x5A;
        // A rotation by the matrix (0.8, -0.6; 0.6, 0.8), also shifted 4 pixels right; its covered
        // area is no longer an axis-aligned square.
        scene->places[40] = CMatrix2D(0.8f, -0.6f, scene->places[40].tx + 4, 0.6f, 0.8f, scene->places[40].ty);
    }
    expectSame("pixels changed and a square turned");
    // A large change goes the usual way, and small ones through the image again after it.
    for (SScene* scene : {&a, &b}) {
        // Moving the background changes the whole screen.
        scene->places[0].tx = 1;
    }
    expectSame("the background moved");
    for (SScene* scene : {&a, &b}) {
        scene->places[mover].tx -= 5;
    }
    // The square moving after the large change has the frame's image made again.
    expectSame("the image made again");
    for (SScene* scene : {&a, &b}) {
        scene->places[mover].ty -= 2;
    }
    expectSame("a small change after a large one");
    // By now small changes go through the image again, drawing fewer than 12 layers.
    EXPECT_LT(deferred.renderer->getComposedLayers(), 12);
    // The large top picture moving keeps the layers under it in an image; a small change below it in
    // between must not leave that image behind.
    const size_t top = a.layers.size() - 1;
    for (int step = 0; step < 3; ++step) {
        for (SScene* scene : {&a, &b}) {
            // The top picture moves left by 20 pixels each step, over the layers kept under it.
            scene->places[top].tx -= 20;
        }
        expectSame("the top picture moved " + std::to_string(step));
        for (SScene* scene : {&a, &b}) {
            // A square under the picture's kept image moves between those frames, so that image
            // must be remade rather than reused.
            scene->places[mover].tx += 1;
        }
        expectSame("a square moved under it " + std::to_string(step));
    }
}

}  // namespace
}  // namespace velmora
