#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "graphics/ISurface.h"
#include "graphics/display/PictureChanges.h"

namespace velmora {

// The most bytes of pixels the surfaces of the process hold at once (memory pixels, and render targets,
// which live on the GPU only): 2 GiB. A 1280 x 720 layer takes 3.7 MB and a 1920 x 1080 one 8.3 MB, so this
// is some 250 full-screen 1080p pictures alive together, several times what a rich scene with a large image
// cache holds, while a save or a script that asks for layer after layer of 8192 x 8192 (256 MiB each) stops
// here instead of taking the machine's memory. Before a surface would pass it, the thread's reclaimer (the
// image cache) gives up images it only keeps in case they are shown again; a surface that still would pass
// it is not made: its create fails and leaves it as it was, and the refusal is counted for the engine to log.
constexpr int64_t kMaxSurfaceBytes = int64_t{2} << 30;
constexpr long long kMaxSurfaceMiB = kMaxSurfaceBytes >> 20;
// Logged (with kMaxSurfaceMiB) when surfaces were refused for the limit.
inline constexpr char kSurfacesTooLarge[] = "画像のメモリーが多すぎます（%lld MiB まで）。";

// The bytes the surfaces of the process hold now (their logical sizes).
int64_t getSurfaceBytes();
// How many surfaces were refused for kMaxSurfaceBytes since the last call, on any thread (this one's too).
uint64_t takeRefusedSurfaces();
// Whether surfaces were refused on this thread since the last call: the caller reports them where it asked
// for them, and they leave the count above.
bool takeRefusedSurfacesHere();
// The limit in force: kMaxSurfaceBytes unless a test set another.
int64_t getSurfaceByteLimit();
// For tests: another limit in place of kMaxSurfaceBytes; returns the one it replaces.
int64_t setSurfaceByteLimit(int64_t bytes);

// What can give surface bytes back when a surface would pass kMaxSurfaceBytes: the image cache, whose
// retained images nobody shows.
class ISurfaceReclaimer {
public:
    virtual ~ISurfaceReclaimer() = default;
    // Gives up what it can until bytes more would fit; true when it gave up anything.
    virtual bool reclaimSurfaceBytes(int64_t bytes) = 0;
};

// Makes a reclaimer the one that surfaces made on this thread ask before they are refused, for as long as
// the scope lives. Scopes of one thread may end in any order; each must end on the thread that made it.
class CSurfaceReclaimScope {
public:
    explicit CSurfaceReclaimScope(ISurfaceReclaimer& reclaimer);
    ~CSurfaceReclaimScope();
    CSurfaceReclaimScope(const CSurfaceReclaimScope&) = delete;
    CSurfaceReclaimScope& operator=(const CSurfaceReclaimScope&) = delete;

private:
    ISurfaceReclaimer& reclaimer;
    // The thread's scopes as a list, the newest first, so that nothing needs destroying when the thread
    // ends.
    CSurfaceReclaimScope* older = nullptr;
    CSurfaceReclaimScope* newer = nullptr;

    friend class CSurface;
};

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

    // What every create checks before it changes anything: a size of at least 1 x 1 whose bytes an int
    // holds, and room for them under kMaxSurfaceBytes, which this surface then counts (nothing for a type
    // other than 0, 1, 2). True on refusal.
    bool admit(int newWidth, int newHeight, ESurfaceType newType);
    // Stores size, type and flags and gives the surface zeroed pixels for them, once admitted. True on
    // failure, which gives the counted bytes back.
    bool allocatePixels(int newWidth, int newHeight, ESurfaceType newType, int newFlags);
    // Makes bytes what this surface counts against kMaxSurfaceBytes. True, changing nothing (and counting a
    // refusal), when more bytes would take the process past the limit even after the thread's reclaimer
    // gave up what it could.
    bool countBytes(int64_t bytes);

    // Relaxed and atomic: the row bands of one blend lock the same surfaces from several threads.
    void noteWrite() {
        writeCount.fetch_add(1, std::memory_order_relaxed);
        noteSurfaceWrite();
    }

    struct SFreePixels {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<uint8_t[], SFreePixels> pixels;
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
