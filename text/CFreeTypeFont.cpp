/*
 * Reads font files whole through the file layer and rasterises their glyphs with FreeType, sharing
 * each loaded face across the process by every name it was opened with and by the file it came
 * from. open looks the name up in the shared table, else findFace reads the file or reuses a face
 * already read from the same file identity; it then requests the pixel size, records the name and
 * a use, and derives the ascent and bar metrics. getGlyph maps a code to a glyph index (Shift_JIS
 * codes are first converted to Unicode) and has COneFont render 8-bit coverage. All faces hold one
 * FreeType library, and faces are made and done under one mutex. A font's destructor drops its use
 * and forgets the face when no use is left.
 */
#include "text/CFreeTypeFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "foundation/CRestoreBudget.h"
#include "foundation/LimitNotes.h"
#include "foundation/TextConversion.h"
#include "platform/FontFile.h"
#include "text/VerticalGlyphs.h"

namespace velmora {

namespace {

// A GSUB table larger than this is not read for vertical forms (the largest fonts' are well below it).
constexpr FT_ULong kMaxSubstitutionTable = 64u << 20;

// Glyphs larger than this could never be placed on an atlas page; they are not rasterised at all (a huge
// size in a script must not make FreeType allocate gigabytes), only their advance is kept.
constexpr FT_Pos kMaxGlyphSide = 2048;

using FaceMap = std::map<std::string, std::shared_ptr<CFreeTypeFont::COneFont>>;

// Backs freeTypeFaceTable; made on first use and never deleted.
FaceMap* g_faces = nullptr;
// The game file each loaded face was read from (CFile::getIdentity) -> the face.
FaceMap* g_facesByFile = nullptr;

// Made on first use and never freed, for the same reason as the name table.
FaceMap& facesByFile() {
    if (g_facesByFile == nullptr) {
        g_facesByFile = new FaceMap;
    }
    return *g_facesByFile;
}

// FreeType asks that faces of one library are made and done one at a time.
std::mutex g_libraryMutex;
// Weak, so the library lives only while a face holds it and the last release runs
// FT_Done_FreeType; the next caller then makes a fresh one.
std::weak_ptr<FT_LibraryRec_> g_library;

// The check and the creation happen under the mutex, so two callers cannot make two libraries.
// Null when FT_Init_FreeType fails, and a later call tries again.
std::shared_ptr<FT_LibraryRec_> sharedLibrary() {
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    std::shared_ptr<FT_LibraryRec_> library = g_library.lock();
    FT_Library opened = nullptr;
    if (library == nullptr && FT_Init_FreeType(&opened) == 0) {
        library = std::shared_ptr<FT_LibraryRec_>(opened, [](FT_Library done) { FT_Done_FreeType(done); });
        g_library = library;
    }
    return library;
}

// Forgets a face that its last user gave back, under every name it had.
void forgetFace(const std::shared_ptr<CFreeTypeFont::COneFont>& face) {
    // An entry is erased only while it still points at this face, so a name or file now bound to
    // another face keeps its entry.
    auto& table = freeTypeFaceTable();
    for (const std::string& name : face->names) {
        auto it = table.find(name);
        if (it != table.end() && it->second == face) {
            table.erase(it);
        }
    }
    auto byFile = facesByFile().find(face->identity);
    if (byFile != facesByFile().end() && byFile->second == face) {
        facesByFile().erase(byFile);
    }
}

}  // namespace

std::map<std::string, std::shared_ptr<CFreeTypeFont::COneFont>>& freeTypeFaceTable() {
    // Never destroyed, like the glyph cache: faces may be held by fonts that outlive static destruction.
    if (g_faces == nullptr) {
        g_faces = new FaceMap;
    }
    return *g_faces;
}

// Only the tables' references go; a face still held by a font stays open until that font lets it
// go.
void resetFreeTypeFaces() {
    freeTypeFaceTable().clear();
    facesByFile().clear();
}

// Codes above 0xFF are split into a lead byte (bits 8 to 15) and a trail byte, e.g. 0x82A0 becomes
// the bytes 0x82 and 0xA0; codes 0x80 to 0xFF convert as a single byte.
uint32_t shiftJisCodeToUnicode(int code) {
    if (code >= 0 && code < 0x80) {
        return static_cast<uint32_t>(code);  // ASCII, the backslash included
    }
    std::string bytes;
    if (code > 0xFF) {
        bytes.push_back(static_cast<char>((code >> 8) & 0xFF));
    }
    bytes.push_back(static_cast<char>(code & 0xFF));
    std::string utf8;
    // convertText returns true on failure; failure or empty output gives 0, which getGlyph treats
    // as no glyph.
    if (convertText(bytes, ECharset::ShiftJis, ECharset::Utf8, utf8, false) || utf8.empty()) {
        return 0;
    }
    // The first UTF-16 unit of the converted text is the result.
    const std::u16string units = utf8ToUtf16(utf8);
    return units.empty() ? 0 : units[0];
}

// ---------------------------------------------------------------------------------------------------
// COneFont

CFreeTypeFont::COneFont::COneFont(std::shared_ptr<const std::vector<uint8_t>> bytes, size_t byteCount)
    : data(std::move(bytes)), library(sharedLibrary()) {
    // Any of these leaves face null, so isOpen reports false. data keeps the bytes alive because
    // FreeType reads them in place for the face's whole life.
    if (library == nullptr || data == nullptr || byteCount > data->size() || byteCount > LONG_MAX) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    FT_Face opened = nullptr;
    if (FT_New_Memory_Face(library.get(), data->data(), static_cast<FT_Long>(byteCount), 0, &opened) == 0) {
        face = opened;
    }
}

// fontFile is made even when no library could be had; openFace returns true on failure, so face is
// set only when it returns false.
CFreeTypeFont::COneFont::COneFont(const std::string& systemPath, int index) : library(sharedLibrary()) {
    fontFile = std::make_unique<CFontFile>();
    if (library == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    FT_Face opened = nullptr;
    if (!fontFile->openFace(library.get(), systemPath, index, opened)) {
        face = opened;
    }
}

// The body runs before the members are destroyed, so the face is done while its bytes, font file
// and library are still held.
CFreeTypeFont::COneFont::~COneFont() {
    if (face != nullptr) {
        std::lock_guard<std::mutex> lock(g_libraryMutex);
        FT_Done_Face(face);
    }
}

// The request is a cell height in 26.6 fixed point with zero resolutions, meaning pixels: size 24
// asks for 24 * 64 = 1536. A failed request clears currentSize so the next call tries again rather
// than short-circuiting.
bool CFreeTypeFont::COneFont::requestSize(int size) {
    if (face == nullptr || size <= 0) {
        return true;
    }
    if (currentSize == size) {
        return false;
    }
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_CELL;
    request.width = 0;
    request.height = static_cast<FT_Long>(size) * 64;
    request.horiResolution = 0;
    request.vertResolution = 0;
    if (FT_Request_Size(face, &request) != 0) {
        currentSize = 0;
        return true;
    }
    currentSize = size;
    return false;
}

// Glyph index 0 is FreeType's missing glyph, so a face that never opened draws nothing.
unsigned CFreeTypeFont::COneFont::getCharIndex(uint32_t code) const {
    if (face == nullptr) {
        return 0;
    }
    if (face->charmap == nullptr) {
        return code;
    }
    return FT_Get_Char_Index(face, code);
}

// The GSUB table is read once: the first load with a null buffer only asks its length, the second
// fills it. Any failure or an oversized table leaves the map empty, so every index then stands for
// itself.
unsigned CFreeTypeFont::COneFont::getVerticalForm(unsigned index) {
    if (!verticalFormsRead) {
        verticalFormsRead = true;
        FT_ULong length = 0;
        if (face != nullptr && FT_IS_SFNT(face) &&
            FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, nullptr, &length) == 0 && length > 0 &&
            length <= kMaxSubstitutionTable) {
            std::vector<uint8_t> table(length);
            if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, table.data(), &length) == 0) {
                size_t steps = 0;
                verticalForms =
                    readVerticalSubstitutions(table.data(), std::min<size_t>(length, table.size()), &steps);
                if (steps >= kMaxVerticalFormSteps) {
                    noteLimit(kTooManyVerticalFormSteps, static_cast<long long>(kMaxVerticalFormSteps));
                }
            }
        }
    }
    // The map's keys are 16-bit, so a larger index cannot have a vertical form.
    if (index > 0xFFFF) {
        return index;
    }
    const auto found = verticalForms.find(static_cast<uint16_t>(index));
    // A substitute outside the face's glyph count is ignored and the index itself is returned.
    return found != verticalForms.end() && face != nullptr && found->second < face->num_glyphs ? found->second
                                                                                               : index;
}

