// Parses generated scenario scripts of 1, 10 and 50 MB in UTF-8 and Shift_JIS (goals: at least 150 MB/s at
// every size, at most 3 bytes of memory kept per script byte), each against a memcpy of the same bytes,
// and evaluates a table of simple expressions (goal: at least 5 million per second).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bench/ScenarioScript.h"
#include "foundation/TextEncoding.h"
#include "platform/PageMemory.h"
#include "script/CVelmoraParser.h"
#include "script/CVelmoraVariables.h"

namespace {

// Every heap byte the process holds through operator new, and the most it held since the last reset.
std::atomic<int64_t> heapNow{0};
std::atomic<int64_t> heapPeak{0};

void* countedAlloc(size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const int64_t now = heapNow.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                        static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void countedFree(void* p) {
    if (p != nullptr) {
        heapNow.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
        std::free(p);
    }
}

}  // namespace

void* operator new(size_t size) {
    return countedAlloc(size);
}
void* operator new[](size_t size) {
    return countedAlloc(size);
}
void operator delete(void* p) noexcept {
    countedFree(p);
}
void operator delete[](void* p) noexcept {
    countedFree(p);
}
void operator delete(void* p, size_t) noexcept {
    countedFree(p);
}
void operator delete[](void* p, size_t) noexcept {
    countedFree(p);
}

namespace velmora {
namespace {

// Scripts are made once per size and encoding and shared by the parse and memcpy runs.
const std::string& script(int64_t megabytes, int encoding) {
    static std::map<std::pair<int64_t, int>, std::string> made;
    auto key = std::make_pair(megabytes, encoding);
    auto it = made.find(key);
    if (it == made.end()) {
        it = made.emplace(key, makeScript(static_cast<size_t>(megabytes) << 20, encoding)).first;
    }
    return it->second;
}

void setRate(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// What the engine keeps of a file is its blocks and its labels; the parser itself is dropped. The memory
// figures are heap bytes per script byte: kept once the parser is gone, and the most held while parsing
// (the script text itself, which the caller owns, not counted).
void parseScript(benchmark::State& state, int encoding) {
    const std::string& text = script(state.range(0), encoding);
    size_t blocks = 0;
    double kept = 0;
    double peak = 0;
    for (auto _ : state) {
        const int64_t before = heapNow.load();
        const auto slabsBefore = static_cast<int64_t>(mappedPageSlabBytes());
        heapPeak.store(before);
        auto parser = std::make_unique<CVelmoraParser>();
        parser->setEncoding(encoding);
        parser->setText(text.c_str());
        parser->parse();
        state.PauseTiming();
        auto result = std::move(parser->blocks);
        auto labels = std::move(parser->labels);
        parser.reset();
        blocks = result.size();
        benchmark::DoNotOptimize(&result);
        // A large file's chunks come from page slabs outside the heap; they only grow while parsing, so
        // all of them count towards the peak as well.
        const auto slabs = static_cast<int64_t>(mappedPageSlabBytes()) - slabsBefore;
        kept = static_cast<double>(heapNow.load() - before + slabs) / static_cast<double>(text.size());
        peak = static_cast<double>(heapPeak.load() - before + slabs) / static_cast<double>(text.size());
        // Freeing them is not part of parsing.
        {
            auto drop = std::move(result);
            auto dropLabels = std::move(labels);
        }
        state.ResumeTiming();
    }
    setRate(state, text.size());
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["kept_bytes_per_byte"] = kept;
    state.counters["peak_bytes_per_byte"] = peak;
}

void copyScript(benchmark::State& state, int encoding) {
    const std::string& text = script(state.range(0), encoding);
    std::vector<char> target(text.size());
    for (auto _ : state) {
        std::memcpy(target.data(), text.data(), text.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    setRate(state, text.size());
}

void BM_ParseScriptUtf8(benchmark::State& state) {
    parseScript(state, kEncodingUtf8);
}
void BM_MemcpyScriptUtf8(benchmark::State& state) {
    copyScript(state, kEncodingUtf8);
}
void BM_ParseScriptShiftJis(benchmark::State& state) {
    parseScript(state, kEncodingShiftJis);
}
void BM_MemcpyScriptShiftJis(benchmark::State& state) {
    copyScript(state, kEncodingShiftJis);
}
BENCHMARK(BM_ParseScriptUtf8)->ArgName("MB")->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyScriptUtf8)->ArgName("MB")->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseScriptShiftJis)->ArgName("MB")->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyScriptShiftJis)->ArgName("MB")->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_EvaluateSimpleExpressions(benchmark::State& state) {
    CVelmoraVariables store;
    store.addQuoteChar('\'');
    store.setInt("f.count", 3);
    store.setInt("t.i", 2);
    store.setString("name", "abc");
    store.setInt("item2.x", 7);
    const std::vector<const char*> table = {
        "1+2*3",        "f.count+1",   "t.i<3",     "f.count>3",          "f.count==3",
        "name+'def'",   "t.i*2-1",     "(t.i+1)%3", "f.count>=1&&t.i!=0", "item(t.i).x",
        "0x10+f.count", "'abc'==name",
    };
    size_t evaluated = 0;
    for (auto _ : state) {
        for (const char* expression : table) {
            benchmark::DoNotOptimize(store.evaluate(expression));
        }
        evaluated += table.size();
    }
    state.counters["expressions/s"] =
        benchmark::Counter(static_cast<double>(evaluated), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvaluateSimpleExpressions);

}  // namespace
}  // namespace velmora
