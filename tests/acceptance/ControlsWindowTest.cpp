// The text dialog, the text field, the IME and the slider on a real X window: the engine runs a small
// game, events are pushed into SDL's own queue as the desktop would deliver them (typed text, the input
// method's composition, keys, the mouse), and the frames the engine draws are read back. Skipped when no X
// display can be opened.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/CGameWindow.h"
#include "app/Clock.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/FilePaths.h"
#include "foundation/SystemServices.h"
#include "foundation/SystemSettings.h"
#include "foundation/TextEncoding.h"
#include "graphics/CStage.h"
#include "graphics/CSurface.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/codec/CPng.h"
#include "graphics/tween/TweenRegistry.h"
#include "graphics/ui/CDialog.h"
#include "platform/CPlatformFactory.h"
#include "platform/null/CManualClock.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "tests/acceptance/SdlEventPusher.h"

namespace velmora {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::string solidPng(int width, int height, uint32_t colour) {
    auto surface = std::make_shared<CSurface>();
    // create and save return false when they succeed, which is what the EXPECT_FALSE checks rely
    // on.
    EXPECT_FALSE(surface->create(width, height, kSurfaceRgb, 0));
    surface->lock();
    surface->fill(colour);
    CPng::COutputBuffer out;
    EXPECT_FALSE(CPng().save(surface, out, -1));
    // The PNG's encoded bytes are returned as a string, to be written to a game file.
    return std::string(reinterpret_cast<const char*>(out.bytes.data()), out.size);
}

// The fixture is itself an event pusher, so keyPress, type, compose, motion and leftButton are
// called directly and go to the window whose id start sets.
class ControlsWindowTest : public ::testing::Test, protected testing::CSdlEventPusher {
protected:
    // Boots the engine on a game folder holding main.iet (and the given files).
    void start(const std::string& script, std::map<std::string, std::string> files = {}) {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        windows = CPlatformFactory::createWindowSystem();
        // initialize returns non-zero when no X display is reachable; the window system is then
        // dropped, so TearDown does not shut it down.
        if (windows->initialize()) {
            windows.reset();
            GTEST_SKIP() << "no X display";
        }
        resetTweenRegistries();
        // The folder name carries the process id and the test's name, so no two tests share a
        // folder.
        folder = std::filesystem::temp_directory_path() /
                 ("velmora_controls_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        // main.iet is written last into the map, replacing any file by that name that was passed
        // in.
        files["main.iet"] = script;
        for (const auto& [name, contents] : files) {
            std::ofstream(folder / name, std::ios::binary) << contents;
        }
        CFileBases::setGameFolder(folder.string());
        CFileBases::setSaveFolder(folder.string());
        loadSystemIniText(
            "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\nWIDTH=640\nHEIGHT=480\n"
            "FORCE_SOFTWARE_RENDER=1\n");
        CDynamicVariables::getInstance()->setString("GameDataPath", folder.string());
        CDynamicVariables::getInstance()->setString("SaveDataPath", folder.string());
        // The engine's time comes from the manual clock, which only advances when frame() moves
        // it.
        setProcessClock(&clock);
        services = CPlatformFactory::createSystemServices();
        setSystemServices(services.get());
        window = std::make_unique<CGameWindow>(*windows);
        // create returns false when it succeeds; the window is centred and 640 by 480.
        ASSERT_FALSE(window->create(kCentered, kCentered, kWidth, kHeight, nullptr, "Velmora", "controls",
                                    kStyleFixedWindow, 1, nullptr));
        // The window's id is stored for the pusher, so every event pushed from here on targets
        // this window.
        id = window->getHandle()->getId();
        device = CPlatformFactory::createInputDevice();
        engine = std::make_unique<CVelmora>(window.get(), *device, clock);
        engine->setLogSink([this](const std::string& line) { log += line; });
        // About 100 ms of pumping lets the new window settle before it is given focus and before
        // the engine boots.
        for (int i = 0; i < 10; ++i) {
            SDL_Delay(10);
            pump();
        }
        windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
        // The game is booted, then one frame is drawn, so each test starts from the script's first
        // wait.
        ASSERT_FALSE(engine->boot(false));
        frame();
    }

    void TearDown() override {
        // The engine is released before the tween registries are reset, the device and the window
        // after it, and the window system is shut down last.
        engine.reset();
        resetTweenRegistries();
        device.reset();
        window.reset();
        if (windows) {
            windows->shutdown();
        }
        setProcessClock(nullptr);
        setSystemServices(nullptr);
        CFileBases::reset();
        CDynamicVariables::destroyInstance();
        // The global encoding is set back to Shift-JIS, so a later test does not start with the
        // encoding this one used.
        g_textEncoding = kEncodingShiftJis;
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }

    void pump() { CSdlEventPusher::pump(*windows); }

    // One frame: the waiting messages, the engine's update and its drawing.
    void frame(uint32_t ms = 16) {
        pump();
        // The clock moves by ms before the update, so 40 frames add 640 ms, past the 500 ms guard
        // of the dialog.
        clock.advance(ms);
        engine->update(clock.getMilliseconds());
        engine->draw();
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            frame();
        }
    }

