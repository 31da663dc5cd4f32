// Decoding full-HD images: a 1920 x 1080 PNG (with alpha, and opaque) and JPEG (quality 90), made once
// from a picture with gradients, detail and noise so that their sizes are those of real game art. Each
// iteration decodes one image from memory into a fresh surface; the time per iteration is the time per
// image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/CSurface.h"
#include "graphics/codec/CJpg.h"
#include "graphics/codec/CPng.h"
#include "tests/graphics/ImageTestSupport.h"

namespace velmora {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::shared_ptr<CSurface> noisyPicture(ESurfaceType type) {
    auto surface = testing::makePictureSurface(kWidth, kHeight, type);
    uint32_t state = 1;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = surface->getLine(y);
        for (int i = 0; i < kWidth * 4; ++i) {
            state = state * 1103515245u + 12345u;
            if (i % 4 != 3) {
                const int value = row[i] + static_cast<int>(state >> 28) - 8;
                row[i] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
            }
        }
    }
    return surface;
}

std::vector<uint8_t> encodePng(ESurfaceType type) {
    CPng png;
    CPng::COutputBuffer out;
    png.save(noisyPicture(type), out, -1);
    return std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + out.size);
}

void decodePng(benchmark::State& state, ESurfaceType type) {
    const std::vector<uint8_t> data = encodePng(type);
    CPng png;
    for (auto _ : state) {
        auto surface = makeSurface();
        if (png.load(surface, testing::memoryFile(data))) {
            state.SkipWithError("the PNG did not decode");
            break;
        }
        benchmark::DoNotOptimize(surface->getLine(0));
    }
    state.counters["file_kB"] = static_cast<double>(data.size()) / 1024;
}

void BM_DecodePng1920x1080Rgba(benchmark::State& state) {
    decodePng(state, kSurfaceArgb);
}
void BM_DecodePng1920x1080Rgb(benchmark::State& state) {
    decodePng(state, kSurfaceRgb);
}

void BM_DecodeJpeg1920x1080(benchmark::State& state) {
    CJpg jpg;
    std::vector<uint8_t> buffer;
    const int size = jpg.save(noisyPicture(kSurfaceRgb), buffer, 90);
    for (auto _ : state) {
        auto surface = makeSurface();
        if (jpg.decodeMemory(surface, buffer.data(), size, nullptr, 0)) {
            state.SkipWithError("the JPEG did not decode");
            break;
        }
        benchmark::DoNotOptimize(surface->getLine(0));
    }
    state.counters["file_kB"] = static_cast<double>(size) / 1024;
}

BENCHMARK(BM_DecodePng1920x1080Rgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePng1920x1080Rgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJpeg1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
