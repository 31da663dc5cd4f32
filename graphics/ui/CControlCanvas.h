#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "text/CFontRenderer.h"

namespace velmora {

class IGraphicsRenderer;
class ILayer;
class ISurface;

// A box in pixels; right and bottom exclusive.
struct SBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// The pixels of a drawn control (the text dialog, the text field, the IME's text): a 32-bit surface shown
// by a layer of the renderer's kind, painted on the CPU with boxes and with text from the engine's glyph
// renderer and cache. The face is the engine's default face (the system's best Japanese font), so names
// typed in any script show.
class CControlCanvas {
public:
    explicit CControlCanvas(std::shared_ptr<IGraphicsRenderer> renderer);
    CControlCanvas(const CControlCanvas&) = delete;
    CControlCanvas& operator=(const CControlCanvas&) = delete;
    ~CControlCanvas();

    // Text height in pixels (1 .. 512); true when no font could be opened.
    bool setFontSize(int pixels);
    int getFontSize() const { return fontSize; }
    // A new size (1 .. 8192 each way) with every pixel transparent; true on failure.
    bool resize(int width, int height);
    int getWidth() const { return width; }
    int getHeight() const { return height; }

    void fill(uint32_t argb);
    void fillBox(const SBox& box, uint32_t argb);
    // A one-pixel outline just inside the box.
    void frameBox(const SBox& box, uint32_t argb);
    // Text whose line box starts at (x, y), cut to clip; returns the pen position after it.
    float drawText(float x, int y, const std::string& utf8, uint32_t rgb, bool underline, const SBox& clip);
    // The advance of the text.
    float measureText(const std::string& utf8, bool underline = false);
    // The advance of the one character at text[i], and the length of its bytes in length.
    float measureCharacter(const std::string& text, size_t i, size_t& length, bool underline = false);

    // Hands the painted pixels to the layer (shown from its next draw).
    void present();
    const std::shared_ptr<ILayer>& getLayer() const { return layer; }
    const std::shared_ptr<ISurface>& getSurface() const { return surface; }

private:
    void blendCell(const CFontRenderer::CCharSurface& cell, float penX, int y, const SBox& clip);

    std::shared_ptr<IGraphicsRenderer> renderer;
    std::unique_ptr<CFontRenderer> font;
    std::shared_ptr<ISurface> surface;
    std::shared_ptr<ILayer> layer;
    int fontSize = 0;
    int width = 0;
    int height = 0;
};

}  // namespace velmora
