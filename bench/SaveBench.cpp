// Writing and reading one slot file of a large game: 10,000 variables and 1,000 recorded layer tags. A save
// costs the frame the record and its hand-over; the writer thread compresses and writes it. The read is
// the whole "load" (the file, inflation, the engine reset and the replay of every recorded tag). Set
// against a memcpy of the record's bytes. Then the global file of a long game (a million read marks): what
// a changed "g." variable costs the frame, and the writer's time, against a memcpy of its payload. Last the
// slots at the bounds: games of many variables saved on the frame and loaded, a slot at the entry bound
// (a million variables, as large as a save file may be), and a call stack that names one big script in many
// spellings, each load with the process's peak resident size while it ran.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "save/SaveContainer.h"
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
std::shared_ptr<CMemory> slotPayload(CVelmora& engine) {
    CSerializer record;
    engine.getSaveData().writeSlotRecord(record, true);
    return record.finish();
}
std::shared_ptr<CMemory> slotPayload(SGame& game) {
    return slotPayload(*game.engine);
}

// What a save costs the frame: the record and the hand-over to the writer. The writer's work of the
// previous save is waited for outside the measured time.
void saveOnTheFrame(benchmark::State& state, CVelmora& engine) {
    CSaveData& data = engine.getSaveData();
    for (auto _ : state) {
        data.save(true, false, "slot.dat");
        state.PauseTiming();
        data.flushWrites();
        state.ResumeTiming();
    }
    state.counters["payload_bytes"] = static_cast<double>(slotPayload(engine)->getSize());
}

void BM_SaveSlotOnTheFrame(benchmark::State& state) {
    SGame game;
    saveOnTheFrame(state, *game.engine);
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

// ---- Slots at the bounds.

// The process's resident size now (VmRSS) or at its peak since resetPeak (VmHWM), in MiB: the counters
// peak_mib of a load, and load_mib, what the load added to what the process held before it.
double statusMib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stod(line.substr(std::strlen(field))) / 1024;
        }
    }
    return 0;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peakMib() {
    return statusMib("VmHWM:");
}

// A game of count variables named "variable000000" on, each holding a text of valueBytes.
void setVariables(CVelmora& engine, int count, size_t nameBytes, size_t valueBytes) {
    CVelmoraVariables& variables = engine.getVariables();
    std::string name(nameBytes, 'n');
    const std::string value(valueBytes, 'v');
    for (int i = 0; i < count; ++i) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08d", i);
        name.replace(name.size() - 8, 8, digits);
        variables.setString(name, value);
    }
}

// The slot file of the engine's state as it stands, as the save writer writes it, whatever bound a save
// keeps to (an older engine's slot).
std::string slotFileOf(CVelmora& engine) {
    CSerializer record;
    engine.getSaveData().writeSlotRecord(record, true);
    std::vector<uint8_t> file;
    if (encodeSaveContainer(savefile::kSlot, *record.finish(), file)) {
        return std::string();
    }
    return std::string(file.begin(), file.end());
}

// Games of many variables, 40 bytes of name and value each: 40,000 (a 1.9 MB record) and 175,000 (8.3 MB).
// What a save of the slot costs the frame: the record and its hand-over to the writer.
void BM_SaveVariablesOnTheFrame(benchmark::State& state) {
    CBenchEngine game("save_variables", "[WINDOWS]\nCHARSET=UTF-8\n", 800, 600);
    setVariables(*game.engine, static_cast<int>(state.range(0)), 14, 26);
    saveOnTheFrame(state, *game.engine);
}
BENCHMARK(BM_SaveVariablesOnTheFrame)->Arg(40000)->Arg(175000)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheVariablesRecord(benchmark::State& state) {
    CBenchEngine game("save_variables", "[WINDOWS]\nCHARSET=UTF-8\n", 800, 600);
    setVariables(*game.engine, static_cast<int>(state.range(0)), 14, 26);
    const auto bytes = static_cast<size_t>(slotPayload(*game.engine)->getSize());
    copyBytesEachIteration(state, bytes);
    state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemcpyOfTheVariablesRecord)->Arg(40000)->Arg(175000)->Unit(benchmark::kMillisecond);

// The load of such a slot in a game that has just started.
void BM_ReadVariablesSlot(benchmark::State& state) {
    CBenchEngine game("save_variables", "[WINDOWS]\nCHARSET=UTF-8\n", 800, 600);
    setVariables(*game.engine, static_cast<int>(state.range(0)), 14, 26);
    CSaveData& data = game.engine->getSaveData();
    data.save(true, false, "slot.dat");
    data.flushWrites();
    for (auto _ : state) {
        state.PauseTiming();
        game.engine->getVariables().remove("");
        state.ResumeTiming();
        if (data.load("slot.dat", false)) {
            state.SkipWithError("the slot did not load");
            return;
        }
    }
}
BENCHMARK(BM_ReadVariablesSlot)->Arg(40000)->Unit(benchmark::kMillisecond);