// The advance is taken from 26.6 units before anything can fail: 1536 >> 6 = 24 pixels.
bool CFreeTypeFont::COneFont::renderGlyph(unsigned index, bool bold, bool italic, SGlyphBitmap& out) {
    if (face == nullptr || FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) != 0) {
        return true;
    }
    FT_GlyphSlot slot = face->glyph;
    out = SGlyphBitmap();
    out.advance = static_cast<int>(slot->advance.x >> 6);
    // A glyph too large for any page counts as success with a zero box, so the pen still moves by
    // its advance. Metrics are 26.6, hence the shift.
    if (slot->metrics.width > (kMaxGlyphSide << 6) || slot->metrics.height > (kMaxGlyphSide << 6)) {
        return false;
    }
    if (italic && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // 16.16 fixed point: 0x6000 / 0x10000 = 0.375, so x becomes x + 0.375 y. Only outlines can
        // be sheared; bitmap strikes stay upright.
        FT_Matrix shear{0x10000, 0x6000, 0, 0x10000};
        FT_Outline_Transform(&slot->outline, &shear);
    }
    // A glyph already in bitmap format needs no rendering.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
        return true;
    }
    // Emboldening the rendered bitmap widens it and the slot's advance, which is why the advance
    // is read again below.
    if (bold) {
        FT_GlyphSlot_Embolden(slot);
    }
    const FT_Bitmap& bitmap = slot->bitmap;
    out.advance = static_cast<int>(slot->advance.x >> 6);
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.width = static_cast<int>(bitmap.width);
    out.height = static_cast<int>(bitmap.rows);
    out.bytesPerPixel = 1;
    // A glyph with no pixels, such as a space, succeeds with a zero box and only its advance.
    if (bitmap.buffer == nullptr || out.width < 1 || out.height < 1) {
        out.width = out.height = 0;
        return false;
    }
    // 256-level rows stored top-down are used in place: bits then point into the glyph slot and
    // hold only until the face loads its next glyph.
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.num_grays == 256 && bitmap.pitch > 0) {
        out.bits = bitmap.buffer;
        out.pitch = bitmap.pitch;
        return false;
    }
    // Embedded strikes and other modes: one byte of 0 to 255 coverage per pixel, rows top-down.
    FT_Bitmap gray;
    FT_Bitmap_Init(&gray);
    // Alignment 1 gives one byte per pixel holding 0 to num_grays - 1, which the loop scales to 0
    // to 255; a 1-bit strike has num_grays 2, so levels is 1 and an inked pixel becomes 255.
    if (FT_Bitmap_Convert(library.get(), &bitmap, &gray, 1) != 0 || gray.buffer == nullptr) {
        FT_Bitmap_Done(library.get(), &gray);
        return true;
    }
    const unsigned levels = gray.num_grays > 1 ? gray.num_grays - 1 : 1;
    const unsigned width = gray.width;
    converted.assign(static_cast<size_t>(width) * gray.rows, 0);
    for (unsigned row = 0; row < gray.rows; ++row) {
        // A negative pitch means rows are stored bottom-up, so row 0 of the result is read from
        // the buffer's last row.
        const int sourceRow = gray.pitch > 0 ? static_cast<int>(row) : static_cast<int>(gray.rows - 1 - row);
        const uint8_t* source = gray.buffer + static_cast<ptrdiff_t>(sourceRow) * std::abs(gray.pitch);
        for (unsigned column = 0; column < width; ++column) {
            converted[static_cast<size_t>(row) * width + column] =
                static_cast<uint8_t>(std::min(255u, source[column] * 255u / levels));
        }
    }
    FT_Bitmap_Done(library.get(), &gray);
    // bits point into converted, which holds until the next converted glyph of this face.
    out.bits = converted.data();
    out.pitch = static_cast<int>(width);
    return false;
}

