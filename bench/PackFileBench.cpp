// Pack archives at the size of a large game. An archive of 100,000 entries is made once: its index load
// time is reported for the fixed layout ("pf0") and the serialized ones ("pf6", "pf8" scrambled), then
// 10,000 of its entries are opened, and 1 GiB of entries is read (opened, read in 64 KiB pieces, closed)
// beside a plain read of the same bytes from one loose file in the same run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "foundation/CMemory.h"
#include "foundation/CPackFile.h"
#include "foundation/CSerializer.h"
#include "foundation/CSha1.h"
#include "foundation/FilePaths.h"
#include "foundation/TextEncoding.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Each archive written below holds this many entries.
constexpr int kEntries = 100000;
constexpr int kLargeEntries = 256;  // 1 MiB each, read four times: 1 GiB
constexpr size_t kLargeSize = size_t{1} << 20;
// Size of every entry that is not large, when the archive holds data.
constexpr size_t kSmallSize = 512;
constexpr int kReadPasses = 4;
constexpr size_t kChunk = 64 * 1024;
// Entries opened per iteration, drawn at random and possibly repeated.
constexpr int kOpens = 10000;

// Spreads entries over 100 folders by i % 100; for example, i = 12345 gives
// "data45\image012345.png".
std::string entryName(int i) {
    char name[64];
    std::snprintf(name, sizeof(name), "data%02d\\image%06d.png", i % 100, i);
    return name;
}

// kEntries / kLargeEntries is 390 in integer division, so the large entries are 0, 390, …, 99450,
// exactly 256 of them; 99840 is also a multiple of 390 but is cut off by the second test.
bool isLarge(int i) {
    return i % (kEntries / kLargeEntries) == 0 && i / (kEntries / kLargeEntries) < kLargeEntries;
}

// Little-endian: 0x01020304 is written as the bytes 04 03 02 01.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(v >> (8 * i)));
    }
}

