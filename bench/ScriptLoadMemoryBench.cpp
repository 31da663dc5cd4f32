// The peak memory of loading a large script: a process boots the engine (null desktop) and loads a
// generated scenario of 1, 10 or 50 MB, in Shift_JIS and in UTF-8, through the engine's own loading (the
// file read, parsed and kept in the script cache). The figure is the process's peak resident size less
// that of the same process loading a one-line script, per byte of the script (goal: at most 3), and the
// same for what stays once the file is loaded. Each load runs in a fresh process of its own (this program
// started again), so every peak is that load's own.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchEngine.h"
#include "bench/ScenarioScript.h"
#include "foundation/TextEncoding.h"

namespace velmora {
namespace {

struct SLoadMemory {
    bool failed = true;
    // Kilobytes: the peak of the whole run, and the resident size once the file is loaded.
    long peakKb = 0;
    long keptKb = 0;
};

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(std::strlen(field)));
        }
    }
    return -1;
}

constexpr char kChildVariable[] = "VELMORA_BENCH_LOAD_SCRIPT";

// The child's part, run instead of the benchmarks when this program is started again with the variable
// set to "ENCODING:PATH": boots an engine on a game folder holding that file as "big.iet", loads it and prints
// its peak and final resident sizes. A fresh program image: its peak is its own (a forked child's resident
// size would count the pages it shares with this process).
int loadAsChild(const char* request) {
    const int encoding = std::atoi(request);
    const char* colon = std::strchr(request, ':');
    const std::filesystem::path source = colon != nullptr ? colon + 1 : "";
    long kept = -1;
    {
        const std::string systemIni =
            encoding == kEncodingUtf8 ? "[WINDOWS]\nCHARSET=UTF-8\n" : "[WINDOWS]\nCHARSET=SHIFT_JIS\n";
        CBenchEngine engine("script_load", systemIni, 640, 480, [&](const std::filesystem::path& folder) {
            std::filesystem::copy_file(source, folder / "big.iet");
        });
        std::string name = "big.iet";
        if (!engine.engine->loadScript(name)) {
            kept = statusKb("VmRSS:");
        }
    }
    std::printf("%ld %ld\n", statusKb("VmHWM:"), kept);
    std::fflush(stdout);
    return kept >= 0 ? 0 : 1;
}

SLoadMemory loadInChild(const std::filesystem::path& source, int encoding) {
    SLoadMemory result;
    int fds[2];
    if (pipe(fds) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        variables.emplace_back(*e);
    }
    variables.push_back(std::string(kChildVariable) + "=" + std::to_string(encoding) + ":" + source.string());
    std::vector<char*> envp;
    for (std::string& v : variables) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* argv[] = {program, nullptr};
    pid_t child = -1;
    const bool spawned = posix_spawn(&child, program, &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (spawned && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        std::sscanf(out.c_str(), "%ld %ld", &result.peakKb, &result.keptKb) == 2) {
        result.failed = false;
    }
    return result;
}

void loadScriptMemory(benchmark::State& state, int encoding) {
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    double peakPerByte = 0;
    double keptPerByte = 0;
    double baselineMb = 0;
    size_t size = 0;
    for (auto _ : state) {
        const auto source = std::filesystem::temp_directory_path() /
                            ("velmora_bench_script_" + std::to_string(getpid()) + ".iet");
        // The reference: the same process with a script of one line.
        std::ofstream(source, std::ios::binary) << "[stop]\n";
        const SLoadMemory tiny = loadInChild(source, encoding);
        {
            const std::string script = makeScript(bytes, encoding);
            size = script.size();
            std::ofstream(source, std::ios::binary) << script;
        }
        const SLoadMemory large = loadInChild(source, encoding);
        std::filesystem::remove(source);
        if (tiny.failed || large.failed) {
            state.SkipWithError("the script did not load");
            return;
        }
        peakPerByte = static_cast<double>(large.peakKb - tiny.peakKb) * 1024.0 / static_cast<double>(size);
        keptPerByte = static_cast<double>(large.keptKb - tiny.keptKb) * 1024.0 / static_cast<double>(size);
        baselineMb = static_cast<double>(tiny.peakKb) / 1024.0;
    }
    state.counters["script_mb"] = static_cast<double>(size) / (1 << 20);
    state.counters["peak_bytes_per_byte"] = peakPerByte;
    state.counters["kept_bytes_per_byte"] = keptPerByte;
    state.counters["one_line_peak_mb"] = baselineMb;
}

void BM_LoadScriptPeakShiftJis(benchmark::State& state) {
    loadScriptMemory(state, kEncodingShiftJis);
}
void BM_LoadScriptPeakUtf8(benchmark::State& state) {
    loadScriptMemory(state, kEncodingUtf8);
}
BENCHMARK(BM_LoadScriptPeakShiftJis)->ArgName("MB")->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadScriptPeakUtf8)->ArgName("MB")->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    if (const char* request = std::getenv(velmora::kChildVariable)) {
        return velmora::loadAsChild(request);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
