/*
 * Runs the registered loaders over a file, where a result of true means failure. load offers an
 * opened file to each loader in turn and rewinds it between attempts. loadFile opens the name
 * through the factory, offers it to the loaders that claim its exact extension and then to all of
 * them, and finally reopens the same file object under the name with each loader's extensions
 * appended. refusal is cleared on entry and on success; after a failure it holds the first reason
 * that refusalOf finds.
 */
#include "media/CSoundLoaders.h"

#include <algorithm>

#include "foundation/CFile.h"
#include "foundation/CFileFactory.h"
#include "foundation/CFileName.h"
#include "media/ISound.h"

namespace velmora {

bool CSoundLoaders::addLoader(std::shared_ptr<ISoundLoader> loader) {
    // A null loader is refused. Duplicates are compared by pointer, so two distinct instances of
    // one loader kind are both kept.
    if (!loader) {
        return true;
    }
    if (std::find(loaders.begin(), loaders.end(), loader) == loaders.end()) {
        loaders.push_back(std::move(loader));
    }
    return false;
}

bool CSoundLoaders::load(std::shared_ptr<ISound>& out, std::shared_ptr<CFile> file) {
    refusal.clear();
    for (const auto& loader : loaders) {
        if (!loader->load(out, file)) {
            refusal.clear();
            return false;
        }
        // A failed attempt may leave the file read partway, and the next loader must see it from
        // its start.
        file->seek(0, 0);
    }
    refusal = refusalOf(*file, nullptr);
    out.reset();
    return true;
}

std::string CSoundLoaders::refusalOf(CFile& file, const ISoundLoader* only) const {
    for (const auto& loader : loaders) {
        // With only set, the other loaders' reasons are passed over and just that loader's counts.
        std::string reason = only == nullptr || only == loader.get() ? loader->getRefusal() : "";
        if (!reason.empty()) {
            return reason;
        }
    }
    if (file.getSize() == 0) {
        return kEmptyFile;
    }
    return only == nullptr ? kNoLoader : kNotItsExtension;
}

bool CSoundLoaders::loadFile(std::shared_ptr<ISound>& out, const std::string& name) {
    out.reset();
    refusal.clear();
    std::shared_ptr<CFile> file = fileFactory->create();
    if (!file) {
        return true;
    }
    std::vector<std::string> extensions;
    // open returns false when the name opened. A name that does not open goes straight to the
    // appended extensions, with refusal still empty.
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
        // The loaders already tried by extension are offered the file again here, since load walks
        // every loader.
        if (!load(out, file)) {
            return false;
        }
    }
    // The name as written tells why it did not play, when it opened; else the first appended one that did.
    std::string firstRefusal = refusal;
    for (const auto& loader : loaders) {
        loader->getExtensions(extensions);
        for (const std::string& extension : extensions) {
            std::string candidate = name + "." + extension;
            // A candidate that does not open adds no reason, so when no candidate opens, the
            // refusal stays as the plain name left it.
            if (file->open(candidate.c_str())) {
                continue;
            }
            if (!loader->load(out, file)) {
                refusal.clear();
                return false;
            }
            if (firstRefusal.empty()) {
                firstRefusal = refusalOf(*file, loader.get());
            }
        }
    }
    refusal = firstRefusal;
    out.reset();
    return true;
}

}  // namespace velmora
