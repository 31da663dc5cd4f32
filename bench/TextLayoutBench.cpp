// Message text: printing and laying out a 40 x 15 Japanese page with a warm glyph cache; one frame's update
// and draw of a 1,000-character page, unchanged and with every character changing, through the software
// and the GPU renderer (the GPU's with and without the stage's kept image of unchanged layers, with its
// draw calls counted); a 100 KB scenario printed with paging. The page and frames are set against a memcpy
// of the pixels the page's glyphs cover, the scenario against a memcpy of its bytes, in the same run. The
// face is the installed IPAGothic (tools/install-deps).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/MemcpyReference.h"
#include "foundation/CFileFactory.h"
#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/gl/CGpuRenderer.h"
#include "platform/CPlatformFactory.h"
#include "platform/IWindowSystem.h"
#include "platform/null/CNullWindowSystem.h"
#include "text/CFreeTypeFont.h"
#include "text/CLinkableTextLayer.h"
#include "text/GlyphCache.h"

namespace velmora {
namespace {

constexpr int kSize = 24;
constexpr int kColumns = 40;
constexpr int kRows = 15;

std::string fontPath() {
    static std::string path = [] {
        auto services = CPlatformFactory::createSystemServices();
        SFontMatch match;
        return services->findFontFile("IPAGothic", false, false, false, match) ? std::string() : match.path;
    }();
    return path;
}

// count Japanese characters in UTF-8, hiragana and kanji mixed, with a "、" now and then.
std::string japaneseText(int count) {
    std::u16string text;
    for (int i = 0; i < count; ++i) {
        text += i % 17 == 16 ? u'\u3001'
                             : static_cast<char16_t>(i % 3 == 0 ? 0x4E00 + (i * 7) % 500 : 0x3042 + i % 80);
    }
    return utf16ToUtf8(text);
}

std::shared_ptr<CLinkableTextLayer> makeLayer(const std::shared_ptr<IGraphicsRenderer>& graphics) {
    g_textEncoding = kEncodingUtf8;
    auto font = std::make_shared<CFreeTypeFont>(std::make_shared<CFileFactory>());
    auto renderer = std::make_shared<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{font}, graphics);
    renderer->setEncoding(kEncodingUtf8);
    auto layer = std::make_shared<CLinkableTextLayer>(renderer, graphics);
    layer->property.face = layer->property.rubyface = fontPath();
    layer->property.size = kSize;
    layer->property.width = static_cast<float>(kColumns * kSize);
    layer->property.height = static_cast<float>(kRows * (kSize + 8));
    return layer;
}

void memcpyOfPagePixels(benchmark::State& state) {
    copyBytesEachIteration(state, static_cast<size_t>(kColumns) * kRows * kSize * kSize * 4);
}
BENCHMARK(memcpyOfPagePixels)->Unit(benchmark::kMicrosecond);

void printJapanesePage(benchmark::State& state) {
    if (fontPath().empty()) {
        state.SkipWithError("IPAGothic is not installed");
        return;
    }
    auto graphics = std::make_shared<CSoftwareRenderer>();
    auto layer = makeLayer(graphics);
    const std::string page = japaneseText(kColumns * kRows - 20);
    layer->printText(page.c_str());  // warms the glyph cache
    for (auto _ : state) {
        layer->clear();
        if (layer->printText(page.c_str()) < 0) {
            state.SkipWithError("the page did not fit");
            return;
        }
        layer->finalizeLayout();
    }
    state.counters["chars"] = static_cast<double>(layer->getCharCount());
}
BENCHMARK(printJapanesePage)->Unit(benchmark::kMicrosecond);

// One frame of a 1,000-character page: update and draw into a 1280 x 720 picture. With changing, every
// character moves each frame, as in a running reveal.
void frameOfPage(benchmark::State& state, const std::shared_ptr<IGraphicsRenderer>& graphics, bool changing,
                 const std::function<void()>& begin, const std::function<void()>& end) {
    auto layer = makeLayer(graphics);
    layer->property.height = 2000;
    layer->printText(japaneseText(1000).c_str());
    std::vector<CTextLayer::COneChar*> chars;
    for (const auto& line : layer->getLines()) {
        for (const auto& block : line->blocks) {
            for (const auto& c : block->textChars) {
                chars.push_back(c.get());
            }
        }
    }
    const CMatrix2D identity;
    int frame = 0;
    for (auto _ : state) {
        if (changing) {
            const float alpha = (frame++ & 1) != 0 ? 0.5f : 1.0f;
            for (CTextLayer::COneChar* c : chars) {
                c->setAlpha(alpha);
            }
        }
        begin();
        layer->update(identity, 1.0f);
        layer->clearChangeFlags();
        layer->draw(identity, 1.0f);
        layer->clearChangeFlags();
        end();
    }
    state.counters["chars"] = static_cast<double>(chars.size());
}

void softwareFrame(benchmark::State& state) {
    if (fontPath().empty()) {
        state.SkipWithError("IPAGothic is not installed");
        return;
    }
    CNullWindowSystem windows;
    SWindowCreateInfo info;
    info.clientWidth = 1280;
    info.clientHeight = 720;
    auto window = windows.createWindow(info);
    auto renderer = std::make_shared<CSoftwareRenderer>();
    renderer->initialize(window.get());
    resetGlyphCaches();
    frameOfPage(
        state, renderer, state.range(0) != 0, [&] { renderer->clear(); }, [] {});
    resetGlyphCaches();
}
BENCHMARK(softwareFrame)->Arg(0)->Arg(1)->ArgName("changing")->Unit(benchmark::kMillisecond);

void gpuFrame(benchmark::State& state) {
    if (fontPath().empty()) {
        state.SkipWithError("IPAGothic is not installed");
        return;
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto windows = CPlatformFactory::createWindowSystem();
    if (windows->initialize()) {
        state.SkipWithError("no display backend");
        return;
    }
    SWindowCreateInfo info;
    info.clientWidth = 1280;
    info.clientHeight = 720;
    info.visible = false;
    auto window = windows->createWindow(info);
    auto renderer = std::make_shared<CGpuRenderer>(CPlatformFactory::createGlContext());
    if (window == nullptr || renderer->initialize(window.get())) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    // As the stage draws: the layers under the first changed one come from a kept image.
    renderer->setDeferredComposition(state.range(1) != 0);
    resetGlyphCaches();
    int draws = 0;
    frameOfPage(
        state, renderer, state.range(0) != 0,
        [&] {
            renderer->beginScene();
            renderer->clear();
        },
        [&] {
            renderer->present();
            renderer->finish();
            draws = renderer->getDrawCalls();
        });
    state.counters["draws"] = draws;
    resetGlyphCaches();
    renderer.reset();
    window.reset();
    windows->shutdown();
}
BENCHMARK(gpuFrame)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"changing", "kept"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The scenario's bytes copied, for the scenario below.
void memcpyOfScenario(benchmark::State& state) {
    const std::string text = japaneseText(100 * 1024 / 3);
    std::vector<char> to(text.size());
    for (auto _ : state) {
        std::memcpy(to.data(), text.data(), text.size());
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(memcpyOfScenario)->Unit(benchmark::kMicrosecond);

// 100 KB of text printed page after page, as "print" does with its automatic page turns.
void scenarioWithPaging(benchmark::State& state) {
    if (fontPath().empty()) {
        state.SkipWithError("IPAGothic is not installed");
        return;
    }
    auto graphics = std::make_shared<CSoftwareRenderer>();
    auto layer = makeLayer(graphics);
    const std::string text = japaneseText(100 * 1024 / 3);
    int pages = 0;
    for (auto _ : state) {
        pages = 0;
        const char* rest = text.c_str();
        while (true) {
            const int32_t result = layer->print(rest, &rest);
            layer->finalizeLayout();
            if (result != -2) {
                break;
            }
            layer->clear();
            ++pages;
        }
        layer->clear();
    }
    state.counters["pages"] = pages;
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(scenarioWithPaging)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
