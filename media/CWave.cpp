#include "media/CWave.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/CFile.h"
#include "foundation/LimitNotes.h"

namespace velmora {

namespace {

// Little-endian fields read one by one; each is false when the file ends before it.
bool readBytes(CFile& file, void* out, unsigned count) {
    return file.read(out, count) == count;
}

bool readU16(CFile& file, uint16_t& value) {
    uint8_t b[2];
    if (!readBytes(file, b, 2)) {
        return false;
    }
    value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool readU32(CFile& file, uint32_t& value) {
    uint8_t b[4];
    if (!readBytes(file, b, 4)) {
        return false;
    }
    value = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    return true;
}

// Real files hold a handful of chunks around their format and data; a file of millions of empty chunks
// would keep the frame reading headers for seconds. More than this many chunks skipped before the format,
// or again before the data, and the file does not open.
constexpr int kMaxWaveChunks = 1024;
// Noted (with kMaxWaveChunks) when a file is refused for them.
constexpr char kTooManyWaveChunks[] = "WAVE ファイルのチャンクが多すぎます（%lld 個まで）。";

enum class EChunk { Found, NotFound, TooMany };

// Reads chunk headers, skipping bodies, until one has the id; NotFound when the file ends first. A body is
// skipped by its declared size, without the pad byte of an odd size.
EChunk findChunk(CFile& file, const char* id, uint32_t& size) {
    for (int skipped = 0;; ++skipped) {
        char name[4];
        if (!readBytes(file, name, 4) || !readU32(file, size)) {
            return EChunk::NotFound;
        }
        if (std::memcmp(name, id, 4) == 0) {
            return EChunk::Found;
        }
        if (skipped >= kMaxWaveChunks) {
            noteLimit(kTooManyWaveChunks, kMaxWaveChunks);
            return EChunk::TooMany;
        }
        if (file.seek(static_cast<long>(size), 1) != 0) {
            return EChunk::NotFound;
        }
    }
}

// The reasons a WAVE file is refused, for the log.
const char kNoFormatChunk[] = "damaged WAVE file: no format chunk";
const char kShortFormatChunk[] = "damaged WAVE file: its format chunk is cut short";
const char kFormatMismatch[] = "damaged WAVE file: its byte rate or block size does not fit its format";
const char kNoDataChunk[] = "damaged WAVE file: no data chunk after its format";
const char kDataTooFar[] = "unsupported WAVE file: its data starts beyond 2 GiB";

// "unsupported WAVE format: ..." naming what the format chunk holds that the engine does not play: only
// plain PCM (format 1) of one or two channels is.
std::string unsupportedFormat(uint16_t formatTag, uint16_t channels, uint16_t bits) {
    std::string text = "unsupported WAVE format: ";
    if (formatTag != 1) {
        char kind[48];
        if (formatTag == 3) {
            std::snprintf(kind, sizeof kind, "float");
        } else if (formatTag == 0xFFFE) {
            std::snprintf(kind, sizeof kind, "extensible");
        } else {
            std::snprintf(kind, sizeof kind, "compressed (format 0x%04X)", formatTag);
        }
        text += kind;
        text += ", " + std::to_string(bits) + "-bit";
    }
    if (channels != 1 && channels != 2) {
        text += formatTag != 1 ? ", " : "";
        text += std::to_string(channels) + " channels";
    }
    return text;
}

}  // namespace

bool CWave::open(std::shared_ptr<CFile> newFile) {
    isOpen = false;
    loopPart.reset();
    inLoopPart = false;
    refusal.clear();
    file = std::move(newFile);
    if (!file || readHeader()) {
        file.reset();
        return true;
    }
    isOpen = true;
    if (std::shared_ptr<CFile> loopFile = openLoopPartFile(*file)) {
        auto part = std::make_shared<CWave>();
        if (!part->open(loopFile)) {
            loopPart = std::move(part);
        }
    }
    return false;
}

bool CWave::readHeader() {
    if (file->seek(0, 0) != 0) {
        return true;
    }
    char magic[4];
    uint32_t riffSize = 0;
    if (!readBytes(*file, magic, 4) || std::memcmp(magic, "RIFF", 4) != 0 || !readU32(*file, riffSize) ||
        !readBytes(*file, magic, 4) || std::memcmp(magic, "WAVE", 4) != 0) {
        return true;
    }
    uint32_t size = 0;
    // A file refused for its chunks is told by the limit's note.
    if (const EChunk format = findChunk(*file, "fmt ", size); format != EChunk::Found) {
        refusal = format == EChunk::NotFound ? kNoFormatChunk : "";
        return true;
    }
    long bodyStart = file->tell();
    uint16_t formatTag = 0, blockAlign = 0;
    uint32_t bytesPerSecond = 0;
    if (bodyStart < 0 || !readU16(*file, formatTag) || !readU16(*file, channels) ||
        !readU32(*file, sampleRate) || !readU32(*file, bytesPerSecond) || !readU16(*file, blockAlign) ||
        !readU16(*file, bitsPerSample)) {
        refusal = kShortFormatChunk;
        return true;
    }
    if (formatTag != 1 || (channels != 1 && channels != 2)) {
        refusal = unsupportedFormat(formatTag, channels, bitsPerSample);
        return true;
    }
    uint32_t bytesPerSample = bitsPerSample / 8u;
    if (bytesPerSecond != sampleRate * channels * bytesPerSample || blockAlign != channels * bytesPerSample) {
        refusal = kFormatMismatch;
        return true;
    }
    if (file->seek(static_cast<long>(bodyStart + static_cast<long>(size)), 0) != 0) {
        refusal = kNoDataChunk;
        return true;
    }
    if (const EChunk data = findChunk(*file, "data", dataSize); data != EChunk::Found) {
        refusal = data == EChunk::NotFound ? kNoDataChunk : "";
        return true;
    }
    long start = file->tell();
    if (start < 0 || start > INT32_MAX) {
        refusal = kDataTooFar;
        return true;
    }
    dataStart = static_cast<int32_t>(start);
    position = 0;
    return false;
}

int CWave::read(uint8_t* buffer, int count) {
    if (inLoopPart) {
        return loopPart->read(buffer, count);
    }
    if (!isOpen || count <= 0) {
        return 0;
    }
    auto wanted =
        static_cast<unsigned>(std::min<uint32_t>(dataSize - position, static_cast<uint32_t>(count)));
    unsigned got = wanted > 0 ? file->read(buffer, wanted) : 0;
    position += got;
    auto total = static_cast<int>(got);
    if (position >= dataSize && loopPart) {
        inLoopPart = true;
        int more = loopPart->read(buffer + got, count - total);
        return more > 0 ? total + more : total;
    }
    return total;
}

void CWave::rewind() {
    if (inLoopPart) {
        loopPart->rewind();
        return;
    }
    if (!isOpen) {
        return;
    }
    file->seek(dataStart, 0);
    position = 0;
}

}  // namespace velmora
