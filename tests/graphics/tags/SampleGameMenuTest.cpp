// The sample game's game menu (examples/demo/rclick.iet, with the macros of macro.iet and the menus of
// menus.iet, read as shipped) run by the engine on pictures of the same sizes: a player who leaves for the
// title and sweeps the pointer over the menu's buttons while the message window fades out gets no error.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>

#include "foundation/CMatrix2D.h"
#include "graphics/CStage.h"
#include "tests/graphics/tags/LayerTagTestSupport.h"

namespace velmora {
namespace {

constexpr int kLeftButton = 1;

std::string demoScript(const std::string& name) {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/examples/demo/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A page of the story as main.iet sets it up: the message window, the message layer "msg" in the tree,
// the right-click script; t.title 0 makes rclick.iet open the game menu.
const char kMain[] =
    "[speed]\n"
    "[rclick allow=1]\n"
    "[lyc id=30 width=1200 height=230 color=101830]\n"
    "[lyprop id=30 left=40 top=480]\n"
    "[fontdefault left=90 top=496 width=1100 height=200 size=28]\n"
    "[chgmsg id=msg layered=1]\n"
    "[var name=t.title data=0]\n"
    "[flip]\n"
    "[debugprint data=\"demo: page\"]\n"
    "ページ@\n"
    "[stop]\n";

// Where the pointer goes first after the click: onto another button (its rollover runs the halo's "glow"),
// or off the buttons (the rollout of the clicked one runs "unglow").
struct SSweep {
    const char* name;
    float firstX;
    float firstY;
};

void PrintTo(const SSweep& sweep, std::ostream* out) { *out << sweep.name; }

class SampleGameMenu : public ::testing::TestWithParam<SSweep> {
protected:
    void SetUp() override {
        game = std::make_unique<CEngineHarness>(
            std::initializer_list<std::pair<const std::string, std::string>>{
                {"main.iet", kMain},
                {"macro.iet", demoScript("macro.iet")},
                {"rclick.iet", demoScript("rclick.iet")},
                {"menus.iet", demoScript("menus.iet")}},
            "[WINDOWS]\nWIDTH=1280\nHEIGHT=720\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n");
        // The pictures of the game menu, at the sizes tools/make-demo-assets draws them.
        game->writeFile("image/panel_menu.png", testing::solidPng(900, 350, kSurfaceArgb, 0xFF101838u));
        game->writeFile("image/btn_glow.png", testing::solidPng(400, 100, kSurfaceArgb, 0x80FFD060u));
        for (const char* button : {"save", "loadgame", "backlog", "settings", "title", "back"}) {
            game->writeFile(std::string("image/btn_") + button + ".png",
                            testing::solidPng(360, 60, kSurfaceArgb, 0xFF304070u));
        }
        ASSERT_FALSE(game->boot());
    }

    // Steps frames until the log holds text; false when it never comes.
    bool runUntil(const std::string& text, int frames = 300) {
        for (int i = 0; i < frames && !game->logContains(text); ++i) {
            game->step();
        }
        return game->logContains(text);
    }

    // Puts the pointer on a point of the game's 1280 x 720 screen.
    void pointAt(float x, float y) {
        float wx = 0;
        float wy = 0;
        game->engine().getStage().getViewMatrix().transformPoint(x, y, wx, wy);
        game->inputDevice().cursorX = static_cast<int>(wx);
        game->inputDevice().cursorY = static_cast<int>(wy);
    }

    std::unique_ptr<CEngineHarness> game;
};

TEST_P(SampleGameMenu, LeavingForTheTitleWhileThePointerSweepsTheMenuLogsNoMissingLayer) {
    ASSERT_TRUE(runUntil("demo: page"));
    game->step(5);
    ASSERT_EQ(game->status(), CVelmora::ClickWait);
    game->pressRole(1);
    ASSERT_TRUE(runUntil("demo: game menu")) << "the right button opens the game menu";

    // The halo comes under the pointer on "back to the title", and a click takes it.
    pointAt(850, 220);
    game->step(2);
    ASSERT_TRUE(game->logContains("[glow handler=\"glow\" id=\"ui.6\""));
    game->tapKey(kLeftButton);
    game->step();
    ASSERT_TRUE(game->logContains("[lytween from=\"255\" id=\"msg\""))
        << "the title's way began: the window fades out";
    ASSERT_EQ(game->status(), CVelmora::TimedWait);

    // While the message window fades, the pointer crosses where the menu's buttons were.
    const float sweep[][2] = {{GetParam().firstX, GetParam().firstY}, {430, 140}, {430, 220}, {430, 300},
                              {850, 140}, {850, 300}, {640, 350}, {850, 220}};
    for (const auto& point : sweep) {
        pointAt(point[0], point[1]);
        game->step();
        ASSERT_EQ(game->status(), CVelmora::TimedWait) << "still fading at " << point[0] << "," << point[1];
    }
    ASSERT_TRUE(runUntil("[reset]")) << "the way to the title ends in the reset";
    std::string missing;
    for (const std::string& line : game->log()) {
        if (line.find("指定されたレイヤーが見つかりません") != std::string::npos) {
            missing += line + "\n";
        }
    }
    EXPECT_EQ(missing, "") << "handlers of the menu's buttons ran on layers already gone";
}

INSTANTIATE_TEST_SUITE_P(FirstMoves, SampleGameMenu,
                         ::testing::Values(SSweep{"OntoAnotherButton", 430, 300},
                                           SSweep{"OffTheButtons", 640, 350}),
                         [](const ::testing::TestParamInfo<SSweep>& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
