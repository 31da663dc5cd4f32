#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/CFileFactory.h"
#include "text/CFont.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace velmora {

class CFontFile;

// The font source over font files of the game: the face text is a path, read whole through the file
// layer (loose or in a pack archive) and rasterised with FreeType. Faces are shared process-wide by the
// file they were read from, however its name was spelled (letter case, "./"), and a restore pays for each
// face it reads.
class CFreeTypeFont : public CFont {
public:
    // One loaded face. Every face shares one FreeType library.
    class COneFont {
    public:
        // Face 0 of the bytes, which FreeType reads in place.
        COneFont(std::shared_ptr<const std::vector<uint8_t>> data, size_t byteCount);
        // Face index of a file of the system's (installed fonts).
        COneFont(const std::string& systemPath, int index);
        COneFont(const COneFont&) = delete;
        COneFont& operator=(const COneFont&) = delete;
        virtual ~COneFont();

        bool isOpen() const { return face != nullptr; }
        // A cell-height request of size pixels, unless the face already has that size. True on failure.
        bool requestSize(int size);
        // The glyph index of a Unicode code point (a face without a character map takes the code itself).
        unsigned getCharIndex(uint32_t code) const;
        // Loads the glyph without hinting, slants it (x + 0.375 y) when italic, renders 8-bit coverage and
        // emboldens the result when bold. bits, box, pitch and advance go to out; top is measured from the
        // baseline upward (the caller turns it into a row below the top of the line box). True on failure.
        bool renderGlyph(unsigned index, bool bold, bool italic, SGlyphBitmap& out);
        // The glyph that stands for index in vertical writing (the face's vertical substitutions, read at
        // the first call); index itself when it has none.
        unsigned getVerticalForm(unsigned index);

        std::shared_ptr<const std::vector<uint8_t>> data;
        // The installed font file that a face of the system reads from; goes after the face.
        std::unique_ptr<CFontFile> fontFile;
        // Goes after the face, and with the last face.
        std::shared_ptr<FT_LibraryRec_> library;
        FT_FaceRec_* face = nullptr;
        // The game file the face was read from (CFile::getIdentity); empty for an installed font.
        std::string identity;
        // The names the face was opened by while it lived, first first; the first names its glyphs in the
        // glyph cache.
        std::vector<std::string> names;
        // Pixel size last requested on the face; 0 at creation.
        int currentSize = 0;
        // Opens that hold the face.
        int useCount = 1;

    private:
        // Rows of a bitmap that FreeType did not give as 8-bit coverage, converted.
        std::vector<uint8_t> converted;
        bool verticalFormsRead = false;
        std::unordered_map<uint16_t, uint16_t> verticalForms;
    };

    explicit CFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory);
    ~CFreeTypeFont() override;

    bool open(const std::string& face, int charset, int size, bool bold, bool italic,
              bool monochrome) override;
    bool getGlyph(int code, SGlyphBitmap& out) override;

    // The name the face was first opened by: every name of one file draws the same glyphs.
    std::string getGlyphFace(const std::string& face) const override;

    const std::shared_ptr<COneFont>& getOneFont() const { return oneFont; }
    int getAscent() const { return ascent; }

private:
    // The face of the file that path opens: one already loaded from that file, or else the file read whole
    // through the file layer (charged to a restore under way) and its face opened. Null on failure.
    std::shared_ptr<COneFont> findFace(const std::string& path);

    std::shared_ptr<CFile> file;
    std::string faceName;
    bool bold = false;
    bool italic = false;
    std::shared_ptr<COneFont> oneFont;
    int ascent = 0;
};

// Every name a loaded face was opened by -> the face, shared by every CFreeTypeFont.
std::map<std::string, std::shared_ptr<CFreeTypeFont::COneFont>>& freeTypeFaceTable();
// Tests only: forgets every shared face.
void resetFreeTypeFaces();

// The Unicode character of a code in the Shift_JIS form the renderer decodes (one byte, or lead byte
// high); 0 when it has none.
uint32_t shiftJisCodeToUnicode(int code);

}  // namespace velmora
