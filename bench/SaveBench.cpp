// Writing and reading one slot file of a large game: 10,000 variables and 1,000 recorded layer tags. A save
// costs the frame the record and its hand-over; the writer thread compresses and writes it. The read is
// the whole "load" (the file, inflation, the engine reset and the replay of every recorded tag). Set
// against a memcpy of the record's bytes. Then the global file of a long game (a million read marks): what
// a changed "g." variable costs the frame, and the writer's time, against a memcpy of its payload.
#include <benchmark/benchmark.h>

#include <chrono>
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
#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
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

constexpr int kVariables = 10000;
constexpr int kRecordedTags = 1000;
constexpr int kLayers = 100;

// A booted game in a folder of its own, with the variables and the layer histories of the benchmark.
struct SGame : CBenchEngine {
    SGame() : CBenchEngine("save", "[WINDOWS]\nCHARSET=UTF-8\n", 800, 600) {
        CVelmoraVariables& variables = engine->getVariables();
        for (int i = 0; i < kVariables; ++i) {
            const std::string name = "var" + std::to_string(i);
            if (i % 2 == 0) {
                variables.setInt(name, i);
            } else {
                variables.setString(name, "text of variable " + std::to_string(i));
            }
        }
        // One "lyc" and nine changes per layer.
        CSaveData& data = engine->getSaveData();
        for (int i = 0; i < kRecordedTags; ++i) {
            const std::string id = "layer" + std::to_string(i % kLayers);
            CScriptBlock block(i < kLayers ? "lyc" : "lytween", i + 1);
            block.params = {{"id", id},
                            {"file", "image" + std::to_string(i)},
                            {"param", "left"},
                            {"from", "0"},
                            {"to", std::to_string(i)},
                            {"time", "500"}};
            data.tagHistory[id].push_back(block);
        }
    }
};

// The raw slot record of the game, as the frame hands it to the save writer.
std::shared_ptr<CMemory> slotPayload(SGame& game) {
    CSerializer record;
    game.engine->getSaveData().writeSlotRecord(record, true);
    return record.finish();
}

// What a save costs the frame: the record and the hand-over to the writer. The writer's work of the
// previous save is waited for outside the measured time.
void BM_SaveSlotOnTheFrame(benchmark::State& state) {
    SGame game;
    CSaveData& data = game.engine->getSaveData();
    for (auto _ : state) {
        data.save(true, false, "slot.dat");
        state.PauseTiming();
        data.flushWrites();
        state.ResumeTiming();
    }
    state.counters["payload_bytes"] = static_cast<double>(slotPayload(game)->getSize());
    state.counters["file_bytes"] =
        static_cast<double>(std::filesystem::file_size(game.folder.path / "slot.dat"));
}
BENCHMARK(BM_SaveSlotOnTheFrame)->Unit(benchmark::kMillisecond);

// The whole save until the file is on the disk: record, compression at level 9 and the atomic write.
void BM_SaveSlotToTheDisk(benchmark::State& state) {
    SGame game;
    CSaveData& data = game.engine->getSaveData();
    for (auto _ : state) {
        data.save(true, false, "slot.dat");
        data.flushWrites();
    }
}
BENCHMARK(BM_SaveSlotToTheDisk)->Unit(benchmark::kMillisecond);

// The floor: copying the slot record's bytes once.
void BM_MemcpyOfTheSlotRecord(benchmark::State& state) {
    SGame game;
    std::shared_ptr<CMemory> payload = slotPayload(game);
    const auto bytes = static_cast<size_t>(payload->getSize());
    copyBytesEachIteration(state, bytes);
    state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemcpyOfTheSlotRecord)->Unit(benchmark::kMillisecond);

