// Whole frames of the stage at 1280 x 720 (update, draw, present) on both renderers, each set against a
// memcpy of one frame's bytes (1280 x 720 x 4) timed in the same run: "memcpy_ms" is that copy, "frames"
// the frame's cost in copies of it. The GPU renderer runs on SDL's offscreen driver (Mesa's llvmpipe: the
// CPU does the GPU's work) and each frame waits for the GPU to finish.
//   AlphaLayers/<renderer>/<layers>/<moving>: full-screen alpha pictures over an opaque background, the
//     given number of them (the topmost) moving
//   TypicalScreen: opaque background, three alpha characters, a message window and five buttons; one
//     character moves
//   StillFrame: the typical screen with nothing moving
//   SmallLayers/<renderer>/<count>: 16 x 16 pictures in 40 groups, one of them moving
//   BlendAlphaLayer/<level>: the software blend of one full-screen alpha layer alone, per instruction set
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/CGameWindow.h"
#include "foundation/CDynamicVariables.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/CStage.h"
#include "graphics/CSurface.h"
#include "graphics/PixelKernels.h"
#include "graphics/PixelRoutines.h"
#include "graphics/gl/CGpuRenderer.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "platform/CPlatformFactory.h"
#include "platform/null/CNullWindowSystem.h"

namespace velmora {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
using Clock = std::chrono::steady_clock;

// The best of a few copies of one frame's bytes, in milliseconds.
double memcpyFrameMs() {
    static std::vector<uint8_t> from(static_cast<size_t>(kWidth) * kHeight * 4, 0x5A);
    static std::vector<uint8_t> to(from.size());
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

void report(benchmark::State& state, Clock::duration total, double memcpyMs, int layersPerFrame = 1) {
    const double ms =
        std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = ms;
    state.counters["memcpy_ms"] = memcpyMs;
    state.counters["frames"] = ms / memcpyMs;
    if (layersPerFrame > 1) {
        state.counters["memcpys_per_layer"] = ms / memcpyMs / layersPerFrame;
    }
}

void fillPicture(ISurface& surface, uint32_t seed, bool alpha) {
    surface.lock();
    for (int y = 0; y < surface.getHeight(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(surface.getLine(y));
        for (int x = 0; x < surface.getWidth(); ++x) {
            const uint32_t a = alpha ? static_cast<uint32_t>((x + y + seed) & 0xFF) : 0xFFu;
            row[x] = a << 24 | static_cast<uint32_t>((x * 3 + seed) & 0xFF) << 16 |
                     static_cast<uint32_t>((y + seed * 7) & 0xFF) << 8 | 0x40u;
        }
    }
}

// A stage on a window of the frame's size: the null window system for the software renderer, SDL's
// offscreen driver for the GPU one.
class CBenchStage {
public:
    explicit CBenchStage(bool gpu) {
        CDynamicVariables& store = *CDynamicVariables::getInstance();
        store.setInt("ini.Width", kWidth);
        store.setInt("ini.Height", kHeight);
        store.setBool("ini.ForceSoftwareRender", !gpu);
        if (gpu) {
            setenv("SDL_VIDEODRIVER", "offscreen", 0);
            system = CPlatformFactory::createWindowSystem();
        } else {
            auto null = std::make_unique<CNullWindowSystem>();
            null->screenWidth = 4096;
            null->screenHeight = 4096;
            system = std::move(null);
        }
        if (system->initialize()) {
            return;
        }
        window = std::make_unique<CGameWindow>(*system);
        window->setOpenGl(gpu);
        if (window->create(kCentered, kCentered, kWidth, kHeight, nullptr, "Velmora", "", kStyleFixedWindow,
                           0, nullptr)) {
            return;
        }
        stage = std::make_unique<CStage>(window.get());
        gpuRenderer = dynamic_cast<CGpuRenderer*>(stage->getRenderer().get());
        stage->updateViewport();
    }
    ~CBenchStage() {
        stage.reset();
        window.reset();
        if (system != nullptr) {
            system->shutdown();
        }
        CDynamicVariables::destroyInstance();
    }
    // Null when the renderer asked for cannot run here.
    CStage* get(bool gpu) {
        return stage != nullptr && (gpuRenderer != nullptr) == gpu ? stage.get() : nullptr;
    }

    std::shared_ptr<CVelmoraLayer> put(const std::string& path, int w, int h, bool alpha, uint32_t seed,
                                       float x, float y) {
        auto image = stage->getRenderer()->createSurface();
        image->create(w, h, alpha ? kSurfaceArgb : kSurfaceRgb, 0);
        fillPicture(*image, seed, alpha);
        auto layer = stage->getRenderer()->createLayer();
        layer->setSurface(image);
        layer->setLeft(x);
        layer->setTop(y);
        auto node = std::make_shared<CVelmoraLayer>(stage->getRenderer(), stage->getSurfaceManager(), layer);
        stage->getRoot()->setChild(path, node);
        return node;
    }

    void frame() {
        stage->update();
        stage->draw();
        if (gpuRenderer != nullptr) {
            gpuRenderer->finish();
            drawnLayers += gpuRenderer->getComposedLayers();
        } else if (auto* software = dynamic_cast<CSoftwareRenderer*>(stage->getRenderer().get())) {
            drawnLayers += software->getComposedBlends();
        }
    }

    // Layers drawn (GPU) or blended (software) by the frames so far.
    int64_t drawnLayers = 0;

    // The first frames clear and build everything; a measured frame is a steady one.
    void settle() {
        stage->flip();
        for (int i = 0; i < 4; ++i) {
            frame();
        }
    }

private:
    std::unique_ptr<IWindowSystem> system;
    std::unique_ptr<CGameWindow> window;
    std::unique_ptr<CStage> stage;
    CGpuRenderer* gpuRenderer = nullptr;
};

// Moves each of the given layers by one pixel back and forth.
void wiggle(std::vector<std::shared_ptr<CVelmoraLayer>>& moving, int frame) {
    const float offset = static_cast<float>(frame & 1);
    for (auto& layer : moving) {
        layer->setLeft(offset);
    }
}

template <typename Build>
void runStage(benchmark::State& state, bool gpu, Build build, int layersPerFrame = 1) {
    const double copyMs = memcpyFrameMs();
    CBenchStage bench(gpu);
    if (bench.get(gpu) == nullptr) {
        state.SkipWithError(gpu ? "no OpenGL 3.3 context" : "no stage");
        return;
    }
    std::vector<std::shared_ptr<CVelmoraLayer>> moving;
    build(bench, moving);
    bench.settle();
    int frame = 0;
    Clock::duration total{};
    bench.drawnLayers = 0;
    for (auto _ : state) {
        wiggle(moving, ++frame);
        const auto start = Clock::now();
        bench.frame();
        total += Clock::now() - start;
    }
    report(state, total, copyMs, layersPerFrame);
    state.counters["layers_drawn"] =
        benchmark::Counter(static_cast<double>(bench.drawnLayers), benchmark::Counter::kAvgIterations);
}

void BM_AlphaLayers(benchmark::State& state) {
    const bool gpu = state.range(0) != 0;
    const int layers = static_cast<int>(state.range(1));
    const int movingCount = static_cast<int>(state.range(2));
    runStage(
        state, gpu,
        [&](CBenchStage& bench, std::vector<std::shared_ptr<CVelmoraLayer>>& moving) {
            bench.put("-1", kWidth, kHeight, false, 99, 0, 0);  // an opaque background under them
            for (int i = 0; i < layers; ++i) {
                auto node =
                    bench.put(std::to_string(i), kWidth, kHeight, true, static_cast<uint32_t>(i), 0, 0);
                if (i >= layers - movingCount) {
                    moving.push_back(node);
                }
            }
        },
        layers);
    state.SetLabel(std::string(gpu ? "gpu " : "software ") + std::to_string(layers) +
                   " full-screen alpha layers over a background, " + std::to_string(movingCount) + " moving");
}

void typicalScreen(CBenchStage& bench, std::vector<std::shared_ptr<CVelmoraLayer>>* moving) {
    bench.put("0", kWidth, kHeight, false, 1, 0, 0);
    for (int i = 0; i < 3; ++i) {
        auto character = bench.put("10." + std::to_string(i), 400, 680, true, static_cast<uint32_t>(10 + i),
                                   100.0f + 380.0f * static_cast<float>(i), 40);
        if (i == 1 && moving != nullptr) {
            moving->push_back(character);
        }
    }
    bench.put("20", 1200, 200, true, 20, 40, 500);
    for (int i = 0; i < 5; ++i) {
        bench.put("30." + std::to_string(i), 120, 40, true, static_cast<uint32_t>(30 + i),
                  60.0f + 140.0f * static_cast<float>(i), 660);
    }
}

void BM_TypicalScreen(benchmark::State& state) {
    const bool gpu = state.range(0) != 0;
    runStage(state, gpu, [](CBenchStage& bench, std::vector<std::shared_ptr<CVelmoraLayer>>& moving) {
        typicalScreen(bench, &moving);
    });
    state.SetLabel(gpu ? "gpu, one character moving" : "software, one character moving");
}

void BM_StillFrame(benchmark::State& state) {
    const bool gpu = state.range(0) != 0;
    runStage(state, gpu, [](CBenchStage& bench, std::vector<std::shared_ptr<CVelmoraLayer>>&) {
        typicalScreen(bench, nullptr);
    });
    state.SetLabel(gpu ? "gpu, typical screen, nothing moving" : "software, typical screen, nothing moving");
}

void BM_SmallLayers(benchmark::State& state) {
    const bool gpu = state.range(0) != 0;
    const int count = static_cast<int>(state.range(1));
    runStage(state, gpu, [count](CBenchStage& bench, std::vector<std::shared_ptr<CVelmoraLayer>>& moving) {
        for (int i = 0; i < count; ++i) {
            const float x = static_cast<float>((i * 37) % (kWidth - 16));
            const float y = static_cast<float>((i * 101) % (kHeight - 16));
            auto node = bench.put(std::to_string(i % 40) + "." + std::to_string(i), 16, 16, true,
                                  static_cast<uint32_t>(i), x, y);
            if (i == 0) {
                moving.push_back(node);
            }
        }
    });
    state.SetLabel(std::string(gpu ? "gpu " : "software ") + std::to_string(count) +
                   " layers of 16x16, one moving");
}

void BM_BlendAlphaLayer(benchmark::State& state) {
    const auto level = static_cast<ESimdLevel>(state.range(0));
    if (static_cast<int>(level) > static_cast<int>(getBestSimdLevel())) {
        state.SkipWithError("instruction set not available");
        return;
    }
    const double copyMs = memcpyFrameMs();
    CSurface target;
    CSurface picture;
    target.create(kWidth, kHeight, kSurfaceRgb, 0);
    picture.create(kWidth, kHeight, kSurfaceArgb, 0);
    fillPicture(target, 3, false);
    fillPicture(picture, 5, true);
    SBlitRect whole;
    whole.width = kWidth;
    whole.height = kHeight;
    whole.valid = true;
    setSimdLevel(level);
    Clock::duration total{};
    for (auto _ : state) {
        const auto start = Clock::now();
        blitAlpha(target, picture, whole);
        benchmark::ClobberMemory();
        total += Clock::now() - start;
    }
    setSimdLevel(getBestSimdLevel());
    report(state, total, copyMs);
    static const char* const kNames[] = {"plain loop", "SSE2", "AVX2"};
    state.SetLabel(std::string("one full-screen alpha layer, ") + kNames[state.range(0)]);
}

// The reference itself as a benchmark of its own: one frame's bytes copied, the same way the blends run.
void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<uint8_t> from(static_cast<size_t>(kWidth) * kHeight * 4, 0x5A);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel("memcpy of one 1280x720 frame");
}

BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendAlphaLayer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlphaLayers)
    ->Args({0, 1, 1})
    ->Args({0, 5, 5})
    ->Args({0, 20, 20})
    ->Args({0, 20, 2})
    ->Args({1, 1, 1})
    ->Args({1, 5, 5})
    ->Args({1, 20, 20})
    ->Args({1, 20, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TypicalScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StillFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallLayers)
    ->Args({0, 1000})
    ->Args({0, 16000})
    ->Args({1, 1000})
    ->Args({1, 16000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace velmora
