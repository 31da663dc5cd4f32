#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "graphics/ISurface.h"
#include "graphics/display/PictureChanges.h"

namespace velmora {

// A surface whose pixels live in system memory, rows top-down without gaps. What the image loaders
// decode into (on any thread), what the software renderer draws, and the base of surfaces that keep a
// texture copy of their pixels.
class CSurface : public ISurface {
public:
    CSurface() = default;
    CSurface(const CSurface&) = delete;
    CSurface& operator=(const CSurface&) = delete;

    bool create(int width, int height, ESurfaceType type, int flags) override;
    int getWidth() const override { return width; }
    int getHeight() const override { return height; }
    ESurfaceType getType() const override { return type; }
    int getFlags() const override { return flags; }
    int getAllocatedWidth() const override { return width; }
    int getAllocatedHeight() const override { return height; }
    int getBytesPerPixel() const override { return type == kSurfaceAlpha8 ? 1 : 4; }
    int getPitch() const override { return getBytesPerPixel() * width; }
    int getByteSize() const override { return getBytesPerPixel() * height * width; }
    void lock() override { noteWrite(); }
    uint8_t* getLine(int y) override;
    const uint8_t* readLine(int y) override { return CSurface::getLine(y); }
    uint32_t getPixel(TPoint<int> p) override;
    uint64_t getWriteCount() const override { return writeCount.load(std::memory_order_relaxed); }
    void fill(uint32_t value) override;
    void clear() override;
    void padEdges() override;

protected:
    // Whether type is one of the three formats.
    static bool isKnownType(ESurfaceType type) {
        return type == kSurfaceAlpha8 || type == kSurfaceRgb || type == kSurfaceArgb;
    }

    // Relaxed and atomic: the row bands of one blend lock the same surfaces from several threads.
    void noteWrite() {
        writeCount.fetch_add(1, std::memory_order_relaxed);
        noteSurfaceWrite();
    }

    std::unique_ptr<uint8_t[]> pixels;
    int width = 0;
    int height = 0;
    ESurfaceType type = kSurfaceArgb;
    int flags = 0;
    std::atomic<uint64_t> writeCount{0};
};

// An empty memory surface (type 2, no pixels), filled later by an image loader or a capture.
std::shared_ptr<CSurface> makeSurface();

}  // namespace velmora
