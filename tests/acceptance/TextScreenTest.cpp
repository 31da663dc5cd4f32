// Message text on the real window: the engine runs a small game folder through the program's own entry
// point, and at each click wait the test captures the screen (the stage's capture, as a screenshot does),
// reads its pixels and then clicks or presses Enter through SDL's event queue. Each game runs on the GPU
// renderer and on the software one. Skipped when no X display can be opened.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
#include "text/CTextLayer.h"

namespace velmora {
namespace {

struct SShot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    using SBox = testing::SInkBox;
    SBox ink(uint32_t color, int tolerance = 80) const {
        SBox box;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (testing::nearColour(at(x, y), color, tolerance)) {
                    box.add(x, y);
                }
            }
        }
        return box;
    }
};

using testing::CWatchedEngine;

class CTextScreenTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "no X display";
        }
        SDL_Quit();
        folder = std::filesystem::temp_directory_path() /
                 ("velmora_text_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }

    void write(const std::string& name, const std::string& contents) {
        std::ofstream(folder / name, std::ios::binary) << contents;
    }

    // Runs main.iet to its end. At each click wait, once the text has settled, the screen is captured and
    // onWait decides how to go on (Enter by default); the log goes to log.
    std::vector<SShot> run(const std::string& script, const std::string& charset = "UTF-8",
                           std::function<bool(CWatchedEngine&, int)> onWait = nullptr) {
        write("system.ini",
              "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=" + charset +
                  "\nDEBUG_MODE=2\nDEBUG_LEVEL=3\nFORCE_SOFTWARE_RENDER=" + (GetParam() ? "1" : "0") + "\n");
        write("main.iet", script);
        std::vector<SShot> shots;
        auto windows = CPlatformFactory::createWindowSystem();
        auto clock = CPlatformFactory::createClock();
        auto system = CPlatformFactory::createSystemServices();
        std::unique_ptr<IInputDevice> input;
        SPlatformServices platform{*windows, *clock, *system};
        int settled = 0;
        platform.engineFactory = [&](CMainWindow& window) -> std::unique_ptr<IWindowEngine> {
            input = CPlatformFactory::createInputDevice();
            auto engine = std::make_unique<CWatchedEngine>(&window, *input, *clock);
            engine->setLogSink([this](const std::string& line) { log += line; });
            engine->afterDraw = [&](CWatchedEngine& e) {
                if (everyFrame) {
                    everyFrame(e);
                }
                if (e.getStatus() != CVelmora::ClickWait) {
                    settled = 0;
                    return;
                }
                ++settled;
                if (settled == 1 && firstFrames != nullptr) {
                    firstFrames->push_back(capture(e));
                }
                // A few frames after the text has fully appeared.
                auto* text = dynamic_cast<CTextLayer*>(e.getStage().getCurrentMessageLayer().get());
                if (text != nullptr && !text->isAppearTweenDone()) {
                    settled = 1;
                    return;
                }
                if (settled != settleFrames) {
                    return;
                }
                shots.push_back(capture(e));
                const bool handled = onWait && onWait(e, static_cast<int>(shots.size()) - 1);
                if (!handled) {
                    pressEnter(e);
                }
                settled = 0;
            };
            return engine;
        };
        platform.clearEngineTables = clearTweenRegistries;
        const std::string path = folder.string();
        const char* argv[] = {"velmora", "-game", path.c_str()};
        EXPECT_EQ(runEntryPoint(3, argv, platform), 0) << log;
        return shots;
    }

    static SShot capture(CWatchedEngine& e) {
        CStage& stage = e.getStage();
        stage.captureScreen();
        SShot shot;
        const std::shared_ptr<ISurface>& surface = stage.getCapture();
        if (surface == nullptr) {
            return shot;
        }
        shot.width = surface->getWidth();
        shot.height = surface->getHeight();
        for (int y = 0; y < shot.height; ++y) {
            const auto* line = static_cast<const uint8_t*>(surface->getLine(y));
            for (int x = 0; x < shot.width; ++x) {
                const uint8_t* p = line + x * 4;
                shot.pixels.push_back(static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16);
            }
        }
        return shot;
    }

    static uint32_t windowId() {
        SDL_Window* window = SDL_GL_GetCurrentWindow();
        if (window == nullptr) {
            window = SDL_GetKeyboardFocus();
        }
        return window != nullptr ? SDL_GetWindowID(window) : 1;
    }

    static void pressEnter(CWatchedEngine&) { pressKey(SDL_SCANCODE_RETURN, SDLK_RETURN); }

    static void pressKey(SDL_Scancode scancode, SDL_Keycode key) {
        for (bool down : {true, false}) {
            SDL_Event e{};
            e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            e.key.windowID = windowId();
            e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
            e.key.keysym.scancode = scancode;
            e.key.keysym.sym = key;
            SDL_PushEvent(&e);
        }
    }

    static void pointer(int x, int y, bool click) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = windowId();
        e.motion.x = x;
        e.motion.y = y;
        SDL_PushEvent(&e);
        if (!click) {
            return;
        }
        for (bool down : {true, false}) {
            SDL_Event b{};
            b.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            b.button.windowID = windowId();
            b.button.button = SDL_BUTTON_LEFT;
            b.button.state = down ? SDL_PRESSED : SDL_RELEASED;
            b.button.clicks = 1;
            b.button.x = x;
            b.button.y = y;
            SDL_PushEvent(&b);
        }
    }

    static void quit() {
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    }

    // Pixels anywhere on the screen that are lit but not the text's red: highlight boxes add white.
    static int brightenedCount(const SShot& shot) {
        int n = 0;
        for (uint32_t p : shot.pixels) {
            n += ((p >> 8) & 0xFF) > 60 ? 1 : 0;
        }
        return n;
    }

    std::filesystem::path folder;
    std::string log;
    // Frames a click wait lasts before its capture.
    int settleFrames = 5;
    // When set, receives a capture of the first frame of each click wait.
    std::vector<SShot>* firstFrames = nullptr;
    // When set, called after every frame drawn.
    std::function<void(CWatchedEngine&)> everyFrame;
    static inline int counter = 0;
};

