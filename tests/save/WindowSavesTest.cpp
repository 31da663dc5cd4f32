// The engine inside the real main window on the null desktop, its loop run until the window ends: window
// buttons reach the script's registrations, closing the window writes the autosave and the global files,
// and "exit" writes the global files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SaveTestSupport.h"
#include "app/CMainWindow.h"
#include "app/Clock.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/SystemSettings.h"
#include "foundation/TextEncoding.h"
#include "graphics/tween/TweenRegistry.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/null/CNullWindowSystem.h"
#include "script/CVelmora.h"

namespace velmora {
namespace {

// A game folder of its own, the main window over the null desktop and the engine the window makes and
// boots, as the program's start does.
class CGameInWindow {
public:
    explicit CGameInWindow(const std::string& script) {
        resetTweenRegistries();
        folder = testing::makeTestFolder("velmora_window");
        testing::writeFileBelow(folder, "main.iet", script);
        CFileBases::setGameFolder(folder.string());
        CFileBases::setSaveFolder(folder.string());
        loadSystemIniText(kSaveGameIni.c_str());
        CDynamicVariables::getInstance()->setString("GameDataPath", folder.string());
        CDynamicVariables::getInstance()->setString("SaveDataPath", folder.string());
        setProcessClock(&clock);
        window = std::make_unique<CMainWindow>(windows, clock, [this](CMainWindow& made) {
            auto velmora = std::make_unique<CVelmora>(&made, device, clock, nullptr);
            velmora->setLogSink([this](const std::string& line) { log += line; });
            engine = velmora.get();
            return velmora;
        });
        booted = !window->create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1,
                                 nullptr);
    }
    ~CGameInWindow() {
        window.reset();
        resetTweenRegistries();
        setProcessClock(nullptr);
        CFileBases::reset();
        CDynamicVariables::destroyInstance();
        g_textEncoding = kEncodingShiftJis;
        std::filesystem::remove_all(folder);
    }

    void send(EMessage kind, uint64_t wParam = 0) {
        SMessage message;
        message.window = window->getHandle()->getId();
        message.message = kind;
        message.wParam = wParam;
        windows.postMessage(message);
    }
    // The program's loop, until the window has gone (or the script has exited).
    int run() {
        CFrameGuard guard(std::chrono::seconds(60));
        return window->run();
    }
    // Frames of the loop without waiting for its end: the messages posted so far, then frames.
    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            SMessage message;
            while (windows.peekMessage(message)) {
                CWindow::dispatchMessage(message);
            }
            clock.advance(16);
            window->update();
        }
    }
    std::string variable(const std::string& name) { return engine->getVariables().getString(name); }

    std::filesystem::path folder;
    CNullWindowSystem windows;
    CManualClock clock;
    CNullInputDevice device;
    std::unique_ptr<CMainWindow> window;
    CVelmora* engine = nullptr;
    std::string log;
    bool booted = false;
};

// The string map of a global ('G', tag 2) or system ('X', tag 1) file.
std::map<std::string, std::string> savedVariables(const std::string& file, char kind, int tag) {
    std::map<std::string, std::string> out;
    char found = 0;
    auto reader = openPayload(readSaveFile(file), &found);
    EXPECT_NE(reader, nullptr) << file;
    if (reader != nullptr) {
        EXPECT_EQ(found, kind) << file;
        // The read marks come first in a global file.
        int32_t files = 0;
        if (kind == 'G' && !reader->readInt32(files, 1)) {
            for (int32_t f = 0; f < files; ++f) {
                std::string name;
                int32_t count = 0;
                reader->readString(name);
                reader->readInt32(count);
                for (int32_t i = 0; i < count; ++i) {
                    int32_t index = 0;
                    reader->readInt32(index);
                }
            }
        }
        reader->readStringMap(out, tag);
        EXPECT_FALSE(reader->hasFailed()) << file;
    }
    return out;
}

