/*
 * Lays out and draws message-box text with FreeType faces chosen through fontconfig. The
 * constructor sorts the fonts matching sans-serif and keeps up to kMaxFontsTried of them with
 * their character sets. It loads the first that opens as the primary face, whose metrics give the
 * line height and ascent. Other faces are opened lazily, the first time a character needs them,
 * and stay open until the destructor. layout decodes UTF-8 and wraps by the per-character advances
 * of the faces faceFor picks; draw renders each glyph and blends its coverage into a 32-bit pixel
 * buffer.
 */
#include "platform/sdl/CMessageBoxText.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

#include "platform/FontFile.h"

namespace velmora {

namespace {

// Fonts tried for one character before it is drawn as the first font's missing-glyph box.
constexpr size_t kMaxFontsTried = 64;

}  // namespace

// Each failing step returns early and leaves primary null, which isUnusable reports; the text then
// measures zero and nothing is drawn.
CMessageBoxText::CMessageBoxText(int pixelSize) : pixelSize(pixelSize) {
    if (FT_Init_FreeType(&library) != 0) {
        library = nullptr;
        return;
    }
    config = FcInitLoadConfigAndFonts();
    if (config == nullptr) {
        return;
    }
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (pattern == nullptr) {
        return;
    }
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // With trim set to FcTrue, fonts that add no characters beyond those sorted before them are
    // left out, so each listed font widens coverage.
    fontSet = FcFontSort(config, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (fontSet == nullptr) {
        return;
    }
    // Patterns without a file or character set are skipped. charset points into fontSet, so
    // fontSet must outlive fonts.
    for (int i = 0; i < fontSet->nfont && fonts.size() < kMaxFontsTried; ++i) {
        FcChar8* file = nullptr;
        FcCharSet* charset = nullptr;
        int index = 0;
        if (FcPatternGetString(fontSet->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
            FcPatternGetCharSet(fontSet->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) {
            continue;
        }
        // A missing index leaves 0, the first face in the file.
        FcPatternGetInteger(fontSet->fonts[i], FC_INDEX, 0, &index);
        SFont font;
        font.file = reinterpret_cast<const char*>(file);
        font.index = index;
        font.charset = charset;
        fonts.push_back(std::move(font));
    }
    for (SFont& font : fonts) {
        // Tries fonts in order of preference until one opens. The face is also kept in its SFont,
        // so the destructor frees it exactly once.
        if ((primary = load(font)) != nullptr) {
            break;
        }
    }
    if (primary != nullptr) {
        // FreeType metrics are 26.6 fixed point, so >> 6 gives whole pixels (an ascender of 1152
        // is 18 px). The line height is at least pixelSize + 2, for example 18 for 16-pixel text.
        ascent = static_cast<int>(primary->size->metrics.ascender >> 6);
        lineHeight = std::max(static_cast<int>(primary->size->metrics.height >> 6), pixelSize + 2);
    }
}

// Faces are freed first, while their sources are still held; then the font set, which the charsets
// point into; the library goes last, since the faces belong to it.
CMessageBoxText::~CMessageBoxText() {
    for (SFont& font : fonts) {
        if (font.face != nullptr) {
            FT_Done_Face(font.face);
        }
    }
    if (fontSet != nullptr) {
        FcFontSetDestroy(fontSet);
    }
    if (config != nullptr) {
        FcConfigDestroy(config);
    }
    if (library != nullptr) {
        FT_Done_FreeType(library);
    }
}

FT_Face CMessageBoxText::load(SFont& font) {
    // tried makes each font open at most once, so a font that failed is not retried for every
    // later character.
    if (!font.tried) {
        font.tried = true;
        FT_Face face = nullptr;
        font.source = std::make_shared<CFontFile>();
        if (!font.source->openFace(library, font.file, font.index, face)) {
            // A face that cannot take the pixel size is released, and the font stays without a
            // face, so faceFor passes it by.
            if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) == 0) {
                font.face = face;
            } else {
                FT_Done_Face(face);
            }
        }
    }
    return font.face;
}

// The fontconfig charset is checked first, so a font lacking the character is never opened; the
// glyph index then confirms the face really holds it.
FT_Face CMessageBoxText::faceFor(char32_t c) {
    for (SFont& font : fonts) {
        if (FcCharSetHasChar(static_cast<const FcCharSet*>(font.charset), c) && load(font) != nullptr &&
            FT_Get_Char_Index(font.face, c) != 0) {
            return font.face;
        }
    }
    return primary;
}

bool CMessageBoxText::hasGlyph(char32_t c) {
    FT_Face face = faceFor(c);
    // Repeats the index test because primary, faceFor's fallback, may lack the character too.
    return face != nullptr && FT_Get_Char_Index(face, c) != 0;
}

int CMessageBoxText::advanceOf(char32_t c) {
    FT_Face face = faceFor(c);
    // A character that no face can load adds no width.
    if (face == nullptr || FT_Load_Char(face, c, FT_LOAD_DEFAULT) != 0) {
        return 0;
    }
    // Whole pixels of the 26.6 advance, the same rounding draw uses to move its pen, so measure
    // and draw agree.
    return static_cast<int>(face->glyph->advance.x >> 6);
}

int CMessageBoxText::measure(const std::u32string& line) {
    int width = 0;
    for (char32_t c : line) {
        width += advanceOf(c);
    }
    return width;
}

std::vector<std::u32string> CMessageBoxText::layout(const std::string& utf8, int maxWidth) {
    std::vector<std::u32string> lines;
    std::u32string text = decodeUtf8(utf8);
    size_t start = 0;
    // Using <= makes an empty text, or one ending in a line feed, yield a final empty line: "a\n"
    // gives "a" and "".
    while (start <= text.size()) {
        size_t end = text.find(U'\n', start);
        if (end == std::u32string::npos) {
            end = text.size();
        }
        std::u32string rest = text.substr(start, end - start);
        // Carriage returns before the line feed are dropped, so CRLF text lays out like LF text.
        while (!rest.empty() && rest.back() == U'\r') {
            rest.pop_back();
        }
        // The do-while keeps an empty line as one empty entry, so blank lines hold their place.
        do {
            size_t fits = 0;
            int width = 0;
            // The first character is always taken, even if it is wider than maxWidth, so each pass
            // removes at least one and the loop ends.
            while (fits < rest.size() && (fits == 0 || width + advanceOf(rest[fits]) <= maxWidth)) {
                width += advanceOf(rest[fits]);
                ++fits;
            }
            size_t cut = fits;
            if (fits < rest.size()) {
                // Searches back from the first character that did not fit. If only "ab c" of "ab
                // cd" fits, the space at 2 gives cut 3, the line "ab " and the rest "cd". A space
                // at 0 would leave a line holding only that space, so it is not used.
                size_t space = rest.rfind(U' ', fits);
                if (space != std::u32string::npos && space > 0) {
                    cut = space + 1;
                }
            }
            lines.push_back(rest.substr(0, cut));
            rest.erase(0, cut);
        } while (!rest.empty());
        start = end + 1;
    }
    return lines;
}

// Each glyph's bitmap is placed by its bearings from the pen. Every pixel is clipped to width ×
// height, so text may run off any edge.
void CMessageBoxText::draw(const std::u32string& line, int x, int y, uint32_t color, uint32_t* pixels,
                           int width, int height) {
    for (char32_t c : line) {
        FT_Face face = faceFor(c);
        if (face == nullptr || FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) {
            continue;
        }
        const FT_GlyphSlot glyph = face->glyph;
        const FT_Bitmap& bitmap = glyph->bitmap;
        const int left = x + glyph->bitmap_left;
        const int top = y - glyph->bitmap_top;
        for (int row = 0; row < static_cast<int>(bitmap.rows); ++row) {
            const int py = top + row;
            if (py < 0 || py >= height) {
                continue;
            }
            const unsigned char* source = bitmap.buffer + row * bitmap.pitch;
            for (int column = 0; column < static_cast<int>(bitmap.width); ++column) {
                const int px = left + column;
                if (px < 0 || px >= width) {
                    continue;
                }
                // Monochrome bitmaps pack 8 pixels per byte, highest bit first, and map to
                // coverage 0 or 255; gray bitmaps give 0–255 per byte.
                unsigned coverage = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                                        ? ((source[column >> 3] >> (7 - (column & 7))) & 1) * 255u
                                        : source[column];
                if (coverage == 0) {
                    continue;
                }
                uint32_t& target =
                    pixels[static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)];
                // Each of the three color bytes becomes (from·(255−c) + to·c + 127) / 255: white
                // at coverage 128 over black gives 128. The result's alpha byte is always opaque.
                uint32_t blended = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    const unsigned from = (target >> shift) & 0xFFu;
                    const unsigned to = (color >> shift) & 0xFFu;
                    blended |= ((from * (255u - coverage) + to * coverage + 127u) / 255u) << shift;
                }
                target = blended;
            }
        }
        // The pen moves by whole pixels of the advance, as advanceOf counts them.
        x += static_cast<int>(glyph->advance.x >> 6);
    }
}

// Only the lead byte's length and the continuation bytes' 10xxxxxx form are checked.
std::u32string CMessageBoxText::decodeUtf8(const std::string& text) {
    std::u32string out;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
        char32_t c = length == 1   ? lead
                     : length == 2 ? (lead & 0x1Fu)
                     : length == 3 ? (lead & 0x0Fu)
                                   : (lead & 0x07u);
        // After a bad sequence only one byte is skipped, and the next is decoded afresh: "\xC3A"
        // gives U+FFFD, then 'A'.
        bool valid = length != 0 && i + static_cast<size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            valid = (next & 0xC0u) == 0x80u;
            // C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
            c = (c << 6) | (next & 0x3Fu);
        }
        if (!valid) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(c);
        i += static_cast<size_t>(length);
    }
    return out;
}

}  // namespace velmora
