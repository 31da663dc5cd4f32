/*
 * Loads glyphs from pre-rendered fonts. open builds an ".rft" file name from the face and size,
 * reads the strikeout and underline metrics from the file's code-0 INI entry when it has one, and
 * remembers the name. getGlyph then opens one entry per call through CRenderedFontFile and has the
 * image loaders decode it into the shared glyph surface. Both methods return true on failure and
 * false on success.
 */
#include "text/CRenderedFont.h"

#include <utility>

#include "foundation/CIni.h"
#include "graphics/CSurface.h"
#include "text/CRenderedFontFile.h"

namespace velmora {

CRenderedFont::CRenderedFont(std::shared_ptr<IImageLoader> imageLoaders,
                             std::shared_ptr<CFileFactory> fileFactory)
    : imageLoaders(std::move(imageLoaders)),
      fileFactory(std::move(fileFactory)),
      glyphSurface(makeSurface()) {}

bool CRenderedFont::open(const std::string& face, int, int newSize, bool, bool, bool) {
    // For face "Gothic" and size 24 the name is "Gothic_24.rft". Reopening the same name succeeds
    // at once, without reading the file or resetting the metrics.
    const std::string name = face + "_" + std::to_string(newSize) + ".rft";
    if (name == fileName) {
        return false;
    }
    CRenderedFontFile file(fileFactory);
    file.setEncoding(encoding);
    // openEntry returns true on failure. Code 0 has a slot only in "rft3" files, so older versions
    // go to the else branch.
    if (!file.openEntry(name, 0)) {
        // "rft3": code 0 holds the metrics as INI text.
        std::string text(static_cast<size_t>(file.getSize()), '\0');
        // A short read empties the text, so the INI look-ups run on nothing rather than on a
        // partial buffer.
        if (file.read(text.data(), static_cast<unsigned>(text.size())) != text.size()) {
            text.clear();
        }
        CIni ini;
        ini.parse(text.c_str());
        strikeoutSize = ini.getFontInt("STRIKEOUT_SIZE");
        strikeoutPosition = ini.getFontInt("STRIKEOUT_POSITION");
        underlineSize = ini.getFontInt("UNDERSCORE_SIZE");
        underlinePosition = ini.getFontInt("UNDERSCORE_POSITION");
        color32 = ini.isFontColor32();
    } else {
        // Older files have no metrics: a file that holds the letter A is a font.
        if (file.openEntry(name, 0x41)) {
            // On failure fileName, pixelSize and the metrics keep the values of the font opened
            // before.
            return true;
        }
        strikeoutSize = strikeoutPosition = underlineSize = underlinePosition = 0;
        color32 = file.isColor32();
    }
    fileName = name;
    pixelSize = newSize;
    size = newSize;
    return false;
}

bool CRenderedFont::getGlyph(int code, SGlyphBitmap& out) {
    out = SGlyphBitmap();
    if (fileName.empty()) {
        return true;
    }
    auto file = std::make_shared<CRenderedFontFile>(fileFactory);
    file->setEncoding(encoding);
    if (file->openEntry(fileName, code)) {
        // The entry could not be opened. A space still succeeds with an advance and no bits: half
        // a cell rounded up, so pixelSize 21 gives 11.
        if (code == 32) {
            out.advance = (pixelSize + 1) >> 1;
            return false;
        }
        // The full-width space (0x8140 in Shift_JIS, 0x3000 otherwise) takes a whole cell.
        if ((encoding == kEncodingShiftJis && code == 0x8140) || code == 0x3000) {
            out.advance = pixelSize;
            return false;
        }
        return true;
    }
    // load returns true on failure, and having no loader counts as a failure.
    if (imageLoaders == nullptr || imageLoaders->load(glyphSurface, file)) {
        return true;
    }
    // The bits go out in the format the image really decoded to, whatever the file announces, so that
    // a glyph never reads past its rows.
    out.bits = glyphSurface->getLine(0);
    out.width = glyphSurface->getWidth();
    out.height = glyphSurface->getHeight();
    out.bytesPerPixel = glyphSurface->getBytesPerPixel();
    out.pitch = glyphSurface->getPitch();
    out.advance = out.width;
    if (out.bits == nullptr) {
        out = SGlyphBitmap();
        return true;
    }
    return false;
}

}  // namespace velmora
