// Layer trees drawn through the software renderer, compared pixel for pixel with images worked out here
// from the blend rules, and the same trees through the GPU renderer on the offscreen context, compared
// with those images within the tolerance the renderers' reference test allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "graphics/gl/CGpuRenderer.h"
#include "tests/graphics/GlTestSupport.h"
#include "tests/graphics/layer/LayerTestSupport.h"

namespace velmora {
namespace {

// The picture, the scene's window and the GPU context share this size, so the pixel indexes in
// CPicture and compare line up with the renderer.
constexpr int kWidth = 48;
constexpr int kHeight = 32;
// Per-channel difference allowed for the GPU renderer. The software renderer is compared with 0.
constexpr int kGpuTolerance = 4;
// Allowed for the offscreen-composed group, whose colours go through two GPU draws: into the
// group's image, then onto the screen.
constexpr int kTwiceComposedTolerance = 6;

// An expected picture (0xRRGGBB per pixel) painted by the blend rules of an opaque target.
class CPicture {
public:
    // Starts black, the value the renderers clear to in these tests (see OnlyTheForePageIsDrawn).
    CPicture() : pixels(kWidth * kHeight, 0) {}

    template <typename F>
    void paint(int x, int y, int w, int h, F f) {
        // Only the part of the rectangle inside the picture is painted, so rectangles that reach
        // past an edge need no clipping by the caller.
        for (int py = std::max(y, 0); py < std::min(y + h, kHeight); ++py) {
            for (int px = std::max(x, 0); px < std::min(x + w, kWidth); ++px) {
                uint32_t& d = pixels[static_cast<size_t>(py * kWidth + px)];
                uint32_t out = 0;
                // Only the three colour channels are worked out. out starts at 0, so each stored
                // value stays 0xRRGGBB with no alpha byte.
                for (int shift : {0, 8, 16}) {
                    const int dc = static_cast<int>((d >> shift) & 0xFF);
                    // f gets the current channel, which channel it is by shift, and the pixel's
                    // place inside the rectangle. That place lets a painter read a source image,
                    // as mixedPicture does for the clipped pattern.
                    out |= static_cast<uint32_t>(f(dc, shift, px - x, py - y)) << shift;
                }
                d = out;
            }
        }
    }
    static int channel(uint32_t colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

    // Normal mode, opaque source, opacity 255.
    void copy(int x, int y, int w, int h, uint32_t colour) {
        paint(x, y, w, h, [colour](int, int shift, int, int) { return channel(colour, shift); });
    }
    // Normal mode, source alpha a, opacity 255: d += (a (s - d)) >> 8.
    void alpha(int x, int y, int w, int h, uint32_t colour, int a) {
        // Worked: red 0xFF at alpha 0x80 over 0x20 gives 0x20 + (128 x 223) >> 8 = 32 + 111 = 143.
        paint(x, y, w, h, [colour, a](int d, int shift, int, int) { return d + ((a * (channel(colour, shift) - d)) >> 8); });
    }
    // Normal mode, opaque source, opacity o below 255: d += (o (s - d)) >> 8.
    void opacity(int x, int y, int w, int h, uint32_t colour, int o) { alpha(x, y, w, h, colour, o); }
    // Normal mode, source alpha a, opacity o: d += (a ((o (s - d)) >> 8)) >> 8.
    void alphaOpacity(int x, int y, int w, int h, uint32_t colour, int a, int o) {
        paint(x, y, w, h, [colour, a, o](int d, int shift, int, int) {
            // Opacity applies first and alpha second, each with its own shift and rounding. Red
            // 0xFF over 0x20 at a = 255 and o = 128 gives (128 x 223) >> 8 = 111, then (255 x 111)
            // >> 8 = 110, so 32 + 110 = 142.
            return d + ((a * ((o * (channel(colour, shift) - d)) >> 8)) >> 8);
        });
    }
    // Add mode, opaque source, opacity 255.
    void add(int x, int y, int w, int h, uint32_t colour) {
        // Add saturates per channel: 0x204060 plus 0x101010 is 0x305070, while 0xF0 + 0x20 stops
        // at 0xFF.
        paint(x, y, w, h, [colour](int d, int shift, int, int) { return std::min(255, d + channel(colour, shift)); });
    }

    std::vector<uint32_t> pixels;
};

uint32_t pattern(int x, int y) {
    // Red grows with x and green with y in steps of 16, blue stays 0x80 and alpha is full. Up to
    // 15 fits in a byte, and every pixel of the 16 x 16 image differs: pattern(4, 4) is
    // 0xFF404080.
    return 0xFF000000u | static_cast<uint32_t>(x * 16) << 16 | static_cast<uint32_t>(y * 16) << 8 | 0x80u;
}

// Builds the same trees on any renderer.
class CTreeBuilder {
public:
    // Taking the renderer as a parameter lets one tree definition drive both the software and the
    // GPU tests.
    explicit CTreeBuilder(std::shared_ptr<IGraphicsRenderer> renderer) : renderer(std::move(renderer)) {}

