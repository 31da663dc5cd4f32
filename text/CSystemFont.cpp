#include "text/CSystemFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "foundation/SystemServices.h"
#include "foundation/TextConversion.h"
#include "text/CTextLayerProperty.h"
#include "text/VerticalGlyphs.h"

namespace velmora {

namespace {

struct SSystemFontTables {
    std::set<std::string> families;
    // "family\nbold italic japanese" -> the file the system chose: asking the system again on every font
    // switch costs far more than a look-up.
    std::map<std::string, SFontMatch> matches;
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

// The Japanese faces of the games' home platform and the installed families that stand in for them, closest
// first: the same pitch (fixed or proportional) and the same style (gothic or mincho), then the other style.
struct SStandIn {
    const char* face;  // UTF-8
    const char* families[4];
};
const SStandIn kStandIns[] = {
    {"ＭＳ ゴシック", {"IPAGothic", "IPAexGothic", "IPAMincho", "IPAPGothic"}},
    {"ＭＳ Ｐゴシック", {"IPAPGothic", "IPAexGothic", "IPAPMincho", "IPAGothic"}},
    {"ＭＳ 明朝", {"IPAMincho", "IPAexMincho", "IPAGothic", "IPAPMincho"}},
    {"ＭＳ Ｐ明朝", {"IPAPMincho", "IPAexMincho", "IPAPGothic", "IPAMincho"}},
    {"メイリオ", {"IPAexGothic", "IPAPGothic", "IPAGothic", "IPAPMincho"}},
    {"MS UI Gothic", {"IPAPGothic", "IPAexGothic", "IPAGothic", "IPAPMincho"}},
};

// The stand-in list of a home-platform face (its vertical "@" form alike), in the game's encoding or UTF-8;
// null for any other face.
const SStandIn* findStandIn(const std::string& face, int encoding) {
    std::string name = face;
    if (encoding == kEncodingShiftJis) {
        name = shiftJisToUtf8(face);
    }
    if (!name.empty() && name[0] == '@') {
        name.erase(0, 1);
    }
    for (const SStandIn& entry : kStandIns) {
        if (name == entry.face) {
            return &entry;
        }
    }
    return nullptr;
}

// findFontFile, asked once per family and style.
bool matchFont(const std::string& family, bool bold, bool italic, bool japanese, SFontMatch& out) {
    const std::string key =
        family + "\n" + (bold ? "b" : "-") + (italic ? "i" : "-") + (japanese ? "j" : "-");
    auto& matches = tables().matches;
    if (auto found = matches.find(key); found != matches.end()) {
        out = found->second;
        return false;
    }
    if (findFontFile(family, bold, italic, japanese, out)) {
        return true;
    }
    matches.emplace(key, out);
    return false;
}

}  // namespace

std::set<std::string>& installedFontFamilies() {
    return tables().families;
}

void resetSystemFonts() {
    tables().families.clear();
    tables().faces.clear();
    tables().matches.clear();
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
    vertical = embolden = oblique = false;
    ascent = averageWidth = doubleWidth = 0;
}

bool CSystemFont::open(const std::string& face, int, int newSize, bool bold, bool italic, bool) {
    release();
    if (encoding == kEncodingEucJp) {
        return true;
    }
    const std::set<std::string>& installedFamilies = installedFontFamilies();
    bool installed = installedFamilies.count(face) != 0;
    std::string family = face;
    // The vertical form of a family: the family itself, its full-width glyphs turned.
    const bool verticalForm = !installed && !face.empty() && face[0] == '@';
    if (verticalForm && installedFamilies.count(face.substr(1)) != 0) {
        installed = true;
        family.erase(0, 1);
    }
    // The home platform's Japanese faces always existed where the games were made; here the closest
    // installed family stands in, or else the system's best Japanese font, so their text shows.
    const SStandIn* standIn = installed ? nullptr : findStandIn(face, encoding);
    if (!installed && standIn == nullptr) {
        return true;
    }
    if (standIn != nullptr) {
        family = standIn->families[0];
        for (const char* candidate : standIn->families) {
            if (installedFamilies.count(candidate) != 0) {
                family = candidate;
                break;
            }
        }
    } else if (encoding == kEncodingShiftJis &&
               convertText(std::string(family), ECharset::ShiftJis, ECharset::Utf8, family, false)) {
        return true;
    }
    SFontMatch match;
    if (matchFont(family, bold, italic, standIn != nullptr, match)) {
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
    vertical = verticalForm;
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
    unsigned index = character != 0 ? font->getCharIndex(character) : 0;
    const bool turn = vertical && index != 0 &&
                      (encoding == kEncodingShiftJis ? code > 0xFF : isFullWidthCharacter(character));
    if (turn) {
        index = font->getVerticalForm(index);
    }
    const bool failed = index == 0 || font->renderGlyph(index, embolden, oblique, out);
    if (!failed && out.bits != nullptr) {
        out.top = ascent - out.top;
        if (turn) {
            turnGlyphBack(out, size, turned);
        }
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
