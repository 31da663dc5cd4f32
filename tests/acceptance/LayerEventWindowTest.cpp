// Layer events of a running game on a real X window: the engine boots a small game whose script registers
// click, hover and drag handlers with the "seton…" tags, and mouse events pushed into SDL's own queue
// travel through the window, the input and the layer tree to those handlers. The layers are put into the
// tree directly, as the layer tags would. Skipped when no X display can be opened.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/CMainWindow.h"
#include "app/Clock.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/FilePaths.h"
#include "foundation/SystemSettings.h"
#include "graphics/CStage.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "graphics/tween/TweenRegistry.h"
#include "platform/CPlatformFactory.h"
#include "platform/null/CManualClock.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "tests/acceptance/SdlEventPusher.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

// These must match WIDTH and HEIGHT in the system settings text given in SetUp.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// The script registers six handlers and stops. Each handler label updates a t.* variable. moved is
// registered with call=1 and ends with [return]; the other labels end with [stop].
const char kScript[] =
    "[setonclick id=button label=clicked]\n"
    "[setonrollover id=button label=over]\n"
    "[setonrollout id=button label=out]\n"
    "[setondragin id=knob label=grabbed]\n"
    "[setondrag id=knob label=moved call=1]\n"
    "[setondragout id=knob label=dropped]\n"
    "[stop]\n"
    "*clicked\n[var name=t.clicks data=$t.clicks+1]\n[stop]\n"
    "*over\n[var name=t.over data=$t.over+1]\n[stop]\n"
    "*out\n[var name=t.out data=$t.out+1]\n[stop]\n"
    "*grabbed\n[var name=t.grabbed data=1]\n[stop]\n"
    "*moved\n[var name=t.moves data=$t.moves+1]\n[return]\n"
    "*dropped\n[var name=t.dropped data=1]\n[stop]\n";

// The pusher's motion, leftButton and windowEvent calls address the window whose id is stored in
// SetUp.
class CLayerEventWindowTest : public ::testing::Test, protected testing::CSdlEventPusher {
protected:
    void SetUp() override {
        // With the driver forced to x11, initialize reports failure when there is no display.
        // windows is then reset so TearDown does not shut down a system that never started.
        setenv("SDL_VIDEODRIVER", "x11", 1);
        windows = CPlatformFactory::createWindowSystem();
        if (windows->initialize()) {
            windows.reset();
            GTEST_SKIP() << "no X display";
        }
        folder = testing::makeTestFolder("velmora_layer_events");
        testing::writeFileBelow(folder, "main.iet", kScript);
        // The game, save and data paths all point at the test folder that holds main.iet.
        CFileBases::setGameFolder(folder.string());
        CFileBases::setSaveFolder(folder.string());
        loadSystemIniText("[WINDOWS]\nCHARSET=UTF-8\nWIDTH=320\nHEIGHT=240\nFORCE_SOFTWARE_RENDER=1\n");
        CDynamicVariables::getInstance()->setString("GameDataPath", folder.string());
        CDynamicVariables::getInstance()->setString("SaveDataPath", folder.string());
        // Each frame advances this manual clock by 16; TearDown clears it again.
        setProcessClock(&clock);
        // The engine factory stores the input device in a member. TearDown destroys mainWindow
        // before device, so the engine is gone before the device it was given.
        mainWindow = std::make_unique<CMainWindow>(*windows, clock, [this](CMainWindow& window) {
            device = CPlatformFactory::createInputDevice();
            return std::make_unique<CVelmora>(&window, *device, clock);
        });
        // create returns false on success, as surface create does in addLayer.
        ASSERT_FALSE(mainWindow->create(kCentered, kCentered, kWidth, kHeight, nullptr, "Velmora",
                                        "layer events", kStyleFixedWindow, 1, nullptr));
        engine = static_cast<CVelmora*>(mainWindow->getEngine());
        id = mainWindow->getHandle()->getId();
        // The names given to setChild are the ids the script's handlers use. button covers x
        // 40..79, y 40..69; knob covers x 100..119, y 100..119.
        button = addLayer("button", 40, 40, 40, 30);
        knob = addLayer("knob", 100, 100, 20, 20);
        knob->setDraggable(true);
        knob->setDragArea(TRect<float>(100.0f, 100.0f, 101.0f, 51.0f));  // left 100 .. 200, top 100 .. 150
        engine->getStage().flip();
        // Ten real-time paced frames drain the window's startup messages before any input is
        // pushed.
        for (int i = 0; i < 10; ++i) {
            SDL_Delay(10);
            frame();
        }
        // Focus and pointer entry are reported before any mouse event, as a desktop would.
        windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
        windowEvent(SDL_WINDOWEVENT_ENTER);
        frame();
    }

