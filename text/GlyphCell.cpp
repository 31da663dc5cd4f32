/*
 * Paints one glyph cell as 8-bit BGRA pixels (blue first, alpha last, as put writes them) from a
 * glyph bitmap with either one coverage byte or four colour bytes per pixel. composeGlyphCell
 * sizes and zeroes the output; CCellPainter::paint then fills every pixel from the bitmap, the
 * underline and strikeout band rows and, when there is an outline, a dilated coverage map held in
 * around. paintShadow afterwards blends a drop shadow into the same buffer, so it must run after
 * paint, whose alpha it reads.
 */
#include "text/GlyphCell.h"

#include <algorithm>

namespace velmora {

namespace {

// Splits 0xRRGGBB into channels as floats 0 to 255: 0x336699 gives r 51, g 102, b 153.
struct SColor {
    explicit SColor(uint32_t rgb)
        : b(static_cast<float>(rgb & 0xFF)),
          g(static_cast<float>((rgb >> 8) & 0xFF)),
          r(static_cast<float>((rgb >> 16) & 0xFF)) {}
    float b;
    float g;
    float r;
};

// Channels pass through int before uint8_t, dropping the fraction: 127.9 is stored as 127.
void put(uint8_t* pixel, float b, float g, float r, int alpha) {
    pixel[0] = static_cast<uint8_t>(static_cast<int>(b));
    pixel[1] = static_cast<uint8_t>(static_cast<int>(g));
    pixel[2] = static_cast<uint8_t>(static_cast<int>(r));
    pixel[3] = static_cast<uint8_t>(alpha);
}

void put(uint8_t* pixel, const SColor& c, int alpha) {
    put(pixel, c.b, c.g, c.r, alpha);
}

class CCellPainter {
public:
    CCellPainter(const SGlyphCellLayout& layout, const SGlyphBitmap& glyph)
        : layout(layout), glyph(glyph), w(layout.width), h(layout.height) {}

    // Both bands are half-open row ranges, top included and end excluded, and cover the whole cell
    // width.
    bool isBandRow(int y) const {
        return (y >= layout.underlineTop && y < layout.underlineEnd) ||
               (y >= layout.strikeoutTop && y < layout.strikeoutEnd);
    }

    // The glyph pixel under cell pixel (x, y), or null outside the glyph box.
    const uint8_t* glyphPixel(int x, int y) const {
        const int gx = x - layout.glyphX;
        const int gy = y - layout.glyphY;
        if (glyph.bits == nullptr || gx < 0 || gy < 0 || gx >= glyph.width || gy >= glyph.height) {
            return nullptr;
        }
        // pitch is bytes per bitmap row: glyph pixel (2, 3) with pitch 40 and 4 bytes per pixel
        // lies at byte 3 * 40 + 2 * 4 = 128.
        return glyph.bits + static_cast<ptrdiff_t>(gy) * glyph.pitch +
               static_cast<ptrdiff_t>(gx) * glyph.bytesPerPixel;
    }

    // Coverage 0 to 255 of a cell pixel: 255 in a band row, the glyph's coverage (or alpha) inside the
    // glyph box, else 0.
    uint8_t coverage(int x, int y) const {
        if (isBandRow(y)) {
            return 255;
        }
        const uint8_t* p = glyphPixel(x, y);
        if (p == nullptr) {
            return 0;
        }
        return glyph.bytesPerPixel == 4 ? p[3] : p[0];
    }

    // The largest coverage over the (2o + 1)-square around each pixel, taken as a row pass and a column
    // pass, so that wide outlines cost o per pixel and not o squared.
    void computeOutlineCoverage() {
        const int o = layout.outline;
        // Band rows count as full coverage here, so the outline also rings the underline and
        // strikeout.
        std::vector<uint8_t> own(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                own[static_cast<size_t>(y) * w + x] = coverage(x, y);
            }
        }
        std::vector<uint8_t> rows(own.size());
        for (int y = 0; y < h; ++y) {
            const uint8_t* line = &own[static_cast<size_t>(y) * w];
            for (int x = 0; x < w; ++x) {
                uint8_t m = 0;
                // The window is clipped to the cell: with o 2, x 0 takes columns 0 to 2 only.
                for (int i = std::max(0, x - o); i <= std::min(w - 1, x + o); ++i) {
                    m = std::max(m, line[i]);
                }
                rows[static_cast<size_t>(y) * w + x] = m;
            }
        }
        // around is filled only when the outline is positive, and only paintOutlinePixel reads it,
        // which just the outline branches call.
        around.assign(own.size(), 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t m = 0;
                for (int j = std::max(0, y - o); j <= std::min(h - 1, y + o); ++j) {
                    m = std::max(m, rows[static_cast<size_t>(j) * w + x]);
                }
                around[static_cast<size_t>(y) * w + x] = m;
            }
        }
    }

    void paintOutlinePixel(uint8_t* pixel, int x, int y, const SColor& outlineColor) const {
        const float m = static_cast<float>(around[static_cast<size_t>(y) * w + x]) / 255.0f;
        put(pixel, outlineColor, static_cast<int>(m * 255.0f));
    }

