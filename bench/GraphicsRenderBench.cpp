// One frame of 200 full-screen 1280 x 720 textured quads with alpha, drawn by the GPU renderer (on SDL's
// offscreen driver: Mesa's llvmpipe through EGL, so the CPU does the GPU's work) and by the software
// renderer. Each iteration is one frame from beginScene to present; the GPU frame waits until the GPU has
// finished it. Reported as milliseconds per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "graphics/CSoftwareLayerDrawing.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/gl/CGpuRenderer.h"
#include "platform/CPlatformFactory.h"
#include "platform/null/CNullWindowSystem.h"

namespace velmora {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Each of the 200 quads covers the whole 1280 x 720 screen, so a frame blends 200 full-screen
// layers.
constexpr int kQuads = 200;

// A full-screen picture with alpha that varies across it.
std::shared_ptr<ISurface> makePicture(IGraphicsRenderer& renderer) {
    // The surface comes from the renderer under test, so each renderer gets its own kind of
    // surface.
    auto surface = renderer.createSurface();
    surface->create(kWidth, kHeight, kSurfaceArgb, 0);
    surface->lock();
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(surface->getLine(y));
        for (int x = 0; x < kWidth; ++x) {
            // Alpha is (x + y) & 0xFF, so it sweeps 0 to 255 diagonally and repeats every 256
            // pixels. At x = 100, y = 50 the pixel is alpha 150, red 100, green 50, blue 0x40.
            row[x] = static_cast<uint32_t>((x + y) & 0xFF) << 24 | static_cast<uint32_t>(x & 0xFF) << 16 |
                     static_cast<uint32_t>(y & 0xFF) << 8 | 0x40u;
        }
    }
    return surface;
}

using Clock = std::chrono::steady_clock;

// kAvgIterations divides the summed milliseconds by the iteration count: 500 ms over 50 frames
// reports 10.
void reportFrames(benchmark::State& state, Clock::duration total) {
    state.SetLabel("200 full-screen 1280x720 alpha quads per frame");
    state.counters["ms_per_frame"] = benchmark::Counter(
        std::chrono::duration<double, std::milli>(total).count(), benchmark::Counter::kAvgIterations);
}

void BM_GpuRenderer200AlphaQuads(benchmark::State& state) {
    // Overwrite flag 0: an SDL_VIDEODRIVER already set in the environment is kept.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto windows = CPlatformFactory::createWindowSystem();
    // A nonzero return from initialize is treated as failure, and the benchmark is skipped.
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
    SLayerDrawState layer;
    layer.surface = makePicture(*renderer);
    const CMatrix2D identity;
    // The change value is nonzero for the first frame only and 0 afterwards. Later frames draw
    // with no change reported.
    uint32_t changes = 5;
    Clock::duration total{};
    for (auto _ : state) {
        const auto start = Clock::now();
        renderer->beginScene();
        renderer->clear();
        for (int i = 0; i < kQuads; ++i) {
            // The same layer state and identity matrix are drawn 200 times per frame.
            renderer->drawLayer(layer, identity, 1.0f, changes);
        }
        changes = 0;
        renderer->present();
        // finish() waits for the GPU, so the timed span covers the rendering work and not just the
        // submission of commands.
        renderer->finish();
        total += Clock::now() - start;
    }
    reportFrames(state, total);
    // Teardown releases the picture first, then the renderer, then the window, and shuts the
    // window system down last.
    layer.surface.reset();
    renderer.reset();
    window.reset();
    windows->shutdown();
}

void BM_SoftwareRenderer200AlphaQuads(benchmark::State& state) {
    CNullWindowSystem windows;
    SWindowCreateInfo info;
    info.clientWidth = kWidth;
    info.clientHeight = kHeight;
    auto window = windows.createWindow(info);
    auto renderer = std::make_shared<CSoftwareRenderer>();
    renderer->initialize(window.get());
    SLayerDrawState layer;
    layer.surface = makePicture(*renderer);
    const CMatrix2D identity;
    // One drawing object per quad. Each gets the identity matrix before the timed loop, so matrix
    // setup is not timed.
    std::vector<CSoftwareLayerDrawing> drawings(kQuads);
    for (auto& drawing : drawings) {
        drawing.onMatrixChanged(identity);
    }
    uint32_t changes = 5;
    Clock::duration total{};
    for (auto _ : state) {
        const auto start = Clock::now();
        renderer->beginScene();
        renderer->clear();
        for (auto& drawing : drawings) {
            drawing.draw(*renderer, layer, identity, 1.0f, changes);
        }
        changes = 0;
        renderer->present();
        // No finish() call here, unlike the GPU frame; the span ends when present() returns.
        total += Clock::now() - start;
    }
    reportFrames(state, total);
}

// UseRealTime reports wall-clock time, so the time spent waiting in finish() counts toward each
// frame.
BENCHMARK(BM_GpuRenderer200AlphaQuads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoftwareRenderer200AlphaQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora
