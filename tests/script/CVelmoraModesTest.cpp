// The engine's own events fired where the player causes them: the mode keys switch automode, the command
// and control skips, the hide and backlog views in and out, and a turned screen; every switch runs its
// "seton" registration once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineHarness.h"
#include "app/CVelmoraKeyConfig.h"
#include "script/CVelmoraVariables.h"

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

}  // namespace
}  // namespace velmora
