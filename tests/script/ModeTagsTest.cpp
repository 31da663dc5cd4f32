// "exec": requests that act like the keys they stand for.
#include <gtest/gtest.h>

#include "EngineHarness.h"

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
