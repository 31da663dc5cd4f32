#include "media/CSoundLoaders.h"

#include <algorithm>

#include "foundation/CFile.h"
#include "foundation/CFileFactory.h"
#include "foundation/CFileName.h"
#include "media/ISound.h"

namespace velmora {

bool CSoundLoaders::addLoader(std::shared_ptr<ISoundLoader> loader) {
    if (!loader) {
        return true;
    }
    if (std::find(loaders.begin(), loaders.end(), loader) == loaders.end()) {
        loaders.push_back(std::move(loader));
    }
    return false;
}

bool CSoundLoaders::load(std::shared_ptr<ISound>& out, std::shared_ptr<CFile> file) {
    for (const auto& loader : loaders) {
        if (!loader->load(out, file)) {
            return false;
        }
        file->seek(0, 0);
    }
    out.reset();
    return true;
}

bool CSoundLoaders::loadFile(std::shared_ptr<ISound>& out, const std::string& name) {
    out.reset();
    std::shared_ptr<CFile> file = fileFactory->create();
    if (!file) {
        return true;
    }
    std::vector<std::string> extensions;
    if (!file->open(name.c_str())) {
        std::string extension = CFileName(name).getExtension();
        if (!extension.empty()) {
            // The loaders that claim the name's extension (exactly, case and all) go first.
            for (const auto& loader : loaders) {
                loader->getExtensions(extensions);
                if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) {
                    continue;
                }
                if (!loader->load(out, file)) {
                    return false;
                }
                file->seek(0, 0);
            }
        }
        if (!load(out, file)) {
            return false;
        }
    }
    for (const auto& loader : loaders) {
        loader->getExtensions(extensions);
        for (const std::string& extension : extensions) {
            std::string candidate = name + "." + extension;
            if (!file->open(candidate.c_str()) && !loader->load(out, file)) {
                return false;
            }
        }
    }
    out.reset();
    return true;
}

}  // namespace velmora
