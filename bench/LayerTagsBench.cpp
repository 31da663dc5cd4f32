// The layer tags as a script drives them: "lyc" of a 1280 x 720 PNG with the image cache cold (decoded from
// the file every time) and warm (the image kept by the cache), and 1,000 colour layers made and deleted
// through the tag dispatch. Each is set against a memcpy of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/CGameWindow.h"
#include "app/Clock.h"
#include "bench/BenchEngine.h"
#include "bench/MemcpyReference.h"
#include "foundation/FilePaths.h"
#include "foundation/SystemSettings.h"
#include "graphics/CStage.h"
#include "graphics/CSurface.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/codec/CPng.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/null/CNullWindowSystem.h"
#include "script/CVelmora.h"

namespace velmora {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr size_t kPictureBytes = static_cast<size_t>(kWidth) * kHeight * 4;
constexpr int kLayers = 1000;
constexpr int kLayerSide = 8;

// A booted game in a folder of its own holding one 1280 x 720 picture with some detail in it.
// The game: a picture the size of the screen as "picture.png".
struct SGame : CBenchEngine {
    SGame()
        : CBenchEngine("layers", "[WINDOWS]\nCHARSET=UTF-8\nWIDTH=1280\nHEIGHT=720\n", kWidth, kHeight,
                       [](const std::filesystem::path& folder) {
                           auto picture = std::make_shared<CSurface>();
                           picture->create(kWidth, kHeight, kSurfaceArgb, 0);
                           picture->lock();
                           for (int y = 0; y < kHeight; ++y) {
                               auto* line = reinterpret_cast<uint32_t*>(picture->getLine(y));
                               for (int x = 0; x < kWidth; ++x) {
                                   line[x] = 0xFF000000u | static_cast<uint32_t>((x * 7) & 0xFF) << 16 |
                                             static_cast<uint32_t>((y * 3) & 0xFF) << 8 |
                                             static_cast<uint32_t>((x ^ y) & 0xFF);
                               }
                           }
                           CPng::COutputBuffer png;
                           CPng().save(picture, png, -1);
                           std::ofstream(folder / "picture.png", std::ios::binary)
                               .write(reinterpret_cast<const char*>(png.bytes.data()),
                                      static_cast<std::streamsize>(png.size));
                       }) {}
};

CScriptBlock block(const std::string& name,
                   std::initializer_list<std::pair<const std::string, std::string>> params) {
    CScriptBlock made(name);
    for (const auto& [key, value] : params) {
        made.params[key] = value;
    }
    return made;
}

void BM_LycPictureColdCache(benchmark::State& state) {
    SGame game;
    const CScriptBlock lyc = block("lyc", {{"id", "bg"}, {"file", "picture.png"}});
    const CScriptBlock lydel = block("lydel", {{"id", "bg"}});
    CSurfaceManager& cache = *game.engine->getStage().getSurfaceManager();
    for (auto _ : state) {
        game.engine->executeTag(false, lyc);
        state.PauseTiming();
        game.engine->executeTag(false, lydel);
        cache.dropAllRetained();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPictureBytes));
}
BENCHMARK(BM_LycPictureColdCache)->Unit(benchmark::kMillisecond);

void BM_LycPictureWarmCache(benchmark::State& state) {
    SGame game;
    const CScriptBlock lyc = block("lyc", {{"id", "bg"}, {"file", "picture.png"}});
    game.engine->executeTag(false, lyc);
    for (auto _ : state) {
        // The new layer takes the cached image; the old one at the id gives its use back.
        game.engine->executeTag(false, lyc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPictureBytes));
}
BENCHMARK(BM_LycPictureWarmCache)->Unit(benchmark::kMicrosecond);

void BM_MemcpyPicture(benchmark::State& state) {
    copyBytesEachIteration(state, kPictureBytes);
}
BENCHMARK(BM_MemcpyPicture)->Unit(benchmark::kMicrosecond);

void BM_ThousandLayersMadeAndDeleted(benchmark::State& state) {
    SGame game;
    std::vector<CScriptBlock> make, remove;
    for (int i = 0; i < kLayers; ++i) {
        const std::string id = "group.l" + std::to_string(i);
        make.push_back(block("lyc", {{"id", id}, {"width", "8"}, {"height", "8"}, {"color", "FF8040"}}));
        make.push_back(block("lyprop", {{"id", id}, {"left", std::to_string(i % 100)}}));
        remove.push_back(block("lydel", {{"id", id}}));
    }
    for (auto _ : state) {
        for (const CScriptBlock& tag : make) {
            game.engine->executeTag(false, tag);
        }
        for (const CScriptBlock& tag : remove) {
            game.engine->executeTag(false, tag);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLayers);
}
BENCHMARK(BM_ThousandLayersMadeAndDeleted)->Unit(benchmark::kMillisecond);

void BM_MemcpyThousandLayers(benchmark::State& state) {
    copyBytesEachIteration(state, static_cast<size_t>(kLayers) * kLayerSide * kLayerSide * 4);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLayers);
}
BENCHMARK(BM_MemcpyThousandLayers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
