#include "media/CVorbis.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "foundation/CFile.h"

namespace velmora {

namespace {

// A compressed file held in memory by preload; larger files keep streaming from the file.
constexpr long kMaxPreloadBytes = 256L << 20;

// Holes in a damaged stream that one read skips before it gives up.
constexpr int kMaxHolesPerRead = 64;

// The reasons an Ogg file is refused, for the log.
const char kNotVorbis[] = "an Ogg file without Vorbis sound";
const char kBadHeader[] = "damaged Ogg Vorbis file: its headers do not read";
const char kBadVersion[] = "unsupported Vorbis version";
const char kDamaged[] = "damaged Ogg Vorbis file";
// Bytes of a file's start looked at for the first page's identification header (27 bytes of page header,
// the segment table, then the packet).
constexpr unsigned kFirstPageBytes = 64;

// Why an Ogg file did not open, from vorbisfile's error and whether its first page names Vorbis.
const char* oggRefusal(int error, bool namesVorbis) {
    if (error == OV_EVERSION) {
        return kBadVersion;
    }
    if (error == OV_ENOTVORBIS && !namesVorbis) {
        return kNotVorbis;
    }
    // Headers cut short behind a first page that names Vorbis read as no Vorbis at all.
    return error == OV_ENOTVORBIS || error == OV_EBADHEADER ? kBadHeader : kDamaged;
}

int closeCallback(void*) {
    return 0;
}

}  // namespace

CVorbis::CVorbis() : decoder(std::make_unique<OggVorbis_File>()) {}

CVorbis::~CVorbis() {
    clearDecoder();
}

size_t CVorbis::readCallback(void* destination, size_t elementSize, size_t count, void* self) {
    auto* vorbis = static_cast<CVorbis*>(self);
    if (elementSize == 0) {
        return 0;
    }
    size_t bytes = elementSize * count;
    if (vorbis->file) {
        unsigned got =
            vorbis->file->read(destination, static_cast<unsigned>(std::min<size_t>(bytes, UINT_MAX)));
        return got / elementSize;
    }
    if (vorbis->memory) {
        // Never beyond the end, wherever a seek has put the position.
        if (vorbis->memoryPosition >= vorbis->memorySize) {
            return 0;
        }
        size_t remaining = vorbis->memorySize - vorbis->memoryPosition;
        size_t copied = std::min(remaining, bytes);
        std::memcpy(destination, vorbis->memory->data() + vorbis->memoryPosition, copied);
        vorbis->memoryPosition += static_cast<uint32_t>(copied);
        return copied / elementSize;
    }
    return 0;
}

int CVorbis::seekCallback(void* self, int64_t offset, int origin) {
    auto* vorbis = static_cast<CVorbis*>(self);
    if (vorbis->file) {
        return vorbis->file->seek(static_cast<long>(offset), origin);
    }
    if (vorbis->memory) {
        int64_t target = offset;
        if (origin == 1) {
            target += vorbis->memoryPosition;
        } else if (origin == 2) {
            target += vorbis->memorySize;
        }
        // A position past the end reads nothing; one before the start or beyond 32 bits is refused.
        if (target < 0 || target > UINT32_MAX) {
            return -1;
        }
        vorbis->memoryPosition = static_cast<uint32_t>(target);
        return 0;
    }
    return -1;
}

long CVorbis::tellCallback(void* self) {
    auto* vorbis = static_cast<CVorbis*>(self);
    if (vorbis->file) {
        return vorbis->file->tell();
    }
    return static_cast<long>(vorbis->memoryPosition);
}

int CVorbis::openDecoder() {
    clearDecoder();
    ov_callbacks callbacks;
    callbacks.read_func = &CVorbis::readCallback;
    callbacks.seek_func = [](void* self, ogg_int64_t offset, int origin) {
        return CVorbis::seekCallback(self, static_cast<int64_t>(offset), origin);
    };
    callbacks.close_func = &closeCallback;
    callbacks.tell_func = &CVorbis::tellCallback;
    const int result = ov_open_callbacks(this, decoder.get(), nullptr, 0, callbacks);
    decoderOpen = result >= 0;
    return std::min(result, 0);
}

void CVorbis::clearDecoder() {
    if (decoderOpen) {
        ov_clear(decoder.get());
        decoderOpen = false;
    }
}

bool CVorbis::open(std::shared_ptr<CFile> newFile) {
    clearDecoder();
    loopPart.reset();
    inLoopPart = false;
    memory.reset();
    memoryPosition = memorySize = 0;
    refusal.clear();
    file = std::move(newFile);
    if (!file) {
        return true;
    }
    // Only an Ogg file is told why it does not play: other data is some other loader's. Its first page
    // holds the Vorbis identification header when the stream is Vorbis at all.
    char start[kFirstPageBytes];
    const unsigned got = file->read(start, sizeof start);
    const std::string_view first(start, got);
    const bool ogg = first.substr(0, 4) == "OggS";
    const bool vorbis = first.find(std::string_view("\x01vorbis", 7)) != std::string_view::npos;
    file->seek(0, 0);
    if (const int error = openDecoder(); error != 0) {
        if (ogg) {
            refusal = oggRefusal(error, vorbis);
        }
        file.reset();
        return true;
    }
    vorbis_info* info = ov_info(decoder.get(), -1);
    if (info == nullptr) {
        refusal = kDamaged;
        clearDecoder();
        file.reset();
        return true;
    }
    sampleRate = static_cast<int32_t>(info->rate);
    channels = static_cast<uint16_t>(std::clamp(info->channels, 0, 0xFFFF));
    // The stream's own claim of its length; kept inside 32 bits whatever the file says.
    int64_t samples = ov_pcm_total(decoder.get(), -1);
    int64_t bytes = samples > 0 ? samples * channels * 2 : 0;
    size = static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
    if (std::shared_ptr<CFile> loopFile = openLoopPartFile(*file)) {
        auto part = std::make_shared<CVorbis>();
        if (!part->open(loopFile)) {
            loopPart = std::move(part);
        }
    }
    return false;
}

int CVorbis::read(uint8_t* buffer, int count) {
    if (inLoopPart) {
        return loopPart->read(buffer, count);
    }
    if (!file && !memory) {
        return -1;
    }
    if (count <= 0 || !decoderOpen) {
        return 0;
    }
    int total = 0;
    int holes = 0;
    while (total < count) {
        int bitstream = 0;
        long got = ov_read(decoder.get(), reinterpret_cast<char*>(buffer + total), count - total, 0, 2, 1,
                           &bitstream);
        if (got > 0) {
            total += static_cast<int>(got);
            continue;
        }
        if (got == OV_HOLE && ++holes <= kMaxHolesPerRead) {
            continue;  // a gap in damaged data: the samples behind it still play
        }
        if (got < 0) {
            // A bad link, or room for less than one sample frame: this read ends with what it has.
            return total;
        }
        if (loopPart) {
            inLoopPart = true;
            int more = loopPart->read(buffer + total, count - total);
            return more > 0 ? total + more : total;
        }
        return total;
    }
    return total;
}

void CVorbis::rewind() {
    if (inLoopPart) {
        loopPart->rewind();
        return;
    }
    if (!file && !memory) {
        return;
    }
    // Back to the first sample without parsing the headers again; a stream that cannot seek there is
    // opened afresh.
    if (decoderOpen && ov_pcm_seek(decoder.get(), 0) == 0) {
        return;
    }
    if (file) {
        file->seek(0, 0);
    } else {
        memoryPosition = 0;
    }
    if (openDecoder() != 0) {
        // The data no longer decodes: the source has nothing left to give.
        file.reset();
        memory.reset();
    }
}

void CVorbis::preload() {
    if (!file) {
        return;
    }
    long fileSize = file->getSize();
    if (fileSize < 0 || fileSize > kMaxPreloadBytes) {
        return;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(fileSize));
    if (file->seek(0, 0) != 0) {
        return;
    }
    unsigned got = fileSize > 0 ? file->read(bytes->data(), static_cast<unsigned>(fileSize)) : 0;
    clearDecoder();
    file->close();
    file.reset();
    memory = std::move(bytes);
    memorySize = got;
    memoryPosition = 0;
    rewind();
    if (loopPart) {
        loopPart->preload();
    }
}

}  // namespace velmora
