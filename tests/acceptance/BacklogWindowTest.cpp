// The backlog on the real window: the engine runs a small game through the program's own entry point,
// the test turns the mouse wheel and presses keys through SDL's event queue, and reads what the screen
// shows (the stage's capture, the picture a screenshot writes). The voice of a backlog page is clicked on
// screen and heard again in SDL's disk audio output. Skipped when no X display can be opened.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/EntryPoint.h"
#include "graphics/CStage.h"
#include "graphics/ISurface.h"
#include "graphics/tween/TweenRegistry.h"
#include "platform/CPlatformFactory.h"
#include "platform/IWindowSystem.h"
#include "script/CVelmora.h"
#include "tests/acceptance/ScreenInk.h"
#include "tests/acceptance/SdlEventPusher.h"
#include "text/CBackLog.h"
#include "text/CTextLayer.h"

namespace velmora {
namespace {

using SInk = testing::SInkBox;

// The pixels of the capture near a colour.
SInk inkOf(CStage& stage, uint32_t color) {
    // The capture is refreshed on every call, so each result shows the stage as it stands after
    // the frames drawn so far; the search covers the whole capture.
    stage.captureScreen();
    SInk ink;
    const std::shared_ptr<ISurface>& surface = stage.getCapture();
    // With no capture the box stays empty, its count 0, so every later "more than 20" check on it
    // fails rather than reading a null surface.
    if (surface == nullptr) {
        return ink;
    }
    for (int y = 0; y < surface->getHeight(); ++y) {
        const auto* line = static_cast<const uint8_t*>(surface->getLine(y));
        for (int x = 0; x < surface->getWidth(); ++x) {
            // Pixels are taken as 4 bytes apiece, of which the first three are packed low byte
            // first, so p[0] becomes the lowest 8 bits of the value compared with a 0xRRGGBB
            // colour such as 0xFF0000.
            const uint8_t* p = line + x * 4;
            if (testing::nearColour(p[0] | p[1] << 8 | p[2] << 16, color, 80)) {
                ink.add(x, y);
            }
        }
    }
    return ink;
}

using testing::CWatchedEngine;

// Pushed events carry this id; it is the current GL window, otherwise the window with keyboard
// focus, and 1 when SDL knows neither.
uint32_t windowId() {
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    if (window == nullptr) {
        window = SDL_GetKeyboardFocus();
    }
    return window != nullptr ? SDL_GetWindowID(window) : 1;
}

// A fresh pusher for each gesture, so the window id is looked up again at the moment the event is
// pushed.
testing::CSdlEventPusher events() {
    testing::CSdlEventPusher pusher;
    pusher.id = windowId();
    return pusher;
}

void wheel(int notches) {
    events().wheel(static_cast<float>(notches));
}

void key(SDL_Scancode code) {
    events().keyPress(code);
}

void click(int x, int y) {
    // The pointer moves first so that the press and the release that follow land on (x, y).
    auto pusher = events();
    pusher.motion(x, y);
    pusher.leftButton(true);
    pusher.leftButton(false);
}

// A tenth of a second of one constant stereo frame, distinct from silence.
const int16_t kToneLeft = 8000;
const int16_t kToneRight = -12000;
std::string tone() {
    // 4410 frames at 44100 Hz make the tenth of a second; at 2 channels of 16 bits each frame is 4
    // bytes, so the data chunk holds 17640 bytes.
    const uint32_t frames = 4410, rate = 44100, bytes = frames * 4;
    std::string w = "RIFF";
    // Integers are appended in the host's byte order.
    auto u32 = [&](uint32_t v) { w.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { w.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size counts everything after this field: the 36 header bytes that follow plus the
    // sample data.
    u32(36 + bytes);
    w += "WAVEfmt ";
    // The fmt chunk is 16 bytes: PCM format 1, 2 channels, the rate, a byte rate of rate times 4,
    // a block align of 4 and 16 bits per sample.
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    w += "data";
    u32(bytes);
    // Every frame is the same left/right pair, which makes it possible to recognise the tone later
    // in the raw output, sample by sample.
    for (uint32_t i = 0; i < frames; ++i) {
        u16(static_cast<uint16_t>(kToneLeft));
        u16(static_cast<uint16_t>(kToneRight));
    }
    return w;
}

// Pages in their own colours, the game text in red; the game text fades out while the backlog shows.
const char kGame[] =
    "[fontdefault face=\"DejaVu Sans Mono\" size=20 color=FF0000 left=40 top=30 width=240 height=100]"
    "[chgmsg id=msg][backlog]"
    "[scetween mode=add type=hide param=alpha diff=-255 time=1]"
    "[scetween mode=add type=show param=alpha diff=-255 time=1]";

class CBacklogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL is only probed here and shut down again, so that the entry point starts SDL afresh
        // on the X11 driver.
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "no X display";
        }
        SDL_Quit();
        // The folder name carries the process id, so test processes running side by side do not
        // share a game folder.
        folder = std::filesystem::temp_directory_path() / ("velmora_backlog_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
        // The audio variables set by the voice test are removed so that they do not carry over
        // into later tests.
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }

    void write(const std::string& name, const std::string& contents) {
        std::ofstream(folder / name, std::ios::binary) << contents;
    }

    // Runs main.iet to its end; step is called after every drawn frame with the frame's number.
    void run(const std::string& script, std::function<void(CWatchedEngine&, int)> step,
             bool withAudio = false) {
        // A 320 by 240 window; each run rewrites system.ini and main.iet in the test's folder.
        write("system.ini", "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n");
        write("main.iet", script);
        auto windows = CPlatformFactory::createWindowSystem();
        auto clock = CPlatformFactory::createClock();
        auto system = CPlatformFactory::createSystemServices();
        std::unique_ptr<IInputDevice> input;
        // The platform keeps references to the window system, the clock and the services, so these
        // locals must live until runEntryPoint returns.
        SPlatformServices platform{*windows, *clock, *system};
        int frame = 0;
        // The entry point calls this factory once it has its window; the input device is created
        // here and kept in the outer variable, because the engine is given a reference to it.
        platform.engineFactory = [&](CMainWindow& window) -> std::unique_ptr<IWindowEngine> {
            input = CPlatformFactory::createInputDevice();
            auto engine = std::make_unique<CWatchedEngine>(
                &window, *input, *clock,
                withAudio ? std::shared_ptr<IAudioDevice>(CPlatformFactory::createAudioDevice(*clock))
                          : nullptr);
            // Everything the engine logs is collected, and the failure messages print it.
            engine->setLogSink([this](const std::string& line) { log += line; });
            engine->afterDraw = [&](CWatchedEngine& e) {
                ++frame;
                if (frame > 1500) {
                    // A test that lost its way ends rather than hangs.
                    SDL_Event quit{};
                    quit.type = SDL_QUIT;
                    SDL_PushEvent(&quit);
                    return;
                }
                step(e, frame);
            };
            return engine;
        };
        // The tween registries are handed to the entry point to be emptied, so no tween from one
        // run is left over for the next.
        platform.clearEngineTables = clearTweenRegistries;
        const std::string path = folder.string();
        // The program is started as it would be from the command line, with -game pointing at the
        // test folder; an exit code of 0 is expected.
        const char* argv[] = {"velmora", "-game", path.c_str()};
        EXPECT_EQ(runEntryPoint(3, argv, platform), 0) << log;
    }

    std::filesystem::path folder;
    std::string log;
};

TEST_F(CBacklogWindowTest, TheWheelOpensTheBacklogOnThePreviousPageAndScrollsBack) {
    SInk game, during, newest, older, oldest, back;
    int waitIndex = -1, backIndex = -1;
    // phase counts the steps taken; since counts the frames drawn since the last step.
    int phase = 0, since = 0;
    run(std::string(kGame) +
            "[font color=0000FF]Oldest[/font][rp][font color=FF00FF]Older page[/font][rp]"
            "[font color=00FF00]Previous[/font][rp]Now@[exit]",
        [&](CWatchedEngine& e, int) {
            CStage& stage = e.getStage();
            ++since;
            if (since < 8) {
                return;  // a few frames for each step to settle
            }
            since = 0;
            // phase is advanced before its case runs, so a failing ASSERT, which only leaves this
            // lambda, still moves the test on to the next step.
            switch (phase++) {
                case 0:
                    ASSERT_EQ(e.getStatus(), CVelmora::ClickWait);
                    // The caret index at the wait is kept so it can be compared once the backlog
                    // closes.
                    waitIndex = e.getCaret().index;
                    game = inkOf(stage, 0xFF0000);
                    wheel(1);
                    break;
                case 1:
                    ASSERT_EQ(e.getStatus(), CVelmora::BacklogMode);
                    newest = inkOf(stage, 0x00FF00);
                    during = inkOf(stage, 0xFF0000);
                    wheel(1);
                    break;
                case 2:
                    older = inkOf(stage, 0xFF00FF);
                    // The Up key scrolls the backlog one page further back, as the wheel does.
                    key(SDL_SCANCODE_UP);
                    break;
                case 3:
                    oldest = inkOf(stage, 0x0000FF);
                    // Further back there is nothing: the oldest page stays.
                    wheel(1);
                    break;
                case 4:
                    EXPECT_GT(inkOf(stage, 0x0000FF).count, 20) << "the oldest page stays";
                    key(SDL_SCANCODE_ESCAPE);
                    break;
                case 5:
                    EXPECT_EQ(e.getStatus(), CVelmora::ClickWait);
                    // Escape closed the backlog; the caret index read here must equal the one at
                    // the wait.
                    backIndex = e.getCaret().index;
                    back = inkOf(stage, 0xFF0000);
                    // Return gets past the wait at "Now@", so the script reaches [exit] and run
                    // returns.
                    key(SDL_SCANCODE_RETURN);
                    break;
                default:
                    break;
            }
        });
    EXPECT_GT(newest.count, 20) << "the previous page's text shows";
    EXPECT_GT(game.count, 20) << "the game's text shows at its wait";
    EXPECT_EQ(during.count, 0) << "and leaves while the backlog shows";
    // The newest page's ink starts inside the text box set by fontdefault, at left 40 and top 30.
    EXPECT_GE(newest.left, 40);
    EXPECT_GE(newest.top, 30);
    EXPECT_GT(older.count, 20) << "scrolling shows the older page";
    EXPECT_GT(oldest.count, 20) << "and the oldest";
    EXPECT_GT(back.count, 20) << "closing brings the game's text back";
    EXPECT_EQ(backIndex, waitIndex) << "at the same wait";
    // Six steps, cases 0 to 5, had to run before the frame limit ended the game.
    EXPECT_EQ(phase, 6) << "every step was reached" << log;
}

TEST_F(CBacklogWindowTest, AVoiceLinkOnABacklogPagePlaysItsVoiceAgain) {
    write("voice.wav", tone());
    // With the disk driver, SDL writes the mixed output as raw bytes to this file in place of a
    // sound card.
    const std::string output = (folder / "audio-out.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    int phase = 0, since = 0;
    SInk voice;
    int playsBefore = 0, playsAfter = 0;
    run(
        std::string(kGame) +
            "[voice id=v file=voice.wav][font color=0000FF]Voice[/font][/voice][rp]Now@[exit]",
        [&](CWatchedEngine& e, int) {
            ++since;
            // After the click the voice is given 40 frames to play; every other step waits 8.
            if (since < (phase == 2 ? 40 : 8)) {
                return;
            }
            since = 0;
            switch (phase++) {
                case 0:
                    // The count taken before the backlog opens is kept, then the channels are
                    // cleared, so that the count in step 2 holds only what the click started.
                    playsBefore = static_cast<int>(e.seChannels.count("v"));
                    e.seChannels.clear();
                    wheel(1);
                    break;
                case 1:
                    ASSERT_EQ(e.getStatus(), CVelmora::BacklogMode);
                    voice = inkOf(e.getStage(), 0x0000FF);
                    ASSERT_GT(voice.count, 20) << "the page shows";
                    // Clicking at the centre of the page's blue ink hits the voice link on that
                    // page.
                    click(voice.centerX(), voice.centerY());
                    break;
                case 2:
                    // By now the click has had 40 frames to start the voice on its channel "v".
                    playsAfter = static_cast<int>(e.seChannels.count("v"));
                    key(SDL_SCANCODE_ESCAPE);
                    break;
                case 3:
                    // Return gets past the wait at "Now@", so the script reaches [exit].
                    key(SDL_SCANCODE_RETURN);
                    break;
                default:
                    break;
            }
        },
        true);
    EXPECT_EQ(playsAfter, 1) << "the click played the voice on its channel";
    (void)playsBefore;
    std::ifstream in(output, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Runs of the tone's frames in the output: the voice at its line, and again from the backlog.
    int runs = 0;
    size_t length = 0;
    // Reads one 16-bit sample, low byte first, as a signed value.
    auto sampleAt = [&](size_t i) {
        return static_cast<int16_t>(static_cast<uint8_t>(data[i]) | static_cast<uint8_t>(data[i + 1]) << 8);
    };
    // The output is read in steps of 4 bytes as left/right pairs; a stretch of consecutive tone
    // frames counts as a run only when it is longer than 1000 frames, against the 4410 that one
    // play writes.
    for (size_t i = 0; i + 3 < data.size(); i += 4) {
        if (sampleAt(i) == kToneLeft && sampleAt(i + 2) == kToneRight) {
            ++length;
            continue;
        }
        if (length > 1000) {
            ++runs;
        }
        length = 0;
    }
    EXPECT_EQ(runs, 2) << data.size() << " bytes of output\n" << log;
}

}  // namespace
}  // namespace velmora