    // The frame last drawn, as 0xRRGGBB words.
    std::vector<uint32_t> screenshot() {
        auto shot = std::make_shared<CSurface>();
        engine->getStage().getRenderer()->captureScreen(shot);
        std::vector<uint32_t> pixels;
        for (int y = 0; y < shot->getHeight(); ++y) {
            for (int x = 0; x < shot->getWidth(); ++x) {
                // Pixels are stored row after row, so (x, y) is found at y times the width plus x;
                // the tests index with kWidth, which holds while the capture is as wide as the
                // window.
                pixels.push_back(shot->getPixel({x, y}) & 0xFFFFFF);
            }
        }
        return pixels;
    }

    std::string variable(const std::string& name) { return engine->getVariables().getString(name); }

    // The clock starts at 100000 ms rather than at zero.
    CManualClock clock{100000};
    std::unique_ptr<IWindowSystem> windows;
    std::unique_ptr<ISystemServices> services;
    std::filesystem::path folder;
    std::unique_ptr<CGameWindow> window;
    std::unique_ptr<IInputDevice> device;
    std::unique_ptr<CVelmora> engine;
    std::string log;
};

const char kNameDialog[] = "[dialog title=Name varname=ok textfield=name]\n[var name=done data=1]\n[stop]\n";

TEST_F(ControlsWindowTest, TypingHelloAndReturnAfterTheGuardGivesOkAndTheText) {
    start(kNameDialog);
    ASSERT_EQ(engine->getStatus(), CVelmora::DialogWait);
    const auto open = screenshot();
    // Return within the first 500 ms is ignored.
    keyPress(SDL_SCANCODE_RETURN);
    frame();
    EXPECT_TRUE(engine->dialog->isOpen());
    type("hello");
    frames(40);
    const auto typed = screenshot();
    EXPECT_NE(open, typed) << "the typed text shows in the field";
    // The dialog's box is in window coordinates; centred means its left edge sits at half of what
    // the window leaves beside it.
    const SBox box = engine->dialog->getBox();
    EXPECT_EQ(box.x, (kWidth - box.width) / 2) << "centred";
    // The pixel 4 to the right of the box's left edge, on its middle row, must not be black.
    EXPECT_NE(typed[static_cast<size_t>((box.y + box.height / 2) * kWidth + box.x + 4)], 0u)
        << "the dialog is drawn";
    keyPress(SDL_SCANCODE_RETURN);
    frames(2);
    EXPECT_FALSE(engine->dialog->isOpen());
    EXPECT_EQ(variable("ok"), "1");
    EXPECT_EQ(variable("name"), "hello");
    EXPECT_EQ(variable("done"), "1");
}

TEST_F(ControlsWindowTest, EscapeGivesZero) {
    start(kNameDialog);
    type("abc");
    frames(40);
    keyPress(SDL_SCANCODE_ESCAPE);
    frames(2);
    EXPECT_EQ(variable("ok"), "0");
    EXPECT_EQ(variable("done"), "1");
}

TEST_F(ControlsWindowTest, ClickingOkClosesTheDialogAndBackspaceEditsTheField) {
    start(kNameDialog);
    frames(40);
    type("hellox");
    // Backspace removes the x, so the field holds "hello" when OK is pressed.
    keyPress(SDL_SCANCODE_BACKSPACE);
    frame();
    const SBox box = engine->dialog->getBox();
    const SBox ok = engine->dialog->getOkBox();
    // The OK box is given relative to the dialog, so the dialog's origin is added to aim at its
    // centre.
    motion(box.x + ok.x + ok.width / 2, box.y + ok.y + ok.height / 2);
    leftButton(true);
    leftButton(false);
    frames(2);
    EXPECT_EQ(variable("ok"), "1");
    EXPECT_EQ(variable("name"), "hello");
}

TEST_F(ControlsWindowTest, ATextFieldReportsItsChanges) {
    start("[ime type=field left=20 top=20 width=200 height=30 varname=t]\n[var name=done data=1]\n[stop]\n");
    // The text field waits with a timed wait, not a dialog wait.
    ASSERT_EQ(engine->getStatus(), CVelmora::TimedWait);
    type("a");
    frame();
    EXPECT_EQ(variable("t"), "") << "a character reports the content before it";
    type("b");
    frame();
    EXPECT_EQ(variable("t"), "a");
    // 70 frames, 1120 ms, pass before Return submits the field.
    frames(70);
    keyPress(SDL_SCANCODE_RETURN);
    frames(2);
    EXPECT_EQ(variable("t"), "ab");
    EXPECT_EQ(variable("done"), "1");
}

TEST_F(ControlsWindowTest, ACompositionShowsAndItsCommitLandsInTheBuffer) {
    start("[ime varname=t]\n[var name=done data=1]\n[stop]\n");
    type("a");
    frames(2);
    const auto plain = screenshot();
    compose("\xE3\x81\x8B\xE3\x82\x93", 2);  // "kan" being composed
    frames(2);
    const auto composing = screenshot();
    EXPECT_NE(plain, composing) << "the composition shows";
    EXPECT_EQ(variable("t"), "a") << "a composition is not text yet";
    // An empty composition ends the input method's preview, and the committed text then arrives as
    // typed text.
    compose("", 0);
    type("\xE6\xBC\xA2");
    frames(2);
    EXPECT_EQ(variable("t"), "a\xE6\xBC\xA2");
    keyPress(SDL_SCANCODE_RETURN);
    frames(2);
    EXPECT_EQ(variable("done"), "1");
}

TEST_F(ControlsWindowTest, TheSliderMovesWithADragAndWritesItsVariable) {
    start(
        "[var name=vol data=50]\n[slider id=vol width=1 x=100 y=200 background_path=track.png "
        "controller_path=knob.png var_min=0 var_max=100 var_name=vol]\n[stop]\n",
        {{"track.png", solidPng(200, 20, 0x404040)}, {"knob.png", solidPng(20, 20, 0xFFFFFF)}});
    frame();
    const auto before = screenshot();
    EXPECT_EQ(before[static_cast<size_t>(210 * kWidth + 200)], 0xFFFFFFu) << "the knob half-way";
    motion(200, 210);
    frame();
    leftButton(true);
    frame();
    motion(150, 210);
    frame();
    // A drag left of the track gives the lowest value, 0.
    motion(60, 210);
    frame();
    EXPECT_EQ(variable("vol"), "0");
    motion(155, 210);
    frame();
    leftButton(false);
    frame();
    // 155, less the track's left of 100, less half the 20-pixel knob, makes 45; 45 of 180 is a
    // quarter of the range 0 to 100, that is 25.
    EXPECT_EQ(variable("vol"), "25") << "45 of 180 pixels";
    const auto after = screenshot();
    // At 25 the knob is 45 pixels in, covering x 145 to 164: x 150 is white, and at x 200 the grey
    // track shows again.
    EXPECT_EQ(after[static_cast<size_t>(210 * kWidth + 150)], 0xFFFFFFu) << "the knob moved";
    EXPECT_EQ(after[static_cast<size_t>(210 * kWidth + 200)], 0x404040u);
}

// A quick click or a touchpad's tap comes as a press and a release within one frame: the knob goes where it
// landed and the variable follows, as for a press that is held.
TEST_F(ControlsWindowTest, AClickWithinOneFrameMovesTheSliderKnob) {
    start(
        "[var name=vol data=50]\n[slider id=vol width=1 x=100 y=200 background_path=track.png "
        "controller_path=knob.png var_min=0 var_max=100 var_name=vol]\n[stop]\n",
        {{"track.png", solidPng(200, 20, 0x404040)}, {"knob.png", solidPng(20, 20, 0xFFFFFF)}});
    frame();
    motion(155, 210);
    frame();
    leftButton(true);
    leftButton(false);
    // The press and the release reach the engine in the same frame.
    frame();
    EXPECT_EQ(variable("vol"), "25") << "45 of 180 pixels";
    frame();
    const auto after = screenshot();
    EXPECT_EQ(after[static_cast<size_t>(210 * kWidth + 150)], 0xFFFFFFu) << "the knob moved";
    EXPECT_EQ(after[static_cast<size_t>(210 * kWidth + 200)], 0x404040u);
}

// A slot saved with the slider shown brings it back on the screen after the game took it away: its track
// where it stood and its knob where the variable stood at the save, and a drag writes the variable again.
TEST_F(ControlsWindowTest, ASlotBringsTheSliderBackOnTheScreen) {
    start(
        "[var name=vol data=25]\n[slider id=vol width=1 x=100 y=200 background_path=track.png "
        "controller_path=knob.png var_min=0 var_max=100 var_name=vol]\n[stop]\n",
        {{"track.png", solidPng(200, 20, 0x404040)}, {"knob.png", solidPng(20, 20, 0xFFFFFF)}});
    frame();
    // The slot is written while the slider is on screen and vol holds 25.
    engine->getSaveData().save(true, true, "slot.dat");
    // The slider is then removed and vol is set to 90 with the same tags a script would run, so
    // the load must restore both.
    engine->executeTag(false, CScriptBlock("uidel", "id", "vol", 0));
    CScriptBlock changed("var", "name", "vol", 0);
    changed.params["data"] = "90";
    engine->executeTag(false, changed);
    frame();
    ASSERT_EQ(variable("vol"), "90");
    const auto gone = screenshot();
    // Black at both points: neither the knob nor the track is drawn once the slider is gone.
    EXPECT_EQ(gone[static_cast<size_t>(210 * kWidth + 150)], 0u) << "no knob";
    EXPECT_EQ(gone[static_cast<size_t>(210 * kWidth + 200)], 0u) << "no track";
    // load returns false when it succeeds.
    ASSERT_FALSE(engine->getSaveData().load("slot.dat", true));
    frame();
    const auto back = screenshot();
    // At 25 the knob covers x 145 to 164, the same pixels as after the drag in the tests above.
    EXPECT_EQ(back[static_cast<size_t>(210 * kWidth + 150)], 0xFFFFFFu) << "the knob at 25 of 0 to 100";
    EXPECT_EQ(back[static_cast<size_t>(210 * kWidth + 200)], 0x404040u) << "the track";
    EXPECT_EQ(variable("vol"), "25");
    // The drag starts on the restored knob and ends left of the track, so the variable becomes 0.
    motion(150, 210);
    frame();
    leftButton(true);
    frame();
    motion(60, 210);
    frame();
    leftButton(false);
    frame();
    EXPECT_EQ(variable("vol"), "0");
}

}  // namespace
}  // namespace velmora