// Writes an archive of the given version; every entry's bytes come from fill. Index and data are
// scrambled as the version says, with the default index key.
void writeArchive(const fs::path& path, int version, bool withData, std::vector<char>* largeBytes) {
    std::vector<uint32_t> sizes(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        // Without data every entry is 1 byte, which keeps the index-only archives small. With
        // data, the archive holds 256 MiB of large entries plus 99744 × 512 bytes.
        sizes[i] = !withData    ? 1u
                   : isLarge(i) ? static_cast<uint32_t>(kLargeSize)
                                : static_cast<uint32_t>(kSmallSize);
    }
    // Version 0 is a count followed by a 260-byte zero-padded name and two 32-bit fields for each
    // entry, so 4 + 100000 × 268 bytes. Other versions are a count and one keyed object per entry
    // from the serializer.
    auto buildIndex = [&](uint32_t dataStart) {
        std::string index;
        if (version == 0) {
            put32(index, kEntries);
            uint32_t offset = dataStart;
            for (int i = 0; i < kEntries; ++i) {
                std::string name = entryName(i);
                name.resize(260, '\0');
                index += name;
                put32(index, offset);
                put32(index, sizes[i]);
                offset += sizes[i];
            }
            return index;
        }
        CSerializer writer;
        writer.writeInt32(static_cast<int32_t>(kEntries));
        int64_t offset = dataStart;
        for (int i = 0; i < kEntries; ++i) {
            CPackFile::CFileInfo info;
            info.path = "bench.pfs";
            info.offset = offset;
            info.size = sizes[i];
            writer.writeKeyedObject(entryName(i), info);
            offset += sizes[i];
        }
        std::shared_ptr<CMemory> bytes = writer.finish();
        return std::string(reinterpret_cast<const char*>(bytes->getData()),
                           static_cast<size_t>(bytes->getSize()));
    };
    // Offsets depend on where data starts, and data starts after the header and the index, so the
    // index is built once at 0 to learn its size and then again. The header is "pf" plus one
    // digit, 3 bytes, and serialized versions add a 4-byte length, hence 3 or 7.
    std::string index = buildIndex(0);
    uint32_t dataStart =
        version == 0 ? static_cast<uint32_t>(3 + index.size()) : static_cast<uint32_t>(7 + index.size());
    index = buildIndex(version == 0 ? static_cast<uint32_t>(index.size() + 3) : dataStart);
    // The key is the SHA-1 of the unscrambled index; it is used only for version 8 data.
    CSha1::Digest dataKey = CSha1::digest(index.data(), index.size());
    bool dataScrambled = version == 8;
    const CPackFile::Key& key = CPackFile::getDefaultIndexKey();
    std::string stored = index;
    if (version == 7 || version == 9) {
        for (size_t i = 0; i < stored.size(); ++i) {
            stored[i] = static_cast<char>(stored[i] ^ key[i % key.size()]);
        }
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::string header = "pf" + std::to_string(version);
    std::fwrite(header.data(), 1, header.size(), out);
    // Only the serialized layouts store the index length after the header.
    if (version != 0) {
        std::string length;
        put32(length, static_cast<uint32_t>(stored.size()));
        std::fwrite(length.data(), 1, 4, out);
    }
    std::fwrite(stored.data(), 1, stored.size(), out);
    // Reseeded with the same seed on every call, so plain.pfs and scrambled.pfs hold the same
    // unscrambled bytes.
    std::mt19937 random(7);
    std::vector<char> data(kLargeSize);
    for (int i = 0; i < kEntries; ++i) {
        // Fills 4 bytes at a time and truncates the last piece, so a 1-byte entry gets 1 byte.
        for (uint32_t k = 0; k < sizes[i]; k += 4) {
            uint32_t r = random();
            std::memcpy(data.data() + k, &r, std::min<size_t>(4, sizes[i] - k));
        }
        // Collected before scrambling, so the loose file matches what a read from either data
        // archive should return.
        if (largeBytes != nullptr && isLarge(i)) {
            largeBytes->insert(largeBytes->end(), data.begin(), data.begin() + sizes[i]);
        }
        if (dataScrambled) {
            for (uint32_t k = 0; k < sizes[i]; ++k) {
                // The 20-byte digest repeats from each entry's own start, because k restarts at 0
                // for every entry.
                data[k] = static_cast<char>(data[k] ^ dataKey[k % dataKey.size()]);
            }
        }
        std::fwrite(data.data(), 1, sizes[i], out);
    }
    std::fclose(out);
}

// Writes the three index-only archives, the two data archives and the loose file into one
// temporary folder. It is built on the first fixture() call, which each benchmark makes before its
// timed loop, and it is removed at exit.
struct SFixture {
    fs::path folder;

    SFixture() {
        folder = fs::temp_directory_path() / "velmora_pack_bench";
        // Clears anything left there by an earlier run.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (int version : {0, 6, 8}) {
            writeArchive(folder / ("index" + std::to_string(version) + ".pfs"), version, false, nullptr);
        }
        std::vector<char> large;
        writeArchive(folder / "plain.pfs", 6, true, &large);
        writeArchive(folder / "scrambled.pfs", 8, true, nullptr);
        std::FILE* loose = std::fopen((folder / "loose.bin").c_str(), "wb");
        std::fwrite(large.data(), 1, large.size(), loose);
        std::fclose(loose);
        g_textEncoding = kEncodingUtf8;
        // The archives below are named by bare file names only.
        CFileBases::setGameFolder(folder.string());
    }
    ~SFixture() { fs::remove_all(folder); }
};

SFixture& fixture() {
    static SFixture instance;
    return instance;
}

// Clears every loaded archive before loading, so no state from an earlier benchmark is reused.
std::shared_ptr<CPackFile::CPackFileInfo> loadFresh(const std::string& archive) {
    CPackFile::resetArchives();
    CPackFile::setMainArchivePath(archive);
    return CPackFile().loadPack(archive);
}

