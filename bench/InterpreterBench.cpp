// Runs a generated script of 3,000,000 simple blocks in skip mode and reports blocks per second (goal: at
// least 4 million): the interpreter's own cost per block (dispatch, read marks, variable assignments,
// jumps), without drawing or waiting. Only the blocks are timed; the global save the engine writes on
// exit goes to a temporary save folder and is timed apart. A memcpy of the script's bytes runs beside it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/CGameWindow.h"
#include "app/Clock.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/FilePaths.h"
#include "foundation/SystemSettings.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/null/CNullWindowSystem.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {
namespace {

constexpr int kBlocks = 3000000;

// Groups of eight blocks: six variable assignments (each group writes new values, so every one changes its
// variable), a call of a label that returns at once, and a jump to the next group's label.
constexpr int kGroup = 8;

// The script ends in a stop, so the timed loop holds blocks only; the exit runs after it.
std::string makeScript() {
    std::string text;
    text.reserve(static_cast<size_t>(kBlocks) * 24);
    text += "[jump label=g0]\n*sub\n[return]\n";
    for (int i = 0; i < kBlocks / kGroup; ++i) {
        text += "*g" + std::to_string(i) + "\n";
        for (int k = 0; k < kGroup - 2; ++k) {
            text += "[var name=v" + std::to_string(k) + " data=" + std::to_string(i) + "]\n";
        }
        text += "[call label=sub]\n[jump label=g" + std::to_string(i + 1) + "]\n";
    }
    text += "*g" + std::to_string(kBlocks / kGroup) + "\n[stop]\n";
    return text;
}

const std::string& script() {
    static const std::string text = makeScript();
    return text;
}

void BM_SkipModeBlocks(benchmark::State& state) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmora_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "save");
    std::ofstream(folder / "main.iet") << script();
    CFileBases::setGameFolder(folder.string());
    CFileBases::setSaveFolder((folder / "save").string());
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
        if (engine.scriptCache["main.iet"].size() < static_cast<size_t>(kBlocks / kGroup * (kGroup - 1))) {
            state.SkipWithError("the generated script did not parse into its blocks");
            break;
        }
        engine.setCommandSkip(true, true);
        engine.skipUnread = true;
        auto start = std::chrono::steady_clock::now();
        uint64_t frames = 0;
        while (engine.getCaret().status != CVelmora::Stopped && frames < 100000) {
            clock.advance(16);
            engine.update(clock.getMilliseconds());
            ++frames;
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (engine.getCaret().status != CVelmora::Stopped ||
            engine.getVariables().getString("v5") != std::to_string(kBlocks / kGroup - 1)) {
            setProcessClock(nullptr);
            state.SkipWithError("the script did not run its assignments to the end");
            break;
        }
        // The exit's global save (read marks of every block run, into the temporary save folder).
        CScriptBlock exitBlock("exit");
        auto saveStart = std::chrono::steady_clock::now();
        engine.tagExit(exitBlock, false);
        // The exit hands the files to the save writer; the time that matters is until they are on disk.
        engine.getSaveData().flushWrites();
        double saveSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - saveStart).count();
        // Each group also runs the return inside the called label.
        double blocks = kBlocks / kGroup * (kGroup + 1.0);
        state.counters["blocks_per_second"] = blocks / seconds;
        state.counters["exit_save_ms"] = saveSeconds * 1e3;
        std::printf(
            "%.0f blocks in %.3f s over %llu frames: %.2f million blocks per second (goal: 4); "
            "exit save apart: %.1f ms\n",
            blocks, seconds, static_cast<unsigned long long>(frames), blocks / seconds / 1e6,
            saveSeconds * 1e3);
        setProcessClock(nullptr);
    }
    CFileBases::reset();
    CDynamicVariables::destroyInstance();
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_SkipModeBlocks)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MemcpySkipScript(benchmark::State& state) {
    const std::string& text = script();
    std::vector<char> target(text.size());
    for (auto _ : state) {
        std::memcpy(target.data(), text.data(), text.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_MemcpySkipScript)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
