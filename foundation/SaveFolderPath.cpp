#include "foundation/SaveFolderPath.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/FilePaths.h"

namespace velmora {

namespace fs = std::filesystem;

const char kOutsideSaveFolder[] = "セーブフォルダの外にはファイルを書き込めません。";

namespace {

// Every link resolved, as far as the path exists.
bool resolved(const fs::path& path, fs::path& out) {
    std::error_code error;
    out = fs::weakly_canonical(fs::absolute(path, error), error);
    return !error;
}

// True when path lies strictly below folder.
bool isBelow(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// Whether path, a system path, or the links on its way lead out of folder.
bool linksLeave(const std::string& path, const fs::path& folder) {
    fs::path target;
    if (!resolved(path, target) || !isBelow(target, folder)) {
        return true;
    }
    // A link to a file that does not exist yet resolves to itself; where it points counts.
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(path, error))) {
        const fs::path link = fs::read_symlink(path, error);
        if (error || !resolved(fs::path(path).parent_path() / link, target) || !isBelow(target, folder)) {
            return true;
        }
    }
    return false;
}

// Whether the links of path end at an existing regular file that takesTarget takes.
bool endsAtTakenFile(const std::string& path, const std::function<bool(const std::string&)>& takesTarget) {
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    return !error && fs::is_regular_file(fs::status(target, error)) && takesTarget(target.string());
}

}  // namespace

bool leavesSaveFolder(const std::string& name, int encoding) {
    return leavesSaveFolder(name, encoding, nullptr);
}

bool leavesSaveFolder(const std::string& name, int encoding,
                      const std::function<bool(const std::string& target)>& takesTarget) {
    std::string utf8;
    if (name.empty() || !convertPathToUtf8(name, encoding, utf8) || utf8.empty() || utf8.front() == '/' ||
        utf8.back() == '/') {
        return true;
    }
    for (size_t start = 0; start <= utf8.size();) {
        size_t end = utf8.find('/', start);
        if (end == std::string::npos) {
            end = utf8.size();
        }
        if (utf8.compare(start, end - start, "..") == 0) {
            return true;
        }
        start = end + 1;
    }
    const std::string saveFolder = CFileBases::getSaveFolder();
    fs::path folder;
    std::string systemPath;
    size_t prefixLength = 0;
    if (!resolved(saveFolder.empty() ? fs::path(".") : fs::path(saveFolder), folder) ||
        !toSystemPath(name, encoding, EFileBase::Save, systemPath, &prefixLength)) {
        return true;
    }
    // The writer replaces a file that exists under another case; that one must stay inside too.
    std::vector<std::string> candidates{systemPath};
    std::error_code error;
    std::string found;
    if (!fs::exists(fs::symlink_status(systemPath, error)) &&
        findPathIgnoringCase(systemPath, prefixLength, found)) {
        candidates.push_back(found);
    }
    for (const std::string& candidate : candidates) {
        // Where the links lead out matters no more when they end at a file the caller keeps anywhere.
        if (linksLeave(candidate, folder) &&
            (takesTarget == nullptr || !endsAtTakenFile(candidate, takesTarget))) {
            return true;
        }
    }
    return false;
}

}  // namespace velmora