    std::shared_ptr<ISurface> surface(int w, int h, ESurfaceType type, uint32_t value) {
        auto made = renderer->createSurface();
        // create returns false on success. The surface is locked before it is filled.
        EXPECT_FALSE(made->create(w, h, type, 0));
        made->lock();
        made->fill(value);
        return made;
    }
    std::shared_ptr<ILayer> layer(const std::shared_ptr<ISurface>& image, float x, float y) {
        auto made = renderer->createLayer();
        made->setSurface(image);
        made->setLeft(x);
        made->setTop(y);
        return made;
    }
    std::shared_ptr<CVelmoraLayer> leaf(const std::shared_ptr<ILayer>& layer) {
        // No image manager is given, since these surfaces are built here rather than loaded by
        // name.
        return std::make_shared<CVelmoraLayer>(renderer, nullptr, layer);
    }
    std::shared_ptr<CVelmoraLayer> group() { return std::make_shared<CVelmoraLayer>(renderer, nullptr); }

    // Ids, modes, opacity, visibility, a clip, a mask and a nested group with an add-mode child.
    std::shared_ptr<CVelmoraLayer> mixedScene() {
        // Children draw in id order: numeric ids by value, then the others by bytes. Order matters
        // only where layers overlap, as 10 lies over 2 on x and y 8 to 11.
        auto root = group();
        root->setChild("0", leaf(layer(surface(kWidth, kHeight, kSurfaceRgb, 0xFF204060), 0, 0)));
        root->setChild("2", leaf(layer(surface(8, 8, kSurfaceArgb, 0x80FF0000), 4, 4)));
        root->setChild("10", leaf(layer(surface(8, 8, kSurfaceRgb, 0xFF00FF00), 8, 8)));
        auto hidden = leaf(layer(surface(kWidth, kHeight, kSurfaceRgb, 0xFFFFFFFF), 0, 0));
        // A white full-screen layer. The picture shows no trace of it, so any leak of a hidden
        // layer fails every pixel.
        hidden->setVisible(false);
        root->setChild("3", hidden);
        auto faded = leaf(layer(surface(6, 6, kSurfaceRgb, 0xFFFFFFFF), 30, 2));
        // Half opacity is painted as opacity 128 in mixedPicture.
        faded->setAlpha(0.5f);
        root->setChild("5", faded);
        auto sub = group();
        // The group's children are placed from its corner: a at (1, 1) lands at (17, 17) on the
        // screen.
        sub->setLeft(16);
        sub->setTop(16);
        sub->setChild("a", leaf(layer(surface(4, 4, kSurfaceArgb, 0xFF0000FF), 1, 1)));
        auto added = leaf(layer(surface(6, 6, kSurfaceRgb, 0xFF101010), 0, 0));
        added->setLayerMode(kLayerModeAdd);
        sub->setChild("b", added);
        // The group's own children are flipped here, as root's are at the end, because only a fore
        // page is drawn.
        sub->flip();
        root->setChild("sub", sub);
        auto patterned = surface(16, 16, kSurfaceRgb, 0);
        patterned->lock();
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const uint32_t value = pattern(x, y);
                // Writes the 32-bit value straight into the row, which is addressed in bytes, four
                // per pixel.
                std::memcpy(patterned->getLine(y) + x * 4, &value, 4);
            }
        }
        auto clipped = leaf(layer(patterned, 30, 16));
        // The clip 4, 4, 6, 6 shows a 6 x 6 window of the image, starting at its pixel (4, 4), at
        // the layer's place (30, 16). mixedPicture reads the pattern with the same offset of 4.
        clipped->setClipRect(TRect<float>(4, 4, 6, 6));
        root->setChild("w", clipped);
        auto masked = layer(surface(4, 4, kSurfaceArgb, 0xFFFFFF00), 40, 24);
        // The 8-bit mask of 0x7F scales the yellow image's alpha. The picture works this out as
        // (255 x (0x7F + 1)) >> 8 = 127.
        masked->setMask(surface(4, 4, kSurfaceAlpha8, 0x7F));
        root->setChild("x", leaf(masked));
        root->flip();
        return root;
    }

