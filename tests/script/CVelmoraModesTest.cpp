// The play modes driven the way the player drives them. The engine's own events fire where the player
// causes them (automode, the command and control skips, the hide and backlog views in and out, a turned
// screen), each running its "seton" registration once; the right-click script opens and is left; F5
// reloads the scripts; automode waits its delay and for the voices it syncs with; the control skip passes
// the click waits; a load brings its scene in through its transition.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineHarness.h"
#include "app/CVelmoraKeyConfig.h"
#include "graphics/CStage.h"
#include "platform/null/CNullWindowSystem.h"
#include "save/CSaveData.h"
#include "script/CVelmoraVariables.h"
#include "tests/media/SoundTestSupport.h"

namespace velmora {
namespace {

const char kIni[] = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\nWIDTH=320\nHEIGHT=240\n";
const char kMonoFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

const char* const kEvents[] = {"automodein",    "automodeout",    "commandskipin", "commandskipout",
                               "controlskipin", "controlskipout", "hidein",        "hideout",
                               "backlogin",     "backlogout",     "dirchg"};

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A game with a message layer and a page in its backlog that registers every engine event, each counting
// itself in "t.<event>", allows every mode, and waits for a click.
std::string eventGame() {
    std::string script =
        "[fontdefault face=mono.ttf size=20 left=20 top=30 width=280 height=200][chgmsg id=msg]\n";
    for (const char* event : kEvents) {
        script += std::string("[seton") + event + " label=" + event + " call=1]\n";
    }
    script += "[automode][skip unread=1][hide][backlog]A[rp]Now@[stop]\n";
    for (const char* event : kEvents) {
        script +=
            std::string("*") + event + "\n[var name=t." + event + " data=$t." + event + "+1]\n[return]\n";
    }
    return script;
}

class EngineEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(game.boot());
        game.step(3);
        ASSERT_EQ(game.status(), CVelmora::ClickWait);
    }
    void press(int role) {
        game.pressRole(role);
        game.step(2);
    }
    // The events that have fired, with their counts.
    std::string fired() {
        std::string out;
        for (const char* event : kEvents) {
            const std::string count = game.variable(std::string("t.") + event);
            if (!count.empty() && count != "0") {
                out += std::string(out.empty() ? "" : " ") + event + "=" + count;
            }
        }
        return out;
    }

    CEngineHarness game{{{"main.iet", eventGame()}, {"mono.ttf", readFile(kMonoFont)}}, kIni};
};

TEST_F(EngineEvents, AutomodeKeysFireAutomodeInAndOut) {
    press(kRoleAutoOn);
    EXPECT_TRUE(game.engine().autoMode);
    EXPECT_EQ(fired(), "automodein=1");
    press(kRoleAutoOff);
    EXPECT_FALSE(game.engine().autoMode);
    EXPECT_EQ(fired(), "automodein=1 automodeout=1");
}

TEST_F(EngineEvents, SkipKeysFireCommandSkipInAndOut) {
    press(kRoleSkipOn);
    EXPECT_TRUE(game.engine().commandSkip);
    EXPECT_EQ(fired(), "commandskipin=1");
    press(kRoleSkipOff);
    EXPECT_FALSE(game.engine().commandSkip);
    EXPECT_EQ(fired(), "commandskipin=1 commandskipout=1");
}

TEST_F(EngineEvents, HoldingTheControlSkipKeyFiresControlSkipInAndLettingGoOut) {
    const int key = *game.engine().getKeyConfig().getRoleKeys(kRoleControlSkip).begin();
    game.inputDevice().press(key);
    game.step(3);
    EXPECT_TRUE(game.engine().controlSkip);
    EXPECT_EQ(fired(), "controlskipin=1") << "once, however long it is held";
    game.inputDevice().release(key);
    game.step(2);
    EXPECT_FALSE(game.engine().controlSkip);
    EXPECT_EQ(fired(), "controlskipin=1 controlskipout=1");
}

TEST_F(EngineEvents, HideAndShowKeysFireHideInAndOut) {
    press(kRoleHide);
    EXPECT_EQ(game.status(), CVelmora::HideMode);
    EXPECT_EQ(fired(), "hidein=1");
    press(kRoleShow);
    EXPECT_EQ(game.status(), CVelmora::ClickWait);
    EXPECT_EQ(fired(), "hidein=1 hideout=1");
}

