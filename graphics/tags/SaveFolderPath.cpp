#include "graphics/tags/SaveFolderPath.h"

#include <filesystem>
#include <system_error>

#include "foundation/FilePaths.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// True when path lies below folder (the folder itself does not count); both absolute and normal.
bool isBelow(const fs::path& path, const fs::path& folder) {
    auto part = path.begin();
    for (const fs::path& segment : folder) {
        if (segment.empty()) {
            continue;
        }
        if (part == path.end() || *part != segment) {
            return false;
        }
        ++part;
    }
    for (; part != path.end(); ++part) {
        if (!part->empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool isConfinedToSaveFolder(const std::string& name, int encoding) {
    std::string relative;
    if (name.empty() || !convertPathToUtf8(name, encoding, relative) || relative.empty() ||
        relative[0] == '/') {
        return false;
    }
    for (const fs::path& segment : fs::path(relative)) {
        if (segment == "..") {
            return false;
        }
    }
    std::string target;
    if (!toSystemPath(name, encoding, EFileBase::Save, target)) {
        return false;
    }
    // Links are followed as far as the path exists: a folder or file that points elsewhere is outside.
    std::error_code error;
    const std::string base = CFileBases::getSaveFolder();
    const fs::path folder =
        fs::weakly_canonical(fs::absolute(base.empty() ? fs::path(".") : fs::path(base)), error);
    if (error) {
        return false;
    }
    const fs::path resolved = fs::weakly_canonical(fs::absolute(target), error);
    return !error && isBelow(resolved.lexically_normal(), folder.lexically_normal());
}

}  // namespace velmora
