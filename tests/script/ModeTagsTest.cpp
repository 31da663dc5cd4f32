// "exec": requests that act like the keys they stand for.
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineHarness.h"
#include "foundation/FilePaths.h"
#include "app/CFps.h"
#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "save/CSaveData.h"
#include "script/CVelmoraVariables.h"

namespace velmora {
namespace {

TEST(ExecTag, RightClickRequestWaitsOneFrameThenOpensTheScriptWithoutTheKey) {
    CEngineHarness game({{"main.iet", "[exec command=rclick]\n[debugprint data=after-wait]\n[@]\n"},
                         {"rclick.iet", "[debugprint data=in-rclick]\n[@]\n*leave\n[return]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(game.status(), CVelmora::TimedWait);
    EXPECT_FALSE(game.logContains("after-wait"));
    game.step();
    EXPECT_TRUE(game.logContains("after-wait"));  // the one-frame wait is over
    EXPECT_FALSE(game.logContains("in-rclick"));
    // The request is served at the next click wait, although the right-click key is not allowed.
    game.step();
    EXPECT_TRUE(game.logContains("in-rclick"));
    EXPECT_TRUE(game.engine().inRclick);
}

TEST(ExecTag, SkipTogglesAndModeSetsEvenWhenNotAllowed) {
    CEngineHarness game({{"main.iet", "[exec command=skip]\n[debugprint data=$s.status.commandskip]\n"
                                      "[exec command=skip]\n[debugprint data=$s.status.commandskip]\n"
                                      "[exec command=automode]\n[exec command=automode mode=0]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.engine().autoModeAllowed = false;
    game.engine().skipUnread = true;  // an unread block would otherwise end the skip at once
    game.step();
    std::vector<std::string> printed;
    for (const std::string& line : game.log()) {
        if (line.rfind("main.iet(2): ", 0) == 0 || line.rfind("main.iet(4): ", 0) == 0) {
            if (line.find('[') == std::string::npos) {
                printed.push_back(line.substr(line.size() - 1));
            }
        }
    }
    EXPECT_EQ(printed, (std::vector<std::string>{"1", "0"}));
    EXPECT_FALSE(game.engine().autoMode);
    EXPECT_EQ(game.variable("s.status.automode"), "0");
}

TEST(ExecTag, MinimizeTogglesTheWindowAndOtherCommandsDoNothing) {
    CEngineHarness game({{"main.iet", "[exec command=minimize]\n[exec command=nonsense]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_TRUE(game.engine().getWindow()->getHandle()->isMinimized());
    EXPECT_EQ(game.status(), CVelmora::Stopped);
    game.engine().executeTag(false, CScriptBlock("exec", "command", "minimize", 0));
    EXPECT_FALSE(game.engine().getWindow()->getHandle()->isMinimized());
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Runs one tag on a booted engine that waits in its first "stop".
struct SModeGame {
    CEngineHarness game{{"main.iet", "[stop]\n"}};
    SModeGame() {
        EXPECT_FALSE(game.boot());
        game.step();
    }
    CVelmora& engine() { return game.engine(); }
    void run(const std::string& name, std::initializer_list<std::pair<const char*, const char*>> params) {
        CScriptBlock block(name, 1);
        for (const auto& [key, value] : params) {
            block.params[key] = value;
        }
        engine().executeTag(false, block);
    }
};

TEST(KeyconfigTag, SetsKeysAndWheelFlagsAndNeedsARole) {
    SModeGame g;
    g.run("keyconfig", {{"role", "1"}, {"keys", "2,136"}});
    EXPECT_EQ(g.engine().getKeyConfig().getRoleKeys(1), (std::set<int>{2}));
    EXPECT_TRUE(g.engine().getKeyConfig().getWheelUp(1));
    EXPECT_FALSE(g.engine().getKeyConfig().getWheelDown(1));
    g.run("keyconfig", {{"role", "1"}});  // no keys: the role has none at all
    EXPECT_TRUE(g.engine().getKeyConfig().getRoleKeys(1).empty());
    EXPECT_FALSE(g.engine().getKeyConfig().getWheelUp(1));
    g.run("keyconfig", {{"keys", "13"}});
    EXPECT_TRUE(g.game.logContains("[keyconfig keys=\"13\"] roleパラメータが必要です。"));
}

TEST(MouseTag, HidesShowsAndStartsTheAutoHide) {
    SModeGame g;
    g.run("mouse", {{"hide", "1"}});
    EXPECT_TRUE(g.engine().isCursorHidden());
    g.run("mouse", {{"hide", "0"}});
    EXPECT_FALSE(g.engine().isCursorHidden());
    g.run("mouse", {{"autohide", "500"}});
    EXPECT_EQ(g.engine().getCursorAutoHideDelay(), 500u);
    EXPECT_NE(g.engine().cursorAutoHideStart, 0u);
    g.game.step(40);  // 640 ms without movement: the frame update hides the cursor
    EXPECT_EQ(g.engine().cursorAutoHideStart, 0u);
}

TEST(ModeSettingTags, StoreWhatTheFrameUpdateReads) {
    SModeGame g;
    CVelmora& e = g.engine();
    g.run("rclick", {{"file", "menu.iet"}});
    EXPECT_TRUE(e.rclickAllowed);  // a missing "allow" reads as allowed
    EXPECT_EQ(e.rclickFile, "menu.iet");
    g.run("rclick", {{"allow", "0"}});
    EXPECT_FALSE(e.rclickAllowed);
    EXPECT_EQ(e.rclickFile, "menu.iet");

    g.run("avoid", {{"file", "avoid.png"}, {"windowbutton", "2"}});
    EXPECT_EQ(e.avoidFile, "avoid.png");
    EXPECT_EQ(e.avoidWindowButton, 2);
    g.run("avoid", {});
    EXPECT_EQ(e.avoidFile, "");
    EXPECT_EQ(e.avoidWindowButton, 0);

    g.run("autosave", {{"allow", "2"}});
    EXPECT_EQ(e.autosaveMode, 2);
    g.run("autosave", {{"allow", "3"}});
    EXPECT_EQ(e.autosaveMode, 2);

    g.run("alreadyread", {{"mode", "0"}});
    EXPECT_FALSE(e.alreadyReadEnabled);
    g.run("hide", {{"window", "b,a,b"}});
    EXPECT_TRUE(e.hideAllowed);
    EXPECT_EQ(e.hideLayers, (std::set<std::string>{"a", "b"}));
}

TEST(AutomodeTag, ConfiguresAndForbiddingSwitchesItOff) {
    SModeGame g;
    CVelmora& e = g.engine();
    g.run("automode", {{"layer", "icon"}, {"stopbyclick", "0"}, {"syncse", "voice,bgm"}});
    EXPECT_TRUE(e.autoModeAllowed);
    EXPECT_TRUE(e.automodeIcons[""].flag);
    EXPECT_EQ(e.automodeIcons[""].layer, "icon");
    EXPECT_FALSE(e.stopAutoModeByClick);
    EXPECT_EQ(e.autoModeSyncChannels, (std::vector<std::string>{"voice", "bgm"}));
    e.setAutoMode(true, false);
    EXPECT_TRUE(e.autoMode);
    g.run("automode", {{"allow", "0"}});
    EXPECT_FALSE(e.autoMode);
    EXPECT_FALSE(e.autoModeAllowed);
    EXPECT_FALSE(e.automodeIcons[""].flag);
    EXPECT_EQ(e.automodeIcons[""].layer, "icon");  // the name stays
}

TEST(SkipTag, ForbiddingEndsARunningSkipAndUnreadIsKept) {
    SModeGame g;
    CVelmora& e = g.engine();
    g.run("skip", {{"unread", "1"}});
    EXPECT_TRUE(e.skipAllowed);
    EXPECT_TRUE(e.skipUnread);
    e.setCommandSkip(true, false);
    g.run("skip", {{"allow", "0"}});
    EXPECT_FALSE(e.commandSkip);
    EXPECT_FALSE(e.skipAllowed);
    EXPECT_EQ(g.game.variable("s.status.commandskip"), "0");
}

TEST(ResetTag, RebootsKeepingGlobalAndSystemVariables) {
    SModeGame g;
    CVelmora& e = g.engine();
    e.getVariables().setInt("g.kept", 1);
    e.getVariables().setInt("s.kept", 2);
    e.getVariables().setInt("slot", 3);
    e.hideAllowed = true;
    g.run("reset", {});
    EXPECT_EQ(g.game.variable("g.kept"), "1");
    EXPECT_EQ(g.game.variable("s.kept"), "2");
    EXPECT_EQ(e.getVariables().find("slot"), nullptr);
    EXPECT_FALSE(e.hideAllowed);
    EXPECT_EQ(e.getCaret().file, "main.iet");
    EXPECT_EQ(e.getCaret().index, 0);
}

// A reset starts the game over with these settings as a new game has them, also those a tag sets only when
// its parameter is given, and a cursor that the reset shows again is told as shown.
TEST(ResetTag, GivesTheSettingsTheirStartValues) {
    SModeGame g;
    CVelmora& e = g.engine();
    g.run("skip", {{"unread", "1"}});
    g.run("avoid", {{"file", "avoid.png"}, {"windowbutton", "2"}});
    g.run("mouse", {{"hide", "1"}});
    ASSERT_TRUE(e.skipUnread);
    ASSERT_EQ(e.avoidWindowButton, 2);
    ASSERT_TRUE(e.isCursorHidden());
    g.run("reset", {});
    EXPECT_FALSE(e.skipUnread);
    EXPECT_EQ(e.avoidFile, "");
    EXPECT_EQ(e.avoidWindowButton, 0);
    EXPECT_FALSE(e.isCursorHidden());
}

// A slot named outside the game and save folders (by a variable that a slot brought back, say) is neither
// written nor read: the tag logs why and does nothing.
TEST(LoadTag, SlotsOutsideTheGameAreNeitherWrittenNorRead) {
    SModeGame g;
    const std::filesystem::path save = CFileBases::getSaveFolder();
    const std::filesystem::path outside = CFileBases::getGameFolder() + "_outside";
    std::filesystem::create_directories(outside);
    g.run("save", {{"file", "inside.dat"}});
    g.engine().getSaveData().flushWrites();
    ASSERT_TRUE(std::filesystem::exists(save / "inside.dat"));
    std::filesystem::copy_file(save / "inside.dat", outside / "there.dat");
    const std::string climbing = std::filesystem::relative(outside, save).string();
    for (const std::string& name : {(outside / "written.dat").string(), climbing + "/climbed.dat"}) {
        g.run("save", {{"file", name.c_str()}});
    }
    g.run("var", {{"name", "t.after"}, {"data", "1"}});
    g.run("load", {{"file", (outside / "there.dat").c_str()}});
    g.engine().getSaveData().flushWrites();
    EXPECT_FALSE(std::filesystem::exists(outside / "written.dat"));
    EXPECT_FALSE(std::filesystem::exists(outside / "climbed.dat"));
    EXPECT_EQ(g.game.logCount("fileパラメータのファイルがゲームフォルダとセーブフォルダの外にあります。"), 3u);
    EXPECT_EQ(g.game.variable("t.after"), "1") << "the game was not loaded";
    std::filesystem::remove_all(outside);
}

TEST(LoadTag, FailedLoadStartsNoTransition) {
    SModeGame g;
    g.run("load", {{"file", "missing.dat"}, {"type", "1"}, {"time", "500"}});
    // A failed load never reaches the transition its block describes: nothing fades, nothing waits.
    EXPECT_EQ(g.engine().getStage().getTransitionType(), 0);
    EXPECT_EQ(g.engine().transitionTweenId, 0);
    EXPECT_EQ(g.game.status(), CVelmora::Stopped);
    // The same block handed to "trans" does start one, so the checks above can see it.
    g.run("trans", {{"type", "1"}, {"time", "500"}});
    EXPECT_EQ(g.engine().getStage().getTransitionType(), 1);
    EXPECT_NE(g.engine().transitionTweenId, 0);
}

// A load rebuilds the scene on the back pages, so only the load's transition, or a flip or "trans" that
// the script reaches before it first waits, shows it; a load that leaves the scene hidden where the loaded
// script first waits says so once, as a warning.
TEST(LoadTag, ALoadThatLeavesTheSceneOnTheBackPagesWarns) {
    const char kHidden[] = "ロードした場面は裏ページにあり、まだ表示されていません。";
    struct SCase {
        const char* what;
        const char* load;
        // What the script does right after its save (and so right after the load).
        const char* afterSave;
        bool warned;
        bool shown;
        // The load's frame works past its budget (the test's clock jumps while the load runs), so the
        // loaded script goes on in the next frame.
        bool slowLoad = false;
    };
    const SCase cases[] = {
        {"without a type", "[load file=slot1.dat]", "", true, false},
        {"with a transition", "[load file=slot1.dat type=1 time=0]", "", false, true},
        {"with a flip after the save", "[load file=slot1.dat]", "[flip]", false, true},
        {"with a transition after the save", "[load file=slot1.dat]", "[trans type=1 time=0]", false, true},
        {"with a flip after the save, a slow load", "[load file=slot1.dat]", "[flip]", false, true, true},
        {"without a type, a slow load", "[load file=slot1.dat]", "", true, false, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The load stands in a script of its own; the loaded game goes on in main.iet.
        std::string script =
            std::string("[lyc id=bg width=8 height=8 color=336699]\n[flip]\n[save file=slot1.dat]\n") +
            c.afterSave +
            "\n[var name=g.runs data=$g.runs+1]\n[if estimate=$g.runs==1]\n[jump file=loader.iet]\n"
            "[/if]\n[stop]\n";
        CEngineHarness game({{"main.iet", script}, {"loader.iet", std::string("\n") + c.load + "\n"}});
        ASSERT_FALSE(game.boot());
        // The log from here on, which a slow load's sink keeps in place of the harness.
        std::vector<std::string> slowLog;
        if (c.slowLoad) {
            game.engine().setLogSink([&game, &slowLog](const std::string& line) {
                slowLog.push_back(line);
                if (line.find("[load ") != std::string::npos) {
                    game.clock().advance(kMaxFrameWorkMilliseconds + 50);
                }
            });
        }
        // The restore may go on over several frames; the frame after the script stops runs what the load
        // left for the next frame.
        for (int frame = 0; frame < 600 && game.status() != CVelmora::Stopped; ++frame) {
            game.step();
        }
        game.step();
        EXPECT_EQ(game.variable("g.runs"), "2");
        EXPECT_EQ(game.status(), CVelmora::Stopped);
        const auto& root = game.engine().getStage().getRoot();
        EXPECT_EQ(root->getForeChildren().count("bg") == 1, c.shown);
        int warnings = 0;
        for (const std::string& line : c.slowLoad ? slowLog : game.log()) {
            if (line.find(kHidden) != std::string::npos) {
                ++warnings;
                EXPECT_EQ(line.rfind("loader.iet(2): [load ", 0), 0u) << line;
            }
        }
        EXPECT_EQ(warnings, c.warned ? 1 : 0);
    }
}

}  // namespace
}  // namespace velmora