const char kFont[] =
    "[fontdefault face=\"DejaVu Sans Mono\" size=20 color=FF0000 left=40 top=30 width=240 height=100]"
    "[chgmsg id=msg]";

TEST_P(CTextScreenTest, TextShowsInItsAreaLargerAndLowerAsAsked) {
    const auto shots = run(std::string(kFont) +
                           "Hello@[rp]"
                           "Hello[font size=40]Big@[rp]"
                           "One[rt]Two@[rp][exit]");
    ASSERT_EQ(shots.size(), 3u) << log;
    const auto first = shots[0].ink(0xFF0000);
    ASSERT_GT(first.count, 20) << "red text shows";
    EXPECT_GE(first.left, 40);
    EXPECT_LE(first.right, 40 + 240);
    EXPECT_GE(first.top, 30);
    EXPECT_LE(first.bottom, 30 + 100);
    // Monospace: five cells of the same advance.
    EXPECT_LT(first.width(), 5 * 13);

    const auto bigger = shots[1].ink(0xFF0000);
    EXPECT_GT(bigger.height(), first.height() + 10) << "a larger size gives taller ink";

    const auto twoLines = shots[2].ink(0xFF0000);
    EXPECT_GT(twoLines.height(), 2 * first.height()) << "a line break moves the second line down";
}

TEST_P(CTextScreenTest, RubyStandsAboveItsBaseAndVerticalTextIsTall) {
    const auto shots = run(std::string(kFont) +
                           "[font rubysize=10 rubyface=\"DejaVu Sans Mono\" color=00FF00][ruby "
                           "text=rr]Base[/ruby][font color=FF0000]@[rp]"
                           "[font vertical=1]ABCDE@[exit]");
    ASSERT_EQ(shots.size(), 2u) << log;
    const auto green = shots[0].ink(0x00FF00);
    ASSERT_GT(green.count, 20) << log;
    // Ruby and base share the colour here: the ink reaches above the base band by the ruby band.
    EXPECT_LT(green.top, 30 + 10 + 4);
    const auto vertical = shots[1].ink(0xFF0000);
    ASSERT_GT(vertical.count, 20);
    EXPECT_GT(vertical.height(), vertical.width() * 2) << "vertical text is taller than wide";
}

