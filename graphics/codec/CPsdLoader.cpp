#include "graphics/codec/CPsdLoader.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/SystemServices.h"
#include "graphics/CSurface.h"
#include "graphics/codec/PictureLimit.h"

namespace velmora {

namespace {

// Big-endian reads over the file's bytes. A read past the end returns 0 and marks the reader failed, so
// parsing code checks once per step instead of before every field.
class CReader {
public:
    CReader(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool failed() const { return bad; }
    size_t position() const { return pos; }
    size_t remaining() const { return size - pos; }
    const uint8_t* at(size_t offset) const { return data + offset; }

    const uint8_t* take(size_t count) {
        if (bad || count > size - pos) {
            bad = true;
            return nullptr;
        }
        const uint8_t* p = data + pos;
        pos += count;
        return p;
    }
    bool skip(uint64_t count) { return count <= SIZE_MAX && take(static_cast<size_t>(count)) != nullptr; }
    bool seek(size_t offset) {
        if (bad || offset > size) {
            bad = true;
            return false;
        }
        pos = offset;
        return true;
    }
    uint8_t u8() {
        const uint8_t* p = take(1);
        return p != nullptr ? p[0] : 0;
    }
    uint16_t u16() {
        const uint8_t* p = take(2);
        return p != nullptr ? static_cast<uint16_t>(p[0] << 8 | p[1]) : 0;
    }
    uint32_t u32() {
        const uint8_t* p = take(4);
        return p != nullptr ? static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                  static_cast<uint32_t>(p[2]) << 8 | p[3]
                            : 0;
    }
    int16_t s16() { return static_cast<int16_t>(u16()); }
    int32_t s32() { return static_cast<int32_t>(u32()); }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool bad = false;
};

struct CHeader {
    int channels = 0;
    uint32_t height = 0;
    uint32_t width = 0;
};

bool readWholeFile(CFile& file, std::vector<uint8_t>& out) {
    const long size = file.getSize();
    if (size <= 0 || static_cast<unsigned long>(size) > UINT_MAX || file.seek(0, 0) != 0) {
        return true;
    }
    try {
        out.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return true;
    }
    return file.read(out.data(), static_cast<unsigned>(size)) != out.size();
}

// The fixed header up to the colour mode, then the colour mode data and the image resources.
bool readHeader(CReader& in, CHeader& header) {
    const uint8_t* signature = in.take(4);
    if (signature == nullptr || std::memcmp(signature, "8BPS", 4) != 0) {
        return true;
    }
    in.seek(12);
    header.channels = in.u16();
    header.height = in.u32();
    header.width = in.u32();
    const uint16_t depth = in.u16();
    const uint16_t mode = in.u16();
    if (in.failed() || depth != 8 || mode != 3) {
        return true;
    }
    in.skip(in.u32());
    in.skip(in.u32());
    return in.failed();
}

// The byte of a 32-bit pixel that a channel fills: red, green, blue, then alpha for 3 and the negative
// ids (transparency and masks). -1 for channels that carry nothing the surface keeps.
int channelByte(int id) {
    switch (id) {
        case 0:
            return 2;
        case 1:
            return 1;
        case 2:
            return 0;
        default:
            return id == 3 || id < 0 ? 3 : -1;
    }
}

// The fewest bytes that can hold one channel of width x height pixels: raw rows, or PackBits rows, which
// carry at most 128 pixels per 2 bytes, behind a 2-byte count per row.
uint64_t smallestChannel(uint64_t width, uint64_t height) {
    const uint64_t raw = width * height;
    const uint64_t packed = height * 2 + height * 2 * ((width + 127) / 128);
    return raw < packed ? raw : packed;
}

// One PackBits row into every fourth byte of row (from offset), never past width pixels.
void unpackRow(const uint8_t* in, size_t count, uint8_t* row, int offset, int width) {
    size_t i = 0;
    int x = 0;
    while (i < count && x < width) {
        const uint8_t header = in[i++];
        if (header < 128) {
            for (int k = 0; k <= header && i < count && x < width; ++k, ++x) {
                row[static_cast<size_t>(x) * 4 + offset] = in[i++];
            }
        } else if (header > 128) {
            if (i >= count) {
                return;
            }
            const uint8_t value = in[i++];
            for (int k = 0; k < 257 - header && x < width; ++k, ++x) {
                row[static_cast<size_t>(x) * 4 + offset] = value;
            }
        }
    }
}

// Each row loop of a decode looks for a request to end, which stops a large picture where it is: the
// decode then fails, and nothing half done is kept.

// True when a request to end stopped the copy.
bool copyRaw(const uint8_t* in, ISurface& surface, int offset) {
    const int width = surface.getWidth();
    for (int y = 0; y < surface.getHeight(); ++y) {
        if (isEndRequested()) {
            return true;
        }
        uint8_t* row = surface.getLine(y);
        for (int x = 0; x < width; ++x) {
            row[static_cast<size_t>(x) * 4 + offset] = *in++;
        }
    }
    return false;
}

// PackBits rows of one channel whose row byte counts stand at counts; in points at the first row. False
// when the rows run past end, or a request to end stopped them.
bool unpackChannel(const uint8_t* counts, const uint8_t* in, const uint8_t* end, ISurface* surface,
                   int offset, int height) {
    for (int y = 0; y < height; ++y) {
        if (isEndRequested()) {
            return false;
        }
        const size_t count = static_cast<size_t>(counts[y * 2] << 8 | counts[y * 2 + 1]);
        if (count > static_cast<size_t>(end - in)) {
            return false;
        }
        if (surface != nullptr && offset >= 0) {
            unpackRow(in, count, surface->getLine(y), offset, surface->getWidth());
        }
        in += count;
    }
    return true;
}

// PSD files store semi-transparent colour mixed with white; this takes the white out again. An image
// transparent everywhere is taken as one whose alpha means nothing and made opaque. True when a request to
// end stopped it.
bool finishAlpha(ISurface& surface, bool hasAlpha, bool removeMatte) {
    const int width = surface.getWidth();
    const int height = surface.getHeight();
    bool anyVisible = false;
    for (int y = 0; y < height && hasAlpha; ++y) {
        if (isEndRequested()) {
            return true;
        }
        uint8_t* row = surface.getLine(y);
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = row + static_cast<size_t>(x) * 4;
            const int a = pixel[3];
            anyVisible = anyVisible || a != 0;
            if (!removeMatte || a < 1 || a > 254) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const int value = (pixel[c] - 255) * 256 / a + 255;
                pixel[c] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
            }
        }
    }
    if (hasAlpha && anyVisible) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* row = surface.getLine(y);
        for (int x = 0; x < width; ++x) {
            row[static_cast<size_t>(x) * 4 + 3] = 255;
        }
    }
    return false;
}

}  // namespace

