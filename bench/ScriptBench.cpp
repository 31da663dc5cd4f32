// Parses a generated 10 MB scenario script (goal: at least 100 MB/s) and evaluates a table of simple
// expressions (goal: at least 5 million per second).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/TextEncoding.h"
#include "script/CVelmoraParser.h"
#include "script/CVelmoraVariables.h"

namespace velmora {
namespace {

// A scenario in the shape real ones have: labels, tags with parameters, text lines with click waits,
// comments, conditions and loops. Text is Japanese in the requested encoding.
std::string makeScript(size_t size, int encoding) {
    const std::string sentence = encoding == kEncodingShiftJis
                                     ? "\x82\xB1\x82\xEA\x82\xCD\x83\x65\x83\x58\x83\x67\x82\xC5\x82\xB7\x81\x42"
                                     : "\xE3\x81\x93\xE3\x82\x8C\xE3\x81\xAF\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"
                                       "\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82";
    std::string script;
    script.reserve(size + 1024);
    for (int scene = 0; script.size() < size; ++scene) {
        script += "*scene" + std::to_string(scene) + "\n";
        script += "[lyc id=bg file=\"bg/room" + std::to_string(scene % 17) + "\" alpha=255]\n";
        script += "; narration\n";
        for (int i = 0; i < 6; ++i) {
            script += sentence + sentence + "[r]\n" + sentence + "@\n";
        }
        script += "[if estimate=$f.count>3]\n  [var name=f.count data=0]\n[else]\n  [var name=f.count data=$f.count+1]\n[/if]\n";
        script += "[loop estimate=\"$t.i<3\"][var name=t.i data=$t.i+1][/loop]\n";
        script += "[jump label=scene" + std::to_string(scene + 1) + "] // next\n\n";
    }
    return script;
}

void parseScript(benchmark::State& state, int encoding) {
    const std::string script = makeScript(10u << 20, encoding);
    size_t blocks = 0;
    for (auto _ : state) {
        auto parser = std::make_unique<CVelmoraParser>();
        parser->setEncoding(encoding);
        parser->setText(script.c_str());
        parser->parse();
        blocks = parser->blocks.size();
        benchmark::DoNotOptimize(parser->blocks.data());
        // The engine keeps parsed scripts for the whole run; freeing them is not part of parsing.
        state.PauseTiming();
        parser.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * script.size()));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(script.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["blocks"] = static_cast<double>(blocks);
}

void BM_ParseScriptShiftJis10MB(benchmark::State& state) { parseScript(state, kEncodingShiftJis); }
void BM_ParseScriptUtf8_10MB(benchmark::State& state) { parseScript(state, kEncodingUtf8); }
BENCHMARK(BM_ParseScriptShiftJis10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseScriptUtf8_10MB)->Unit(benchmark::kMillisecond);

void BM_EvaluateSimpleExpressions(benchmark::State& state) {
    CVelmoraVariables store;
    store.addQuoteChar('\'');
    store.setInt("f.count", 3);
    store.setInt("t.i", 2);
    store.setString("name", "abc");
    store.setInt("item2.x", 7);
    const std::vector<const char*> table = {
        "1+2*3", "f.count+1", "t.i<3", "f.count>3", "f.count==3", "name+'def'", "t.i*2-1",
        "(t.i+1)%3", "f.count>=1&&t.i!=0", "item(t.i).x", "0x10+f.count", "'abc'==name",
    };
    size_t evaluated = 0;
    for (auto _ : state) {
        for (const char* expression : table) {
            benchmark::DoNotOptimize(store.evaluate(expression));
        }
        evaluated += table.size();
    }
    state.counters["expressions/s"] = benchmark::Counter(static_cast<double>(evaluated), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvaluateSimpleExpressions);

}  // namespace
}  // namespace velmora