    static CPicture mixedPicture() {
        CPicture p;
        p.copy(0, 0, kWidth, kHeight, 0x204060);
        p.alpha(4, 4, 8, 8, 0xFF0000, 0x80);
        p.copy(8, 8, 8, 8, 0x00FF00);  // id 10 above id 2
        p.opacity(30, 2, 6, 6, 0xFFFFFF, 128);
        p.alpha(17, 17, 4, 4, 0x0000FF, 0xFF);
        // The add-mode child brightens each channel by 0x10, over both the blue child's square and
        // the background, capped at 255.
        p.add(16, 16, 6, 6, 0x101010);
        p.paint(30, 16, 6, 6, [](int, int shift, int x, int y) { return CPicture::channel(pattern(x + 4, y + 4), shift); });
        p.alpha(40, 24, 4, 4, 0xFFFF00, (255 * (0x7F + 1)) >> 8);
        return p;
    }

    // A group composed offscreen, then drawn at half opacity as one image.
    std::shared_ptr<CVelmoraLayer> intermediateScene() {
        auto root = group();
        root->setChild("0", leaf(layer(surface(kWidth, kHeight, kSurfaceRgb, 0xFF204060), 0, 0)));
        auto composed = group();
        composed->setChild("a", leaf(layer(surface(4, 4, kSurfaceRgb, 0xFFFF0000), 0, 0)));
        composed->setChild("b", leaf(layer(surface(4, 4, kSurfaceRgb, 0xFF0000FF), 2, 0)));
        composed->flip();
        // The children span x 0 to 5, so the composed surface is 6 x 4, as the test then checks.
        composed->setIntermediateRender(true);
        composed->setLeft(20);
        composed->setTop(4);
        composed->setAlpha(0.5f);
        root->setChild("g", composed);
        root->flip();
        return root;
    }

    static CPicture intermediatePicture() {
        CPicture p;
        p.copy(0, 0, kWidth, kHeight, 0x204060);
        // One image of alpha 255 at opacity 128: no seam where the two children overlap.
        p.alphaOpacity(20, 4, 2, 4, 0xFF0000, 255, 128);
        p.alphaOpacity(22, 4, 4, 4, 0x0000FF, 255, 128);
        return p;
    }

    std::shared_ptr<IGraphicsRenderer> renderer;
};

// Same order as CLayerScene::frame, without input: update, clear the change flags, draw, clear
// them again. This way a second frame starts with no changes pending.
void runFrame(IGraphicsRenderer& renderer, CVelmoraLayer& root) {
    renderer.beginScene();
    renderer.clear();
    root.update(CMatrix2D(), 1.0f);
    root.clearChangeFlags();
    root.draw(CMatrix2D(), 1.0f);
    root.clearChangeFlags();
}

// The worst pixels beyond the tolerance, empty when the capture matches.
std::string compare(ISurface& drawn, const CPicture& expected, int tolerance) {
    std::ostringstream out;
    int failures = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Alpha is masked off, so only the three colour channels the picture holds are
            // compared.
            const uint32_t got = drawn.getPixel({x, y}) & 0xFFFFFF;
            const uint32_t want = expected.pixels[static_cast<size_t>(y * kWidth + x)];
            for (int shift : {0, 8, 16}) {
                if (std::abs(CPicture::channel(got, shift) - CPicture::channel(want, shift)) > tolerance) {
                    if (++failures <= 6) {
                        out << "(" << x << "," << y << ") drawn " << std::hex << got << " expected " << want
                            << std::dec << "\n";
                    }
                    // One channel out of tolerance is enough, so failures counts pixels, not
                    // channels, and only the first six are printed.
                    break;
                }
            }
        }
    }
    if (failures > 0) {
        out << failures << " pixels differ";
    }
    return out.str();
}

class LayerDrawingTest : public ::testing::Test {
protected:
    testing::CLayerScene scene{kWidth, kHeight};
};

