// The main window with an engine inside: frames go to the engine, window events become engine calls.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/CMainWindow.h"
#include "app/VirtualKeys.h"
#include "foundation/CDynamicVariables.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullWindowSystem.h"

namespace velmora {
namespace {

// Records what the window asks of it; script handlers "take" the buttons listed in takenButtons.
class CRecordingEngine : public IWindowEngine {
public:
    bool bootEngine() override {
        calls.push_back("boot");
        if (onBoot) {
            onBoot();
        }
        return bootFails;
    }
    void update(uint32_t now) override {
        calls.push_back("update");
        lastNow = now;
        ++frames;
        exiting = exiting || frames == exitAfter;
    }
    void draw() override { ++draws; }
    bool isExiting() const override { return exiting; }
    bool isSkipping() const override { return skipping; }
    bool onWindowButton(int button) override {
        calls.push_back("button" + std::to_string(button));
        return takenButtons.count(button) != 0;
    }
    void onWindowResized() override { calls.push_back("resized"); }
    void toggleFullscreen(bool checkVariable) override {
        calls.push_back(checkVariable ? "fullscreen-check" : "fullscreen");
    }
    void onWindowDestroyed(bool) override {
        calls.push_back("destroyed");
        if (onDestroyed) {
            onDestroyed();
        }
    }
    bool finishPlayerFiles() override {
        ++filesFinished;
        if (onFilesFinished) {
            onFilesFinished();
        }
        return filesFail;
    }
    void onPaint() override { calls.push_back("paint"); }
    void onMouseMoved() override { calls.push_back("mouse"); }
    bool usesSoftwareRenderer() const override { return softwareRenderer; }

    std::vector<std::string> calls;
    std::set<int> takenButtons;
    std::function<void()> onBoot;
    std::function<void()> onDestroyed;
    std::function<void()> onFilesFinished;
    int filesFinished = 0;
    // The end could not write some of the player's files.
    bool filesFail = false;
    bool bootFails = false;
    bool exiting = false;
    bool skipping = false;
    bool softwareRenderer = false;
    int frames = 0;
    int exitAfter = -1;
    int draws = 0;
    uint32_t lastNow = 0;
};

class CMainWindowEngineTest : public ::testing::Test {
protected:
    void TearDown() override { CDynamicVariables::destroyInstance(); }

    // Makes the window; configure prepares the engine before the window boots it.
    bool create(int width = 800, int height = 600, std::function<void(CRecordingEngine&)> configure = nullptr) {
        owner = std::make_unique<CMainWindow>(system, clock, [this, configure](CMainWindow&) {
            auto made = std::make_unique<CRecordingEngine>();
            if (configure) {
                configure(*made);
            }
            engine = made.get();
            return made;
        });
        return owner->create(kCentered, kCentered, width, height, nullptr, "Velmora", "", kStyleFixedWindow, 1,
                             nullptr);
    }
    void send(EMessage kind, uint64_t wParam = 0, int64_t lParam = 0) {
        SMessage m;
        m.window = owner->getHandle()->getId();
        m.message = kind;
        m.wParam = wParam;
        m.lParam = lParam;
        system.postMessage(m);
    }
    bool called(const std::string& what) const {
        return std::find(engine->calls.begin(), engine->calls.end(), what) != engine->calls.end();
    }

