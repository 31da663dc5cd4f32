#pragma once

#include <cstdint>
#include <string>

#include "foundation/TextEncoding.h"

namespace velmora {

// One glyph bitmap as a font source hands it out. bits points to height rows of pitch bytes, each pixel
// one byte of coverage (bytesPerPixel 1) or blue, green, red, alpha (bytesPerPixel 4); null with a zero
// box for a character without ink. left is the bitmap's offset from the pen position, top the row of its
// first line below the top of the line box. The bits stay valid until the next call on the same source.
struct SGlyphBitmap {
    const uint8_t* bits = nullptr;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 1;
    int pitch = 0;
    int advance = 0;
};

// A font source: opens a face at a pixel size and hands out one glyph bitmap at a time. The glyph
// renderer tries its sources in order; the first that opens a face draws with it.
class CFont {
public:
    CFont() = default;
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;
    virtual ~CFont() = default;

    // Prepares the face at the size. The renderer always passes charset 0x80 (Shift_JIS) and monochrome
    // false. True on failure.
    virtual bool open(const std::string& face, int charset, int size, bool bold, bool italic,
                      bool monochrome) = 0;
    virtual int getEncoding() const { return encoding; }
    virtual void setEncoding(int value) { encoding = value; }
    // The bitmap of one character code (in the form CFontRenderer::decodeChar gives). True on failure.
    virtual bool getGlyph(int code, SGlyphBitmap& out) = 0;
    // The face that names this source's glyphs in the glyph cache when it was opened as face: one name for
    // every name of a face that draws alike.
    virtual std::string getGlyphFace(const std::string& face) const { return face; }
    // The low byte of the size.
    virtual uint8_t getSize() const { return static_cast<uint8_t>(size); }
    virtual int getStrikeoutSize() const { return strikeoutSize; }
    virtual int getStrikeoutPosition() const { return strikeoutPosition; }
    virtual int getUnderlineSize() const { return underlineSize; }
    virtual int getUnderlinePosition() const { return underlinePosition; }

protected:
    // Text encoding of the codes it receives; the process-wide setting when the source is made.
    int encoding = g_textEncoding;
    int size = 0;
    // Bars in pixels; positions are the bar's top row below the top of the line box.
    int strikeoutSize = 0;
    int strikeoutPosition = 0;
    int underlineSize = 0;
    int underlinePosition = 0;
};

}  // namespace velmora
