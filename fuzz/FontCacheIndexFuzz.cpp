// Feeds arbitrary bytes to the glyph cache restore as a dump's "index.dat", beside one small valid page.
// The restore must never crash, read past the index or allocate for entries it does not hold, and every
// entry it keeps with a page must have its cell inside that page.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FontFuzzSupport.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/CSurface.h"
#include "graphics/codec/CImageLoaders.h"
#include "graphics/codec/CPng.h"
#include "text/FontCacheDump.h"
#include "text/GlyphCache.h"

namespace {

// A 64 x 64 page with alpha, as PNG bytes.
std::vector<uint8_t> pageBytes() {
    auto page = velmora::makeSurface();
    page->create(64, 64, velmora::kSurfaceArgb, 0);
    page->fill(0x80FFFFFF);
    velmora::CPng::COutputBuffer out;
    velmora::CPng().save(page, out, 1);
    return std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + static_cast<long>(out.size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora;
    static const auto graphics = std::make_shared<fuzzing::CRecyclingRenderer>();
    static const std::vector<uint8_t> page = pageBytes();
    auto files = std::make_shared<fuzzing::CMemoryFiles>();
    files->files["d/0.png"] = page;
    files->files["d/index.dat"] = std::vector<uint8_t>(data, data + size);
    auto loaders = std::make_shared<CImageLoaders>(files);
    loaders->addLoader(std::make_shared<CPng>());

    const fuzzing::CGlyphTablesScope tables;
    restoreFontCache("d/", files->create(), graphics, loaders);
    for (const auto& [key, glyph] : glyphCache()) {
        if (glyph.page != nullptr && !(glyph.cell.getLeft() >= 0 && glyph.cell.getTop() >= 0 &&
                                       glyph.cell.getRight() < 64 && glyph.cell.getBottom() < 64)) {
            std::abort();
        }
    }
    return 0;
}
