#include "graphics/CSurface.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "foundation/CRestoreBudget.h"

namespace velmora {

namespace {

std::atomic<int64_t> g_surfaceBytes{0};
std::atomic<int64_t> g_surfaceByteLimit{kMaxSurfaceBytes};
std::atomic<uint64_t> g_refusedSurfaces{0};
// The refusals of this thread that takeRefusedSurfacesHere has not taken.
thread_local uint64_t t_refusedHere = 0;
// The newest of this thread's reclaim scopes, whose reclaimer is asked.
thread_local CSurfaceReclaimScope* t_newestScope = nullptr;

}  // namespace

int64_t getSurfaceBytes() {
    return g_surfaceBytes.load(std::memory_order_relaxed);
}

uint64_t takeRefusedSurfaces() {
    t_refusedHere = 0;
    return g_refusedSurfaces.exchange(0, std::memory_order_relaxed);
}

bool takeRefusedSurfacesHere() {
    const uint64_t here = std::exchange(t_refusedHere, 0);
    if (here == 0) {
        return false;
    }
    // The count may have been taken meanwhile: it never goes below 0.
    uint64_t all = g_refusedSurfaces.load(std::memory_order_relaxed);
    while (
        !g_refusedSurfaces.compare_exchange_weak(all, all - std::min(all, here), std::memory_order_relaxed)) {
    }
    return true;
}

int64_t getSurfaceByteLimit() {
    return g_surfaceByteLimit.load(std::memory_order_relaxed);
}

int64_t setSurfaceByteLimit(int64_t bytes) {
    return g_surfaceByteLimit.exchange(bytes, std::memory_order_relaxed);
}

CSurfaceReclaimScope::CSurfaceReclaimScope(ISurfaceReclaimer& reclaimer)
    : reclaimer(reclaimer), older(t_newestScope) {
    if (older != nullptr) {
        older->newer = this;
    }
    t_newestScope = this;
}

CSurfaceReclaimScope::~CSurfaceReclaimScope() {
    if (older != nullptr) {
        older->newer = newer;
    }
    if (newer != nullptr) {
        newer->older = older;
    } else {
        t_newestScope = older;
    }
}

CSurface::~CSurface() {
    countBytes(0);
}

bool CSurface::countBytes(int64_t bytes) {
    const int64_t more = bytes - countedBytes;
    // Once more after the reclaimer gave something up (another thread may take the room first).
    for (bool reclaimed = false;; reclaimed = true) {
        int64_t total = g_surfaceBytes.load(std::memory_order_relaxed);
        bool fits = true;
        do {
            fits = more <= 0 || total + more <= getSurfaceByteLimit();
        } while (fits &&
                 !g_surfaceBytes.compare_exchange_weak(total, total + more, std::memory_order_relaxed));
        if (fits) {
            // A restore pays for every surface it makes out of its own budget, which tells its refusal
            // itself.
            if (more > 0 && CRestoreBudget::charge(CRestoreBudget::Memory, more)) {
                g_surfaceBytes.fetch_sub(more, std::memory_order_relaxed);
                return true;
            }
            countedBytes = bytes;
            return false;
        }
        if (reclaimed || t_newestScope == nullptr || !t_newestScope->reclaimer.reclaimSurfaceBytes(more)) {
            break;
        }
    }
    g_refusedSurfaces.fetch_add(1, std::memory_order_relaxed);
    ++t_refusedHere;
    return true;
}

bool CSurface::admit(int newWidth, int newHeight, ESurfaceType newType) {
    if (newWidth < 1 || newHeight < 1) {
        return true;
    }
    // getByteSize and the pitch are ints: a size they cannot express is refused before anything changes,
    // so a corrupt image header can never ask for more than 2 GiB.
    const int64_t byteSize = int64_t{newType == kSurfaceAlpha8 ? 1 : 4} * newWidth * newHeight;
    return byteSize > std::numeric_limits<int>::max() || countBytes(isKnownType(newType) ? byteSize : 0);
}

bool CSurface::allocatePixels(int newWidth, int newHeight, ESurfaceType newType, int newFlags) {
    const size_t oldBytes = pixels != nullptr ? static_cast<size_t>(getByteSize()) : 0;
    width = newWidth;
    height = newHeight;
    type = newType;
    flags = newFlags;
    if (!isKnownType(newType)) {
        pixels.reset();
        return true;
    }
    // Zeroed rather than left undefined, so that a partly decoded image never shows stale memory.
    const size_t bytes = static_cast<size_t>(getByteSize());
    if (bytes == oldBytes) {
        // Made again at its size (each frame of a movie): clearing the memory costs less than giving it
        // back and faulting fresh pages in.
        std::memset(pixels.get(), 0, bytes);
        return false;
    }
    pixels.reset();
    // Large blocks come as fresh mappings, zero already: calloc leaves their pages untouched until they
    // are written, so a glyph page pays only for the cells it holds.
    pixels.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
    if (pixels == nullptr) {
        countBytes(0);
        return true;
    }
    return false;
}

bool CSurface::create(int newWidth, int newHeight, ESurfaceType newType, int newFlags) {
    noteWrite();
    return admit(newWidth, newHeight, newType) || allocatePixels(newWidth, newHeight, newType, newFlags);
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
