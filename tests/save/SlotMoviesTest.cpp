// The layer movies of a slot: a restore starts as many as the movies' bounds allow, and says once that it
// refused the rest for the bound they met.
#include <gtest/gtest.h>

#include <string>

#include "SlotTestSupport.h"
#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "media/video/CLayerMovieCharge.h"
#include "script/CVelmora.h"
#include "tests/support/BytesFile.h"

namespace velmora {
namespace {

// A slot of a thousand looping movie layers, a few bytes of record each.
TEST(SlotMovies, MoviesPastTheLimitAreRefusedWithOneLineNamingIt) {
    const int saved = 1000;
    const SSlot slot = makeSlot([&](CVelmora& e) {
        for (int i = 0; i < saved; ++i) {
            const std::string id = "v" + std::to_string(i);
            CScriptBlock movie("video", "id", id, 2);
            movie.params.insert_or_assign("file", "mov/tiny.ogv");
            movie.params.insert_or_assign("loop", "1");
            e.getSaveData().tagHistory[id] = {movie};
        }
    });
    const std::vector<uint8_t> tiny =
        testing::readBytes(std::string(VELMORA_SOURCE_DIR) + "/tests/media/data/count.ogv");
    ASSERT_FALSE(tiny.empty());
    restoreBothWays(
        slot,
        [&](CEngineHarness& game, const std::vector<std::string>& lines) {
            int open = 0;
            for (int i = 0; i < saved; ++i) {
                const auto layer = std::dynamic_pointer_cast<CVelmoraLayer>(
                    game.engine().getStage().getRoot()->findChild("v" + std::to_string(i)));
                open += layer != nullptr && layer->getVideo() != nullptr ? 1 : 0;
            }
            EXPECT_EQ(open, CLayerMovieCharge::kMaxLayerMovieFiles);
            EXPECT_EQ(linesWith(lines, "開いている動画ファイルが多すぎます（128 個まで）。"), 1u);
            EXPECT_EQ(linesWith(lines, "非対応形式"), 0u);
        },
        [&](CEngineHarness& game) { game.writeFile("mov/tiny.ogv", std::string(tiny.begin(), tiny.end())); });
}

}  // namespace
}  // namespace velmora