    void paint(const SColor& text, const SColor& outlineColor, std::vector<uint8_t>& out) {
        const int o = layout.outline;
        if (o > 0) {
            computeOutlineCoverage();
        }
        for (int y = 0; y < h; ++y) {
            uint8_t* pixel = &out[static_cast<size_t>(y) * w * 4];
            for (int x = 0; x < w; ++x, pixel += 4) {
                if (isBandRow(y)) {
                    put(pixel, text, 255);
                    continue;
                }
                const uint8_t* g = glyphPixel(x, y);
                if (glyph.bytesPerPixel != 4) {
                    paintCoverage(pixel, g, x, y, text, outlineColor);
                } else {
                    paintColour(pixel, g, x, y, text, outlineColor);
                }
            }
        }
    }

    void paintCoverage(uint8_t* pixel, const uint8_t* g, int x, int y, const SColor& text,
                       const SColor& outlineColor) const {
        // Without an outline the text colour takes the coverage as alpha, so outside the glyph box
        // the pixel is fully transparent.
        if (layout.outline <= 0) {
            put(pixel, text, g != nullptr ? g[0] : 0);
            return;
        }
        const float c = g != nullptr ? static_cast<float>(g[0]) / 255.0f : 0.0f;
        if (c >= 1.0f) {
            put(pixel, text, 255);
        } else if (c > 0.0f) {
            // Partial coverage mixes text into the outline colour and stays opaque: c 0.5 with
            // text 255 and outline 0 gives 127.
            put(pixel, text.b * c + outlineColor.b * (1.0f - c), text.g * c + outlineColor.g * (1.0f - c),
                text.r * c + outlineColor.r * (1.0f - c), 255);
        } else {
            // Zero coverage shows the outline colour with the dilated coverage as alpha, which is
            // 0 where nothing covered lies within o pixels.
            paintOutlinePixel(pixel, x, y, outlineColor);
        }
    }

    void paintColour(uint8_t* pixel, const uint8_t* g, int x, int y, const SColor& text,
                     const SColor& outlineColor) const {
        if (layout.outline <= 0) {
            if (g != nullptr) {
                // The glyph's four bytes are copied unchanged, so its byte order has to match the
                // cell's BGRA.
                std::copy(g, g + 4, pixel);
            } else {
                put(pixel, text, 0);
            }
            return;
        }
        const float a = g != nullptr ? static_cast<float>(g[3]) / 255.0f : 0.0f;
        if (a >= 1.0f) {
            // a reaches 1 only when g is non-null, since a is 0 otherwise.
            put(pixel, g[0], g[1], g[2], 255);
        } else if (a > 0.0f) {
            // The glyph colour is laid over the outline colour by its alpha, and the result is
            // opaque.
            put(pixel, outlineColor.b * (1.0f - a) + static_cast<float>(g[0]) * a,
                outlineColor.g * (1.0f - a) + static_cast<float>(g[1]) * a,
                outlineColor.r * (1.0f - a) + static_cast<float>(g[2]) * a, 255);
        } else {
            paintOutlinePixel(pixel, x, y, outlineColor);
        }
    }

    // The shadow lies under everything painted, offset s pixels right and down. Rows go bottom-up so
    // that each source pixel is read before it is shadowed itself.
    void paintShadow(const SColor& shadowColor, std::vector<uint8_t>& out) const {
        const int s = layout.shadow;
        // Starting at h - s - 1 keeps y + s inside the cell; when s is h or more, no row casts a
        // shadow.
        for (int y = h - s - 1; y >= 0; --y) {
            for (int x = 0; x + s < w; ++x) {
                const uint8_t* source = &out[(static_cast<size_t>(y) * w + x) * 4];
                uint8_t* target = &out[(static_cast<size_t>(y + s) * w + x + s) * 4];
                const float fs = static_cast<float>(source[3]) / 255.0f;
                const float fd = static_cast<float>(target[3]) / 255.0f;
                // A transparent source casts nothing and an opaque target hides the shadow;
                // skipping both also keeps fa above 0 for the division below.
                if (fs <= 0.0f || fd >= 1.0f) {
                    continue;
                }
                const float k = 1.0f - fd;
                // The shadow goes beneath the target: fd 0.5 over a shadow of fs 1 gives fa 1 and
                // a colour half shadow, half target.
                const float fa = k * fs + fd;
                const float channels[3] = {shadowColor.b, shadowColor.g, shadowColor.r};
                for (int i = 0; i < 3; ++i) {
                    target[i] = static_cast<uint8_t>(
                        static_cast<int>((channels[i] * fs * k + static_cast<float>(target[i]) * fd) / fa));
                }
                target[3] = static_cast<uint8_t>(static_cast<int>(fa * 255.0f));
            }
        }
    }

private:
    // References to the caller's arguments, valid because the painter lives only within
    // composeGlyphCell's call.
    const SGlyphCellLayout& layout;
    const SGlyphBitmap& glyph;
    const int w;
    const int h;
    std::vector<uint8_t> around;
};

}  // namespace

void composeGlyphCell(const SGlyphCellLayout& layout, const SGlyphBitmap& glyph, uint32_t color,
                      uint32_t shadowcolor, uint32_t outlinecolor, std::vector<uint8_t>& out) {
    // Negative sizes count as 0, giving an empty buffer that the early return leaves so; otherwise
    // every byte starts at 0, transparent.
    out.assign(static_cast<size_t>(std::max(0, layout.width)) * std::max(0, layout.height) * 4, 0);
    if (layout.width < 1 || layout.height < 1) {
        return;
    }
    CCellPainter painter(layout, glyph);
    painter.paint(SColor(color), SColor(outlinecolor), out);
    if (layout.shadow > 0) {
        painter.paintShadow(SColor(shadowcolor), out);
    }
}

}  // namespace velmora
