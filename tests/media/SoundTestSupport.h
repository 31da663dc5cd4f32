#pragma once

// Sound data for the media tests, the fuzz target and the benchmark: files held in memory (so the readers
// run on exactly the bytes a test gives them, partners of intro files included) and WAVE files built chunk
// by chunk.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "foundation/CFile.h"
#include "foundation/CFileFactory.h"

namespace velmora::testing {

// Named byte strings that memory files open.
using SMemoryFolder = std::map<std::string, std::string>;

// A file of a memory folder, read the way a disk file is: a seek may go past the end (reads there give
// nothing), never before the start.
class CMemoryFile : public CFile {
public:
    explicit CMemoryFile(std::shared_ptr<const SMemoryFolder> folder) : folder(std::move(folder)) {}

    std::unique_ptr<CFile> clone(bool copyState) const override {
        auto copy = std::make_unique<CMemoryFile>(folder);
        if (copyState && data != nullptr) {
            copy->open(name.c_str());
            copy->position = position;
        }
        return copy;
    }
    bool open(const char* path) override {
        close();
        auto found = folder->find(path);
        if (found == folder->end()) {
            return true;
        }
        data = &found->second;
        name = path;
        return false;
    }
    unsigned read(void* buffer, unsigned count) override {
        if (data == nullptr || position >= static_cast<long>(data->size())) {
            return 0;
        }
        auto n = static_cast<unsigned>(std::min<size_t>(count, data->size() - static_cast<size_t>(position)));
        std::memcpy(buffer, data->data() + position, n);
        position += n;
        return n;
    }
    int seek(long offset, int origin) override {
        if (data == nullptr) {
            return -1;
        }
        long base = origin == 1 ? position : origin == 2 ? static_cast<long>(data->size()) : 0;
        if (offset < 0 && -offset > base) {
            return -1;
        }
        position = base + offset;
        return 0;
    }
    long tell() override { return data != nullptr ? position : -1; }
    long getSize() override { return data != nullptr ? static_cast<long>(data->size()) : -1; }
    int close() override {
        data = nullptr;
        name.clear();
        position = 0;
        return 0;
    }
    const std::string& getPath() const override { return name; }
    const std::string& getPhysicalPath() const override { return name; }

private:
    std::shared_ptr<const SMemoryFolder> folder;
    const std::string* data = nullptr;
    std::string name;
    long position = 0;
};

class CMemoryFileFactory : public CFileFactory {
public:
    explicit CMemoryFileFactory(std::shared_ptr<const SMemoryFolder> folder) : folder(std::move(folder)) {}
    std::shared_ptr<CFile> create() override { return std::make_shared<CMemoryFile>(folder); }

private:
    std::shared_ptr<const SMemoryFolder> folder;
};

// An open memory file of a folder; null when the name is not there.
inline std::shared_ptr<CFile> openMemoryFile(std::shared_ptr<const SMemoryFolder> folder,
                                             const std::string& name) {
    auto file = std::make_shared<CMemoryFile>(std::move(folder));
    return file->open(name.c_str()) ? nullptr : file;
}

inline std::string littleEndian(uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// A chunk: id, declared size, body (the declared size is the body's unless given).
inline std::string waveChunk(const std::string& id, const std::string& body, int64_t declared = -1) {
    return id + littleEndian(static_cast<uint32_t>(declared < 0 ? body.size() : declared), 4) + body;
}

// A "fmt " body whose rates agree with its channels and bits unless told otherwise.
inline std::string waveFormat(int channels, int rate, int bits, int formatTag = 1) {
    uint32_t blockAlign = static_cast<uint32_t>(channels * (bits / 8));
    return littleEndian(static_cast<uint32_t>(formatTag), 2) +
           littleEndian(static_cast<uint32_t>(channels), 2) + littleEndian(static_cast<uint32_t>(rate), 4) +
           littleEndian(blockAlign * static_cast<uint32_t>(rate), 4) + littleEndian(blockAlign, 2) +
           littleEndian(static_cast<uint32_t>(bits), 2);
}

// "RIFF", size, "WAVE", then the chunks as given.
inline std::string riffWave(const std::string& chunks) {
    return "RIFF" + littleEndian(static_cast<uint32_t>(chunks.size() + 4), 4) + "WAVE" + chunks;
}

// A plain PCM file holding data.
inline std::string makeWave(int channels, int rate, int bits, const std::string& data) {
    return riffWave(waveChunk("fmt ", waveFormat(channels, rate, bits)) + waveChunk("data", data));
}

// A WAVE_FORMAT_EXTENSIBLE file of integer samples, as sox writes one for more than 16 bits or more
// than two channels: a 40-byte format chunk with the valid bits, the channel mask and the sub-format.
inline std::string makeExtensibleWave(int channels, int rate, int bits, const std::string& data) {
    const std::string pcmSubFormat("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
    const std::string format = waveFormat(channels, rate, bits, 0xFFFE) + littleEndian(22, 2) +
                               littleEndian(static_cast<uint32_t>(bits), 2) + littleEndian(3, 4) +
                               pcmSubFormat;
    return riffWave(waveChunk("fmt ", format) + waveChunk("data", data));
}

// A file whose header claims bytes of data it does not hold: a whole-sound buffer for it takes all it
// claims (mono 8-bit at 8000 Hz).
inline std::string makeClaimingWave(uint32_t claimed) {
    std::string wave = makeWave(1, 8000, 8, std::string(800, '\x90'));
    wave.replace(wave.find("data") + 4, 4, littleEndian(claimed, 4));
    return wave;
}

// Bytes that differ from their neighbours, so that a byte out of place shows: byte i of a run from seed.
inline std::string patternBytes(size_t count, uint32_t seed) {
    std::string out(count, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(x >> 16);
    }
    return out;
}

}  // namespace velmora::testing
