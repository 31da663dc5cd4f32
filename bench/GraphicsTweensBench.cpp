// One frame of the tween registry with 10,000 running float tweens (endless, so every frame updates all
// of them), linear and with every easing curve in turn. The time per iteration is the time per frame; a
// frame has 16.7 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "graphics/tween/EEaseType.h"
#include "graphics/tween/TTween.h"
#include "graphics/tween/TweenRegistry.h"

namespace velmora {
namespace {

constexpr int kTweens = 10000;
constexpr double kFrameMs = 1000.0 / 60.0;

void runFrames(benchmark::State& state, bool mixedEasings) {
    resetTweenRegistries();
    std::vector<float> values(kTweens);
    for (int i = 0; i < kTweens; ++i) {
        float* slot = &values[static_cast<size_t>(i)];
        auto* tween = new TTween<float>([slot](float v) { *slot = v; }, 0.0f, 640.0f, 500 + i % 1500, 0);
        tween->ease = mixedEasings ? i % kEaseTypeCount : kEaseLinear;
        tween->yoyo = -1;
        registerTween(tween);
    }
    unsigned now = 1000;
    updateTweens(now);
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        now += 16;
        updateTweens(now);
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    double frameMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() /
        static_cast<double>(state.iterations());
    // The share of a 60 Hz frame spent on tweens.
    state.counters["percent_of_frame"] = frameMs / kFrameMs * 100.0;
    state.counters["tweens"] = kTweens;
    resetTweenRegistries();
}

void BM_UpdateTenThousandLinearTweens(benchmark::State& state) {
    runFrames(state, false);
}
void BM_UpdateTenThousandEasedTweens(benchmark::State& state) {
    runFrames(state, true);
}

BENCHMARK(BM_UpdateTenThousandLinearTweens)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateTenThousandEasedTweens)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
