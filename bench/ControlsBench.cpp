// The IME's refresh: a 2,000-character buffer (Japanese and Latin, 5,400 bytes) printed again into the IME's
// text view, as every typed character or composition change does, against a memcpy of the same bytes. The
// glyphs are in the glyph cache after the first refresh, as they are while a player types.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SystemServices.h"
#include "foundation/TextEncoding.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/ui/CIme.h"
#include "platform/CPlatformFactory.h"

namespace velmora {
namespace {

constexpr int kCharacters = 2000;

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
    setSystemServices(services.get());
    auto renderer = std::make_shared<CSoftwareRenderer>();
    auto view = std::make_shared<CImeTextView>(renderer, SBox{0, 320, 640, 160}, 24);
    CIme ime(nullptr);
    const std::string text = buffer();
    ime.begin(view, text);
    if (view->getCanvas().getWidth() != 640) {
        state.SkipWithError("the IME view could not be drawn");
        setSystemServices(nullptr);
        return;
    }
    for (auto _ : state) {
        ime.refresh();
        benchmark::DoNotOptimize(view->getLayer().get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
    setSystemServices(nullptr);
}
BENCHMARK(imeRefresh)->Unit(benchmark::kMicrosecond);

void memcpyOfTheBuffer(benchmark::State& state) {
    const std::string text = buffer();
    std::vector<char> target(text.size());
    for (auto _ : state) {
        std::memcpy(target.data(), text.data(), text.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(memcpyOfTheBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
