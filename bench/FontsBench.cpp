// The glyph renderer: rasterising 2,000 distinct Japanese glyphs at 24 px into an empty glyph cache, and
// 100,000 cache hits. The face is the installed IPAGothic (tools/install-deps), read as a font file.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "foundation/CFileFactory.h"
#include "foundation/SystemServices.h"
#include "foundation/TextEncoding.h"
#include "graphics/CSoftwareRenderer.h"
#include "platform/CPlatformFactory.h"
#include "text/CFontRenderer.h"
#include "text/CFreeTypeFont.h"
#include "text/GlyphCache.h"

namespace velmora {
namespace {

// The number of distinct code points the set-up must find; ready() fails if fewer are found.
constexpr int kGlyphs = 2000;
// With 2,000 codes, each code is hit 50 times per iteration.
constexpr int kHits = 100000;

// The font file, a renderer over it and 2,000 code points of the CJK block that the face has.
struct SJapaneseSetup {
    // findFontFile and setFont return true on failure; either failure returns early, leaving
    // ready() false.
    SJapaneseSetup() {
        services = CPlatformFactory::createSystemServices();
        SFontMatch match;
        if (services->findFontFile("IPAGothic", false, false, false, match)) {
            return;
        }
        path = match.path;
        auto font = std::make_shared<CFreeTypeFont>(std::make_shared<CFileFactory>());
        font->setEncoding(kEncodingUtf8);
        renderer = std::make_unique<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{font},
                                                   std::make_shared<CSoftwareRenderer>());
        renderer->setEncoding(kEncodingUtf8);
        if (renderer->setFont(path, 24, false, false)) {
            renderer.reset();
            return;
        }
        // Scans the CJK block from 0x4E00 up to 0x9FFF and keeps only the codes for which getGlyph
        // succeeds with a non-null bitmap.
        for (int code = 0x4E00; code < 0xA000 && static_cast<int>(codes.size()) < kGlyphs; ++code) {
            SGlyphBitmap glyph;
            if (!font->getGlyph(code, glyph) && glyph.bits != nullptr) {
                codes.push_back(code);
            }
        }
    }

    bool ready() const { return renderer != nullptr && static_cast<int>(codes.size()) == kGlyphs; }

    std::unique_ptr<ISystemServices> services;
    std::string path;
    std::unique_ptr<CFontRenderer> renderer;
    std::vector<int> codes;
};

SJapaneseSetup& setup() {
    // Built once and shared by both benchmarks, so the font lookup and the code scan stay outside
    // the timing.
    static SJapaneseSetup instance;
    return instance;
}

void rasteriseJapanese(benchmark::State& state) {
    SJapaneseSetup& japanese = setup();
    if (!japanese.ready()) {
        state.SkipWithError("IPAGothic is not installed");
        return;
    }
    for (auto _ : state) {
        // The cache is cleared outside the timing, so every timed pass rasterises all 2,000 glyphs
        // into an empty cache.
        state.PauseTiming();
        resetGlyphCaches();
        state.ResumeTiming();
        for (int code : japanese.codes) {
            CFontRenderer::CCharSurface glyph;
            japanese.renderer->renderChar(glyph, code, 0xFFFFFF, 0, 0);
            benchmark::DoNotOptimize(glyph.page);
        }
    }
    state.counters["glyphs"] = kGlyphs;
    // kIsRate divides the total glyph count by the measured time.
    state.counters["glyphs/s"] =
        benchmark::Counter(static_cast<double>(kGlyphs) * state.iterations(), benchmark::Counter::kIsRate);
    // Empties the cache again, so the next benchmark starts from a known state.
    resetGlyphCaches();
}
BENCHMARK(rasteriseJapanese)->Unit(benchmark::kMillisecond);

void cacheHits(benchmark::State& state) {
    SJapaneseSetup& japanese = setup();
    if (!japanese.ready()) {
        state.SkipWithError("IPAGothic is not installed");
        return;
    }
    // Renders every code once before timing, so every timed call is a cache hit.
    resetGlyphCaches();
    for (int code : japanese.codes) {
        CFontRenderer::CCharSurface glyph;
        japanese.renderer->renderChar(glyph, code, 0xFFFFFF, 0, 0);
    }
    for (auto _ : state) {
        for (int i = 0; i < kHits; ++i) {
            CFontRenderer::CCharSurface glyph;
            japanese.renderer->renderChar(glyph, japanese.codes[i % kGlyphs], 0xFFFFFF, 0, 0);
            benchmark::DoNotOptimize(glyph.page);
        }
    }
    state.counters["hits"] = kHits;
    state.counters["hits/s"] =
        benchmark::Counter(static_cast<double>(kHits) * state.iterations(), benchmark::Counter::kIsRate);
    resetGlyphCaches();
}
BENCHMARK(cacheHits)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