void CPsdLoader::getExtensions(std::vector<std::string>& out) {
    out = {"psd", "PSD"};
}

bool CPsdLoader::load(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file) {
    if (target == nullptr || file == nullptr) {
        return true;
    }
    std::vector<uint8_t> bytes;
    if (readWholeFile(*file, bytes)) {
        return true;
    }
    CReader in(bytes.data(), bytes.size());
    CHeader header;
    if (readHeader(in, header) || (header.channels != 3 && header.channels != 4)) {
        return true;
    }
    in.skip(in.u32());
    const uint16_t compression = in.u16();
    if (in.failed() || compression > 1 || header.width == 0 || header.height == 0 ||
        exceedsPicturePixels(header.width, header.height)) {
        return true;
    }
    const int width = static_cast<int>(header.width);
    const int height = static_cast<int>(header.height);
    const uint64_t channels = static_cast<uint64_t>(header.channels);
    // The pixels must be there before the surface is made for them.
    const uint64_t needed = compression == 0
                                ? channels * header.width * header.height
                                : channels * header.height * (2 + 2 * ((header.width + 127) / 128));
    if (needed > in.remaining() ||
        target->create(width, height, header.channels == 3 ? kSurfaceRgb : kSurfaceArgb, 0)) {
        return true;
    }
    target->lock();
    for (int y = 0; y < height; ++y) {
        if (target->getLine(y) == nullptr) {
            return true;
        }
    }
    if (compression == 0) {
        for (int c = 0; c < header.channels; ++c) {
            const uint8_t* plane = in.take(static_cast<size_t>(header.width) * header.height);
            if (copyRaw(plane, *target, channelByte(c))) {
                return true;
            }
        }
    } else {
        const uint8_t* counts = in.take(static_cast<size_t>(channels * header.height * 2));
        const uint8_t* end = bytes.data() + bytes.size();
        const uint8_t* rows = in.at(in.position());
        for (int c = 0; c < header.channels; ++c) {
            const uint8_t* channelCounts = counts + static_cast<size_t>(c) * header.height * 2;
            if (!unpackChannel(channelCounts, rows, end, target.get(), channelByte(c), height)) {
                return true;
            }
            for (int y = 0; y < height; ++y) {
                rows += channelCounts[y * 2] << 8 | channelCounts[y * 2 + 1];
            }
        }
    }
    if (finishAlpha(*target, header.channels == 4, removeMatte)) {
        return true;
    }
    target->padEdges();
    return false;
}

