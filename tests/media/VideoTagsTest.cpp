// The "video" tag run by the engine on small games with movie files, frame by frame, with the clock turned
// by hand: full-window movies with their wait and skip settings, and the messages of layer movies.
#include <gtest/gtest.h>

#include "app/CVelmoraKeyConfig.h"
#include "graphics/CStage.h"
#include "media/video/CVideo.h"
#include "script/CVelmoraVariables.h"
#include "tests/media/VideoTestSupport.h"
#include "tests/script/EngineHarness.h"

namespace velmora {
namespace {

const char kPlayFailed[] = "再生に失敗しました。";
const char kFileNotFound[] = "指定されたファイルは見つかりません。";
const char kUnsupported[] = "指定されたファイルは非対応形式です。";

std::string fixture(const std::string& name) {
    auto bytes = testing::readVideoFixture(name);
    return std::string(bytes.begin(), bytes.end());
}

// A game whose "main.iet" runs the script and then sets t.after, with the movie fixtures in "mov/".
std::unique_ptr<CEngineHarness> startGame(const std::string& script) {
    auto game =
        std::make_unique<CEngineHarness>(std::initializer_list<std::pair<const std::string, std::string>>{
            {"main.iet", script + "\n[var name=t.after data=1]\n[stop]\n"}});
    for (const char* name : {"movie.webm", "count.mja", "count.ogv"}) {
        game->writeFile(std::string("mov/") + name, fixture(name));
    }
    game->writeFile("mov/notes.txt", "not a movie");
    EXPECT_FALSE(game->boot());
    game->step();
    return game;
}

TEST(VideoTag, AFullWindowMovieHoldsTheScriptUntilItEnds) {
    auto game = startGame("[video file=mov/movie.webm]");
    EXPECT_EQ(game->status(), CVelmora::VideoWait);
    EXPECT_TRUE(game->engine().getStage().isVideoActive());
    EXPECT_EQ(game->engine().videoSkipMode, 1);
    game->step(30);
    EXPECT_EQ(game->status(), CVelmora::VideoWait) << "half a second into a one-second movie";
    EXPECT_EQ(game->variable("t.after"), "");
    game->step(60);
    EXPECT_FALSE(game->engine().getStage().isVideoActive());
    EXPECT_EQ(game->variable("t.after"), "1");
    EXPECT_EQ(game->variable("s.clickskip"), "") << "it ended, nobody skipped it";
}

TEST(VideoTag, TheSkipSettingDecidesWhichRoleStopsTheMovie) {
    const struct {
        const char* skip;
        int role;
        bool skips;
    } cases[] = {{"", kRoleAdvance, true},         {"skip=1", kRoleAdvance, true},
                 {"skip=1", kRoleRightClick, false}, {"skip=2", kRoleAdvance, false},
                 {"skip=2", kRoleRightClick, true},  {"skip=0", kRoleAdvance, false},
                 {"skip=0", kRoleRightClick, false}};
    for (const auto& c : cases) {
        auto game = startGame(std::string("[video file=mov/movie.webm ") + c.skip + "]");
        game->step(5);
        game->pressRole(c.role);
        game->step();
        EXPECT_EQ(game->engine().getStage().isVideoActive(), !c.skips) << c.skip << " role " << c.role;
        game->step();
        EXPECT_EQ(game->variable("t.after"), c.skips ? "1" : "") << c.skip << " role " << c.role;
        EXPECT_EQ(game->variable("s.clickskip"), c.skips ? "1" : "") << c.skip << " role " << c.role;
    }
}

TEST(VideoTag, AFullWindowMovieThatCannotPlayIsReportedAndTheScriptGoesOn) {
    for (const char* file : {"mov/none.webm", "mov/notes.txt", ""}) {
        auto game = startGame(std::string("[video file=\"") + file + "\"]");
        EXPECT_TRUE(game->logContains(kPlayFailed)) << file;
        EXPECT_EQ(game->status(), CVelmora::Stopped) << file;
        EXPECT_EQ(game->variable("t.after"), "1") << file;
    }
}

TEST(VideoTag, TheMovieVolumeIsTheVideoVolumeVariable) {
    auto game = startGame("[var name=s.videovol data=500][video file=mov/movie.webm]");
    EXPECT_EQ(game->engine().getStage().getVideo()->getAttenuation(), -602);
}

TEST(VideoTag, LayerMoviesReportFilesThatAreMissingOrNoMovie) {
    const struct {
        const char* file;
        const char* message;
    } cases[] = {{"mov/none", kFileNotFound}, {"", kFileNotFound}, {"mov/notes.txt", kUnsupported},
                 {"mov/movie.webm", kUnsupported}};
    for (const auto& c : cases) {
        auto game = startGame(std::string("[video id=a file=\"") + c.file + "\"]");
        EXPECT_TRUE(game->logContains(c.message)) << c.file;
        EXPECT_EQ(game->variable("t.after"), "1") << c.file;
    }
}

}  // namespace
}  // namespace velmora
