// One frame of a layer tree of 500 image layers with alpha (128 x 128, eight images shared among them),
// a third of them moving every frame, on a 1280 x 720 screen: the update pass and the draw pass of the
// tree as the stage runs them, through the software renderer and through the GPU renderer (on SDL's
// offscreen driver: Mesa's llvmpipe through EGL, so the CPU does the GPU's work). Each iteration is one
// frame from beginScene to present; the GPU frame waits until the GPU has finished it. Reported as
// milliseconds per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "graphics/CSoftwareRenderer.h"
#include "graphics/gl/CGpuRenderer.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "platform/CPlatformFactory.h"
#include "platform/null/CNullWindowSystem.h"

namespace velmora {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kLayers = 500;
constexpr int kImages = 8;
constexpr int kSize = 128;

std::shared_ptr<ISurface> makeImage(IGraphicsRenderer& renderer, int seed) {
    auto surface = renderer.createSurface();
    surface->create(kSize, kSize, kSurfaceArgb, 0);
    surface->lock();
    for (int y = 0; y < kSize; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(surface->getLine(y));
        for (int x = 0; x < kSize; ++x) {
            // A soft disc: opaque in the middle, fading out, transparent in the corners.
            const int dx = x - kSize / 2;
            const int dy = y - kSize / 2;
            const int distance = dx * dx + dy * dy;
            const int alpha = distance >= 64 * 64 ? 0 : 255 - distance * 255 / (64 * 64);
            row[x] = static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>((x * 2 + seed * 30) & 0xFF) << 16 |
                     static_cast<uint32_t>((y * 2) & 0xFF) << 8 | static_cast<uint32_t>(seed * 32);
        }
    }
    return surface;
}

// The tree and the layers that move.
struct SScene {
    std::shared_ptr<CVelmoraLayer> root;
    std::vector<std::shared_ptr<CLayerSet>> moving;
};

SScene buildScene(const std::shared_ptr<IGraphicsRenderer>& renderer) {
    std::vector<std::shared_ptr<ISurface>> images;
    for (int i = 0; i < kImages; ++i) {
        images.push_back(makeImage(*renderer, i));
    }
    SScene scene;
    scene.root = std::make_shared<CVelmoraLayer>(renderer, nullptr);
    uint32_t random = 12345;
    const auto next = [&random](int range) {
        random = random * 1103515245u + 12345u;
        return static_cast<int>((random >> 8) % static_cast<uint32_t>(range));
    };
    for (int i = 0; i < kLayers; ++i) {
        auto layer = renderer->createLayer();
        layer->setSurface(images[static_cast<size_t>(i % kImages)]);
        auto node = std::make_shared<CVelmoraLayer>(renderer, nullptr, layer);
        node->setLeft(static_cast<float>(next(kWidth - kSize)));
        node->setTop(static_cast<float>(next(kHeight - kSize)));
        scene.root->setChild(std::to_string(i), node);
        if (i % 3 == 0) {
            scene.moving.push_back(node);
        }
    }
    scene.root->flip();
    return scene;
}

using Clock = std::chrono::steady_clock;

// One frame: the moving third steps along, the update pass, the draw pass.
void runFrame(IGraphicsRenderer& renderer, SScene& scene, int frame) {
    const CMatrix2D view;
    for (size_t i = 0; i < scene.moving.size(); ++i) {
        CLayerSet& node = *scene.moving[i];
        const float step = (frame / 100) % 2 == 0 ? 1.0f : -1.0f;
        node.setLeft(node.getLeft() + step);
        node.setTop(node.getTop() + (i % 2 == 0 ? step : -step));
    }
    scene.root->update(view, 1.0f);
    scene.root->clearChangeFlags();
    renderer.beginScene();
    renderer.clear();
    scene.root->draw(view, 1.0f);
    scene.root->clearChangeFlags();
    renderer.present();
}

void report(benchmark::State& state, Clock::duration total) {
    state.SetLabel("500 layers of 128x128 with alpha, a third moving, 1280x720");
    state.counters["ms_per_frame"] = benchmark::Counter(std::chrono::duration<double, std::milli>(total).count(),
                                                        benchmark::Counter::kAvgIterations);
}

void BM_SoftwareRenderer500Layers(benchmark::State& state) {
    CNullWindowSystem windows;
    SWindowCreateInfo info;
    info.clientWidth = kWidth;
    info.clientHeight = kHeight;
    auto window = windows.createWindow(info);
    auto renderer = std::make_shared<CSoftwareRenderer>();
    renderer->initialize(window.get());
    SScene scene = buildScene(renderer);
    int frame = 0;
    Clock::duration total{};
    for (auto _ : state) {
        const auto start = Clock::now();
        runFrame(*renderer, scene, frame++);
        total += Clock::now() - start;
    }
    report(state, total);
}

void BM_GpuRenderer500Layers(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto windows = CPlatformFactory::createWindowSystem();
    if (windows->initialize()) {
        state.SkipWithError("no display backend");
        return;
    }
    SWindowCreateInfo info;
    info.clientWidth = kWidth;
    info.clientHeight = kHeight;
    info.visible = false;
    auto window = windows->createWindow(info);
    auto renderer = std::make_shared<CGpuRenderer>(CPlatformFactory::createGlContext());
    if (window == nullptr || renderer->initialize(window.get())) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    {
        SScene scene = buildScene(renderer);
        int frame = 0;
        Clock::duration total{};
        for (auto _ : state) {
            const auto start = Clock::now();
            runFrame(*renderer, scene, frame++);
            renderer->finish();
            total += Clock::now() - start;
        }
        report(state, total);
    }
    renderer.reset();
    window.reset();
    windows->shutdown();
}

BENCHMARK(BM_SoftwareRenderer500Layers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GpuRenderer500Layers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora
