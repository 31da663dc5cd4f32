/*
 * Groups several image loaders behind the one IImageLoader interface; loaders and CFile::open
 * alike return false on success and true on failure. loadFile opens the name and tries the loaders
 * claiming its extension, then every loader on the content, then suffixed names; identify walks
 * the same names without decoding. A request to end, checked after each failed attempt, stops the
 * search with failure.
 */
#include "graphics/codec/CImageLoaders.h"

#include <algorithm>
#include <utility>

#include "foundation/CFileName.h"
#include "foundation/SystemServices.h"

namespace velmora {

CImageLoaders::CImageLoaders(std::shared_ptr<CFileFactory> fileFactory)
    : fileFactory(std::move(fileFactory)) {}

void CImageLoaders::getExtensions(std::vector<std::string>&) {}

bool CImageLoaders::load(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file) {
    for (const auto& loader : loaders) {
        if (!loader->load(target, file)) {
            return false;
        }
        // Checked only after a loader fails, so a stopped decode ends the search instead of
        // letting the next loader start over.
        if (isEndRequested()) {
            return true;
        }
    }
    return true;
}

bool CImageLoaders::addLoader(std::shared_ptr<IImageLoader> loader) {
    if (loader == nullptr) {
        return true;
    }
    // Duplicates are found by pointer identity; adding one already listed still returns false.
    if (std::find(loaders.begin(), loaders.end(), loader) == loaders.end()) {
        loaders.push_back(std::move(loader));
    }
    return false;
}

bool CImageLoaders::loadFile(std::shared_ptr<ISurface> target, const std::string& name) {
    if (fileFactory == nullptr) {
        return true;
    }
    std::shared_ptr<CFile> file = fileFactory->create();
    if (file == nullptr) {
        return true;
    }
    std::vector<std::string> extensions;
    if (!file->open(name.c_str())) {
        const std::string extension = CFileName(name).getExtension();
        if (!extension.empty()) {
            for (const auto& loader : loaders) {
                loader->getExtensions(extensions);
                if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
                    if (!loader->load(target, file)) {
                        return false;
                    }
                    // A decode stopped by a request to end is not tried again: each try would make the
                    // whole picture's memory again.
                    if (isEndRequested()) {
                        return true;
                    }
                }
            }
        }
        // Tries every loader on the same opened file, including those just tried by extension.
        if (!load(target, file)) {
            return false;
        }
        if (isEndRequested()) {
            return true;
        }
    }
    // Reached when the name did not open or nothing decoded it; each open below reuses the one
    // file object.
    for (const auto& loader : loaders) {
        loader->getExtensions(extensions);
        for (const std::string& extension : extensions) {
            if (!file->open((name + "." + extension).c_str())) {
                if (!loader->load(target, file)) {
                    return false;
                }
                if (isEndRequested()) {
                    return true;
                }
            }
        }
    }
    return true;
}

std::string CImageLoaders::identify(const std::string& name) {
    std::shared_ptr<CFile> file = fileFactory != nullptr ? fileFactory->create() : nullptr;
    if (file == nullptr) {
        return std::string();
    }
    // Reports the first spelling that opens, without decoding it, so a name that opens but fails
    // to decode still gives its identity here.
    if (!file->open(name.c_str())) {
        return file->getIdentity();
    }
    std::vector<std::string> extensions;
    for (const auto& loader : loaders) {
        loader->getExtensions(extensions);
        for (const std::string& extension : extensions) {
            if (!file->open((name + "." + extension).c_str())) {
                return file->getIdentity();
            }
        }
    }
    return std::string();
}

}  // namespace velmora