// ---------------------------------------------------------------------------------------------------
// CFreeTypeFont

CFreeTypeFont::CFreeTypeFont(std::shared_ptr<CFileFactory> fileFactory)
    : file(fileFactory != nullptr ? fileFactory->create() : nullptr) {}

CFreeTypeFont::~CFreeTypeFont() {
    if (oneFont != nullptr && --oneFont->useCount <= 0) {
        forgetFace(oneFont);
    }
}

std::shared_ptr<CFreeTypeFont::COneFont> CFreeTypeFont::findFace(const std::string& path) {
    // open returns true on failure; an empty path is refused before any file is touched.
    if (file == nullptr || path.empty() || file->open(path.c_str())) {
        return nullptr;
    }
    const std::string identity = file->getIdentity();
    // A file already loaded is shared whatever spelling of its name opened it.
    if (auto known = facesByFile().find(identity); !identity.empty() && known != facesByFile().end()) {
        file->close();
        return known->second;
    }
    // The length must be positive and fit the unsigned read count; charge returns true when the
    // restore budget refuses the bytes, which also fails the read.
    const long length = file->getSize();
    bool readFailed = length <= 0 || static_cast<unsigned long>(length) > UINT_MAX ||
                      CRestoreBudget::charge(CRestoreBudget::Memory, length);
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (!readFailed) {
        bytes->resize(static_cast<size_t>(length));
        readFailed = file->seek(0, 0) != 0 ||
                     file->read(bytes->data(), static_cast<unsigned>(bytes->size())) != bytes->size();
    }
    file->close();
    if (readFailed) {
        return nullptr;
    }
    auto loaded = std::make_shared<COneFont>(bytes, bytes->size());
    if (!loaded->isOpen()) {
        return nullptr;
    }
    // The identity is only recorded here; open adds the file entry once the face has proved it can
    // take the size.
    loaded->identity = identity;
    return loaded;
}

