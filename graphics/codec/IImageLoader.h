#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/CFile.h"
#include "graphics/ISurface.h"

namespace velmora {

// Decodes one image format from a file into a surface.
class IImageLoader {
public:
    virtual ~IImageLoader() = default;

    // Replaces the contents of out with the extensions the loader claims, without dots.
    virtual void getExtensions(std::vector<std::string>& out) = 0;
    // Decodes the whole file into target, which the loader creates with the image's size and format.
    // The loader rewinds the file first, so several loaders may probe one open file. True on failure;
    // the target is unusable after a failure.
    virtual bool load(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file) = 0;
};

}  // namespace velmora
