/*
 * Exercises CSoftwareRenderer against null windows, whose shownPixels record what a present put on
 * the screen. The first fixture covers a 5 x 3 back buffer: initialisation and its failures, whole
 * and partial presents, screen capture and switching render targets. The second pairs a renderer
 * with deferred composition against one that draws every layer. Both get the same pseudo-random
 * scene of opaque and alpha layers frame after frame, and their back buffers and shown pixels must
 * match byte for byte after every change, while the deferred renderer's counters show how little
 * it composed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/CSoftwareRenderer.h"
#include "platform/null/CNullWindowSystem.h"

namespace velmora {
namespace {

class CSoftwareRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        SWindowCreateInfo info;
        info.clientWidth = 5;
        info.clientHeight = 3;
        window = system.createWindow(info);
        // The record behind the window, so tests can change its client size or minimised state and
        // read what was presented.
        shown = system.findWindow(window->getId());
        renderer = std::make_shared<CSoftwareRenderer>();
    }

    // Fills each pixel with 0x7F000000 | (y * 16 + x), so the low byte spells row and column as
    // hex digits, (4, 2) becoming 0x24, and the alpha byte is 0x7F rather than opaque, which the
    // capture test relies on.
    void paintBackBuffer() {
        // lock comes before the rows are written through getLine.
        renderer->lock();
        for (int y = 0; y < 3; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(renderer->getLine(y));
            for (int x = 0; x < 5; ++x) {
                row[x] = 0x7F000000u | static_cast<uint32_t>(y * 16 + x);
            }
        }
    }

    CNullWindowSystem system;
    std::unique_ptr<IWindow> window;
    CNullWindow* shown = nullptr;
    std::shared_ptr<CSoftwareRenderer> renderer;
};

// Right after initialize the renderer is its own render target; the software path takes any shader
// source and returns an empty string, and a new surface is empty (width 0) and typed ARGB.
TEST_F(CSoftwareRendererTest, BackBufferIsAnOpaqueSurfaceOfTheClientSize) {
    ASSERT_FALSE(renderer->initialize(window.get()));
    EXPECT_EQ(renderer->getWidth(), 5);
    EXPECT_EQ(renderer->getHeight(), 3);
    EXPECT_EQ(renderer->getType(), kSurfaceRgb);
    EXPECT_EQ(renderer->getRenderTarget(), renderer.get());
    EXPECT_FALSE(renderer->beginScene());
    EXPECT_EQ(renderer->compileShader("any", "not even text a compiler would take"), "");
    auto surface = renderer->createSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->getWidth(), 0);
    EXPECT_EQ(surface->getType(), kSurfaceArgb);
}

// A client width of 0 fails; a minimised window is restored first, yet with the width still 0 the
// call fails again, and a null window fails outright.
TEST_F(CSoftwareRendererTest, AnEmptyClientAreaFailsUnlessRestoringTheWindowHelps) {
    shown->clientWidth = 0;
    EXPECT_TRUE(renderer->initialize(window.get()));
    shown->minimized = true;
    EXPECT_TRUE(renderer->initialize(window.get()));
    EXPECT_FALSE(shown->minimized) << "a minimised window is restored first";
    EXPECT_TRUE(renderer->initialize(nullptr));
}

// 5 x 3 = 15 shown pixels; the last one is (4, 2), carrying 0x24. clear then zeroes the back
// buffer, alpha included.
TEST_F(CSoftwareRendererTest, PresentShowsTheWholeBackBuffer) {
    ASSERT_FALSE(renderer->initialize(window.get()));
    paintBackBuffer();
    renderer->present();
    ASSERT_EQ(shown->shownPixels.size(), 15u);
    EXPECT_EQ(shown->shownPixels[0], 0x7F000000u);
    EXPECT_EQ(shown->shownPixels[14], 0x7F000024u);
    renderer->clear();
    EXPECT_EQ(renderer->getPixel({4, 2}), 0u);
}

TEST_F(CSoftwareRendererTest, PresentRectShowsTheClippedBlock) {
    ASSERT_FALSE(renderer->initialize(window.get()));
    paintBackBuffer();
    // Source (1, 1) 3 x 3 to destination (3, 0): only 2 x 2 fits both the buffer and the window.
    EXPECT_FALSE(renderer->presentRect(TRect<int>(3, 0, 3, 3), TRect<int>(1, 1, 3, 3)));
    // Destination columns 3..4 of rows 0..1 receive source columns 1..2 of rows 1..2: index 3 (row
    // 0, column 3) gets source (1, 1) = 0x11, and index 8 (row 1, column 3) gets (1, 2) = 0x21;
    // every other pixel stays 0.
    std::vector<uint32_t> expected(15, 0);
    expected[3] = 0x7F000011;
    expected[4] = 0x7F000012;
    expected[8] = 0x7F000021;
    expected[9] = 0x7F000022;
    EXPECT_EQ(shown->shownPixels, expected);
    // A destination starting at x = 5 lies wholly outside the 5-wide window, so presentRect
    // reports failure as true.
    EXPECT_TRUE(renderer->presentRect(TRect<int>(5, 0, 2, 2), TRect<int>(0, 0, 2, 2)));
}

// The capture takes the back buffer's size and RGB type, and the 0x7F alpha bytes survive the copy
// unchanged.
TEST_F(CSoftwareRendererTest, CaptureCopiesTheBackBufferWithItsAlphaBytes) {
    ASSERT_FALSE(renderer->initialize(window.get()));
    paintBackBuffer();
    auto capture = renderer->createSurface();
    renderer->captureScreen(capture);
    ASSERT_EQ(capture->getWidth(), 5);
    ASSERT_EQ(capture->getHeight(), 3);
    EXPECT_EQ(capture->getType(), kSurfaceRgb);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(capture->getPixel({x, y}), renderer->getPixel({x, y}));
}

// With an offscreen target set, clear still zeroes the back buffer and leaves the target's
// 0x44444444; a null target hands drawing back to the renderer itself. The clear-pending flag
// starts false and follows setClearPending.
TEST_F(CSoftwareRendererTest, TargetsSwitchAndTheClearOnlyTouchesTheBackBuffer) {
    ASSERT_FALSE(renderer->initialize(window.get()));
    renderer->fill(0xFF010203);
    auto offscreen = renderer->createSurface();
    ASSERT_FALSE(offscreen->create(2, 2, kSurfaceArgb, kSurfaceRenderTarget));
    offscreen->fill(0x44444444);
    renderer->setRenderTarget(offscreen.get());
    EXPECT_EQ(renderer->getRenderTarget(), offscreen.get());
    renderer->clear();
    EXPECT_EQ(offscreen->getPixel({1, 1}), 0x44444444u);
    EXPECT_EQ(renderer->getPixel({0, 0}), 0u);
    renderer->setRenderTarget(nullptr);
    EXPECT_EQ(renderer->getRenderTarget(), renderer.get());
    EXPECT_FALSE(renderer->isClearPending());
    renderer->setClearPending(true);
    EXPECT_TRUE(renderer->isClearPending());
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Frames composed where they changed against the same frames drawn whole: a scene of opaque and alpha
// layers in every blend mode, some of them moving, changing pixels, fading, appearing and going.
class CDeferredCompositionTest : public ::testing::Test {
protected:
    // Screen size shared by both renderers and both windows.
    static constexpr int kW = 96;
    static constexpr int kH = 64;

    // Each renderer draws its own copy of a layer's pixels: blending reads a surface under a lock, which
    // counts as a write of the shared one otherwise.
    struct SLayer {
        std::shared_ptr<CSurface> surface;
        std::shared_ptr<CSurface> twin;
        // Position in screen pixels; it may be negative or past the screen.
        int x, y;
        ELayerMode mode;
        // 0..255, passed straight to submitBlend.
        int opacity;
        // Hidden layers are skipped by drawFrame.
        bool shown = true;
    };

    // Both renderers start from their own window of the same size; only deferred gets deferred
    // composition, so direct serves as the reference.
    void SetUp() override {
        SWindowCreateInfo info;
        info.clientWidth = kW;
        info.clientHeight = kH;
        deferredWindow = system.createWindow(info);
        directWindow = system.createWindow(info);
        deferred = std::make_shared<CSoftwareRenderer>();
        direct = std::make_shared<CSoftwareRenderer>();
        ASSERT_FALSE(deferred->initialize(deferredWindow.get()));
        ASSERT_FALSE(direct->initialize(directWindow.get()));
        deferred->setDeferredComposition(true);
        // A fixed seed makes the scene the same on every run; next is a linear congruential step
        // whose low 8 bits are dropped.
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 8;
        };
        const ELayerMode modes[] = {kLayerModeNormal, kLayerModeAdd, kLayerModeMultiply, kLayerModeScreen,
                                    kLayerModeColorKey};
        // An opaque background that covers everything, then layers of both kinds.
        layers.push_back(make(kW, kH, kSurfaceRgb, 0, 0, kLayerModeNormal, 255, next));
        // Layers 1..9 lie above the background at index 0. Every third one (i = 0, 3, 6) is opaque
        // RGB and the others ARGB; sizes run 8..47 by 8..37 and positions -10..69 by -10..39, so
        // some hang over the edges. Modes cycle through the five, and odd i get opacity 140.
        for (int i = 0; i < 9; ++i) {
            const bool alpha = i % 3 != 0;
            layers.push_back(make(8 + static_cast<int>(next() % 40), 8 + static_cast<int>(next() % 30),
                                  alpha ? kSurfaceArgb : kSurfaceRgb, static_cast<int>(next() % 80) - 10,
                                  static_cast<int>(next() % 50) - 10, modes[i % 5], i % 2 == 0 ? 255 : 140,
                                  next));
        }
    }

    // Fills the surface with random pixels, about one in seven set to 0x00102030, the colour key
    // drawFrame passes, so colour-keyed layers have holes; the twin then gets a copy.
    template <typename Next>
    SLayer make(int w, int h, ESurfaceType type, int x, int y, ELayerMode mode, int opacity, Next& next) {
        SLayer layer{std::make_shared<CSurface>(), std::make_shared<CSurface>(), x, y, mode, opacity};
        layer.surface->create(w, h, type, 0);
        layer.surface->lock();
        for (int row = 0; row < h; ++row) {
            auto* p = reinterpret_cast<uint32_t*>(layer.surface->getLine(row));
            for (int column = 0; column < w; ++column) {
                p[column] = next() % 7 == 0 ? 0x00102030u : static_cast<uint32_t>(next());
            }
        }
        copyTwin(layer);
        return layer;
    }

    // Recreates the twin at the surface's size and type and copies each row, 4 bytes a pixel; it
    // runs after every edit of surface so the direct renderer sees the same pixels.
    static void copyTwin(SLayer& layer) {
        layer.twin->create(layer.surface->getWidth(), layer.surface->getHeight(), layer.surface->getType(),
                           0);
        layer.twin->lock();
        for (int row = 0; row < layer.surface->getHeight(); ++row) {
            std::memcpy(layer.twin->getLine(row), layer.surface->getLine(row),
                        static_cast<size_t>(layer.surface->getWidth()) * 4);
        }
    }

    // One frame: beginScene, an optional clear, one submitBlend per shown layer in vector order,
    // then present. The deferred renderer blends surface and the direct one twin, so neither locks
    // the other's pixels; the alpha flag is set only for ARGB surfaces.
    void drawFrame(CSoftwareRenderer& renderer, bool clear) {
        renderer.beginScene();
        if (clear) {
            renderer.clear();
        }
        for (const SLayer& layer : layers) {
            if (!layer.shown) {
                continue;
            }
            // The layer's rectangle clipped against the screen; layers wholly outside still make
            // the submitBlend call.
            const SBlitRect blit =
                clipBlit(TRect<int>(layer.x, layer.y, layer.surface->getWidth(), layer.surface->getHeight()),
                         TRect<int>(0, 0, kW, kH));
            renderer.submitBlend(&renderer == deferred.get() ? layer.surface : layer.twin, blit, layer.mode,
                                 layer.surface->getType() == kSurfaceArgb, layer.opacity, 0x102030, false);
        }
        renderer.present();
    }

    // Compares the back buffers row by row, kW * 4 bytes each, then what each window was shown;
    // the first differing row stops the test.
    void expectSameFrame(const char* step) {
        for (int y = 0; y < kH; ++y) {
            ASSERT_EQ(0, std::memcmp(deferred->getLine(y), direct->getLine(y), kW * 4))
                << step << ", row " << y;
        }
        const CNullWindow* a = system.findWindow(deferredWindow->getId());
        const CNullWindow* b = system.findWindow(directWindow->getId());
        ASSERT_EQ(a->shownPixels, b->shownPixels) << step << ": the window shows the composed frame";
    }

    // Deferred first, then direct, then the comparison; clear applies to both.
    void bothFrames(const char* step, bool clear = false) {
        drawFrame(*deferred, clear);
        drawFrame(*direct, clear);
        expectSameFrame(step);
    }

    CNullWindowSystem system;
    std::unique_ptr<IWindow> deferredWindow;
    std::unique_ptr<IWindow> directWindow;
    std::shared_ptr<CSoftwareRenderer> deferred;
    std::shared_ptr<CSoftwareRenderer> direct;
    std::vector<SLayer> layers;
};

TEST_F(CDeferredCompositionTest, ChangedFramesComposeTheSamePixelsAsDrawingEveryLayer) {
    bothFrames("first frame", true);
    bothFrames("second frame, not cleared");
    bothFrames("the same frame again");
    // The counter covers one frame, as the later checks show: a third identical frame composes
    // nothing.
    EXPECT_EQ(deferred->getComposedPixels(), 0) << "an unchanged frame composes nothing";
    layers[3].x += 5;
    bothFrames("a layer moved");
    EXPECT_GT(deferred->getComposedPixels(), 0);
    EXPECT_LT(deferred->getComposedPixels(), kW * kH) << "only the blocks around the moved layer";
    layers[5].opacity = 60;
    layers[7].y -= 3;
    bothFrames("a layer faded, another moved");
    layers[2].surface->lock();
    // Flips the low byte of one pixel in row 1; copyTwin keeps the direct renderer's copy equal.
    layers[2].surface->getLine(1)[5] ^= 0xFF;
    copyTwin(layers[2]);
    bothFrames("pixels of a layer changed");
    layers[4].shown = false;
    bothFrames("a layer went");
    layers[4].shown = true;
    // x = 200 is past the 96-wide screen.
    layers[9].x = 200;
    bothFrames("a layer came back, another left the screen");
    // Layer 9 is last in the vector and so drawn on top; after three frames of it moving, one
    // blend per frame remains.
    for (int i = 0; i < 3; ++i) {
        layers[9].x = 10 + i;
        bothFrames("the top layer moving");
    }
    EXPECT_EQ(deferred->getComposedBlends(), 1) << "the layers under it come from the kept image";
    layers[1].y += 1;
    bothFrames("a layer inside the kept image moved");
    bothFrames("a cleared frame", true);
}

// A full-screen opaque layer pushed last covers every other one, so damage below it needs only its
// own blend.
TEST_F(CDeferredCompositionTest, AnOpaqueLayerHidesWhatLiesUnderIt) {
    bothFrames("first frame", true);
    bothFrames("steady");
    // An opaque layer over the whole screen at the top: a change below it composes one blend only.
    SLayer cover = layers[0];
    cover.surface = std::make_shared<CSurface>();
    cover.surface->create(kW, kH, kSurfaceRgb, 0);
    cover.surface->lock();
    cover.surface->fill(0xFF336699u);
    cover.twin = std::make_shared<CSurface>();
    copyTwin(cover);
    layers.push_back(cover);
    bothFrames("covered");
    layers[3].x += 2;
    bothFrames("a covered layer moved");
    EXPECT_EQ(deferred->getComposedBlends(), 1) << "only the cover is blended over the damaged block";
}

}  // namespace
}  // namespace velmora
