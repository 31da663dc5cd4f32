#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FT_LibraryRec_;
struct FT_FaceRec_;
struct _FcConfig;
struct _FcFontSet;

namespace velmora {

class CFontFile;

// The text of a message box, drawn with the desktop's own fonts: fontconfig's list for "sans-serif" in its
// order of preference, each character taken from the first font that has it, so Japanese shows whatever
// the locale (the X server's core fonts, which SDL's own boxes use, rarely hold it).
class CMessageBoxText {
public:
    explicit CMessageBoxText(int pixelSize);
    ~CMessageBoxText();
    CMessageBoxText(const CMessageBoxText&) = delete;
    CMessageBoxText& operator=(const CMessageBoxText&) = delete;

    // No font could be loaded: nothing can be drawn.
    bool isUnusable() const { return primary == nullptr; }
    int getLineHeight() const { return lineHeight; }
    int getAscent() const { return ascent; }

    // Whether some font has a glyph for the character.
    bool hasGlyph(char32_t c);
    int measure(const std::u32string& line);
    // The text split at its line feeds, each line wrapped to maxWidth pixels: after its last space that
    // fits, else between two characters.
    std::vector<std::u32string> layout(const std::string& utf8, int maxWidth);
    // Draws a line with its pen starting at x on the baseline y into 32-bit pixels (0xAARRGGBB) of the
    // given size, blending color over what is there; the parts outside are cut off.
    void draw(const std::u32string& line, int x, int y, uint32_t color, uint32_t* pixels, int width,
              int height);

    // UTF-8 as code points; a byte that starts no valid sequence becomes U+FFFD.
    static std::u32string decodeUtf8(const std::string& text);

private:
    struct SFont {
        std::string file;
        int index = 0;
        const void* charset = nullptr;  // fontconfig's, owned by the font set
        FT_FaceRec_* face = nullptr;
        // What the face reads from; outlives it.
        std::shared_ptr<CFontFile> source;
        bool tried = false;
    };

    FT_FaceRec_* load(SFont& font);
    FT_FaceRec_* faceFor(char32_t c);
    int advanceOf(char32_t c);

    int pixelSize;
    FT_LibraryRec_* library = nullptr;
    _FcConfig* config = nullptr;
    _FcFontSet* fontSet = nullptr;
    std::vector<SFont> fonts;
    FT_FaceRec_* primary = nullptr;
    int lineHeight = 0;
    int ascent = 0;
};

}  // namespace velmora
