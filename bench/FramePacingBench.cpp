// Runs the real main loop (message pump, frame limiter, update and draw) for 600 frames on the real clock
// and reports the frame interval (median and 99th percentile) and the CPU time the process used: the
// loop must hold 16.667 ms per frame and sleep, not spin, while idle.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/CGameApplication.h"
#include "platform/null/CNullWindowSystem.h"
#include "platform/posix/CPosixClock.h"

namespace velmora {
namespace {

// Each update() records a steady_clock stamp and, on the stamp that brings the count to `frames`,
// posts a quit with code 0. draw() does nothing, so the stamps show the loop's pacing and not
// drawing cost.
class CTimedLoop : public CGameApplication {
public:
    CTimedLoop(IWindowSystem& system, IClock& clock, int frames) : CGameApplication(system, clock), frames(frames) {
        // Reserving the whole count up front means push_back never reallocates during the run, so
        // no allocation lands inside a measured interval.
        stamps.reserve(static_cast<size_t>(frames));
    }
    void update() override {
        stamps.push_back(std::chrono::steady_clock::now());
        // The equality test posts the quit once, on the 600th stamp. Any update that runs before
        // the quit is handled still adds a stamp but posts nothing.
        if (static_cast<int>(stamps.size()) == frames) {
            windowSystem.postQuit(0);
        }
    }
    void draw() override {}

    int frames;
    std::vector<std::chrono::steady_clock::time_point> stamps;
};

// Adds user and system CPU time of the whole process, summing seconds and microseconds separately.
// For example, 1 s 500000 us user plus 0 s 250000 us system gives 1.75.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_IdleLoop600Frames(benchmark::State& state) {
    for (auto _ : state) {
        CNullWindowSystem system;
        CPosixClock clock;
        CTimedLoop loop(system, clock, 600);
        // CPU and wall time bracket run() alone, so building the window system, clock and loop is
        // not counted.
        double cpuBefore = cpuSeconds();
        auto wallBefore = std::chrono::steady_clock::now();
        loop.run();
        double cpu = cpuSeconds() - cpuBefore;
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();

        std::vector<double> intervals;
        // Consecutive stamps give the intervals: 600 stamps make 599 intervals, in milliseconds.
        for (size_t i = 1; i < loop.stamps.size(); ++i) {
            intervals.push_back(std::chrono::duration<double, std::milli>(loop.stamps[i] - loop.stamps[i - 1]).count());
        }
        std::sort(intervals.begin(), intervals.end());
        // With 599 sorted intervals, index 299 is the exact middle one.
        double median = intervals[intervals.size() / 2];
        // With 599 intervals, 599 * 99 / 100 is 593 in integer division. The min with size - 1
        // keeps the index in range.
        double p99 = intervals[std::min(intervals.size() - 1, intervals.size() * 99 / 100)];
        // Divides wall time by the stamp count (600), not by the interval count. The mean
        // therefore includes time before the first stamp and after the last: 10 s of wall time
        // gives 16.667 ms.
        double mean = wall * 1000.0 / static_cast<double>(loop.stamps.size());
        state.counters["median_ms"] = median;
        state.counters["p99_ms"] = p99;
        state.counters["mean_ms"] = mean;
        // Fraction of one core used over the run. A loop that sleeps while idle stays near 0; one
        // that spins approaches 1.
        state.counters["cpu_share"] = cpu / wall;
        std::printf("frame interval: median %.3f ms, p99 %.3f ms, mean %.3f ms (target 16.667); "
                    "CPU %.3f s over %.3f s = %.1f%% of one core\n",
                    median, p99, mean, cpu, wall, 100.0 * cpu / wall);
    }
}

// A single iteration: one run of 600 frames, about 10 s at the target rate.
BENCHMARK(BM_IdleLoop600Frames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