bool CPsdLoader::loadLayers(std::vector<CLayerRecord>& out, int& width, int& height,
                            std::shared_ptr<CFile> file, const SurfaceFactory& makeSurface) {
    out.clear();
    if (file == nullptr) {
        return true;
    }
    std::vector<uint8_t> bytes;
    if (readWholeFile(*file, bytes)) {
        return true;
    }
    CReader in(bytes.data(), bytes.size());
    CHeader header;
    if (readHeader(in, header) || header.width > INT_MAX || header.height > INT_MAX) {
        return true;
    }
    width = static_cast<int>(header.width);
    height = static_cast<int>(header.height);
    const uint32_t sectionLength = in.u32();
    const uint32_t layerInfoLength = sectionLength != 0 ? in.u32() : 0;
    if (in.failed()) {
        return true;
    }
    if (layerInfoLength == 0) {
        return false;  // a document without layers
    }
    const int16_t storedCount = in.s16();
    const int layerCount = storedCount < 0 ? -storedCount : storedCount;

    struct CChannel {
        int id;
        uint32_t length;
    };
    struct CPending {
        int64_t width;
        int64_t height;
        std::vector<CChannel> channels;
    };
    std::vector<CPending> pending;
    std::vector<CLayerRecord> layers;
    for (int i = 0; i < layerCount && !in.failed(); ++i) {
        CLayerRecord layer;
        CPending shape;
        if (makeSurface) {
            layer.surface = makeSurface();
        } else {
            layer.surface = velmora::makeSurface();
        }
        if (layer.surface == nullptr) {
            return true;
        }
        const int32_t top = in.s32();
        const int32_t left = in.s32();
        const int32_t bottom = in.s32();
        const int32_t right = in.s32();
        layer.top = top;
        layer.left = left;
        shape.width = static_cast<int64_t>(right) - left;
        shape.height = static_cast<int64_t>(bottom) - top;
        const int channelCount = in.u16();
        for (int c = 0; c < channelCount && !in.failed(); ++c) {
            const int id = in.s16();
            const uint32_t length = in.u32();
            if (id == -2) {
                return true;  // user-supplied layer masks are not supported
            }
            shape.channels.push_back({id, length});
        }
        in.skip(4);
        const uint8_t* key = in.take(4);
        if (key != nullptr && std::memcmp(key, "scrn", 4) == 0) {
            layer.layerMode = 4;
        } else if (key != nullptr && std::memcmp(key, "mul ", 4) == 0) {
            layer.layerMode = 2;
        }
        layer.alpha = in.u8() / 255.0f;
        in.skip(3);
        const uint32_t extraLength = in.u32();
        const size_t extraStart = in.position();
        in.skip(in.u32());  // layer mask data
        in.skip(in.u32());  // blending ranges
        const uint8_t nameLength = in.u8();
        const uint8_t* name = in.take(nameLength);
        if (name != nullptr) {
            layer.name.assign(reinterpret_cast<const char*>(name), nameLength);
        }
        in.skip((4 - (1 + nameLength) % 4) % 4);
        while (!in.failed() && in.remaining() >= 4 && std::memcmp(in.at(in.position()), "8BIM", 4) == 0) {
            in.skip(8);
            in.skip(in.u32());
        }
        // The extra data's own length says where the record ends, whatever blocks it holds.
        if (!in.failed() && extraStart + extraLength <= bytes.size() &&
            extraStart + extraLength >= in.position()) {
            in.seek(extraStart + extraLength);
        }
        layers.push_back(std::move(layer));
        pending.push_back(std::move(shape));
    }
    if (in.failed()) {
        return true;
    }

    // Each channel's data must be there, and large enough for its layer, before any surface is made.
    uint64_t total = 0;
    for (const CPending& shape : pending) {
        const bool sized = shape.width > 0 && shape.height > 0;
        if (sized &&
            (shape.width > INT_MAX || shape.height > INT_MAX ||
             exceedsPicturePixels(static_cast<uint64_t>(shape.width), static_cast<uint64_t>(shape.height)))) {
            return true;
        }
        for (const CChannel& channel : shape.channels) {
            // Every channel holds at least its 2-byte compression.
            if (channel.length < 2 ||
                (sized && channel.length < 2 + smallestChannel(shape.width, shape.height))) {
                return true;
            }
            total += channel.length;
        }
    }
    if (total > in.remaining()) {
        return true;
    }
    for (size_t i = 0; i < layers.size(); ++i) {
        const CPending& shape = pending[i];
        if (shape.width > 0 && shape.height > 0 && !shape.channels.empty()) {
            if (layers[i].surface->create(static_cast<int>(shape.width), static_cast<int>(shape.height),
                                          shape.channels.size() == 3 ? kSurfaceRgb : kSurfaceArgb, 0)) {
                return true;
            }
            layers[i].surface->lock();
        }
    }

    for (size_t i = 0; i < layers.size(); ++i) {
        ISurface& surface = *layers[i].surface;
        const bool filled = surface.getLine(0) != nullptr;
        const int surfaceHeight = filled ? surface.getHeight() : 0;
        for (const CChannel& channel : pending[i].channels) {
            const size_t start = in.position();
            const uint16_t compression = in.u16();
            if (in.failed() || compression > 1) {
                return true;
            }
            const int offset = channelByte(channel.id);
            const uint8_t* end = in.at(start + channel.length);
            if (filled && compression == 0) {
                if (static_cast<uint64_t>(surface.getWidth()) * surfaceHeight > channel.length - 2u) {
                    return true;
                }
                if (offset >= 0 && copyRaw(in.at(start + 2), surface, offset)) {
                    return true;
                }
            } else if (filled) {
                if (static_cast<uint64_t>(surfaceHeight) * 2 > channel.length - 2u ||
                    !unpackChannel(in.at(start + 2),
                                   in.at(start + 2 + static_cast<size_t>(surfaceHeight) * 2), end, &surface,
                                   offset, surfaceHeight)) {
                    return true;
                }
            }
            in.seek(start + channel.length);
        }
        if (filled) {
            if (finishAlpha(surface, pending[i].channels.size() == 4, removeMatte)) {
                return true;
            }
            surface.padEdges();
        }
    }
    out = std::move(layers);
    return false;
}

}  // namespace velmora