struct SButtonCase {
    const char* what;
    EMessage message;
    uint64_t wParam;
    const char* registration;
    int button;
};

// A window button the script registered for runs the script's target instead of acting: the window stays,
// the script learns which button it was and ends the game itself.
TEST(WindowSaves, WindowButtonsRunTheScriptsRegistration) {
    const SButtonCase cases[] = {
        {"close", EMessage::Close, 0, "[setonwindowbutton button=0 label=pressed]", 0},
        {"maximise", EMessage::SysCommand, kSysCommandMaximize, "[setonwindowbutton button=1 label=pressed]",
         1},
        {"minimise, any button", EMessage::SysCommand, kSysCommandMinimize,
         "[setonwindowbutton label=pressed]", 2},
        {"close, any button", EMessage::Close, 0, "[setonwindowbutton label=pressed]", 0},
    };
    for (const SButtonCase& c : cases) {
        SCOPED_TRACE(c.what);
        CGameInWindow game(std::string(c.registration) +
                           "\n[stop]\n*pressed\n[var name=t.button data=$s.status.windowbutton]\n[exit]\n");
        ASSERT_TRUE(game.booted);
        game.frames(2);
        ASSERT_EQ(game.engine->getStatus(), CVelmora::Stopped);
        game.send(c.message, c.wParam);
        game.frames(3);
        EXPECT_EQ(game.variable("t.button"), std::to_string(c.button));
        EXPECT_EQ(game.engine->getStatus(), CVelmora::Exit);
        EXPECT_FALSE(game.window->getHandle()->isMinimized());
    }
}

// Closing the window saves the game as it is into "autosave.dat" when the autosave is on (modes 1 and 2),
// and the global files in every mode.
TEST(WindowSaves, ClosingTheWindowWritesTheAutosaveAndTheGlobalFiles) {
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        CGameInWindow game("[autosave allow=" + std::to_string(mode) +
                           "]\n[var name=kept data=early]\n[stop]\n");
        ASSERT_TRUE(game.booted);
        game.frames(2);
        ASSERT_EQ(game.engine->getStatus(), CVelmora::Stopped);
        // What the stop's own autosave (mode 2) wrote goes: the one that counts is the close's.
        game.engine->getSaveData().flushWrites();
        std::filesystem::remove(game.folder / "autosave.dat");
        game.engine->getVariables().setString("kept", "at-close");
        game.engine->getVariables().setString("s.setting", "7");
        game.send(EMessage::Close);
        EXPECT_EQ(game.run(), 0);
        EXPECT_EQ(saveFileExists("autosave.dat"), mode != 0);
        EXPECT_EQ(savedVariables("system.dat", 'X', 1).at("s.setting"), "7");
        EXPECT_EQ(savedVariables("system.dat", 'X', 1).at("s.status.fullscreenatexit"), "0");
        if (mode != 0) {
            game.engine->getVariables().setString("kept", "changed");
            ASSERT_FALSE(game.engine->getSaveData().load("autosave.dat", false));
            EXPECT_EQ(game.variable("kept"), "at-close");
        }
    }
}

// "exit" ends the game with a global save: the "g." and "s." variables of the moment are on the disk when
// the loop ends, and no autosave is written (the window's end is not a close).
TEST(WindowSaves, ExitWritesTheGlobalFiles) {
    CGameInWindow game("[autosave allow=1]\n[var name=g.seen data=1]\n[var name=s.volume data=70]\n[exit]\n");
    ASSERT_TRUE(game.booted);
    EXPECT_EQ(game.run(), 0);
    EXPECT_EQ(savedVariables("saveg.dat", 'G', 2).at("g.seen"), "1");
    const auto system = savedVariables("system.dat", 'X', 1);
    EXPECT_EQ(system.at("s.volume"), "70");
    EXPECT_EQ(system.at("s.status.fullscreenatexit"), "0");
    EXPECT_FALSE(saveFileExists("autosave.dat"));
}

}  // namespace
}  // namespace velmora
