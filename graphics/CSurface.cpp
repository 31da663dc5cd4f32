#include "graphics/CSurface.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <new>

namespace velmora {

namespace {

std::atomic<int64_t> g_surfaceBytes{0};
std::atomic<int64_t> g_surfaceByteLimit{kMaxSurfaceBytes};
std::atomic<uint64_t> g_refusedSurfaces{0};

}  // namespace

int64_t getSurfaceBytes() {
    return g_surfaceBytes.load(std::memory_order_relaxed);
}

uint64_t takeRefusedSurfaces() {
    return g_refusedSurfaces.exchange(0, std::memory_order_relaxed);
}

int64_t setSurfaceByteLimit(int64_t bytes) {
    return g_surfaceByteLimit.exchange(bytes, std::memory_order_relaxed);
}

CSurface::~CSurface() {
    countBytes(0);
}

bool CSurface::countBytes(int64_t bytes) {
    const int64_t more = bytes - countedBytes;
    int64_t total = g_surfaceBytes.load(std::memory_order_relaxed);
    do {
        if (more > 0 && total + more > g_surfaceByteLimit.load(std::memory_order_relaxed)) {
            g_refusedSurfaces.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    } while (!g_surfaceBytes.compare_exchange_weak(total, total + more, std::memory_order_relaxed));
    countedBytes = bytes;
    return false;
}

bool CSurface::create(int newWidth, int newHeight, ESurfaceType newType, int newFlags) {
    noteWrite();
    if (newWidth < 1 || newHeight < 1) {
        return true;
    }
    // getByteSize and the pitch are ints: a size they cannot express is refused before anything changes,
    // so a corrupt image header can never ask for more than 2 GiB.
    const int64_t bytesPerPixel = newType == kSurfaceAlpha8 ? 1 : 4;
    const int64_t byteSize = bytesPerPixel * newWidth * newHeight;
    if (byteSize > std::numeric_limits<int>::max() || countBytes(isKnownType(newType) ? byteSize : 0)) {
        return true;
    }
    pixels.reset();
    width = newWidth;
    height = newHeight;
    type = newType;
    flags = newFlags;
    if (!isKnownType(newType)) {
        return true;
    }
    // Zeroed rather than left undefined, so that a partly decoded image never shows stale memory.
    pixels.reset(new (std::nothrow) uint8_t[static_cast<size_t>(byteSize)]());
    if (pixels == nullptr) {
        countBytes(0);
        return true;
    }
    return false;
}

uint8_t* CSurface::getLine(int y) {
    if (pixels == nullptr || !isKnownType(type) || y < 0 || y >= getAllocatedHeight()) {
        return nullptr;
    }
    return pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(getPitch());
}

uint32_t CSurface::getPixel(TPoint<int> p) {
    // Points outside the surface read as "no pixel" instead of past the rows (hit tests pass
    // pointer positions here).
    if (p.x < 0 || p.x >= getWidth() || p.y < 0 || p.y >= getHeight()) {
        return 0xFFFFFFFFu;
    }
    const uint8_t* row = getLine(p.y);
    if (row == nullptr) {
        return 0xFFFFFFFFu;
    }
    if (getBytesPerPixel() == 1) {
        return row[p.x];
    }
    const uint8_t* q = row + static_cast<size_t>(p.x) * 4;
    return static_cast<uint32_t>(q[0]) | static_cast<uint32_t>(q[1]) << 8 |
           static_cast<uint32_t>(q[2]) << 16 | static_cast<uint32_t>(q[3]) << 24;
}

void CSurface::fill(uint32_t value) {
    noteWrite();
    if (getLine(0) == nullptr) {
        return;
    }
    const int w = getWidth();
    for (int y = 0; y < getHeight(); ++y) {
        uint8_t* row = getLine(y);
        if (getBytesPerPixel() == 1) {
            std::memset(row, static_cast<int>(value & 0xFF), static_cast<size_t>(w));
            continue;
        }
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        for (int x = 0; x < w; ++x) {
            std::memcpy(row + static_cast<size_t>(x) * 4, bytes, 4);
        }
    }
}

void CSurface::clear() {
    noteWrite();
    const size_t rowBytes = static_cast<size_t>(getWidth()) * static_cast<size_t>(getBytesPerPixel());
    for (int y = 0; y < getHeight(); ++y) {
        uint8_t* row = getLine(y);
        if (row == nullptr) {
            return;
        }
        std::memset(row, 0, rowBytes);
    }
}

void CSurface::padEdges() {
    if (!isKnownType(getType()) || getLine(0) == nullptr) {
        return;
    }
    const int w = getWidth();
    const int h = getHeight();
    const size_t bpp = static_cast<size_t>(getBytesPerPixel());
    if (getAllocatedWidth() > w) {
        for (int y = 0; y < h; ++y) {
            uint8_t* row = getLine(y);
            std::memcpy(row + static_cast<size_t>(w) * bpp, row + static_cast<size_t>(w - 1) * bpp, bpp);
        }
    }
    if (getAllocatedHeight() > h) {
        std::memcpy(getLine(h), getLine(h - 1), static_cast<size_t>(getAllocatedWidth()) * bpp);
    }
}

std::shared_ptr<CSurface> makeSurface() {
    return std::make_shared<CSurface>();
}

}  // namespace velmora
