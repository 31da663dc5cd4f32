#include <gtest/gtest.h>

#include "app/CGameWindow.h"
#include "foundation/CDynamicVariables.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/CStage.h"
#include "graphics/gl/CGpuRenderer.h"
#include "platform/CPlatformFactory.h"
#include "platform/null/CNullWindowSystem.h"
#include "tests/support/GlDriverResident.h"

namespace velmora {
namespace {

class CStageTest : public ::testing::Test {
protected:
    void TearDown() override { CDynamicVariables::destroyInstance(); }

    std::unique_ptr<CGameWindow> openWindow(IWindowSystem& system) {
        auto window = std::make_unique<CGameWindow>(system);
        EXPECT_FALSE(window->create(kCentered, kCentered, 32, 24, nullptr, "Velmora", "", kStyleFixedWindow,
                                    1, nullptr));
        return window;
    }
};

TEST_F(CStageTest, WithoutGlTheSoftwareRendererClearsAndPresentsEachFrame) {
    CNullWindowSystem system;
    auto window = openWindow(system);
    CStage stage(window.get());
    ASSERT_TRUE(stage.isSoftwareRenderer());
    EXPECT_EQ(stage.getWidth(), 32);
    EXPECT_EQ(stage.getHeight(), 24);
    auto* shown = system.findWindow(window->getHandle()->getId());
    auto* backBuffer = dynamic_cast<CSoftwareRenderer*>(stage.getRenderer().get());
    ASSERT_NE(backBuffer, nullptr);
    backBuffer->fill(0xFFFFFFFF);
    stage.draw();
    EXPECT_EQ(shown->presentCount, 1);
    EXPECT_EQ(shown->shownPixels, std::vector<uint32_t>(32 * 24, 0)) << "the frame is cleared, not undefined";
}

TEST_F(CStageTest, PowerSavingDrawsOnlyTheFramesAskedFor) {
    CNullWindowSystem system;
    auto window = openWindow(system);
    CStage stage(window.get());
    auto* shown = system.findWindow(window->getHandle()->getId());
    stage.powerSavingMode = 1;
    stage.draw();
    EXPECT_EQ(shown->presentCount, 0);
    stage.powerSavingMode = 2;
    stage.draw();
    stage.draw();
    EXPECT_EQ(shown->presentCount, 1);
    EXPECT_EQ(stage.powerSavingMode, 1);
}

TEST_F(CStageTest, TheGpuRendererIsChosenUnlessTheSoftwareOneIsAskedFor) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto system = CPlatformFactory::createWindowSystem();
    if (system->initialize()) {
        GTEST_SKIP() << "no display backend";
    }
    {
        auto window = openWindow(*system);
        testing::keepGlDriverLoaded();
        CStage stage(window.get());
        if (stage.isSoftwareRenderer()) {
            GTEST_SKIP() << "no OpenGL 3.3 core context here";
        }
        EXPECT_NE(dynamic_cast<CGpuRenderer*>(stage.getRenderer().get()), nullptr);
        stage.draw();
        auto frame = makeSurface();
        stage.getRenderer()->captureScreen(frame);
        EXPECT_EQ(frame->getPixel({31, 23}) & 0xFFFFFF, 0u);

        CDynamicVariables::getInstance()->setStringMap("ApplicationArguments", {{"fsr", ""}});
        CStage forced(window.get());
        EXPECT_TRUE(forced.isSoftwareRenderer());
        CDynamicVariables::getInstance()->setStringMap("ApplicationArguments", {});
        CDynamicVariables::getInstance()->setBool("ini.ForceSoftwareRender", true);
        CStage set(window.get());
        EXPECT_TRUE(set.isSoftwareRenderer());
    }
    system->shutdown();
}

}  // namespace
}  // namespace velmora