// Vertical Japanese with the home platform's "@" face stands upright: 一 lies flat and ー stands, while the
// half-width "-" lies along the turned line. The same face without "@" shows 一 on its side.
TEST_P(CTextScreenTest, VerticalTextOfAnAtFaceStandsUpright) {
    const auto shots = run(
        "[fontdefault face=\"@ＭＳ ゴシック\" size=40 vertical=1 color=FF0000 left=200 top=10 width=220 "
        "height=150][chgmsg id=msg]"
        "一[font color=00FF00]ー[font color=0000FF]-@[rp]"
        "[font face=\"ＭＳ ゴシック\" color=FF0000]一@[exit]");
    ASSERT_EQ(shots.size(), 2u) << log;
    const auto one = shots[0].ink(0xFF0000);
    ASSERT_GT(one.count, 20) << log;
    EXPECT_GT(one.width(), 3 * one.height()) << "一 lies flat";
    const auto bar = shots[0].ink(0x00FF00);
    ASSERT_GT(bar.count, 20);
    EXPECT_GT(bar.height(), 3 * bar.width()) << "ー stands in its vertical form";
    EXPECT_GT(bar.top, one.bottom) << "ー below 一";
    const auto hyphen = shots[0].ink(0x0000FF);
    ASSERT_GT(hyphen.count, 4);
    EXPECT_GT(hyphen.height(), hyphen.width()) << "the half-width hyphen lies along the line";
    const auto sideways = shots[1].ink(0xFF0000);
    ASSERT_GT(sideways.count, 20);
    EXPECT_GT(sideways.height(), 3 * sideways.width()) << "without \"@\" the glyph turns with its line";
}

TEST_P(CTextScreenTest, RevealTweenStartsWithLittleInkAndEndsWithAll) {
    std::vector<SShot> first;
    firstFrames = &first;
    const auto shots = run(std::string(kFont) +
                           "[scetween mode=add type=in param=alpha diff=-255 time=300 delay=100]"
                           "Reveal me@[exit]");
    ASSERT_EQ(shots.size(), 1u) << log;
    ASSERT_EQ(first.size(), 1u);
    const int all = shots[0].ink(0xFF0000).count;
    EXPECT_GT(all, 50) << "all of it at the end";
    EXPECT_LT(first[0].ink(0xFF0000).count, all / 4) << "little at the start";
}

TEST_P(CTextScreenTest, OverflowIsReportedAndGoesOnOnANewPage) {
    const auto shots = run(std::string(kFont) + "[font height=40]AAAAAAAAA BBBBBBBBB CCCCCC@[exit]");
    ASSERT_EQ(shots.size(), 2u) << log;
    EXPECT_NE(log.find("メッセージレイヤーがあふれました。"), std::string::npos) << log;
    EXPECT_GT(shots[0].ink(0xFF0000).count, 0);
    const auto second = shots[1].ink(0xFF0000);
    EXPECT_GT(second.count, 0) << "the rest shows on a cleared page";
    EXPECT_LT(second.width(), shots[0].ink(0xFF0000).width()) << "only the rest";
}

// A word wider than the text area goes on over the lines it needs, each filled to the area's width, and
// the words after it follow it, onto the next pages when the area is full: nothing is lost. Five letters
// on a page of their own measure the ink of one.
TEST_P(CTextScreenTest, AWordWiderThanTheAreaShowsWhole) {
    const auto shots =
        run(std::string(kFont) + "[font color=00FF00]AAAAA@[rp][font color=FF0000]one two " +
            "[font color=00FF00]" + std::string(60, 'A') + "[font color=0000FF] three four@[exit]");
    ASSERT_GE(shots.size(), 3u) << log;
    const int letter = shots[0].ink(0x00FF00).count / 5;
    ASSERT_GT(letter, 10) << log;
    const auto before = shots[1].ink(0xFF0000);
    const auto start = shots[1].ink(0x00FF00);
    ASSERT_GT(before.count, 20) << log;
    ASSERT_GT(start.count, 0) << "the long word shows" << log;
    EXPECT_GT(start.top, before.bottom) << "it starts on a line of its own";
    EXPECT_GT(start.width(), 240 - 2 * 13) << "its lines are filled";
    int letters = 0;
    for (size_t i = 1; i < shots.size(); ++i) {
        const auto ink = shots[i].ink(0x00FF00);
        EXPECT_GE(ink.left, 40) << i;
        EXPECT_LE(ink.right, 40 + 240) << i;
        letters += ink.count;
    }
    EXPECT_NEAR(letters, 60 * letter, 3 * letter) << "every letter of the word shows";
    const auto last = shots.back().ink(0x00FF00);
    const auto after = shots.back().ink(0x0000FF);
    ASSERT_GT(after.count, 20) << "the words after it show";
    EXPECT_TRUE(after.top > last.bottom || after.left > last.right) << "after the word's last piece";
}