TEST_F(EngineEvents, BacklogKeysFireBacklogInAndOut) {
    press(kRoleBacklogOpen);
    EXPECT_EQ(game.status(), CVelmora::BacklogMode);
    EXPECT_EQ(fired(), "backlogin=1");
    press(kRoleBacklogClose);
    EXPECT_EQ(game.status(), CVelmora::ClickWait);
    EXPECT_EQ(fired(), "backlogin=1 backlogout=1");
}

TEST_F(EngineEvents, ATurnedScreenFiresDirectionChangeWithBothDirections) {
    game.step(3);
    EXPECT_EQ(fired(), "") << "a screen that does not turn fires nothing";
    game.engine().screenDirection = 1;
    game.step(2);
    EXPECT_EQ(fired(), "dirchg=1");
    EXPECT_EQ(game.variable("s.status.screendirection"), "1");
    EXPECT_EQ(game.variable("s.status.screendirectionprevious"), "0");
    EXPECT_EQ(game.status(), CVelmora::ClickWait) << "the called handler came back to the wait";
}

// A game of plain settings whose main.iet is script; booted and run for one frame.
std::unique_ptr<CEngineHarness> playGame(
    const std::string& script, std::initializer_list<std::pair<const std::string, std::string>> more = {}) {
    auto game = std::make_unique<CEngineHarness>(
        std::initializer_list<std::pair<const std::string, std::string>>{{"main.iet", script}});
    for (const auto& [name, contents] : more) {
        game->writeFile(name, contents);
    }
    EXPECT_FALSE(game->boot());
    game->step();
    return game;
}

void press(CEngineHarness& game, int role) {
    game.pressRole(role);
    game.step(2);
}

TEST(PlayModes, TheRightClickScriptOpensAtAWaitAndIsLeftThroughItsLeaveLabel) {
    auto game = playGame("[rclick]\n@\n[var name=t.main data=on]\n[stop]\n",
                         {{"rclick.iet",
                           "[var name=t.opened data=1]\n[stop]\n*leave\n[var name=t.left data=1]\n"
                           "[return]\n"}});
    ASSERT_EQ(game->status(), CVelmora::ClickWait);
    press(*game, kRoleRightClick);
    EXPECT_EQ(game->variable("t.opened"), "1");
    EXPECT_TRUE(game->engine().inRclick);
    EXPECT_EQ(game->engine().getCaret().file, "rclick.iet");
    // The advance role does not leave it.
    press(*game, kRoleAdvance);
    EXPECT_TRUE(game->engine().inRclick);
    EXPECT_EQ(game->variable("t.main"), "");

    press(*game, kRoleLeaveRightClick);
    EXPECT_EQ(game->variable("t.left"), "1");
    EXPECT_FALSE(game->engine().inRclick);
    EXPECT_EQ(game->engine().getCaret().file, "main.iet");
    EXPECT_EQ(game->status(), CVelmora::ClickWait) << "back in the wait it interrupted";
    EXPECT_EQ(game->variable("t.main"), "");
    press(*game, kRoleAdvance);
    EXPECT_EQ(game->variable("t.main"), "on");
}

TEST(PlayModes, WithoutRclickTheRightClickRoleDoesNothing) {
    auto game = playGame("@\n[stop]\n", {{"rclick.iet", "[var name=t.opened data=1]\n[stop]\n"}});
    press(*game, kRoleRightClick);
    EXPECT_EQ(game->variable("t.opened"), "");
    EXPECT_EQ(game->status(), CVelmora::ClickWait);
}

// The virtual key code of F5.
constexpr int kF5 = 0x74;

// F5 at a wait drops the loaded scripts and reads them again (with a message box saying so), so an edited
// script runs as it now reads; without it the cached one goes on running.
TEST(PlayModes, F5ReloadsTheScriptsInDebugMode) {
    for (bool reload : {false, true}) {
        SCOPED_TRACE(reload);
        auto game = playGame("[call file=sub.iet label=s]\n@\n[call file=sub.iet label=s]\n[stop]\n",
                             {{"sub.iet", "*s\n[var name=t.v data=old]\n[return]\n"}});
        ASSERT_EQ(game->status(), CVelmora::ClickWait);
        ASSERT_EQ(game->variable("t.v"), "old");
        game->writeFile("sub.iet", "*s\n[var name=t.v data=new]\n[return]\n");
        if (reload) {
            game->tapKey(kF5);
            game->step(2);
        }
        auto& windows = static_cast<CNullWindowSystem&>(game->engine().getWindow()->getWindowSystem());
        ASSERT_EQ(windows.messageBoxes.size(), reload ? 1u : 0u);
        if (reload) {
            EXPECT_EQ(windows.messageBoxes[0].caption, "デバッグ");
            EXPECT_NE(windows.messageBoxes[0].text.find("現在のスクリプトを再読み込みしました"),
                      std::string::npos);
        }
        EXPECT_EQ(game->status(), CVelmora::ClickWait);
        press(*game, kRoleAdvance);
        EXPECT_EQ(game->variable("t.v"), reload ? "new" : "old");
    }
}