// Loads the slot file, as "slot.dat" of a game that has just started (its folder made by prepare), in each
// iteration: the load until the game resumes, which resumed (the game) must find. The counter peak_mib is the
// process's peak resident size while a load ran, and load_mib how far above what it held before the load.
template <typename TPrepare, typename TResumed>
void loadInNewGames(benchmark::State& state, const std::string& file, const TPrepare& prepare,
                    const TResumed& resumed) {
    if (file.empty()) {
        state.SkipWithError("the slot could not be made");
        return;
    }
    double peak = 0;
    double added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto game = std::make_unique<CBenchEngine>(
            "save_load", "[WINDOWS]\nCHARSET=UTF-8\n", 800, 600, [&](const std::filesystem::path& folder) {
                prepare(folder);
                std::ofstream(folder / "slot.dat", std::ios::binary) << file;
            });
        // What the game before freed goes back to the system first, so that the load's growth shows.
        malloc_trim(0);
        resetPeak();
        const double before = statusMib("VmRSS:");
        state.ResumeTiming();
        const bool failed = game->engine->getSaveData().load("slot.dat", false);
        state.PauseTiming();
        if (failed || !resumed(*game->engine)) {
            state.SkipWithError("the game did not resume in the slot");
            return;
        }
        peak = std::max(peak, peakMib());
        added = std::max(added, peakMib() - before);
        game.reset();
        state.ResumeTiming();
    }
    state.counters["peak_mib"] = peak;
    state.counters["load_mib"] = added;
}

// A slot at the entry bound: 1,048,576 variables of 118-byte names and 128-byte values, a record as large as
// a save file may hold. A load keeps what the restore's memory pays for and drops the rest.
constexpr int kBoundVariables = 1048576;

std::string entryBoundSlot() {
    CBenchEngine writer("save_bound_writer", "[WINDOWS]\nCHARSET=UTF-8\n", 800, 600);
    setVariables(*writer.engine, kBoundVariables, 118, 128);
    return slotFileOf(*writer.engine);
}

void BM_ReadSlotAtTheEntryBound(benchmark::State& state) {
    const std::string file = entryBoundSlot();
    size_t kept = 0;
    loadInNewGames(
        state, file, [](const std::filesystem::path&) {},
        [&kept](CVelmora& engine) {
            kept = engine.getVariables().size();
            return kept > 0;
        });
    state.counters["variables_kept"] = static_cast<double>(kept);
    state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_ReadSlotAtTheEntryBound)->Unit(benchmark::kMillisecond)->Iterations(2);

// The floor: copying the record of a slot at the entry bound once.
void BM_MemcpyOfTheEntryBoundRecord(benchmark::State& state) {
    copyBytesEachIteration(state, static_cast<size_t>(kBoundVariables) * (4 + 118 + 4 + 128));
}
BENCHMARK(BM_MemcpyOfTheEntryBoundRecord)->Unit(benchmark::kMillisecond)->Iterations(3);

// A call stack of 64 callers, each in one 3.2 MB script named in another spelling (the letter case of
// "big.iet", which the game's files found on a case-insensitive system allow), resting at a click wait of
// main.iet.
constexpr int kSpellings = 64;
constexpr int kBigScriptLines = 150000;

std::string bigScript() {
    std::string text;
    text.reserve(static_cast<size_t>(kBigScriptLines) * 24);
    for (int i = 0; i < kBigScriptLines; ++i) {
        text += "[var name=f.x data=" + std::to_string(i % 10000) + "]\n";
    }
    return text + "[return]\n";
}

void writeSpellingsGame(const std::filesystem::path& folder, const std::string& script) {
    std::ofstream(folder / "big.iet", std::ios::binary) << script;
    std::ofstream(folder / "main.iet") << "[var name=f.main data=1]\n@\n[stop]\n";
}

std::string spellingsSlot(const std::string& script) {
    CBenchEngine writer("save_spellings_writer", "[WINDOWS]\nCHARSET=UTF-8\n", 800, 600,
                        [&](const std::filesystem::path& folder) { writeSpellingsGame(folder, script); });
    CVelmora& e = *writer.engine;
    std::string main = "main.iet";
    e.loadScript(main);
    const std::string name = "big.iet";
    for (int i = 0; i < kSpellings; ++i) {
        std::string spelling = name;
        for (size_t c = 0, bit = 0; c < spelling.size(); ++c) {
            if (spelling[c] != '.' && ((i >> bit++) & 1) != 0) {
                spelling[c] = static_cast<char>(spelling[c] - 'a' + 'A');
            }
        }
        e.callStack.emplace_back(spelling, 1000 + i);
    }
    e.getCaret() = CVelmora::CCaret("main.iet", 2);
    e.getCaret().status = CVelmora::ClickWait;
    return slotFileOf(e);
}

void BM_ReadSlotOfManySpellings(benchmark::State& state) {
    const std::string script = bigScript();
    loadInNewGames(
        state, spellingsSlot(script),
        [&](const std::filesystem::path& folder) { writeSpellingsGame(folder, script); },
        [](CVelmora& engine) { return engine.getCallStack().size() == kSpellings; });
}
BENCHMARK(BM_ReadSlotOfManySpellings)->Unit(benchmark::kMillisecond)->Iterations(10);

// The floor: copying the big script's bytes once.
void BM_MemcpyOfTheBigScript(benchmark::State& state) {
    copyBytesEachIteration(state, bigScript().size());
}
BENCHMARK(BM_MemcpyOfTheBigScript)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
