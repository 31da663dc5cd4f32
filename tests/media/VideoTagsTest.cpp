// The "video" tag run by the engine on small games with movie files, frame by frame, with the clock turned
// by hand: full-window movies with their wait and skip settings, and the messages of layer movies.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/CVelmoraKeyConfig.h"
#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "media/video/CLayerMovieCharge.h"
#include "media/video/CMja.h"
#include "media/video/CMovieDecoder.h"
#include "media/video/CTheora.h"
#include "media/video/CVideo.h"
#include "save/CSaveData.h"
#include "script/CVelmoraVariables.h"
#include "tests/media/VideoTestSupport.h"
#include "tests/script/EngineHarness.h"
#include "tests/support/NullServicesScope.h"

namespace velmora {
namespace {

const char kPlayFailed[] = "再生に失敗しました。";
const char kFileNotFound[] = "指定されたファイルは見つかりません。";
const char kUnsupported[] = "指定されたファイルは非対応形式です。";

std::string fixture(const std::string& name) {
    auto bytes = testing::readVideoFixture(name);
    return std::string(bytes.begin(), bytes.end());
}

// A game whose "main.iet" runs the script and then sets t.after, with movies in "mov/": the fixtures under
// their names, and the MJA and Theora counting movies under other names too.
std::unique_ptr<CEngineHarness> startGame(const std::string& script) {
    auto game =
        std::make_unique<CEngineHarness>(std::initializer_list<std::pair<const std::string, std::string>>{
            {"main.iet", script + "\n[var name=t.after data=1]\n[stop]\n"}});
    for (const char* name : {"movie.webm", "count.mja", "count.ogv"}) {
        game->writeFile(std::string("mov/") + name, fixture(name));
    }
    for (const char* name : {"op.mja", "named.mja", "fake.ogv", "text.mja"}) {
        game->writeFile(std::string("mov/") + name, fixture("count.mja"));
    }
    for (const char* name : {"op.ogv", "clip.ogv", "named"}) {
        game->writeFile(std::string("mov/") + name, fixture("count.ogv"));
    }
    game->writeFile("mov/notes.txt", "not a movie");
    game->writeFile("mov/text", "not a movie either");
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
    } cases[] = {{"", kRoleAdvance, true},           {"skip=1", kRoleAdvance, true},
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

TEST(VideoTag, TheMovieDecoderLoadsAfterTheFirstFrameSoTheFirstMovieNeedNotLoadIt) {
    if (CMovieDecoder::isModuleLoaded()) {
        GTEST_SKIP() << "an earlier test of this process has loaded the module";
    }
    auto game = startGame("[wait time=200 canskip=0][video file=mov/movie.webm]");
    EXPECT_FALSE(CMovieDecoder::isModuleLoaded()) << "start-up does not load the codecs";
    game->engine().draw();
    // The worker loads it; the frame that asked goes on. A movie whose tag comes meanwhile waits for that
    // same load rather than loading it again.
    for (int i = 0; i < 2000 && !CMovieDecoder::isModuleLoaded(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(CMovieDecoder::isModuleLoaded()) << "loaded without any movie asking for it";
    game->step(20);
    EXPECT_EQ(game->status(), CVelmora::VideoWait);
    EXPECT_TRUE(game->engine().getStage().isVideoActive());
}

// The decoder and what it links are mapped only into games that can play a full-window movie: scripts
// with layer movies only, or none, never load it.
TEST(VideoTag, TheMovieDecoderIsNotLoadedForGamesWithoutFullWindowMovies) {
    for (const char* script :
         {"[wait time=20 canskip=0]", "[video id=1 file=mov/movie.webm][wait time=20]"}) {
        auto game = startGame(script);
        game->engine().draw();
        game->step(3);
        game->engine().draw();
        EXPECT_FALSE(game->engine().getStage().getVideo()->isDecoderPreloadStarted()) << script;
    }
    auto game = startGame("[wait time=200 canskip=0][jump file=movies.iet]");
    game->writeFile("movies.iet", "[video file=mov/movie.webm]\n");
    game->engine().draw();
    EXPECT_FALSE(game->engine().getStage().getVideo()->isDecoderPreloadStarted());
    // Once a script that plays one is loaded, the decoder loads ahead of its first movie.
    std::string name = "movies.iet";
    ASSERT_FALSE(game->engine().loadScript(name));
    game->engine().draw();
    EXPECT_TRUE(game->engine().getStage().getVideo()->isDecoderPreloadStarted());
}

TEST(VideoTag, AMovieWhoseTagComesWhileTheDecoderLoadsWaitsForThatLoadAndPlays) {
    auto game = startGame("[wait time=20 canskip=0][video file=mov/movie.webm]");
    game->engine().draw();
    game->step(3);
    EXPECT_TRUE(CMovieDecoder::isModuleLoaded());
    EXPECT_EQ(game->status(), CVelmora::VideoWait);
    EXPECT_TRUE(game->engine().getStage().isVideoActive());
    game->step(90);
    EXPECT_FALSE(game->engine().getStage().isVideoActive()) << "it played to its end";
    EXPECT_EQ(game->variable("t.after"), "1");
}

TEST(VideoTag, TheMovieVolumeIsTheVideoVolumeVariable) {
    auto game = startGame("[var name=s.videovol data=500][video file=mov/movie.webm]");
    EXPECT_EQ(game->engine().getStage().getVideo()->getAttenuation(), -602);
}

TEST(VideoTag, LayerMoviesReportFilesThatAreMissingOrNoMovie) {
    const struct {
        const char* file;
        const char* message;
    } cases[] = {{"mov/none", kFileNotFound},
                 {"", kFileNotFound},
                 {"mov/notes.txt", kUnsupported},
                 {"mov/movie.webm", kUnsupported}};
    for (const auto& c : cases) {
        auto game = startGame(std::string("[video id=a file=\"") + c.file + "\"]");
        EXPECT_TRUE(game->logContains(c.message)) << c.file;
        EXPECT_EQ(game->variable("t.after"), "1") << c.file;
    }
}

// A movie refused for a limit of its format names the limit where its tag stands, not the file as no movie.
TEST(VideoTag, ALayerMovieRefusedForItsFramesNamesTheLimitAtItsTag) {
    std::vector<uint8_t> many = {'M', 'J', 'A', 0, 30, 0, 0, 0};
    many.resize(many.size() + 4 * (CMja::kMaxFrames + 1), 0);
    CEngineHarness game({{"main.iet", "[video id=a file=many.mja]\n[var name=t.after data=1]\n[stop]\n"},
                         {"many.mja", std::string(many.begin(), many.end())}});
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_TRUE(game.logContains(
        "main.iet(1): [video file=\"many.mja\" id=\"a\"] MJA 動画のフレームが多すぎます（262144 枚まで）。"));
    EXPECT_FALSE(game.logContains(kUnsupported));
    EXPECT_EQ(game.variable("t.after"), "1");
}

std::shared_ptr<CVelmoraLayer> layerAt(CEngineHarness& game, const std::string& path) {
    return std::dynamic_pointer_cast<CVelmoraLayer>(game.engine().getStage().getRoot()->findChild(path));
}

// The lines of the log that hold text.
size_t countLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

// Looping layer movies, Theora and MJA in turn, with ids from first on.
std::string movieTags(int first, int count) {
    std::string script;
    for (int i = first; i < first + count; ++i) {
        script += "[video id=v" + std::to_string(i) + " file=mov/" + (i % 2 == 0 ? "count.ogv" : "count.mja") +
                  " loop=1]\n";
    }
    return script;
}

int countOpenMovies(CEngineHarness& game, int count);

// What layer movies open at once hold is bounded, Theora and MJA alike: their memory and the files they
// keep open. A tag past a bound names it and makes no layer, and a movie that goes makes room for another.
TEST(VideoTag, LayerMoviesPastTheirBoundsAreRefusedNamingThem) {
    const struct {
        const char* name;
        int64_t byteLimit;
        int asked;
        std::string message;
    } cases[] = {
        {"memory", int64_t{1} << 20, 64, "動画のメモリーが多すぎます（1 MiB まで）。"},
        {"files", 0, CLayerMovieCharge::kMaxLayerMovieFiles + 4, "開いている動画ファイルが多すぎます（128 個まで）。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLayerMovieCharge::setByteLimit(c.byteLimit);
        auto game = startGame(movieTags(0, c.asked));
        const int open = countOpenMovies(*game, c.asked);
        EXPECT_GT(open, 0);
        EXPECT_LT(open, c.asked);
        if (c.byteLimit == 0) {
            EXPECT_EQ(open, CLayerMovieCharge::kMaxLayerMovieFiles);
        }
        EXPECT_LE(CLayerMovieCharge::getBytesTaken(), c.byteLimit == 0 ? CLayerMovieCharge::kMaxLayerMovieBytes
                                                                        : c.byteLimit);
        EXPECT_EQ(countLines(game->takeLog(), c.message), static_cast<size_t>(c.asked - open));
        EXPECT_FALSE(game->logContains(kUnsupported));
        EXPECT_EQ(game->variable("t.after"), "1");

        CScriptBlock drop("lydel", "id", "v0", 2);
        game->engine().executeTag(false, drop);
        CScriptBlock again("video", 3);
        again.params = {{"id", "again"}, {"file", "mov/count.ogv"}, {"loop", "1"}};
        game->engine().executeTag(false, again);
        ASSERT_NE(layerAt(*game, "again"), nullptr);
        EXPECT_TRUE(layerAt(*game, "again")->isVideoPlaying());
        CLayerMovieCharge::setByteLimit(0);
    }
}

// Frames of the engine that also draw, as the main loop does: layer movies advance when drawn, and the new
// layer is drawn once the pages have flipped.
void runFrames(CEngineHarness& game, int frames) {
    game.engine().getStage().flip();
    for (int i = 0; i < frames; ++i) {
        game.step();
        game.engine().draw();
    }
}

int countOpenMovies(CEngineHarness& game, int count) {
    int open = 0;
    for (int i = 0; i < count; ++i) {
        const auto layer = layerAt(game, "v" + std::to_string(i));
        open += layer != nullptr && layer->getVideo() != nullptr && layer->isVideoPlaying() ? 1 : 0;
    }
    return open;
}

// The threads of the process now.
size_t countThreads() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

// A gallery of 64 looping movies of thumbnails plays whole, Theora and MJA alike, and costs no thread of
// its own: the movies decode on the few movie threads however many play, and their frames go on.
TEST(VideoTag, AGalleryOfMoviesPlaysOnAFewThreads) {
    const int gallery = 64;
    auto game = startGame("[video id=first file=mov/count.ogv loop=1]");
    runFrames(*game, 3);
    const size_t threadsWithOne = countThreads();
    for (int i = 0; i < gallery; ++i) {
        CScriptBlock movie("video", 2);
        movie.params = {{"id", "v" + std::to_string(i)},
                        {"file", i % 2 == 0 ? "mov/count.ogv" : "mov/count.mja"},
                        {"loop", "1"}};
        game->engine().executeTag(false, movie);
    }
    runFrames(*game, 120);
    EXPECT_EQ(countOpenMovies(*game, gallery), gallery);
    EXPECT_FALSE(game->logContains("多すぎます"));
    // At most the movie threads that a single movie did not start yet.
    EXPECT_LE(countThreads(), threadsWithOne + 3);
    // Two seconds of the engine's clock into the loop, every Theora movie has moved on with it.
    for (int i = 0; i < gallery; i += 2) {
        const auto layer = layerAt(*game, "v" + std::to_string(i));
        ASSERT_NE(layer, nullptr) << i;
        const auto theora = std::dynamic_pointer_cast<CTheora>(layer->getVideo());
        ASSERT_NE(theora, nullptr) << i;
        EXPECT_GT(theora->getDecodedCount(), 10) << i;
    }
}

TEST(VideoTag, TheNameIsTriedAsGivenThenAsMjaThenAsTheoraAndTheContentDecides) {
    const struct {
        const char* file;
        bool theora;
    } cases[] = {
        {"mov/op", false},        // op.mja and op.ogv: the MJA file
        {"mov/clip", true},       // clip.ogv only
        {"mov/named", true},      // "named" itself, a Theora movie, before named.mja
        {"mov/clip.ogv", true},   // the full name
        {"mov/fake.ogv", false},  // an MJA movie whatever its extension
    };
    for (const auto& c : cases) {
        auto game = startGame(std::string("[video id=a.b file=") + c.file + "]");
        auto layer = layerAt(*game, "a.b");
        ASSERT_NE(layer, nullptr) << c.file;
        auto movie = layer->getVideo();
        EXPECT_EQ(std::dynamic_pointer_cast<CTheora>(movie) != nullptr, c.theora) << c.file;
        EXPECT_EQ(std::dynamic_pointer_cast<CMja>(movie) != nullptr, !c.theora) << c.file;
        EXPECT_TRUE(layer->isVideoPlaying());
        EXPECT_EQ(game->variable("t.after"), "1") << "the script runs on";
    }
    // "text" itself is tried first and is no movie, although text.mja is.
    auto game = startGame("[video id=a file=mov/text]");
    EXPECT_TRUE(game->logContains(kUnsupported));
    EXPECT_EQ(layerAt(*game, "a"), nullptr);
}

TEST(VideoTag, TheMovieLayerTakesTheMoviesSizeTurnsAboutItsMiddleAndIsRecordedAlone) {
    auto game = startGame("[video id=a file=mov/count.mja]");
    auto layer = layerAt(*game, "a");
    ASSERT_NE(layer, nullptr);
    auto shown = layer->getBackProperties();
    EXPECT_EQ(shown->getWidth(), 16.0f);
    EXPECT_EQ(shown->getHeight(), 12.0f);
    EXPECT_EQ(shown->getAnchorX(), 8.0f);
    EXPECT_EQ(shown->getAnchorY(), 6.0f);
    auto& history = game->engine().getSaveData().tagHistory;
    ASSERT_EQ(history["a"].size(), 1u);
    EXPECT_EQ(history["a"][0].getParam("file"), "mov/count.mja");

    // Another movie in the same layer replaces the old one; the history holds only the new tag.
    CScriptBlock again("video", 2);
    again.params = {{"id", "a"}, {"file", "mov/count.ogv"}, {"loop", ""}};
    game->engine().executeTag(false, again);
    auto replaced = layerAt(*game, "a");
    ASSERT_NE(replaced, nullptr);
    EXPECT_NE(replaced, layer);
    EXPECT_NE(std::dynamic_pointer_cast<CTheora>(replaced->getVideo()), nullptr);
    ASSERT_EQ(history["a"].size(), 1u);
    EXPECT_EQ(history["a"][0].getParam("file"), "mov/count.ogv");

    // A movie that does not open leaves the layer and its history as they were.
    CScriptBlock broken("video", 3);
    broken.params = {{"id", "a"}, {"file", "mov/notes.txt"}};
    game->engine().executeTag(false, broken);
    EXPECT_EQ(layerAt(*game, "a"), replaced);
    EXPECT_EQ(history["a"][0].getParam("file"), "mov/count.ogv");

    // A replayed tag (a restored game) makes the layer again and records nothing.
    history.clear();
    game->engine().executeTag(true, again);
    EXPECT_NE(layerAt(*game, "a"), replaced);
    EXPECT_TRUE(history.empty());
}

TEST(VideoTag, LoopIsOnUnlessItIsZero) {
    const struct {
        const char* loop;
        bool loops;
    } cases[] = {{"", false}, {"loop=0", false}, {"loop=1", true}, {"loop=yes", true}, {"loop=\"\"", true}};
    for (const auto& c : cases) {
        auto game = startGame(std::string("[video id=a file=mov/count.mja ") + c.loop + "]");
        runFrames(*game, 60);
        auto layer = layerAt(*game, "a");
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->isVideoPlaying(), c.loops) << c.loop << ": a second is past a half-second movie";
    }
}

TEST(VideoTag, TheScriptCanWaitForALayerMovieToEnd) {
    auto game = startGame("[video id=a file=mov/count.ogv][wait video=a]");
    EXPECT_EQ(game->variable("t.after"), "");
    runFrames(*game, 30);
    EXPECT_EQ(game->variable("t.after"), "") << "half a second into a second";
    runFrames(*game, 50);
    EXPECT_EQ(game->variable("t.after"), "1");
    EXPECT_FALSE(layerAt(*game, "a")->isVideoPlaying());
}

// A request to end that comes while a full-window movie opens (the decoder probes its streams) stops the
// opening: no failure is told, and the script stays on the tag, so that a game continued from the orderly
// end's autosave plays the movie.
TEST(VideoTag, AMovieWhoseOpeningARequestToEndStopsPlaysWhenTheGameGoesOn) {
    auto game = std::make_unique<CEngineHarness>(std::initializer_list<std::pair<const std::string, std::string>>{
        {"main.iet", "[video file=mov/movie.webm]\n[var name=t.after data=1]\n[stop]\n"}});
    game->writeFile("mov/movie.webm", fixture("movie.webm"));
    testing::CNullServicesScope scope;
    ASSERT_FALSE(game->boot());
    CVelmora& e = game->engine();
    // The request comes once the tag runs (the caret has moved past it), not before.
    scope.services.endRequestWhen = [&e] { return e.getCaret().index == 1; };
    game->step();
    EXPECT_FALSE(game->engine().getStage().isVideoActive());
    EXPECT_FALSE(game->logContains(kPlayFailed));
    EXPECT_EQ(e.getCaret().index, 0);
    EXPECT_EQ(game->variable("t.after"), "");
    scope.services.endRequestWhen = nullptr;
    scope.services.endRequested = false;
    game->step();
    EXPECT_TRUE(game->engine().getStage().isVideoActive());
    EXPECT_EQ(game->status(), CVelmora::VideoWait);
}

}  // namespace
}  // namespace velmora