// A homing click-wait glyph at the wait of an overflow that came right after a line break stands behind the
// last character on the page, as at any other wait.
TEST_P(CTextScreenTest, AHomingGlyphShowsAtAnOverflowsWait) {
    const auto shots = run(std::string(kFont) +
                           "[lyc id=gl width=8 height=8 color=00FF00][lyprop id=gl visible=0][flip]"
                           "[glyph homing=1 layer=gl][font height=40]"
                           "First[rt]Second@[exit]");
    ASSERT_EQ(shots.size(), 2u) << log;
    for (const SShot& shot : shots) {
        const auto text = shot.ink(0xFF0000);
        const auto glyph = shot.ink(0x00FF00);
        ASSERT_GT(text.count, 20) << log;
        EXPECT_EQ(glyph.count, 64) << "the glyph shows at the wait";
        EXPECT_GT(glyph.left, text.right) << "behind the last character";
        EXPECT_LT(glyph.left, text.right + 16);
        EXPECT_GE(glyph.top, 30) << "on the text's line";
        EXPECT_LT(glyph.top, text.bottom);
    }
    EXPECT_GT(shots[1].ink(0xFF0000).width(), shots[0].ink(0xFF0000).width()) << "\"Second\" on its own page";
}

TEST_P(CTextScreenTest, ShiftJisGameShowsItsText) {
    // "あいう" in Shift_JIS.
    const auto shots =
        run(std::string(kFont) + "[font face=IPAGothic]\x82\xa0\x82\xa2\x82\xa4@[exit]", "SHIFT_JIS");
    ASSERT_EQ(shots.size(), 1u) << log;
    EXPECT_GT(shots[0].ink(0xFF0000).count, 30);
}

TEST_P(CTextScreenTest, HidingTheWindowFadesTheTextOutAndShowingItBringsItBack) {
    // At the click wait Space hides the window; once the fade has run the screen is captured and any key
    // shows the window again, whose text fades back in before the next capture.
    std::vector<SShot> hidden;
    int hiddenFrames = 0;
    everyFrame = [&](CWatchedEngine& e) {
        if (e.getStatus() != CVelmora::HideMode) {
            return;
        }
        if (++hiddenFrames == 60) {
            hidden.push_back(capture(e));
            pressEnter(e);
        }
    };
    const auto shots =
        run(std::string(kFont) +
                "[hide allow=1][scetween mode=add type=hide param=alpha diff=-255 time=200]"
                "[scetween mode=add type=show param=alpha diff=-255 time=200]Hidden text@[exit]",
            "UTF-8", [](CWatchedEngine&, int index) {
                if (index == 0) {
                    pressKey(SDL_SCANCODE_SPACE, SDLK_SPACE);
                    return true;
                }
                return false;
            });
    ASSERT_EQ(shots.size(), 2u) << log;
    ASSERT_EQ(hidden.size(), 1u) << "the window was hidden";
    const int shown = shots[0].ink(0xFF0000).count;
    EXPECT_GT(shown, 50);
    EXPECT_EQ(hidden[0].ink(0xFF0000, 120).count, 0) << "no text while hidden";
    EXPECT_EQ(shots[1].ink(0xFF0000).count, shown) << "all of it back";
}

// Pixels in a box whose green channel shows that white was added over the black background and red ink.
int brightened(const SShot& shot, int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            n += ((shot.at(x, y) >> 8) & 0xFF) > 60 ? 1 : 0;
        }
    }
    return n;
}

// A link cut by the overflow: the wait before the page turn shows the page glyph (a green square), and the
// rest on the new page is the same link, whose click runs its label rather than going on.
TEST_P(CTextScreenTest, ALinkCutByAnOverflowShowsThePageGlyphAndGoesOnOnTheNextPage) {
    const auto shots =
        run(std::string(kFont) +
                "[lyc id=pg width=8 height=8 color=00FF00][lyprop id=pg left=300 top=200 visible=0]"
                "[flip][glyph rplayer=pg][font height=40]"
                "[link label=chosen]AAAAAAAAA BBBBBBBBB CCCCCC[/link]@[debugprint data=notchosen]"
                "[exit]\n*chosen\n[debugprint data=picked][exit]",
            "UTF-8", [](CWatchedEngine&, int index) {
                if (index == 1) {
                    pointer(60, 45, true);
                    return true;
                }
                return false;
            });
    ASSERT_EQ(shots.size(), 2u) << log;
    EXPECT_NE(log.find("メッセージレイヤーがあふれました。リンクは次のページに続きます。(CCCCCC)"),
              std::string::npos)
        << log;
    const auto glyph = shots[0].ink(0x00FF00);
    EXPECT_EQ(glyph.count, 64) << "the page glyph at the overflow's wait";
    EXPECT_EQ(glyph.left, 300);
    EXPECT_EQ(glyph.top, 200);
    EXPECT_EQ(shots[1].ink(0x00FF00).count, 0) << "no page turn follows the last wait";
    EXPECT_LT(shots[1].ink(0xFF0000).width(), shots[0].ink(0xFF0000).width()) << "only the rest";
    EXPECT_NE(log.find("picked"), std::string::npos) << log;
    EXPECT_EQ(log.find("notchosen"), std::string::npos) << log;
}

