#pragma once

#include <cstdint>
#include <memory>

#include "graphics/ISurface.h"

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
    void lock() override {}
    uint8_t* getLine(int y) override;
    uint32_t getPixel(TPoint<int> p) override;
    void fill(uint32_t value) override;
    void clear() override;
    void padEdges() override;

protected:
    // Whether type is one of the three formats.
    static bool isKnownType(ESurfaceType type) {
        return type == kSurfaceAlpha8 || type == kSurfaceRgb || type == kSurfaceArgb;
    }

    std::unique_ptr<uint8_t[]> pixels;
    int width = 0;
    int height = 0;
    ESurfaceType type = kSurfaceArgb;
    int flags = 0;
};

// An empty memory surface (type 2, no pixels), filled later by an image loader or a capture.
std::shared_ptr<CSurface> makeSurface();

}  // namespace velmora
