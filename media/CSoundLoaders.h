#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/ISoundLoader.h"

namespace velmora {

class CFileFactory;

// Turns a file name from a script into a source: the file is opened through the given factory (the
// engine's pack-aware one), offered to the loaders that claim its extension, then to every loader; a name
// that does not open as written is tried again with each loader's extensions appended.
class CSoundLoaders : public ISoundLoader {
public:
    explicit CSoundLoaders(std::shared_ptr<CFileFactory> fileFactory) : fileFactory(std::move(fileFactory)) {}

    // Claims no extension of its own.
    void getExtensions(std::vector<std::string>&) override {}
    // Each loader in registration order until one succeeds; the file is sought back to its start after
    // every failure. True when none succeeds.
    bool load(std::shared_ptr<ISound>& out, std::shared_ptr<CFile> file) override;
    // True when no loader is given; a loader already present is not added twice.
    virtual bool addLoader(std::shared_ptr<ISoundLoader> loader);
    // True on failure.
    virtual bool loadFile(std::shared_ptr<ISound>& out, const std::string& name);

private:
    std::shared_ptr<CFileFactory> fileFactory;
    std::vector<std::shared_ptr<ISoundLoader>> loaders;
};

}  // namespace velmora