// In automode a click wait ends by itself once "s.automodewait" has passed, and not while a sound effect
// of a channel it syncs with still plays.
TEST(PlayModes, AutomodeWaitsItsDelayAndForTheVoicesItSyncsWith) {
    // Two seconds of sound.
    const std::string voice = testing::makeWave(1, 8000, 8, std::string(16000, '\x90'));
    struct SCase {
        const char* what;
        const char* sync;
        // Frames of 16 ms after which the wait is still on, and after which it is over.
        int stillWaiting;
        int over;
    };
    const SCase cases[] = {
        {"delay only", "", 28, 34},                  // 500 ms
        {"other channel", "syncse=bgm", 28, 34},     //
        {"synced voice", "syncse=voice", 110, 400},  // the voice's two seconds and then some
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto game = playGame(std::string("[automode ") + c.sync +
                                 "]\n[var name=s.automodewait data=500]\n[seplay id=voice file=voice]\n@\n"
                                 "[var name=t.on data=1]\n[stop]\n",
                             {{"voice.wav", voice}});
        ASSERT_EQ(game->status(), CVelmora::ClickWait);
        game->pressRole(kRoleAutoOn);
        game->step(1);
        ASSERT_TRUE(game->engine().autoMode);
        int frames = 1;
        for (; frames < c.stillWaiting; ++frames) {
            game->step();
        }
        EXPECT_EQ(game->variable("t.on"), "") << "after " << frames * 16 << " ms";
        for (; frames < c.over && game->variable("t.on").empty(); ++frames) {
            game->step();
        }
        EXPECT_EQ(game->variable("t.on"), "1") << "after " << frames * 16 << " ms";
    }
}

// Holding the control-skip key passes every click wait, unread text too; letting go stops at the next.
TEST(PlayModes, HoldingControlSkipPassesTheClickWaits) {
    auto game =
        playGame("@\n[var name=t.a data=1]\n@\n[var name=t.b data=1]\n@\n[var name=t.c data=1]\n[stop]\n");
    ASSERT_EQ(game->status(), CVelmora::ClickWait);
    const int key = *game->engine().getKeyConfig().getRoleKeys(kRoleControlSkip).begin();
    game->inputDevice().press(key);
    for (int i = 0; i < 10 && game->status() != CVelmora::Stopped; ++i) {
        game->step();
    }
    EXPECT_EQ(game->variable("t.a") + game->variable("t.b") + game->variable("t.c"), "111");
    EXPECT_EQ(game->status(), CVelmora::Stopped);
    game->inputDevice().release(key);
    game->step(2);
    EXPECT_FALSE(game->engine().controlSkip);
}

// "load" with a transition brings the loaded scene in through it: the restored game waits for the
// transition, then stands where the save was made.
TEST(PlayModes, ALoadWithATransitionShowsTheLoadedSceneThroughIt) {
    auto game = playGame("[var name=x data=saved]\n@\n[var name=x data=later]\n[stop]\n");
    ASSERT_EQ(game->status(), CVelmora::ClickWait);
    CVelmora& e = game->engine();
    e.getSaveData().save(true, true, "slot.dat");
    press(*game, kRoleAdvance);
    ASSERT_EQ(game->variable("x"), "later");
    ASSERT_EQ(game->status(), CVelmora::Stopped);

    CScriptBlock load("load", 0);
    load.params = {{"file", "slot.dat"}, {"type", "1"}, {"time", "320"}, {"input", "0"}};
    e.executeTag(false, load);
    EXPECT_EQ(game->variable("x"), "saved");
    EXPECT_EQ(e.getStage().getTransitionType(), 1);
    EXPECT_EQ(game->status(), CVelmora::TimedWait);
    game->step(10);
    EXPECT_EQ(game->status(), CVelmora::TimedWait) << "the transition still runs";
    game->step(15);
    EXPECT_EQ(e.getStage().getTransitionType(), 0);
    EXPECT_EQ(game->status(), CVelmora::ClickWait) << "where the save was made";
    EXPECT_EQ(game->variable("x"), "saved");
}

}  // namespace
}  // namespace velmora