TEST_P(CTextScreenTest, HoveringALinkBrightensItAndAClickRunsItsLabelOnce) {
    // The box pulses while hovered: several captures a few frames apart see it at different phases.
    constexpr int kLooks = 6;
    const auto shots = run(std::string(kFont) +
                               "[link label=chosen]Choose[/link]@[debugprint data=notchosen][exit]\n"
                               "*chosen\n"
                               "[debugprint data=picked]@[linkreset]@[exit]",
                           "UTF-8", [&](CWatchedEngine&, int index) {
                               settleFrames = 7;
                               if (index == 0) {
                                   pointer(60, 45, false);
                                   return true;
                               }
                               if (index < kLooks) {
                                   return true;
                               }
                               if (index == kLooks) {
                                   pointer(60, 45, true);
                                   return true;
                               }
                               if (index == kLooks + 1) {
                                   pointer(300, 200, false);
                                   return false;
                               }
                               if (index == kLooks + 2) {
                                   // Back over the link, which linkreset enabled again.
                                   pointer(61, 45, false);
                                   return true;
                               }
                               return index < kLooks * 2 + 2;
                           });
    ASSERT_EQ(shots.size(), static_cast<size_t>(kLooks * 2 + 3)) << log;
    const auto link = shots[0].ink(0xFF0000);
    ASSERT_GT(link.count, 20);
    auto brightest = [&](int from, int to) {
        int most = 0;
        for (int i = from; i < to; ++i) {
            most = std::max(most, brightened(shots[i], link.left, link.top, link.right, link.bottom));
        }
        return most;
    };
    EXPECT_EQ(brightest(0, 1), 0);
    EXPECT_GT(brightest(1, kLooks + 1), link.width() * 5) << "hovering brightens the link";
    EXPECT_EQ(brightest(kLooks + 1, kLooks + 3), 0) << "disabled after the click";
    EXPECT_GT(brightest(kLooks + 3, kLooks * 2 + 3), link.width() * 5) << "linkreset enables it again";
    EXPECT_NE(log.find("picked"), std::string::npos);
    EXPECT_EQ(log.find("notchosen"), std::string::npos);
}

// A page with a link is cleared and fades out; in the same frame the message layer is put into the layer
// tree again, which copies it. Pointing at and clicking where the faded link stood, once the script has
// stopped, reaches only the copy's own characters: nothing shows there, no label runs, the game goes on
// running. Both placements of the second "chgmsg" copy the layer.
TEST_P(CTextScreenTest, PointingWhereAFadedLinkStoodAfterTheLayerWasCopiedIsHarmless) {
    for (const char* placement : {"1", "0"}) {
        SCOPED_TRACE(placement);
        std::vector<SShot> stopped;
        int frames = 0;
        everyFrame = [&](CWatchedEngine& e) {
            if (e.getStatus() != CVelmora::Stopped) {
                return;
            }
            ++frames;
            if (frames == 5) {
                stopped.push_back(capture(e));
                pointer(30, 28, false);
            } else if (frames == 15) {
                pointer(31, 28, true);
            } else if (frames == 30) {
                stopped.push_back(capture(e));
                quit();
            }
        };
        log.clear();
        run(std::string(
                "[fontdefault size=20 color=FF0000 left=10 top=10 width=300 height=200]"
                "[chgmsg id=m1 layered=1][flip]"
                "[scetween mode=init type=out][scetween mode=add type=out param=alpha diff=-255 time=100]"
                "[link label=x] 選択肢[/link][wait time=200]"
                "[rp]"
                "[chgmsg id=m1 layered=") +
            placement +
            "][flip]"
            "[wait time=300]"
            "[stop]\n"
            "*x\n"
            "[debugprint data=jumped][exit]");
        ASSERT_EQ(stopped.size(), 2u) << log;
        EXPECT_EQ(stopped[0].ink(0xFF0000).count, 0) << "the cleared page has faded out";
        EXPECT_EQ(stopped[1].ink(0xFF0000).count, 0) << "and stays away when pointed at";
        EXPECT_EQ(brightenedCount(stopped[1]), 0) << "no highlight lights up";
        EXPECT_EQ(log.find("jumped"), std::string::npos) << "the cleared link runs nothing";
    }
}

