#pragma once

#include <memory>
#include <string>

#include "foundation/CFileFactory.h"
#include "graphics/ISurface.h"
#include "graphics/codec/IImageLoader.h"
#include "text/CFont.h"

namespace velmora {

// The font source over pre-rendered ".rft" files: the face text and the size name the file
// (face + "_" + size + ".rft"); each glyph is an image entry of that file, decoded by the image loaders.
// The image is the whole glyph cell and its width the advance.
class CRenderedFont : public CFont {
public:
    CRenderedFont(std::shared_ptr<IImageLoader> imageLoaders, std::shared_ptr<CFileFactory> fileFactory);

    // Only face and size matter.
    bool open(const std::string& face, int charset, int size, bool bold, bool italic,
              bool monochrome) override;
    bool getGlyph(int code, SGlyphBitmap& out) override;

    const std::string& getFileName() const { return fileName; }
    bool isColor32() const { return color32; }

private:
    std::shared_ptr<IImageLoader> imageLoaders;
    std::shared_ptr<CFileFactory> fileFactory;
    std::string fileName;
    int pixelSize = 0;
    bool color32 = false;
    // Refilled by the image loaders with every glyph; holds the bits getGlyph hands out.
    std::shared_ptr<ISurface> glyphSurface;
};

}  // namespace velmora
