#include "script/tags/GameFolders.h"

#include <filesystem>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

const char kOutsideGameFolders[] = "%sパラメータのファイルがゲームフォルダとセーブフォルダの外にあります。";

namespace {

// Absolute and with "." and ".." resolved by the text alone, so a path cannot climb out through "..".
bool normalized(const std::string& path, fs::path& out) {
    std::error_code error;
    fs::path absolute = fs::absolute(path.empty() ? fs::path(".") : fs::path(path), error);
    if (error) {
        return false;
    }
    out = absolute.lexically_normal();
    return true;
}

// True when path lies below folder (the folder itself does not count).
bool isBelow(const fs::path& path, const fs::path& folder) {
    auto part = path.begin();
    for (const fs::path& segment : folder) {
        if (segment.empty()) {
            continue;  // the trailing separator of "a/b/"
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

bool isInGameOrSaveFolder(const std::string& path, int encoding, EFileBase base) {
    std::string systemPath;
    fs::path target;
    if (path.empty() || !toSystemPath(path, encoding, base, systemPath) || !normalized(systemPath, target)) {
        return false;
    }
    for (EFileBase folderBase : {EFileBase::Game, EFileBase::Save}) {
        fs::path folder;
        if (normalized(CFileBases::get(folderBase), folder) && isBelow(target, folder)) {
            return true;
        }
    }
    return false;
}

}  // namespace velmora
