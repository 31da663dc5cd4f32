// Runs a generated script of 1,000,000 simple blocks in skip mode and reports blocks per second: the
// interpreter's own cost per block (dispatch, read marks, variable assignments, jumps), without drawing or
// waiting.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "app/CGameWindow.h"
#include "app/Clock.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/FilePaths.h"
#include "foundation/SystemSettings.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/null/CNullWindowSystem.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {
namespace {

constexpr int kBlocks = 1000000;

// Groups of eight blocks: six variable assignments (each group writes new values, so every one changes its
// variable), a call of a label that returns at once, and a jump to the next group's label.
constexpr int kGroup = 8;

std::string makeScript() {
    std::string text;
    text.reserve(kBlocks * 24);
    text += "[jump label=g0]\n*sub\n[return]\n";
    for (int i = 0; i < kBlocks / kGroup; ++i) {
        text += "*g" + std::to_string(i) + "\n";
        for (int k = 0; k < kGroup - 2; ++k) {
            text += "[var name=v" + std::to_string(k) + " data=" + std::to_string(i) + "]\n";
        }
        text += "[call label=sub]\n[jump label=g" + std::to_string(i + 1) + "]\n";
    }
    text += "*g" + std::to_string(kBlocks / kGroup) + "\n[exit]\n";
    return text;
}

void BM_MillionBlocksInSkipMode(benchmark::State& state) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("velmora_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "main.iet") << makeScript();
    CFileBases::setGameFolder(folder.string());
    loadSystemIniText("[WINDOWS]\nCHARSET=UTF-8\n");

    for (auto _ : state) {
        CNullWindowSystem windows;
        CManualClock clock;
        setProcessClock(&clock);
        CNullInputDevice input;
        CGameWindow window(windows);
        window.create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr);
        CVelmora engine(&window, input, clock);
        if (engine.boot(false)) {
            state.SkipWithError("boot failed");
            break;
        }
        size_t cached = engine.scriptCache["main.iet"].size();
        if (cached < static_cast<size_t>(kBlocks / kGroup * (kGroup - 1))) {
            state.SkipWithError("the generated script did not parse into its blocks");
            break;
        }
        engine.setCommandSkip(true, true);
        engine.skipUnread = true;
        auto start = std::chrono::steady_clock::now();
        uint64_t frames = 0;
        while (!engine.isExiting() && frames < 100000) {
            clock.advance(16);
            engine.update(clock.getMilliseconds());
            ++frames;
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!engine.isExiting() || engine.getVariables().getString("v5") != std::to_string(kBlocks / kGroup - 1)) {
            setProcessClock(nullptr);
            state.SkipWithError("the script did not run its assignments to the end");
            break;
        }
        // Each group also runs the return inside the called label.
        double blocks = kBlocks / kGroup * (kGroup + 1.0);
        state.counters["blocks_per_second"] = blocks / seconds;
        std::printf("%.0f blocks in %.3f s over %llu frames: %.2f million blocks per second (goal: 2)\n", blocks,
                    seconds, static_cast<unsigned long long>(frames), blocks / seconds / 1e6);
        setProcessClock(nullptr);
    }
    CFileBases::reset();
    CDynamicVariables::destroyInstance();
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_MillionBlocksInSkipMode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
