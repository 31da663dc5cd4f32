#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "graphics/ISurface.h"
#include "graphics/display/PictureChanges.h"

namespace velmora {

// The most bytes of pixels the surfaces of the process hold at once (memory pixels, and render targets,
// which live on the GPU only): 2 GiB. A 1280 x 720 layer takes 3.7 MB and a 1920 x 1080 one 8.3 MB, so this
// is some 250 full-screen 1080p pictures alive together, several times what a rich scene with a large image
// cache holds, while a save or a script that asks for layer after layer of 8192 x 8192 (256 MiB each) stops
// here instead of taking the machine's memory. A surface that would pass it is not made: its create fails
// and leaves it as it was, and the refusal is counted for the engine to log.
constexpr int64_t kMaxSurfaceBytes = int64_t{2} << 30;
constexpr long long kMaxSurfaceMiB = kMaxSurfaceBytes >> 20;
// Logged (with kMaxSurfaceMiB) when surfaces were refused for the limit.
inline constexpr char kSurfacesTooLarge[] = "画像のメモリーが多すぎます（%lld MiB まで）。";

// The bytes the surfaces of the process hold now (their logical sizes).
int64_t getSurfaceBytes();
// How many surfaces were refused for kMaxSurfaceBytes since the last call.
uint64_t takeRefusedSurfaces();
// For tests: another limit in place of kMaxSurfaceBytes; returns the one it replaces.
int64_t setSurfaceByteLimit(int64_t bytes);

// A surface whose pixels live in system memory, rows top-down without gaps. What the image loaders
// decode into (on any thread), what the software renderer draws, and the base of surfaces that keep a
// texture copy of their pixels.
class CSurface : public ISurface {
public:
    CSurface() = default;
    ~CSurface() override;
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

    // Makes bytes what this surface counts against kMaxSurfaceBytes. True, changing nothing (and counting a
    // refusal), when more bytes would take the process past the limit.
    bool countBytes(int64_t bytes);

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

private:
    int64_t countedBytes = 0;
};

// An empty memory surface (type 2, no pixels), filled later by an image loader or a capture.
std::shared_ptr<CSurface> makeSurface();

}  // namespace velmora