// The free-scroll backlog bound into the layer tree shows the previous page (blue) while the choice on
// screen (red) still lights up under the pointer and runs its label when clicked.
TEST_P(CTextScreenTest, ALinkStillAnswersWhileTheFreeScrollBacklogIsBound) {
    std::vector<SShot> stopped;
    int frames = 0;
    testing::SInkBox link;
    everyFrame = [&](CWatchedEngine& e) {
        if (e.getStatus() != CVelmora::Stopped) {
            return;
        }
        ++frames;
        if (frames == 5) {
            stopped.push_back(capture(e));
            link = stopped.back().ink(0xFF0000);
            pointer(link.centerX(), link.centerY(), false);
        } else if (frames > 5 && frames <= 45 && frames % 8 == 0) {
            // The box pulses: captures a few frames apart see it at different phases.
            stopped.push_back(capture(e));
        } else if (frames == 50) {
            pointer(link.centerX(), link.centerY(), true);
        } else if (frames == 300) {
            quit();  // the click went nowhere
        }
    };
    run(std::string(kFont) +
        "[font color=0000FF]Before[rp][font color=FF0000][link label=x]Choice[/link]"
        "[backloglayer bind=1 id=blog][flip][stop]\n"
        "*x\n"
        "[debugprint data=picked][exit]");
    ASSERT_EQ(stopped.size(), 6u) << log;
    EXPECT_GT(stopped[0].ink(0x0000FF).count, 20) << "the backlog shows the previous page";
    ASSERT_GT(link.count, 20) << "the choice shows";
    EXPECT_EQ(brightened(stopped[0], link.left, link.top, link.right, link.bottom), 0);
    int brightest = 0;
    for (size_t i = 1; i < stopped.size(); ++i) {
        brightest = std::max(brightest, brightened(stopped[i], link.left, link.top, link.right, link.bottom));
    }
    EXPECT_GT(brightest, link.width() * 5) << "hovering the choice lights it up";
    EXPECT_NE(log.find("picked"), std::string::npos) << "the click runs the choice's label";
}

// A choice screen: the text before "stop" fades in with the "in" tweens like text before a click wait,
// and the "@" after the choice does not fade the same text in a second time.
TEST_P(CTextScreenTest, TextBeforeStopFadesInOnceAndTheNextClickWaitKeepsIt) {
    std::vector<SShot> stopped;
    std::vector<SShot> first;
    firstFrames = &first;
    int frames = 0;
    everyFrame = [&](CWatchedEngine& e) {
        if (e.getStatus() != CVelmora::Stopped) {
            return;
        }
        ++frames;
        if (frames == 1 || frames == 40) {
            stopped.push_back(capture(e));
        }
        if (frames == 40) {
            const auto ink = stopped.back().ink(0xFF0000);
            pointer(ink.right - 8, ink.centerY(), true);
        } else if (frames == 300) {
            quit();  // the click went nowhere
        }
    };
    const auto shots = run(std::string(kFont) +
                           "[scetween mode=add type=in param=alpha diff=-255 time=400]"
                           "Pick [link label=x]this[/link][stop]\n"
                           "*x\n"
                           "@[exit]");
    ASSERT_EQ(stopped.size(), 2u) << log;
    const int all = stopped[1].ink(0xFF0000).count;
    EXPECT_GT(all, 50) << "all of it once the tweens are done";
    EXPECT_LT(stopped[0].ink(0xFF0000).count, all / 4) << "little at the start of the stop";
    ASSERT_EQ(first.size(), 1u) << "the choice led to the click wait" << log;
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(first[0].ink(0xFF0000).count, all) << "the click wait's first frame shows all of it";
    EXPECT_EQ(shots[0].ink(0xFF0000).count, all);
}

INSTANTIATE_TEST_SUITE_P(Renderers, CTextScreenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Software" : "Gpu";
                         });

}  // namespace
}  // namespace velmora
