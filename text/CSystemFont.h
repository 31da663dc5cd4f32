#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "text/CFreeTypeFont.h"

namespace velmora {

// The font source over the fonts installed on the system: the face text is a family name, which must be
// one of the installed families; the system's font configuration names the file for the family, weight
// and slant, and FreeType rasterises it. The cell height is the requested size, as for font files. The
// engine's default face (a Japanese Gothic of the games' home platform) is not installed here; it stands
// for the system's best Japanese match. A family name that begins with "@" is the vertical form of the
// family: full-width characters come in their vertical forms, turned a quarter turn back.
class CSystemFont : public CFont {
public:
    CSystemFont();
    ~CSystemFont() override;

    bool open(const std::string& face, int charset, int size, bool bold, bool italic,
              bool monochrome) override;
    bool getGlyph(int code, SGlyphBitmap& out) override;

    int getAscent() const { return ascent; }
    int getAverageWidth() const { return averageWidth; }

private:
    void release();

    std::shared_ptr<CFreeTypeFont::COneFont> font;
    bool vertical = false;
    bool embolden = false;
    bool oblique = false;
    int ascent = 0;
    int averageWidth = 0;
    int doubleWidth = 0;
    // A turned glyph's rows.
    std::vector<uint8_t> turned;
};

// The installed family names in the game's encoding, filled by the first system font made while it is
// empty (fonts installed later are not seen).
std::set<std::string>& installedFontFamilies();
// Tests only: forgets the installed families and the faces of installed fonts.
void resetSystemFonts();

}  // namespace velmora