    void TearDown() override {
        mainWindow.reset();
        device.reset();
        if (windows) {
            windows->shutdown();
        }
        // These process-wide registries and singletons are cleared so the next test starts fresh.
        resetTweenRegistries();
        setProcessClock(nullptr);
        CFileBases::reset();
        CDynamicVariables::destroyInstance();
        // The folder stays empty when SetUp skipped before creating it.
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }

    // The layer gets a surface filled with a solid colour and is hung under the stage root. This
    // is the path the layer tags take.
    std::shared_ptr<CVelmoraLayer> addLayer(const std::string& path, int x, int y, int w, int h) {
        CStage& stage = engine->getStage();
        auto image = stage.getRenderer()->createSurface();
        EXPECT_FALSE(image->create(w, h, kSurfaceRgb, 0));
        image->lock();
        image->fill(0xFF3070C0);
        auto layer = stage.getRenderer()->createLayer();
        layer->setSurface(image);
        layer->setLeft(static_cast<float>(x));
        layer->setTop(static_cast<float>(y));
        auto node = std::make_shared<CVelmoraLayer>(stage.getRenderer(), stage.getSurfaceManager(), layer);
        stage.getRoot()->setChild(path, node);
        return node;
    }

    // One frame of the main loop: waiting messages, then the engine's update and draw.
    void frame() {
        pump(*windows);
        clock.advance(16);
        mainWindow->update();
        mainWindow->draw();
    }

    // A variable never set reads as an empty string.
    std::string variable(const std::string& name) { return engine->getVariables().getString(name); }

    CManualClock clock{100000};
    std::unique_ptr<IWindowSystem> windows;
    std::unique_ptr<IInputDevice> device;
    std::unique_ptr<CMainWindow> mainWindow;
    std::filesystem::path folder;
    CVelmora* engine = nullptr;
    std::shared_ptr<CVelmoraLayer> button;
    std::shared_ptr<CVelmoraLayer> knob;
};

// (10,10) lies outside the button, so there is no rollover. (50,50) enters it, and a frame with no
// new motion adds nothing. A press and release inside counts one click. (200,20) leaves the
// button, giving one rollout, and a click there is ignored.
TEST_F(CLayerEventWindowTest, HoverAndClickOnAButtonRunItsHandlers) {
    ASSERT_EQ(engine->getStatus(), CVelmora::Stopped);
    motion(10, 10);
    frame();
    EXPECT_EQ(variable("t.over"), "");
    motion(50, 50);
    frame();
    EXPECT_EQ(variable("t.over"), "1");
    frame();
    EXPECT_EQ(variable("t.over"), "1") << "one rollover per entry";
    leftButton(true);
    frame();
    leftButton(false);
    frame();
    EXPECT_EQ(variable("t.clicks"), "1");
    motion(200, 20);
    frame();
    EXPECT_EQ(variable("t.out"), "1");
    leftButton(true);
    frame();
    leftButton(false);
    frame();
    EXPECT_EQ(variable("t.clicks"), "1") << "a click beside the button";
}

// The grab at (110,110) holds the knob 10,10 from its corner. At (150,120) the knob goes to
// 140,110. At (310,230) it would go to 300,220, which is clamped to the area's far corner 200,150.
TEST_F(CLayerEventWindowTest, ADragMovesTheLayerWithinItsArea) {
    motion(110, 110);
    frame();
    leftButton(true);
    frame();
    EXPECT_EQ(variable("t.grabbed"), "1");
    motion(150, 120);
    frame();
    EXPECT_EQ(knob->getLeft(), 140.0f);
    EXPECT_EQ(knob->getTop(), 110.0f);
    motion(310, 230);  // far beyond the area's corner
    frame();
    EXPECT_EQ(knob->getLeft(), 200.0f);
    EXPECT_EQ(knob->getTop(), 150.0f);
    // Each of the two motions during the drag ran the moved handler once.
    EXPECT_EQ(variable("t.moves"), "2");
    leftButton(false);
    frame();
    EXPECT_EQ(variable("t.dropped"), "1");
    // Once the button is up, motion no longer drags the knob.
    motion(20, 20);
    frame();
    EXPECT_EQ(knob->getLeft(), 200.0f) << "the layer stays where it was dropped";
}

}  // namespace
}  // namespace velmora