void BM_ReadSlot(benchmark::State& state) {
    SGame game;
    CSaveData& data = game.engine->getSaveData();
    data.save(true, false, "slot.dat");
    for (auto _ : state) {
        if (data.load("slot.dat", false)) {
            state.SkipWithError("the slot did not load");
            return;
        }
    }
    size_t recorded = 0;
    for (const auto& [id, blocks] : data.tagHistory) {
        recorded += blocks.size();
    }
    state.counters["recorded_tags"] = static_cast<double>(recorded);
}
BENCHMARK(BM_ReadSlot)->Unit(benchmark::kMillisecond);

// ---- The global file of a long game: a million read marks and a hundred "g." variables (or, with the
// benchmark's argument, as many as a file holds at most).

constexpr int kMarkedFiles = 200;
constexpr int kMarksPerFile = 5000;
constexpr int kGlobalVariables = 100;

void addReadMarks(SGame& game, int variables = kGlobalVariables) {
    CVelmora& engine = *game.engine;
    for (int f = 0; f < kMarkedFiles; ++f) {
        const std::string file = "scenario/chapter" + std::to_string(f) + ".iet";
        // Every other block of a script twice the length: what a player who skipped choices has read.
        for (int i = 0; i < kMarksPerFile; ++i) {
            engine.readMarks.mark(file, 2 * i);
        }
    }
    for (int i = 0; i < variables; ++i) {
        engine.getVariables().setString("g.flag" + std::to_string(i), "seen " + std::to_string(i));
    }
}

// What a changed "g." variable costs the frame that saves it: the frame reads a few new blocks, changes
// the variable and reaches a click wait. The writer's work is waited for outside the measured time.
void BM_GlobalChangeOnTheFrame(benchmark::State& state) {
    SGame game;
    addReadMarks(game, static_cast<int>(state.range(0)));
    CSaveData& data = game.engine->getSaveData();
    data.save(false, true, "");
    data.flushWrites();
    int next = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            game.engine->readMarks.mark("scenario/chapter0.iet", 2 * kMarksPerFile + next * 10 + i);
        }
        game.engine->getVariables().setInt("g.counter", ++next);
        data.save(false, false, "");
        // The end of the frame hands the files to the writer.
        data.commitGlobals();
        state.PauseTiming();
        data.flushWrites();
        state.ResumeTiming();
    }
    state.counters["file_bytes"] =
        static_cast<double>(std::filesystem::file_size(game.folder.path / "saveg.dat"));
}
// Each iteration waits for a whole write outside the measured time: a fixed count keeps the run short.
BENCHMARK(BM_GlobalChangeOnTheFrame)->Arg(kGlobalVariables)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_GlobalChangeOnTheFrame)->Arg(1048576)->Unit(benchmark::kMicrosecond)->Iterations(10);

// The whole global save until both files are on the disk: the frame's part, then the writer's (the
// payload, compression at level 9 and the atomic writes), whose share is the counter writer_ms.
void BM_GlobalSaveToTheDisk(benchmark::State& state) {
    SGame game;
    addReadMarks(game);
    CSaveData& data = game.engine->getSaveData();
    int next = 0;
    double writerSeconds = 0;
    for (auto _ : state) {
        game.engine->getVariables().setInt("g.counter", ++next);
        data.save(false, false, "");
        data.commitGlobals();
        const auto handedOver = std::chrono::steady_clock::now();
        data.flushWrites();
        writerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - handedOver).count();
    }
    state.counters["writer_ms"] =
        benchmark::Counter(writerSeconds * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GlobalSaveToTheDisk)->Unit(benchmark::kMillisecond)->Iterations(10);

// The floor: copying the global record's bytes once.
void BM_MemcpyOfTheGlobalRecord(benchmark::State& state) {
    SGame game;
    addReadMarks(game);
    CSerializer record;
    game.engine->getSaveData().writeGlobalRecord(record);
    std::shared_ptr<CMemory> payload = record.finish();
    const auto bytes = static_cast<size_t>(payload->getSize());
    copyBytesEachIteration(state, bytes);
    state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemcpyOfTheGlobalRecord)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
