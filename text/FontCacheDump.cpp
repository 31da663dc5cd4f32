/*
 * Writes the process's glyph cache to disk as PNG atlas pages plus an index, and reads such a dump
 * back into the cache. saveFontCache numbers each distinct page in the order entries first use it,
 * encodes the pages, then serializes every entry with its page number. restoreFontCache loads the
 * pages back in number order as surfaces of the given renderer, then reads the index and inserts
 * each entry that passes its checks. Page numbers are the only link between the two kinds of file,
 * so the writing loop and readEntry must keep the same field order.
 */
#include "text/FontCacheDump.h"

#include <climits>
#include <map>
#include <vector>

#include "foundation/CAtomicFile.h"
#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "foundation/LimitNotes.h"
#include "foundation/SystemServices.h"
#include "graphics/codec/CPng.h"
#include "text/GlyphCache.h"

namespace velmora {

namespace {

// A restore loads at most this many pages (a mebibyte each once decoded); entries of later pages get
// none, as entries of a missing page do.
constexpr int32_t kMaxRestoredPages = 1024;
// Noted (with kMaxRestoredPages) when a dump holds more.
constexpr char kTooManyRestoredPages[] = "グリフキャッシュのページが多すぎます（%lld 枚まで）。";

// Save and restore both build page names only through here: page 3 with prefix "cache/" is
// "cache/3.png".
std::string pageFileName(const std::string& prefix, int32_t number) {
    return prefix + std::to_string(number) + ".png";
}

// Reads one entry; false when the data ends before it does.
bool readEntry(CSerializer& reader, CGlyphKey& key, int32_t& page, float (&values)[7]) {
    int32_t numbers[8];
    if (reader.readString(key.face)) {
        return false;
    }
    for (int32_t& number : numbers) {
        if (reader.readInt32(number)) {
            return false;
        }
    }
    key.size = numbers[0];
    key.shadow = numbers[1];
    key.outline = numbers[2];
    key.color = static_cast<uint32_t>(numbers[3]);
    key.shadowcolor = static_cast<uint32_t>(numbers[4]);
    key.outlinecolor = static_cast<uint32_t>(numbers[5]);
    key.flags = numbers[6];
    key.code = numbers[7];
    if (reader.readInt32(page)) {
        return false;
    }
    for (float& value : values) {
        if (reader.readInt32(value)) {
            return false;
        }
    }
    return true;
}

// Whether a cell lies whole inside its page (NaN and infinite edges do not).
bool cellFitsPage(float left, float top, float right, float bottom, const ISurface& page) {
    // Right and bottom are inclusive edges: a cell with right 255 fits a page 256 wide, one with
    // right 256 does not.
    return left >= 0 && top >= 0 && right >= left && bottom >= top &&
           right < static_cast<float>(page.getWidth()) && bottom < static_cast<float>(page.getHeight());
}

}  // namespace

void saveFontCache(const std::string& prefix, int encoding, EFileBase base) {
    const CGlyphCache& cache = glyphCache();
    // Keyed by surface pointer, so a page that many entries share is encoded once; the value is
    // its index in pages.
    std::map<const ISurface*, int32_t> numbers;
    std::vector<std::shared_ptr<ISurface>> pages;
    for (const auto& [key, glyph] : cache) {
        // emplace succeeds only the first time a page is seen: entries on pages A, B, A give A
        // number 0 and B number 1, and pages holds A then B.
        if (glyph.page != nullptr &&
            numbers.emplace(glyph.page.get(), static_cast<int32_t>(pages.size())).second) {
            pages.push_back(glyph.page);
        }
    }
    CPng png;
    for (size_t n = 0; n < pages.size(); ++n) {
        // A request to end stops the pages' encoding: no index is written for pages that were not.
        if (png.saveToFile(pages[n], pageFileName(prefix, static_cast<int32_t>(n)), encoding, base) &&
            isEndRequested()) {
            return;
        }
    }

    CSerializer writer;
    writer.writeInt32(static_cast<int32_t>(cache.size()));
    for (const auto& [key, glyph] : cache) {
        writer.writeString(key.face);
        for (int32_t value : {key.size, key.shadow, key.outline, static_cast<int32_t>(key.color),
                              static_cast<int32_t>(key.shadowcolor), static_cast<int32_t>(key.outlinecolor),
                              key.flags, key.code}) {
            writer.writeInt32(value);
        }
        // numbers already holds every non-null page from the first pass, so this lookup never adds
        // a key.
        writer.writeInt32(glyph.page != nullptr ? numbers[glyph.page.get()] : -1);
        for (float value : {glyph.offsetX, glyph.offsetY, glyph.advance, glyph.cell.getLeft(),
                            glyph.cell.getTop(), glyph.cell.getRight(), glyph.cell.getBottom()}) {
            writer.writeInt32(value);
        }
    }
    const std::shared_ptr<CMemory> bytes = writer.finish();
    // The index is written only after the page loop, so the early return above leaves no index
    // behind.
    writeFileAtomically(prefix + "index.dat", bytes->getData(), static_cast<size_t>(bytes->getSize()),
                        encoding, base);
}

void restoreFontCache(const std::string& prefix, std::shared_ptr<CFile> file,
                      std::shared_ptr<IGraphicsRenderer> graphics,
                      std::shared_ptr<IImageLoader> imageLoaders) {
    if (file == nullptr || graphics == nullptr || imageLoaders == nullptr) {
        return;
    }
    // Switches to this renderer's tables before any page surface is made, so the restored entries
    // share tables with the renderer that owns their pages.
    useGlyphTablesOf(graphics.get());
    std::vector<std::shared_ptr<ISurface>> pages;
    for (int32_t n = 0;; ++n) {
        if (file->open(pageFileName(prefix, n).c_str())) {
            break;
        }
        // Checked only after page n has opened, so the note appears only when a page beyond the
        // limit exists; with exactly 1024 pages the loop ends when 1024.png does not open.
        if (n == kMaxRestoredPages) {
            file->close();
            noteLimit(kTooManyRestoredPages, kMaxRestoredPages);
            break;
        }
        std::shared_ptr<ISurface> page = graphics->createSurface();
        // Stopping at the first failure keeps pages[i] the image of file i, which the page numbers
        // in the index rely on.
        const bool failed = page == nullptr || imageLoaders->load(page, file);
        file->close();
        if (failed) {
            break;
        }
        pages.push_back(std::move(page));
    }

    if (file->open((prefix + "index.dat").c_str())) {
        return;
    }
    const long length = file->getSize();
    std::shared_ptr<CMemory> data;
    // The buffer is sized as int32, so an empty index or one over INT32_MAX bytes is not read; a
    // failed seek or short read also leaves data null.
    if (length > 0 && length <= INT32_MAX) {
        data = CMemory::createForOverwrite(static_cast<int32_t>(length));
        if (file->seek(0, 0) != 0 || file->read(data->getData(), static_cast<unsigned>(length)) != length) {
            data.reset();
        }
    }
    file->close();
    if (data == nullptr) {
        return;
    }
    CSerializer reader;
    reader.beginTaggedRead(data);
    int32_t count = 0;
    if (reader.readInt32(count)) {
        return;
    }
    CGlyphCache& cache = glyphCache();
    for (int32_t i = 0; i < count; ++i) {
        CGlyphKey key;
        int32_t pageNumber = -1;
        float values[7];
        if (!readEntry(reader, key, pageNumber, values)) {
            break;  // cut short: the rest of the index is not there
        }
        CFontRenderer::CCharSurface glyph;
        glyph.offsetX = values[0];
        glyph.offsetY = values[1];
        glyph.advance = values[2];
        const float left = values[3];
        const float top = values[4];
        const float right = values[5];
        const float bottom = values[6];
        // Page -1, or a number past the loaded pages, leaves the entry without a page, but it is
        // still inserted with its metrics.
        if (pageNumber >= 0 && static_cast<size_t>(pageNumber) < pages.size()) {
            // A cell outside its page would make drawing read beyond the page's pixels.
            if (!cellFitsPage(left, top, right, bottom, *pages[pageNumber])) {
                continue;
            }
            glyph.page = pages[pageNumber];
        }
        // Stored edges are inclusive, so width is right - left + 1: left 10 and right 19 give a
        // cell 10 pixels wide.
        glyph.cell = TRect<float>(left, top, right - left + 1, bottom - top + 1);
        // insert_or_assign lets a dumped entry replace one already cached under the same key.
        cache.insert_or_assign(std::move(key), std::move(glyph));
    }
}

}  // namespace velmora
