#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/TRect.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/ISurface.h"
#include "text/CFont.h"

namespace velmora {

// Style bits of a glyph renderer.
enum EGlyphFlag : uint8_t {
    kGlyphBold = 0x01,
    kGlyphItalic = 0x02,
    kGlyphUnderline = 0x08,
    kGlyphStrikeout = 0x10,
};

// Turns character codes and a style into cells of shared 32-bit atlas pages. Each message layer has one,
// over its own ordered list of font sources; the first source that opens the requested face draws. The
// cells live in the process-wide glyph cache (text/GlyphCache.h), so a character drawn once in a given
// style is never rasterised again, whichever layer asks. Main thread only.
class CFontRenderer {
public:
    // One rendered character; copies share the page.
    class CCharSurface {
    public:
        CCharSurface() = default;
        CCharSurface(const CCharSurface&) = default;
        CCharSurface& operator=(const CCharSurface&) = default;
        virtual ~CCharSurface() = default;

        // The atlas page holding the cell; null for a character without a cell.
        std::shared_ptr<ISurface> page;
        // Where the cell's left edge is drawn, from the pen position.
        float offsetX = 0;
        // Where the cell's top edge is drawn, from the top of the line box.
        float offsetY = 0;
        float advance = 0;
        // The cell on the page (right and bottom inclusive).
        TRect<float> cell;
    };

    // Shelf packing of cells into pages of one size bucket, with one-pixel gaps. It holds only the page
    // being filled; full pages live on through the cells that refer to them.
    class CAtlas {
    public:
        CAtlas(std::shared_ptr<IGraphicsRenderer> graphics, int width, int height);
        CAtlas(const CAtlas&) = delete;
        CAtlas& operator=(const CAtlas&) = delete;
        virtual ~CAtlas() = default;

        // A cell of w x h pixels (page, cell; offsets and advance 0). A cell that cannot fit a page, or
        // a page that could not be made, gives a result without a page and changes nothing.
        CCharSurface allocate(int w, int h);

        std::shared_ptr<IGraphicsRenderer> graphics;
        int width;
        int height;
        std::shared_ptr<ISurface> page;
        int rowHeight = 0;
        int x = 0;
        int y = 0;

    private:
        // A fresh cleared page, counted in the page bytes; null when the surface could not be made.
        void startPage();
    };

    CFontRenderer(std::vector<std::shared_ptr<CFont>> fonts, std::shared_ptr<IGraphicsRenderer> graphics);
    CFontRenderer(const CFontRenderer&) = delete;
    CFontRenderer& operator=(const CFontRenderer&) = delete;
    virtual ~CFontRenderer() = default;

    // Asks the sources in order to open the face; the first that does draws from now on. The face, size
    // and bits are kept even when every source fails (the previous source then goes on drawing), so cache
    // keys name the style that was asked for. True on failure.
    bool setFont(const std::string& face, int size, bool bold, bool italic);
    // For a renderer whose face no source opened and that never drew: the sources are asked for the
    // default face instead, while the face asked for stays the renderer's face (and the cache keys'). True
    // on failure.
    bool openFallback(int size, bool bold, bool italic);
    // The faces that no source could open since the last call, each face once in the renderer's life.
    std::vector<std::string> takeFailedFaces();
    // The cell of one character in the current style; colours are 0xRRGGBB (the top byte is ignored).
    void renderChar(CCharSurface& out, int code, uint32_t color, uint32_t shadowcolor, uint32_t outlinecolor);
    // The code of the character at the start of text, in the form the sources take.
    int decodeChar(const std::string& text) const;

    // The text layer's encoding setter: the renderer and every source follow it.
    void setEncoding(int value);
    int getEncoding() const { return encoding; }
    const std::string& getFace() const { return face; }
    int getSize() const { return size; }
    const std::shared_ptr<CFont>& getCurrentFont() const { return currentFont; }
    const std::vector<std::shared_ptr<CFont>>& getFonts() const { return fonts; }
    void setUnderline(bool on) { setFlag(kGlyphUnderline, on); }
    void setStrikeout(bool on) { setFlag(kGlyphStrikeout, on); }

    // Set by the text layer before rendering: shadow offset and outline width in pixels.
    int shadow = 0;
    int outline = 0;
    // EGlyphFlag bits: bold and italic from setFont, underline and strikeout from the text layer.
    uint8_t flags = 0;

private:
    void setFlag(uint8_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

    std::vector<std::shared_ptr<CFont>> fonts;
    std::shared_ptr<IGraphicsRenderer> graphics;
    std::shared_ptr<CFont> currentFont;
    int encoding = g_textEncoding;
    std::string face;
    // The face the cache keys name: the one the current source names its glyphs by (one for every name
    // of one font file), else face.
    std::string glyphFace;
    int size = 0;
    std::vector<std::string> failedFaces;
    std::unordered_set<std::string> reportedFaces;
};

}  // namespace velmora
