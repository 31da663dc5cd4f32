// The IME's refresh: a 400-character buffer (Japanese and Latin) printed again into a message layer, as
// every typed character or composition change does, against a memcpy of the pixels its glyphs cover in the
// same run. The glyphs are in the glyph cache after the first refresh, as they are while a player types.
// The face is the installed IPAGothic (tools/install-deps).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/MemcpyReference.h"
#include "foundation/CFileFactory.h"
#include "foundation/SystemServices.h"
#include "foundation/TextEncoding.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/ui/CIme.h"
#include "platform/CPlatformFactory.h"
#include "text/CFreeTypeFont.h"
#include "text/CLinkableTextLayer.h"
#include "text/CTextLayerInputTarget.h"

namespace velmora {
namespace {

constexpr int kCharacters = 400;
constexpr int kSize = 24;

std::string buffer() {
    // Hiragana, kanji and ASCII in turn: 5 characters of 3 bytes, then 5 of 1.
    const char* const pieces[] = {"\xE3\x81\x82",
                                  "\xE6\xBC\xA2",
                                  "\xE5\xAD\x97",
                                  "\xE3\x82\xAB",
                                  "\xE3\x81\xAE",
                                  "a",
                                  "b",
                                  "c",
                                  " ",
                                  "1"};
    std::string text;
    for (int i = 0; i < kCharacters; ++i) {
        text += pieces[i % 10];
    }
    return text;
}

void imeRefresh(benchmark::State& state) {
    g_textEncoding = kEncodingUtf8;
    auto services = CPlatformFactory::createSystemServices();
    SFontMatch match;
    if (services->findFontFile("IPAGothic", false, false, false, match)) {
        state.SkipWithError("IPAGothic is not installed");
        return;
    }
    auto graphics = std::make_shared<CSoftwareRenderer>();
    auto font = std::make_shared<CFreeTypeFont>(std::make_shared<CFileFactory>());
    auto renderer = std::make_shared<CFontRenderer>(std::vector<std::shared_ptr<CFont>>{font}, graphics);
    renderer->setEncoding(kEncodingUtf8);
    auto layer = std::make_shared<CLinkableTextLayer>(renderer, graphics);
    layer->property.face = layer->property.rubyface = match.path;
    layer->property.size = kSize;
    layer->property.width = 40.0f * kSize;
    layer->property.height = 15.0f * (kSize + 8);
    CIme ime(nullptr);
    const std::string text = buffer();
    ime.begin(std::make_shared<CTextLayerInputTarget>(layer), text);
    if (layer->getCharCount() < kCharacters) {
        state.SkipWithError("the buffer did not fit the message layer");
        return;
    }
    for (auto _ : state) {
        ime.refresh();
        benchmark::DoNotOptimize(layer.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(kCharacters) * kSize * kSize * 4 * state.iterations());
}
BENCHMARK(imeRefresh)->Unit(benchmark::kMicrosecond);

void memcpyOfTheGlyphPixels(benchmark::State& state) {
    copyBytesEachIteration(state, static_cast<size_t>(kCharacters) * kSize * kSize * 4);
}
BENCHMARK(memcpyOfTheGlyphPixels)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
