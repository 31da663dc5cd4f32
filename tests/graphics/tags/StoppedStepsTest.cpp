// The engine's own long steps that a request to end stops where they are: the step did not happen, is not
// recorded nor logged as a failure, writes no file, and (but for a screenshot) keeps the script on its tag so
// that a game continued from the orderly end's autosave makes it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/FilePaths.h"
#include "tests/graphics/ImageTestSupport.h"
#include "tests/graphics/tags/LayerTagTestSupport.h"
#include "tests/support/NullServicesScope.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using testing::historyOf;
using testing::layerAt;
using testing::makePictureSurface;
using testing::solidPng;

std::string picturePng(int width, int height) {
    CPng::COutputBuffer out;
    CPng().save(makePictureSurface(width, height, kSurfaceArgb), out, -1);
    return std::string(out.bytes.begin(), out.bytes.begin() + static_cast<long>(out.size));
}

std::string savedFile(const std::string& name) {
    std::ifstream in(fs::path(CFileBases::getSaveFolder()) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The old file under the name a stopped lysave would replace is far smaller than the layer's picture.
constexpr size_t kOldFileSize = 100;

struct SCase {
    const char* name;
    // Blocks before the step, on lines 1 to 3 (so that the step is block 3 of main.iet).
    const char* prepare;
    const char* step;
    // Whether the script stays on the step (it is made again when the game goes on).
    bool staysOnTag;
    // What shows that the step happened.
    std::function<bool(CEngineHarness&)> done;
};

const SCase kCases[] = {
    {"lyc", "[var name=a data=1]\n[var name=b data=1]\n[var name=c data=1]\n", "[lyc id=big file=big.png]",
     true,
     [](CEngineHarness& game) {
         return layerAt(game, "big") != nullptr && historyOf(game, "big") != "(none)";
     }},
    {"anime", "[var name=a data=1]\n[var name=b data=1]\n[var name=c data=1]\n",
     "[anime id=anim mode=init file=big.png]", true,
     [](CEngineHarness& game) { return layerAt(game, "anim") != nullptr; }},
    {"lysave", "[lyc id=pic file=big.png]\n[var name=b data=1]\n[var name=c data=1]\n",
     "[lysave id=pic file=old]", true,
     [](CEngineHarness&) { return savedFile("old.png").size() > kOldFileSize; }},
    {"lyedit", "[lyc id=pic file=big.png]\n[var name=b data=1]\n[var name=c data=1]\n",
     "[lyedit id=pic mode=gray]", true,
     [](CEngineHarness& game) { return historyOf(game, "pic").find("lyedit") != std::string::npos; }},
    {"trans with a rule", "[lyc id=pic file=big.png]\n[var name=b data=1]\n[var name=c data=1]\n",
     "[trans type=2 rule=rule.png time=1000]", true,
     [](CEngineHarness& game) { return game.engine().getStage().getTransitionType() == 2; }},
    {"file copy", "[var name=a data=1]\n[var name=b data=1]\n[var name=c data=1]\n",
     "[file command=copy src=big.bin dst=copy.bin]", true,
     [](CEngineHarness&) { return fs::exists(fs::path(CFileBases::getGameFolder()) / "copy.bin"); }},
    {"savess", "[takess]\n[var name=b data=1]\n[var name=c data=1]\n",
     "[savess file=shot width=400 height=300]", false,
     [](CEngineHarness&) { return !savedFile("shot.png").empty(); }},
};

TEST(StoppedSteps, ARequestToEndStopsTheStepWhichDidNotHappen) {
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.name);
        CEngineHarness game(
            {{"main.iet", std::string(c.prepare) + c.step + "\n[var name=after data=1]\n[stop]\n"}},
            "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n");
        game.writeFile("big.png", picturePng(64, 256));
        game.writeFile("rule.png", solidPng(320, 240, kSurfaceAlpha8, 0x80));
        game.writeFile("big.bin", std::string(3 * 1024 * 1024, 'x'));
        testing::CNullServicesScope scope;
        ASSERT_FALSE(game.boot());
        CVelmora& e = game.engine();
        // The old file a stopped lysave would replace.
        std::ofstream(fs::path(CFileBases::getSaveFolder()) / "old.png", std::ios::binary)
            << solidPng(2, 2, kSurfaceArgb, 0);
        const std::string oldFile = savedFile("old.png");
        // The request comes while the step runs (the caret has moved past it), not before.
        scope.services.endRequestWhen = [&e] {
            return e.getCaret().file == "main.iet" && e.getCaret().index == 4;
        };
        game.step();
        EXPECT_FALSE(c.done(game)) << "the step was stopped";
        EXPECT_EQ(e.getCaret().index, c.staysOnTag ? 3 : 4);
        EXPECT_EQ(game.variable("after"), "");
        EXPECT_FALSE(game.logContains("見つからないか")) << "a stop is no failure";
        EXPECT_FALSE(game.logContains("ルール画像"));
        EXPECT_FALSE(game.logContains("書き込"));
        EXPECT_EQ(savedFile("old.png"), oldFile);
        EXPECT_FALSE(fs::exists(fs::path(CFileBases::getGameFolder()) / "copy.bin"));
        EXPECT_TRUE(savedFile("shot.png").empty());

        // The game goes on: the step is made again, whole (a screenshot, of its moment, is not).
        scope.services.endRequestWhen = nullptr;
        scope.services.endRequested = false;
        game.step(3);
        // A transition waits for its end; every other step goes on to the next tag.
        if (std::string(c.step).rfind("[trans", 0) == 0) {
            EXPECT_EQ(game.status(), CVelmora::TransitionWait);
        } else {
            EXPECT_EQ(game.variable("after"), "1");
        }
        EXPECT_EQ(c.done(game), c.staysOnTag);
    }
}

}  // namespace
}  // namespace velmora
