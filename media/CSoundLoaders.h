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
    // Why the last load or loadFile failed on a file that opened: a loader's own reason, else kEmptyFile,
    // kNoLoader (every loader was tried) or kNotItsExtension (only the one its appended extension names
    // was). Empty when nothing opened (a missing file) or after a success.
    std::string getRefusal() const override { return refusal; }

    static constexpr const char* kEmptyFile = "the file is empty";
    static constexpr const char* kNoLoader = "neither WAVE nor Ogg Vorbis data";
    static constexpr const char* kNotItsExtension = "its data is not of the kind its extension names";

private:
    // The refusal of a file that opened and that the loaders tried (every one, or only the given one)
    // did not take.
    std::string refusalOf(CFile& file, const ISoundLoader* only) const;

    std::shared_ptr<CFileFactory> fileFactory;
    std::vector<std::shared_ptr<ISoundLoader>> loaders;
    std::string refusal;
};

}  // namespace velmora
