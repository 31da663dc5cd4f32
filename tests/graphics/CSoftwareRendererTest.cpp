#include <gtest/gtest.h>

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
        shown = system.findWindow(window->getId());
        renderer = std::make_shared<CSoftwareRenderer>();
    }

    void paintBackBuffer() {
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

TEST_F(CSoftwareRendererTest, AnEmptyClientAreaFailsUnlessRestoringTheWindowHelps) {
    shown->clientWidth = 0;
    EXPECT_TRUE(renderer->initialize(window.get()));
    shown->minimized = true;
    EXPECT_TRUE(renderer->initialize(window.get()));
    EXPECT_FALSE(shown->minimized) << "a minimised window is restored first";
    EXPECT_TRUE(renderer->initialize(nullptr));
}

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
    std::vector<uint32_t> expected(15, 0);
    expected[3] = 0x7F000011;
    expected[4] = 0x7F000012;
    expected[8] = 0x7F000021;
    expected[9] = 0x7F000022;
    EXPECT_EQ(shown->shownPixels, expected);
    EXPECT_TRUE(renderer->presentRect(TRect<int>(5, 0, 2, 2), TRect<int>(0, 0, 2, 2)));
}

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
