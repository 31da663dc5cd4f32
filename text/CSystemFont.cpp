#include "text/CSystemFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "text/CTextLayerProperty.h"

namespace velmora {

namespace {

struct SSystemFontTables {
    std::set<std::string> families;
    // "path\nindex" -> the face, shared by every system font source.
    std::map<std::string, std::shared_ptr<CFreeTypeFont::COneFont>> faces;
};

SSystemFontTables& tables() {
    static SSystemFontTables* instance = new SSystemFontTables;
    return *instance;
}

// Font units scaled to whole pixels.
int scaled(FT_Long value, FT_Fixed scale) {
    return static_cast<int>((FT_MulFix(value, scale) + 32) >> 6);
}

// Whether face is the engine's default face, in Shift_JIS or converted to UTF-8 as UTF-8 games have it.
bool isDefaultFace(const std::string& face) {
    static const std::string utf8 = shiftJisToUtf8(kDefaultFontFace);
    return face == kDefaultFontFace || face == utf8;
}

}  // namespace

std::set<std::string>& installedFontFamilies() {
    return tables().families;
}

void resetSystemFonts() {
    tables().families.clear();
    tables().faces.clear();
}

CSystemFont::CSystemFont() {
    std::set<std::string>& families = installedFontFamilies();
    if (!families.empty() || encoding == kEncodingEucJp) {
        return;
    }
    std::set<std::string> names;
    enumerateFontFamilies(names, false, false, false);
    for (const std::string& name : names) {
        if (encoding == kEncodingUtf8) {
            families.insert(name);
            continue;
        }
        // A name that has no Shift_JIS form cannot be asked for by a Shift_JIS game.
        std::string converted;
        if (!convertText(name, ECharset::Utf8, ECharset::ShiftJis, converted, false)) {
            families.insert(std::move(converted));
        }
    }
}

CSystemFont::~CSystemFont() {
    release();
}

void CSystemFont::release() {
    font.reset();
    embolden = oblique = false;
    ascent = averageWidth = doubleWidth = 0;
}

bool CSystemFont::open(const std::string& face, int, int newSize, bool bold, bool italic, bool) {
    release();
    const bool installed = installedFontFamilies().count(face) != 0;
    // The games' default face always existed where they were made; here the system's best Japanese font
    // stands in for it, or no text would show until a script names a face.
    const bool standIn = !installed && isDefaultFace(face);
    if ((!installed && !standIn) || encoding == kEncodingEucJp) {
        return true;
    }
    std::string family = face;
    if (encoding == kEncodingShiftJis &&
        convertText(face, ECharset::ShiftJis, ECharset::Utf8, family, false)) {
        return true;
    }
    SFontMatch match;
    if (findFontFile(family, bold, italic, standIn, match)) {
        return true;
    }
    std::shared_ptr<CFreeTypeFont::COneFont>& shared =
        tables().faces[match.path + "\n" + std::to_string(match.index)];
    if (shared == nullptr) {
        auto loaded = std::make_shared<CFreeTypeFont::COneFont>(match.path, match.index);
        if (!loaded->isOpen()) {
            tables().faces.erase(match.path + "\n" + std::to_string(match.index));
            return true;
        }
        shared = loaded;
    }
    if (shared->requestSize(newSize)) {
        return true;
    }
    font = shared;
    size = newSize;
    embolden = match.embolden;
    oblique = match.oblique;

    const FT_Face ftFace = font->face;
    const FT_Size_Metrics& metrics = ftFace->size->metrics;
    ascent = static_cast<int>(metrics.ascender >> 6);
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ftFace, FT_SFNT_OS2));
    if (FT_IS_SCALABLE(ftFace)) {
        underlineSize = scaled(ftFace->underline_thickness, metrics.y_scale);
        underlinePosition = ascent - scaled(ftFace->underline_position, metrics.y_scale);
    } else {
        underlineSize = underlinePosition = 0;
    }
    if (os2 != nullptr && os2->version != 0xFFFF) {
        strikeoutSize = scaled(os2->yStrikeoutSize, metrics.y_scale);
        strikeoutPosition = ascent - scaled(os2->yStrikeoutPosition, metrics.y_scale);
        averageWidth = scaled(os2->xAvgCharWidth, metrics.x_scale);
    } else {
        // Without the metrics table the bars stay at 0, and a half-width cell stands for the average.
        strikeoutSize = strikeoutPosition = 0;
        averageWidth = newSize / 2;
    }
    doubleWidth = 2 * averageWidth;
    return false;
}

bool CSystemFont::getGlyph(int code, SGlyphBitmap& out) {
    if (font == nullptr || encoding == kEncodingEucJp || font->requestSize(size)) {
        return true;
    }
    uint32_t character = static_cast<uint32_t>(code);
    if (encoding == kEncodingShiftJis) {
        character = shiftJisCodeToUnicode(code);
    }
    const unsigned index = character != 0 ? font->getCharIndex(character) : 0;
    const bool failed = index == 0 || font->renderGlyph(index, embolden, oblique, out);
    if (!failed && out.bits != nullptr) {
        out.top = ascent - out.top;
        return false;
    }
    // No ink, or no glyph: only the spaces succeed, with the widths of the average character.
    out = SGlyphBitmap();
    if (code == 32) {
        out.advance = averageWidth;
        return false;
    }
    if ((encoding == kEncodingShiftJis && code == 0x8140) || code == 0x3000) {
        out.advance = doubleWidth;
        return false;
    }
    return true;
}

}  // namespace velmora
