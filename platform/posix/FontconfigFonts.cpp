/*
 * Lists font families and finds the file for a requested face through a fontconfig configuration
 * that the services load once and keep until it is released. Both queries go through
 * loadFontConfiguration. enumerateFontFamilies lists every font and filters it with the helpers
 * below. findFontFile builds a pattern, applies the configuration's substitutions and keeps the
 * best match's file, face index and synthesis marks.
 */
#include <fontconfig/fontconfig.h>

#include <cstring>

#include "platform/posix/CPosixSystemServices.h"

namespace velmora {

namespace {

// Only scalable fonts whose format is TrueType or CFF pass; a missing property counts as a no.
bool isOutlineFormat(FcPattern* font) {
    FcBool outline = FcFalse;
    if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) {
        return false;
    }
    FcChar8* format = nullptr;
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch) {
        return false;
    }
    const char* text = reinterpret_cast<const char*>(format);
    return std::strcmp(text, "TrueType") == 0 || std::strcmp(text, "CFF") == 0;
}

// Dual-width and character-cell fonts count as fixed pitch along with monospace ones; a font
// without a spacing property does not.
bool isFixedPitch(FcPattern* font) {
    int spacing = FC_PROPORTIONAL;
    if (FcPatternGetInteger(font, FC_SPACING, 0, &spacing) != FcResultMatch) {
        return false;
    }
    return spacing == FC_MONO || spacing == FC_DUAL || spacing == FC_CHARCELL;
}

bool coversJapanese(FcPattern* font) {
    FcLangSet* languages = nullptr;
    if (FcPatternGetLangSet(font, FC_LANG, 0, &languages) != FcResultMatch) {
        return false;
    }
    return FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
}

}  // namespace

void CPosixSystemServices::releaseFontConfiguration() {
    if (fontConfiguration != nullptr) {
        FcConfigDestroy(static_cast<FcConfig*>(fontConfiguration));
        fontConfiguration = nullptr;
    }
}

void* CPosixSystemServices::loadFontConfiguration() {
    // A configuration of our own, kept until the services end, rather than the library's process-wide one.
    if (fontConfiguration == nullptr) {
        // This stays null when loading fails, so the next call tries again.
        // releaseFontConfiguration resets it, so a later load builds a fresh configuration.
        fontConfiguration = FcInitLoadConfigAndFonts();
    }
    return fontConfiguration;
}

void CPosixSystemServices::enumerateFontFamilies(std::set<std::string>& out, bool outlineOnly,
                                                 bool fixedPitchOnly, bool japaneseOnly) {
    auto* configuration = static_cast<FcConfig*>(loadFontConfiguration());
    if (configuration == nullptr) {
        return;
    }
    // An empty pattern matches every font; the object set limits each listed pattern to the
    // properties that the filters and the family names read.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects =
        FcObjectSetBuild(FC_FAMILY, FC_OUTLINE, FC_FONTFORMAT, FC_SPACING, FC_LANG, nullptr);
    FcFontSet* fonts =
        pattern != nullptr && objects != nullptr ? FcFontList(configuration, pattern, objects) : nullptr;
    // A failed list leaves out untouched; the destroys below run for whatever was made.
    if (fonts != nullptr) {
        for (int i = 0; i < fonts->nfont; ++i) {
            FcPattern* font = fonts->fonts[i];
            if ((outlineOnly && !isOutlineFormat(font)) || (fixedPitchOnly && !isFixedPitch(font)) ||
                (japaneseOnly && !coversJapanese(font))) {
                continue;
            }
            // A family may carry several names (its own and localised ones); each can be asked for.
            FcChar8* family = nullptr;
            for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &family) == FcResultMatch; ++n) {
                out.insert(reinterpret_cast<const char*>(family));
            }
        }
        FcFontSetDestroy(fonts);
    }
    if (objects != nullptr) {
        FcObjectSetDestroy(objects);
    }
    if (pattern != nullptr) {
        FcPatternDestroy(pattern);
    }
}

bool CPosixSystemServices::findFontFile(const std::string& family, bool bold, bool italic, bool japanese,
                                        SFontMatch& out) {
    auto* configuration = static_cast<FcConfig*>(loadFontConfiguration());
    FcPattern* pattern = configuration != nullptr ? FcPatternCreate() : nullptr;
    if (pattern == nullptr) {
        // Returns true on failure: here when no configuration or pattern could be made.
        return true;
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    if (japanese) {
        FcLangSet* languages = FcLangSetCreate();
        if (languages != nullptr) {
            FcLangSetAdd(languages, reinterpret_cast<const FcChar8*>("ja"));
            FcPatternAddLangSet(pattern, FC_LANG, languages);
            FcLangSetDestroy(languages);
        }
    }
    // The configuration's rules and then the defaults fill in the pattern before matching, as
    // FcFontMatch expects.
    FcConfigSubstitute(configuration, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(configuration, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        return true;
    }
    bool failed = true;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        // The strings read from match point into it, so the path is copied before the pattern is
        // destroyed.
        out.path = reinterpret_cast<const char*>(file);
        int index = 0;
        // A file that holds several faces gives the face's index; without one, 0 is used.
        out.index = FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch ? index : 0;
        // The configuration's synthesis rules mark a match that lacks the bold or italic face asked for.
        FcBool embolden = FcFalse;
        out.embolden = bold && FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden) == FcResultMatch && embolden;
        FcMatrix* matrix = nullptr;
        // A match matrix with a nonzero xy term is a shear, the mark of a synthesized slant.
        out.oblique = italic && FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch &&
                      matrix != nullptr && matrix->xy != 0;
        failed = false;
    }
    FcPatternDestroy(match);
    return failed;
}

}  // namespace velmora