// The charset and monochrome arguments are not used. Reopening the same face, size and style keeps
// everything as it is.
bool CFreeTypeFont::open(const std::string& face, int, int newSize, bool newBold, bool newItalic, bool) {
    if (oneFont != nullptr && newSize == size && face == faceName && newBold == bold && newItalic == italic) {
        return false;
    }
    auto& table = freeTypeFaceTable();
    const auto known = table.find(face);
    std::shared_ptr<COneFont> found = known != table.end() ? known->second : findFace(face);
    // On failure the previous face, size and style stay, so the source goes on drawing as before.
    if (found == nullptr || found->requestSize(newSize)) {
        return true;  // no face, or a size the face cannot take: this source cannot draw it
    }
    // A fresh face starts with the one use its constructor counts; a face found by file identity
    // already has a name, so the new name adds a use. A face found in the name table adds a use
    // too.
    if (known == table.end()) {
        // A face new to the table starts with this use; another name of a loaded one adds a use.
        if (!found->names.empty()) {
            ++found->useCount;
        } else if (!found->identity.empty()) {
            facesByFile()[found->identity] = found;
        }
        found->names.push_back(face);
        table[face] = found;
    } else {
        ++found->useCount;
    }
    oneFont = found;
    size = newSize;
    faceName = face;
    bold = newBold;
    italic = newItalic;

    const FT_Face ftFace = oneFont->face;
    const int64_t unitsPerEm = ftFace->units_per_EM;
    const int64_t ppem = ftFace->size->metrics.y_ppem;
    // units_per_EM is 0 for faces with only bitmap strikes.
    if (unitsPerEm <= 0) {
        // Bitmap-only faces carry no outline metrics: the bars are then left at 0.
        ascent = static_cast<int>(ftFace->size->metrics.ascender >> 6);
        underlineSize = underlinePosition = strikeoutSize = strikeoutPosition = 0;
        return false;
    }
    const int64_t ascender = ftFace->ascender;
    const int64_t thickness = ftFace->underline_thickness;
    // Bars are measured down from the top of the line box. With ascender 880, unitsPerEm 1000,
    // ppem 24 and thickness 50: ascent 21, u 1. With underline_position -100, p = 24 * (880 - 25 +
    // 100) / 1000 = 22.
    ascent = static_cast<int>(ascender * ppem / unitsPerEm);
    int64_t u = ppem * thickness / unitsPerEm;
    if (u < 1) {
        u = 1;
    }
    int64_t p = ppem * (ascender - thickness / 2 - ftFace->underline_position) / unitsPerEm;
    // A position above the top or below the size puts the bar at the bottom of the cell: size 24,
    // u 1 gives 23.
    if (p < 0 || p >= size) {
        p = size - u;
    }
    underlineSize = static_cast<int>(u);
    underlinePosition = static_cast<int>(p);
    strikeoutSize = static_cast<int>(u);
    // The strikeout sits at 70% of the ascent: ascent 21 gives row 14.
    strikeoutPosition = ascent * 7 / 10;
    return false;
}

std::string CFreeTypeFont::getGlyphFace(const std::string& face) const {
    return oneFont != nullptr && !oneFont->names.empty() ? oneFont->names.front() : face;
}

bool CFreeTypeFont::getGlyph(int code, SGlyphBitmap& out) {
    // The size is requested again because the face is shared, and another font may have set its
    // own size since.
    if (oneFont == nullptr || oneFont->requestSize(size)) {
        return true;
    }
    uint32_t character = static_cast<uint32_t>(code);
    if (encoding == kEncodingShiftJis && code >= 0x80) {
        character = shiftJisCodeToUnicode(code);
        if (character == 0) {
            return true;
        }
    }
    if (oneFont->renderGlyph(oneFont->getCharIndex(character), bold, italic, out)) {
        return true;
    }
    // FreeType's top is measured up from the baseline; with ascent 21 and top 15 the bitmap starts
    // 6 rows below the top of the line box.
    out.top = ascent - out.top;
    return false;
}

}  // namespace velmora
