#pragma once

#include <cstdint>

#include "foundation/TPoint.h"

namespace velmora {

// The pixel format of a surface. A 32-bit pixel is one little-endian word 0xAARRGGBB (bytes B, G, R, A in
// memory) with straight (not premultiplied) alpha.
enum ESurfaceType : int32_t {
    kSurfaceAlpha8 = 0,  // one byte per pixel: coverage or gray (masks, rule images, gray images)
    kSurfaceRgb = 1,     // 32-bit colour; the top byte is ignored
    kSurfaceArgb = 2,    // 32-bit colour with alpha
};

// Bits of the flags word given to ISurface::create.
enum ESurfaceFlag : int32_t {
    // A surface the renderer can draw into (an offscreen target). Such a surface is written by drawing and
    // by fill, never through lock and getLine.
    kSurfaceRenderTarget = 1,
};

// A rectangle of pixels of one format, always held through shared_ptr<ISurface>. Empty (no pixels, 0 x 0,
// type 2) until create gives it a size and a format; create may be called again and replaces the pixels.
// Surfaces are not locked against concurrent use: the image cache's loader thread fills surfaces that
// the main thread only receives once their load has finished.
class ISurface {
public:
    virtual ~ISurface() = default;

    // True on failure: a size below 1, a size whose bytes do not fit 31 bits, a type other than 0, 1, 2,
    // or pixels (a texture) that could not be had.
    virtual bool create(int width, int height, ESurfaceType type, int flags) = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual ESurfaceType getType() const = 0;
    virtual int getFlags() const = 0;
    // The size of the storage behind the pixels, which a GPU surface may round up (for example to powers
    // of two); the surface's own size for memory surfaces.
    virtual int getAllocatedWidth() const = 0;
    virtual int getAllocatedHeight() const = 0;
    // 1 for type 0, else 4.
    virtual int getBytesPerPixel() const = 0;
    // Bytes from one row to the next.
    virtual int getPitch() const = 0;
    // bytesPerPixel x width x height: the logical size, whatever the storage.
    virtual int getByteSize() const = 0;
    // Makes the pixels writable through getLine (a memory surface does nothing). Writers need no unlock:
    // a GPU surface is unlocked by the renderer when it next uses it.
    virtual void lock() = 0;
    // lock, saying that only the block (x, y, width, height) will change: a GPU surface then uploads only
    // the blocks locked this way since its last use.
    virtual void lockRect(int /*x*/, int /*y*/, int /*width*/, int /*height*/) { lock(); }
    // The first byte of row y, or null (no pixels, not locked, or y outside the storage).
    virtual uint8_t* getLine(int y) = 0;
    // Row y for reading only (null as getLine): a GPU surface does not take the read for a change that its
    // texture must receive, so hit tests and other readers cost no upload.
    virtual const uint8_t* readLine(int y) {
        lock();
        return getLine(y);
    }
    // The pixel at p as a little-endian number (0 .. 255 for type 0); 0xFFFFFFFF where there is none.
    virtual uint32_t getPixel(TPoint<int> p) = 0;
    // Every pixel becomes value (type 0: its low byte).
    virtual void fill(uint32_t value) = 0;
    // Every byte of every row becomes 0.
    virtual void clear() = 0;
    // Where the storage is larger than the surface, the column right of the last one and the row below
    // the last one repeat their neighbours, so that bilinear sampling at the edges repeats the last pixel.
    // Image loaders call it after writing a surface's pixels.
    virtual void padEdges() = 0;
    // How often the pixels were opened for writing, filled or made again: equal counts, equal pixels.
    // kUnknownWriteCount for a surface that keeps no count.
    static constexpr uint64_t kUnknownWriteCount = ~uint64_t{0};
    virtual uint64_t getWriteCount() const { return kUnknownWriteCount; }
};

}  // namespace velmora