void BM_LoadIndex100k(benchmark::State& state) {
    fixture();
    std::string archive = "index" + std::to_string(state.range(0)) + ".pfs";
    size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Dropping the last load's table is not part of a load, and neither is the allocator's tidying of
        // what it freed: each load meets a heap like the first one at start-up.
        CPackFile::resetArchives();
        // Gives memory the allocator has freed back to the system, outside the timed part.
        malloc_trim(0);
        state.ResumeTiming();
        entries = CPackFile().loadPack(archive)->index.size();
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.SetLabel("pf" + std::to_string(state.range(0)) + " index, 1000 companion names probed");
}
// The arguments select index0.pfs, index6.pfs and index8.pfs.
BENCHMARK(BM_LoadIndex100k)->Arg(0)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_Open10kEntries(benchmark::State& state) {
    fixture();
    loadFresh("plain.pfs");
    std::mt19937 random(11);
    std::vector<std::string> names;
    for (int i = 0; i < kOpens; ++i) {
        // Seeded with 11, so every run opens the same names. They are drawn before the timer
        // starts.
        names.push_back(entryName(static_cast<int>(random() % kEntries)));
    }
    double seconds = 0;
    int64_t opens = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (const std::string& name : names) {
            CPackFile file;
            // A non-zero return is treated as failure.
            if (file.open(name.c_str())) {
                state.SkipWithError("an entry did not open");
                return;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        opens += kOpens;
    }
    // For example, 10000 opens in 0.05 s give 5 µs per open.
    state.counters["us_per_open"] = seconds * 1e6 / static_cast<double>(opens);
}
BENCHMARK(BM_Open10kEntries)->Unit(benchmark::kMillisecond);

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 1 GiB through pack entries, then the same bytes from the loose file; the iteration time is the pack's.
void readPackBesideLoose(benchmark::State& state, const std::string& archive) {
    fixture();
    loadFresh(archive);
    std::vector<char> buffer(kChunk);
    double packSeconds = 0;
    double looseSeconds = 0;
    uint64_t packBytes = 0;
    uint64_t looseBytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < kReadPasses; ++pass) {
            for (int i = 0; i < kEntries; ++i) {
                if (!isLarge(i)) {
                    continue;
                }
                CPackFile file;
                file.open(entryName(i).c_str());
                while (unsigned n = file.read(buffer.data(), static_cast<unsigned>(buffer.size()))) {
                    packBytes += n;
                }
            }
        }
        double pack = secondsSince(start);
        start = std::chrono::steady_clock::now();
        std::FILE* loose = std::fopen((fixture().folder / "loose.bin").c_str(), "rb");
        for (int pass = 0; pass < kReadPasses; ++pass) {
            // Rewinds for each pass, so the loose file is also read four times.
            std::fseek(loose, 0, SEEK_SET);
            while (size_t n = std::fread(buffer.data(), 1, buffer.size(), loose)) {
                looseBytes += n;
            }
        }
        std::fclose(loose);
        looseSeconds += secondsSince(start);
        packSeconds += pack;
        state.SetIterationTime(pack);
    }
    // Byte totals summed over all iterations. They are equal only if every entry was read in full.
    if (packBytes != looseBytes) {
        state.SkipWithError("the pack and the loose file gave different amounts");
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(packBytes));
    double packRate = static_cast<double>(packBytes) / packSeconds / (1 << 20);
    double looseRate = static_cast<double>(looseBytes) / looseSeconds / (1 << 20);
    state.counters["pack_MiB/s"] = packRate;
    state.counters["loose_MiB/s"] = looseRate;
    // For example, a pack at 800 MiB/s against a loose file at 1000 MiB/s gives 80.
    state.counters["pack_vs_loose_%"] = 100.0 * packRate / looseRate;
}

void BM_Read1GiB_PlainPackVsLooseFile(benchmark::State& state) {
    readPackBesideLoose(state, "plain.pfs");
}
BENCHMARK(BM_Read1GiB_PlainPackVsLooseFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Read1GiB_ScrambledPackVsLooseFile(benchmark::State& state) {
    readPackBesideLoose(state, "scrambled.pfs");
}
BENCHMARK(BM_Read1GiB_ScrambledPackVsLooseFile)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
