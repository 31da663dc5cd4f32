#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/CFileFactory.h"
#include "graphics/codec/IImageLoader.h"

namespace velmora {

// The composite loader: finds the loader for a file by its extension, by probing its content, and by
// trying the known extensions behind the name. Used from the main thread and from the image cache's
// loader thread; it keeps no state that a load changes.
class CImageLoaders : public IImageLoader {
public:
    explicit CImageLoaders(std::shared_ptr<CFileFactory> fileFactory);

    // Claims no extension of its own: leaves out unchanged.
    void getExtensions(std::vector<std::string>& out) override;
    // Each loader in turn; false at the first that decodes the file.
    bool load(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file) override;

    // Appends a loader unless it is already in the list. True for a null loader.
    virtual bool addLoader(std::shared_ptr<IImageLoader> loader);
    // Loads the image called name (loose or in a pack archive). In this order: the loaders claiming the
    // name's extension (compared exactly), every loader probing the opened file, then name + "." + each
    // extension of each loader in turn. True when nothing decodes.
    virtual bool loadFile(std::shared_ptr<ISurface> target, const std::string& name);
    // The file that loadFile reads for name first (name itself, else name + "." + an extension of a loader),
    // told by its identity (CFile::getIdentity), the same for every spelling of one file. Empty when none
    // opens or the file layer cannot tell.
    virtual std::string identify(const std::string& name);

private:
    std::shared_ptr<CFileFactory> fileFactory;
    std::vector<std::shared_ptr<IImageLoader>> loaders;
};

}  // namespace velmora
