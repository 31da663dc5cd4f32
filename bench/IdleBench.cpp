// What a game costs while it waits for a click with nothing moving: the real engine (the platform
// factory's window, sound output and clock, its main loop) runs a game that shows a picture and a line of
// text and waits at a click, silent or with music playing; after three seconds to settle, the processor time the whole process uses
// (every thread: the frame loop, the sound output and mixer, the loaders) is taken over ten seconds, with
// the GPU renderer and with the software one. The figures are the share of one core and the time per frame,
// set against the number of frames the same run drew in that time (goal: under 1% of a core, 60 frames a
// second). Each run is a fresh process; the figures are the median of three runs.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/EngineProcess.h"
#include "bench/WaveFile.h"

namespace velmora {
namespace {

constexpr double kSettleSeconds = 3.0;
constexpr double kMeasuredSeconds = 10.0;

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return bench::cpuSeconds(usage);
}

// Three seconds of a quiet chord, 16-bit stereo at 44100 Hz.
void writeMusic(const std::filesystem::path& path) {
    bench::writeStereoWave(path.string(), 44100 * 3, 44100, [](uint32_t i) {
        const double t = i / 44100.0;
        const double s = 0.2 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277 * t));
        const auto v = static_cast<int16_t>(s * 32767);
        return std::pair<int16_t, int16_t>(v, v);
    });
}

void measureIdle(benchmark::State& state, bool software) {
    const bool music = state.range(0) != 0;
    const auto folder =
        std::filesystem::temp_directory_path() / ("velmora_bench_idle_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // Small enough for the offscreen driver's display, where the software renderer needs the window at
    // exactly the game's size.
    std::ofstream(folder / "system.ini") << "[WINDOWS]\nWIDTH=960\nHEIGHT=540\nCHARSET=UTF-8\n";
    writeMusic(folder / "bgm.wav");
    std::ofstream(folder / "main.iet") << (music ? "[splay file=bgm.wav]\n" : "")
                                       << "[lyc id=10 width=960 height=540 color=304060]\n"
                                          "[lyc id=30 width=900 height=160 color=80000000]\n"
                                          "[lyprop id=30 left=30 top=360]\n[flip]\n"
                                          "[chgmsg id=msg layered=1]\n"
                                          "\xE3\x80\x8C" "Waiting for a click with nothing moving." "\xE3\x80\x8D" "@\n[exit]\n";
    std::vector<double> shares;
    std::vector<double> perFrameMs;
    std::vector<double> framesPerSecond;
    for (auto _ : state) {
        // The probe runs on the engine's main thread after each frame's update.
        struct SWindow {
            std::chrono::steady_clock::time_point start{};
            double cpu0 = 0;
            uint32_t frames0 = 0;
            bool measuring = false;
        };
        auto window = std::make_shared<SWindow>();
        std::vector<std::string> arguments = {"-game", folder.string()};
        if (software) {
            arguments.push_back("-fsr");
        }
        const char* video = std::getenv("SDL_VIDEODRIVER");
        bench::SEngineRun run = bench::runEngineProcess(
            arguments,
            {{"SDL_VIDEODRIVER", video != nullptr ? video : "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}},
            [window](CVelmora& engine, IWindowSystem& windows, std::string& report) {
                const auto now = std::chrono::steady_clock::now();
                if (window->start == std::chrono::steady_clock::time_point{}) {
                    window->start = now;
                    return;
                }
                const double seconds = std::chrono::duration<double>(now - window->start).count();
                if (!window->measuring && seconds >= kSettleSeconds) {
                    window->measuring = true;
                    window->start = now;
                    window->cpu0 = processCpuSeconds();
                    window->frames0 = engine.getFrameCount();
                } else if (window->measuring && seconds >= kMeasuredSeconds && report.empty()) {
                    char line[128];
                    std::snprintf(line, sizeof line, "%f %u %f %d", processCpuSeconds() - window->cpu0,
                                  engine.getFrameCount() - window->frames0, seconds, static_cast<int>(engine.getStatus()));
                    report = line;
                    windows.postQuit(0);
                }
            });
        double cpu = 0;
        unsigned frames = 0;
        double wall = 0;
        int status = -1;
        if (run.failed || std::sscanf(run.report.c_str(), "%lf %u %lf %d", &cpu, &frames, &wall, &status) != 4 ||
            frames == 0) {
            state.SkipWithError("the engine did not run the measured time");
            break;
        }
        if (status != CVelmora::ClickWait) {
            state.SkipWithError("the game was not waiting for a click");
            break;
        }
        shares.push_back(cpu / wall);
        perFrameMs.push_back(cpu * 1000.0 / frames);
        framesPerSecond.push_back(frames / wall);
    }
    std::filesystem::remove_all(folder);
    if (shares.empty()) {
        return;
    }
    // The median run: a shared machine's load moves single runs.
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["core_percent"] = median(shares) * 100.0;
    state.counters["core_percent_max"] = *std::max_element(shares.begin(), shares.end()) * 100.0;
    state.counters["cpu_ms_per_frame"] = median(perFrameMs);
    state.counters["frames_per_second"] = median(framesPerSecond);
    state.counters["frame_ms"] = 1000.0 / median(framesPerSecond);
    state.SetLabel(std::string(software ? "software renderer" : "GPU renderer") +
                   (music ? ", music playing" : ", silent"));
}

void BM_IdleClickWaitGpu(benchmark::State& state) {
    measureIdle(state, false);
}
void BM_IdleClickWaitSoftware(benchmark::State& state) {
    measureIdle(state, true);
}
BENCHMARK(BM_IdleClickWaitGpu)->ArgName("music")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleClickWaitSoftware)->ArgName("music")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmora
