// Serializer throughput: writing and reading 100,000 small tagged records, and one 64 MiB byte block. The
// block read is timed against memcpy of the same bytes in the same run; it must reach at least half of
// memcpy's speed (the "ratio" counter).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/CSerializer.h"
#include "tests/foundation/SerializerTestSupport.h"

namespace velmora {
namespace {

// The record count also scales the items-processed figures of both record benchmarks.
constexpr int kRecords = 100000;
constexpr size_t kBlockBytes = size_t{64} << 20;

using testing::SRecord;

// Every field follows from the index, so each run writes the same bytes: record 3 gets number 3,
// text "layer.3", ratio 1.5 and flag true (odd indices only).
std::vector<SRecord> makeRecords() {
    std::vector<SRecord> records(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        records[i].number = i;
        records[i].text = "layer." + std::to_string(i);
        records[i].ratio = static_cast<float>(i) * 0.5f;
        records[i].flag = (i & 1) != 0;
    }
    return records;
}

// Both record benchmarks go through here, so the read benchmark decodes exactly what the write
// benchmark produces under tag 1.
std::shared_ptr<CMemory> writeRecords(const std::vector<SRecord>& records) {
    CSerializer writer;
    writer.writeObjectVector(records, 1);
    return writer.finish();
}

void BM_WriteTaggedRecords(benchmark::State& state) {
    const auto records = makeRecords();
    int64_t bytes = 0;
    for (auto _ : state) {
        auto data = writeRecords(records);
        // Bytes are summed from each finished buffer's real size, so the throughput counts encoded
        // bytes rather than record count.
        bytes += data->getSize();
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_WriteTaggedRecords)->Unit(benchmark::kMillisecond);

void BM_ReadTaggedRecords(benchmark::State& state) {
    // Encoding happens once before the loop, so only decoding is timed.
    const auto data = writeRecords(makeRecords());
    for (auto _ : state) {
        CSerializer reader;
        reader.beginTaggedRead(data);
        std::vector<SRecord> records;
        reader.readObjectVector(records, 1);
        // A short or failed read would look fast, so the size and failure flag are checked on
        // every iteration.
        if (records.size() != kRecords || reader.hasFailed()) {
            state.SkipWithError("records did not read back");
            break;
        }
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * data->getSize());
}
BENCHMARK(BM_ReadTaggedRecords)->Unit(benchmark::kMillisecond);

void BM_WriteByteBlock(benchmark::State& state) {
    // The source string is built outside the loop, so only serializing and finishing are timed.
    const std::string block(kBlockBytes, 'v');
    for (auto _ : state) {
        CSerializer writer;
        writer.writeString(block, 1);
        auto data = writer.finish();
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlockBytes));
}
BENCHMARK(BM_WriteByteBlock)->Unit(benchmark::kMillisecond);

// Each iteration reads the block once through the serializer and copies it once with memcpy into a buffer
// of the same size; both targets are reused, so neither pays for fresh pages.
void BM_ReadByteBlockVersusMemcpy(benchmark::State& state) {
    CSerializer writer;
    writer.writeString(std::string(kBlockBytes, 'v'), 1);
    const auto data = writer.finish();
    std::string target;
    target.reserve(kBlockBytes);
    std::vector<char> copy(kBlockBytes, 0);
    // The memcpy source starts 4 bytes past the start of the serialized buffer, inside the same
    // data the reader walks.
    const uint8_t* source = data->getData() + 4;
    using Clock = std::chrono::steady_clock;
    Clock::duration readTime{};
    Clock::duration memcpyTime{};
    for (auto _ : state) {
        // Creating the reader and starting the tagged read count toward the read time, not just
        // the copy.
        auto t0 = Clock::now();
        CSerializer reader;
        reader.beginTaggedRead(data);
        reader.readString(target, 1);
        auto t1 = Clock::now();
        std::memcpy(copy.data(), source, kBlockBytes);
        // ClobberMemory keeps the compiler from dropping the copy, whose result is never read.
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        readTime += t1 - t0;
        memcpyTime += t2 - t1;
        if (target.size() != kBlockBytes) {
            state.SkipWithError("block did not read back");
            break;
        }
    }
    // For example, 10 iterations of 64 MiB give 640 / 1024 = 0.625 GiB.
    const double gib = static_cast<double>(kBlockBytes) * static_cast<double>(state.iterations()) / (1 << 30);
    const double readSeconds = std::chrono::duration<double>(readTime).count();
    const double memcpySeconds = std::chrono::duration<double>(memcpyTime).count();
    state.counters["read_GiBps"] = gib / readSeconds;
    state.counters["memcpy_GiBps"] = gib / memcpySeconds;
    // A time ratio equals the speed ratio: memcpy 1 s against read 2 s gives 0.5, the least
    // allowed.
    state.counters["ratio"] = memcpySeconds / readSeconds;
}
// At least two seconds of runs, so the summed times cover many full block passes.
BENCHMARK(BM_ReadByteBlockVersusMemcpy)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace velmora
