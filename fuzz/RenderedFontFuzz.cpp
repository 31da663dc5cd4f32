// Feeds arbitrary bytes to the pre-rendered font reader as an ".rft" file: the magic, the directory, the
// metrics block of version 3 and the glyph images behind it. Opening the font and drawing glyphs of every
// code range through the glyph renderer (with bars and outline, so the file's metrics are used) must never
// crash, read past the file or allocate for more than it holds.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FontFuzzSupport.h"
#include "graphics/CSoftwareRenderer.h"
#include "graphics/codec/CImageLoaders.h"
#include "graphics/codec/CPng.h"
#include "text/CFontRenderer.h"
#include "text/CRenderedFont.h"
#include "text/CRenderedFontFile.h"
#include "text/GlyphCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora;
    static const auto graphics = std::make_shared<fuzzing::CRecyclingRenderer>();
    auto files = std::make_shared<fuzzing::CMemoryFiles>();
    files->files["f_24.rft"] = std::vector<uint8_t>(data, data + size);
    auto loaders = std::make_shared<CImageLoaders>(files);
    loaders->addLoader(std::make_shared<CPng>());

    const fuzzing::CGlyphTablesScope tables;
    CFontRenderer renderer({std::make_shared<CRenderedFont>(loaders, files)}, graphics);
    if (renderer.setFont("f", 24, false, false)) {
        return 0;
    }
    renderer.setUnderline(true);
    renderer.setStrikeout(true);
    renderer.outline = 1;
    renderer.shadow = 1;
    for (int code : {0x21, 0x41, 0x7E, 0xA1, 0x20, 0x8140, 0x8141, 0x82A0, 0x9FFC, 0xE040, 0xF9FC, 0x3000,
                     0x3042, 0xD7FF, 0xE000, 0xFFFF}) {
        CFontRenderer::CCharSurface glyph;
        renderer.renderChar(glyph, code, 0xFFFFFF, 0x808080, 0);
        if (glyph.page != nullptr && (glyph.cell.getRight() >= glyph.page->getWidth() ||
                                      glyph.cell.getBottom() >= glyph.page->getHeight())) {
            std::abort();
        }
    }
    // The window of an entry never reaches outside the file.
    CRenderedFontFile file(files);
    if (!file.openEntry("f_24.rft", 0x41)) {
        std::vector<uint8_t> bytes(static_cast<size_t>(file.getSize()) + 16);
        if (file.read(bytes.data(), static_cast<unsigned>(bytes.size())) > size) {
            std::abort();
        }
    }
    return 0;
}