TEST_F(LayerDrawingTest, TheSoftwareRendererDrawsTheTreeExactly) {
    CTreeBuilder build(scene.renderer);
    auto root = build.mixedScene();
    runFrame(*scene.renderer, *root);
    // Tolerance 0: the software renderer must round exactly as CPicture's formulas do.
    EXPECT_EQ(compare(*scene.renderer, CTreeBuilder::mixedPicture(), 0), "");
    // A steady second frame draws the same from what it kept.
    runFrame(*scene.renderer, *root);
    EXPECT_EQ(compare(*scene.renderer, CTreeBuilder::mixedPicture(), 0), "");
}

TEST_F(LayerDrawingTest, AGroupComposedOffscreenIsDrawnAsOneImage) {
    CTreeBuilder build(scene.renderer);
    auto root = build.intermediateScene();
    runFrame(*scene.renderer, *root);
    EXPECT_EQ(compare(*scene.renderer, CTreeBuilder::intermediatePicture(), 0), "");
    const auto group = root->findChild("g");
    ASSERT_NE(group->getSurface(), nullptr);
    EXPECT_EQ(group->getSurface()->getWidth(), 6) << "sized to the children's bounds";
    EXPECT_EQ(group->getSurface()->getHeight(), 4);
    // A child that moves is composed again.
    group->findChild("b")->setLeft(0);
    runFrame(*scene.renderer, *root);
    CPicture moved;
    moved.copy(0, 0, kWidth, kHeight, 0x204060);
    // b now covers a completely, so columns 20 to 23 are blue at opacity 128.
    moved.alphaOpacity(20, 4, 4, 4, 0x0000FF, 255, 128);
    moved.alphaOpacity(24, 4, 2, 4, 0x000000, 0, 128);  // the surface keeps its size; the rest is clear
    EXPECT_EQ(compare(*scene.renderer, moved, 0), "");
}

TEST_F(LayerDrawingTest, OnlyTheForePageIsDrawn) {
    CTreeBuilder build(scene.renderer);
    auto root = build.group();
    root->setChild("0", build.leaf(build.layer(build.surface(kWidth, kHeight, kSurfaceRgb, 0xFF112233), 0, 0)));
    runFrame(*scene.renderer, *root);
    // Nothing has been flipped yet, so the fore page is empty and the cleared screen stays 0.
    EXPECT_EQ(scene.pixel(3, 3), 0u);
    root->flip();
    runFrame(*scene.renderer, *root);
    EXPECT_EQ(scene.pixel(3, 3), 0x112233u);
    // Hiding on the back page has no effect on the screen until the next flip.
    root->findChild("0")->editBackProperties()->setVisible(false);
    runFrame(*scene.renderer, *root);
    EXPECT_EQ(scene.pixel(3, 3), 0x112233u);
    root->flip();
    runFrame(*scene.renderer, *root);
    EXPECT_EQ(scene.pixel(3, 3), 0u);
}

class LayerDrawingGpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without an OpenGL 3.3 core context the GPU tests are skipped rather than failed.
        if (!gpu.start(kWidth, kHeight)) {
            GTEST_SKIP() << "no OpenGL 3.3 core context here";
        }
    }

    std::string drawAndCompare(const std::shared_ptr<CVelmoraLayer>& root, const CPicture& expected, int tolerance) {
        runFrame(*gpu.renderer, *root);
        // The frame is read back into a surface so the same compare works on GPU output.
        auto capture = makeSurface();
        gpu.renderer->captureScreen(capture);
        return compare(*capture, expected, tolerance);
    }

    testing::CGlTestRenderer gpu;
};

TEST_F(LayerDrawingGpuTest, TheGpuRendererDrawsTheSameTree) {
    CTreeBuilder build(gpu.renderer);
    auto root = build.mixedScene();
    EXPECT_EQ(drawAndCompare(root, CTreeBuilder::mixedPicture(), kGpuTolerance), "");
    // A second frame checks that what the GPU renderer keeps between frames draws the same
    // picture.
    EXPECT_EQ(drawAndCompare(root, CTreeBuilder::mixedPicture(), kGpuTolerance), "");
}

TEST_F(LayerDrawingGpuTest, TheGpuRendererComposesAGroupOffscreen) {
    CTreeBuilder build(gpu.renderer);
    auto root = build.intermediateScene();
    EXPECT_EQ(drawAndCompare(root, CTreeBuilder::intermediatePicture(), kTwiceComposedTolerance), "");
}

}  // namespace
}  // namespace velmora