    CNullWindowSystem system;
    CManualClock clock;
    CRecordingEngine* engine = nullptr;
    std::unique_ptr<CMainWindow> owner;
};

TEST_F(CMainWindowEngineTest, CreationBootsTheEngineAndFramesReachIt) {
    ASSERT_FALSE(create());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->calls.front(), "boot");
    engine->exitAfter = 3;
    EXPECT_EQ(owner->run(), 0);  // Exit makes the window post its own destruction
    EXPECT_EQ(engine->frames, 3);
    EXPECT_EQ(engine->lastNow, owner->getFrameLimiter().getNow());
    EXPECT_FALSE(called("destroyed"));  // no autosave once the engine has exited
}

TEST_F(CMainWindowEngineTest, FailedBootFailsCreationButKeepsTheWindow) {
    EXPECT_TRUE(create(800, 600, [](CRecordingEngine& e) { e.bootFails = true; }));
    EXPECT_NE(owner->getHandle(), nullptr);
}

TEST_F(CMainWindowEngineTest, CloseButtonTakenByTheScriptKeepsTheWindowOpen) {
    ASSERT_FALSE(create());
    engine->takenButtons = {0};
    send(EMessage::Close);
    engine->exitAfter = 2;
    owner->run();
    EXPECT_TRUE(called("button0"));
    EXPECT_EQ(engine->frames, 2);  // the close did not end the loop
}

TEST_F(CMainWindowEngineTest, CloseWithoutHandlerDestroysTheWindowWithAnAutosave) {
    ASSERT_FALSE(create());
    send(EMessage::Close);
    EXPECT_EQ(owner->run(), 0);
    EXPECT_TRUE(called("button0"));
    EXPECT_TRUE(called("destroyed"));
    EXPECT_EQ(engine->frames, 0);
}

// A logout or a signal is not the close button: a script that refuses every close cannot keep the program.
TEST_F(CMainWindowEngineTest, EndOfSessionIsNotRefusedAndSavesLikeClosing) {
    ASSERT_FALSE(create());
    engine->takenButtons = {0, 1, 2};
    send(EMessage::EndSession);
    EXPECT_EQ(owner->run(), 0);
    EXPECT_FALSE(called("button0"));
    EXPECT_TRUE(called("destroyed"));
    EXPECT_EQ(engine->frames, 0);
}

// The boot runs the game's own code: a request to end that it never takes must still end the process.
TEST_F(CMainWindowEngineTest, EndRequestsAreWatchedFromTheBootOn) {
    bool watchedAtBoot = false;
    ASSERT_FALSE(create(800, 600, [&](CRecordingEngine& e) {
        e.onBoot = [&] { watchedAtBoot = system.endRequestsWatched; };
    }));
    EXPECT_TRUE(watchedAtBoot);
}

// However the end comes (a request, the close button, the script's own end), a further request must not cut
// the saves it makes: the window says the orderly end has begun before the engine saves anything.
TEST_F(CMainWindowEngineTest, TheOrderlyEndBeginsBeforeTheEngineSaves) {
    for (EMessage cause : {EMessage::EndSession, EMessage::Close}) {
        system.orderlyEndBegun = false;
        bool begunAtSave = false;
        ASSERT_FALSE(create(800, 600, [&](CRecordingEngine& e) {
            e.onDestroyed = [&] { begunAtSave = system.orderlyEndBegun; };
        }));
        send(cause);
        EXPECT_EQ(owner->run(), 0);
        EXPECT_TRUE(called("destroyed"));
        EXPECT_TRUE(begunAtSave);
    }
    system.orderlyEndBegun = false;
    ASSERT_FALSE(create());
    engine->exitAfter = 1;
    EXPECT_EQ(owner->run(), 0);
    EXPECT_TRUE(system.orderlyEndBegun);
}

// The rest of the end is bounded only once the player's files are on disk: the window waits for the engine's
// writes first, whether it saved at the destruction or at the script's own end, and then says so.
TEST_F(CMainWindowEngineTest, TheRestOfTheEndIsBoundedOnceThePlayersFilesAreWritten) {
    for (EMessage cause : {EMessage::EndSession, EMessage::Close, EMessage::None}) {
        system.playerFilesEnded = false;
        bool endedBeforeFiles = true;
        bool endedBeforeSave = true;
        ASSERT_FALSE(create(800, 600, [&](CRecordingEngine& e) {
            e.onDestroyed = [&] { endedBeforeSave = system.playerFilesEnded; };
            e.onFilesFinished = [&] { endedBeforeFiles = system.playerFilesEnded; };
        }));
        if (cause == EMessage::None) {
            engine->exitAfter = 1;  // the script's own end
        } else {
            send(cause);
        }
        EXPECT_EQ(owner->run(), 0);
        EXPECT_EQ(engine->filesFinished >= 1, true);
        EXPECT_FALSE(endedBeforeFiles);
        if (cause != EMessage::None) {
            EXPECT_FALSE(endedBeforeSave);
        }
        EXPECT_TRUE(system.playerFilesEnded);
    }
}

// Should the rest of the end be cut, the process ends with the orderly end's own exit code: whether it
// wrote the player's files.
TEST_F(CMainWindowEngineTest, TheCutRestOfTheEndKeepsTheExitCodeOfTheEndsWrites) {
    for (bool fail : {false, true}) {
        ASSERT_FALSE(create());
        engine->filesFail = fail;
        send(EMessage::Close);
        owner->run();
        EXPECT_TRUE(system.playerFilesEnded);
        EXPECT_EQ(system.endExitCode, fail ? kExitPlayerFilesNotWritten : 0);
    }
}

TEST_F(CMainWindowEngineTest, AltEnterAsksTheMaximiseButtonFirst) {
    ASSERT_FALSE(create());
    engine->takenButtons = {1};
    send(EMessage::SysKeyDown, kVkReturn);
    engine->exitAfter = 1;
    owner->run();
    EXPECT_TRUE(called("button1"));
    EXPECT_FALSE(called("fullscreen"));
    engine->takenButtons.clear();
    engine->exiting = false;
    engine->exitAfter = engine->frames + 1;
    send(EMessage::SysKeyDown, kVkReturn);
    owner->run();
    EXPECT_TRUE(called("fullscreen"));
}

TEST_F(CMainWindowEngineTest, MaximisingTurnsIntoFullScreenAndRestoringResizes) {
    ASSERT_FALSE(create());
    send(EMessage::Size, kSizeMaximized);
    send(EMessage::Size, kSizeRestored);
    send(EMessage::Paint);
    send(EMessage::MouseMove, 0, makePointParam(3, 4));
    engine->exitAfter = 1;
    owner->run();
    EXPECT_TRUE(called("fullscreen-check"));
    EXPECT_TRUE(called("resized"));
    EXPECT_TRUE(called("paint"));
    EXPECT_TRUE(called("mouse"));
}

// The window manager maximises or minimises before anyone is asked: the window hears of it afterwards,
// asks the script's button handler, and undoes what the script refuses.
TEST_F(CMainWindowEngineTest, WindowManagerMaximiseAndMinimiseAskTheScriptAndAreUndoneWhenRefused) {
    struct SCase {
        uint64_t command;
        int button;
        bool taken;
        bool undone;
        const char* after;  // what the engine is asked afterwards, or ""
    };
    for (const SCase& c : {SCase{kSysCommandMaximize, 1, true, true, ""},
                           SCase{kSysCommandMaximize, 1, false, false, "fullscreen-check"},
                           SCase{kSysCommandMinimize, 2, true, true, ""},
                           SCase{kSysCommandMinimize, 2, false, false, ""}}) {
        ASSERT_FALSE(create());
        CNullWindow* shown = system.findWindow(owner->getHandle()->getId());
        ASSERT_NE(shown, nullptr);
        (c.command == kSysCommandMaximize ? shown->maximized : shown->minimized) = true;
        if (c.taken) {
            engine->takenButtons = {c.button};
        }
        send(EMessage::SysCommand, c.command, kSysCommandDone);
        engine->exitAfter = 1;
        owner->run();
        std::string label = "button " + std::to_string(c.button) + (c.taken ? " taken" : " free");
        EXPECT_TRUE(called("button" + std::to_string(c.button))) << label;
        bool stillChanged = c.command == kSysCommandMaximize ? shown->maximized : shown->minimized;
        EXPECT_EQ(stillChanged, !c.undone) << label;
        EXPECT_EQ(called("fullscreen-check"), std::string(c.after) == "fullscreen-check") << label;
        owner.reset();
        system.queue.clear();
    }
}

// Full screen changes the window's state itself: the script is not asked about that.
TEST_F(CMainWindowEngineTest, StateChangesInFullScreenAreNoButton) {
    ASSERT_FALSE(create());
    owner->toggleFullscreen();
    send(EMessage::SysCommand, kSysCommandMaximize, kSysCommandDone);
    engine->exitAfter = 1;
    owner->run();
    EXPECT_FALSE(called("button1"));
}

// The window manager frames the window only after it is shown: a window that fitted the screen without
// its frame is shrunk, keeping its aspect ratio, once the frame is known; one that still fits stays.
TEST_F(CMainWindowEngineTest, AWindowThatNoLongerFitsWithItsFrameIsShrunk) {
    system.screenWidth = 1280;
    system.screenHeight = 720;
    for (auto [width, height, fits] : {std::tuple{1280, 720, false}, std::tuple{640, 360, true}}) {
        ASSERT_FALSE(create(width, height));
        CNullWindow* shown = system.findWindow(owner->getHandle()->getId());
        ASSERT_EQ(shown->clientWidth, width);  // no frame was known when it was made
        system.frameExtraWidth = 2;
        system.frameExtraHeight = 25;
        send(EMessage::FrameChanged);
        engine->exitAfter = 1;
        owner->run();
        if (fits) {
            EXPECT_EQ(shown->clientWidth, width);
            EXPECT_EQ(shown->clientHeight, height);
            EXPECT_FALSE(called("resized"));
        } else {
            // 695 rows under a 25-row frame; 695 * 16 / 9 = 1235.6 columns.
            EXPECT_EQ(shown->clientHeight, 695);
            EXPECT_EQ(shown->clientWidth, 1236);
            EXPECT_EQ(owner->getHeight(), 695);
            EXPECT_EQ(shown->y, 0);
            EXPECT_TRUE(called("resized"));
        }
        owner.reset();
        system.queue.clear();
        system.frameExtraWidth = system.frameExtraHeight = 0;
    }
}

TEST_F(CMainWindowEngineTest, SkippingTurnsPacingOff) {
    ASSERT_FALSE(create());
    engine->skipping = true;
    engine->exitAfter = 5;
    owner->run();
    EXPECT_TRUE(owner->getFrameLimiter().getNoWait());
    EXPECT_EQ(clock.getSleepCalls(), 0u);
}

TEST_F(CMainWindowEngineTest, SoftwareRendererRefusesAShrunkWindow) {
    system.screenWidth = 640;
    system.screenHeight = 480;
    EXPECT_TRUE(create(800, 600, [](CRecordingEngine& e) { e.softwareRenderer = true; }));
    ASSERT_EQ(system.messageBoxes.size(), 1u);
    EXPECT_EQ(system.messageBoxes[0].text, "デスクトップ解像度が不足しているため起動できません。");
    EXPECT_FALSE(called("boot"));
}

}  // namespace
}  // namespace velmora
