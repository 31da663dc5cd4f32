#include "foundation/CAtomicFile.h"

#include <filesystem>
#include <random>

#include "foundation/SystemServices.h"
#include "platform/ISystemServices.h"

namespace velmora {

namespace fs = std::filesystem;

CAtomicFile::~CAtomicFile() {
    abandon();
}

bool CAtomicFile::open(const std::string& path, int encoding, EFileBase base) {
    abandon();
    std::string systemPath;
    size_t prefixLength = 0;
    if (path.empty() || !toSystemPath(path, encoding, base, systemPath, &prefixLength)) {
        return true;
    }
    // A file that exists under another case is the one to replace, as on the system the game was made on.
    std::error_code error;
    std::string found;
    if (!fs::exists(fs::symlink_status(systemPath, error)) &&
        findPathIgnoringCase(systemPath, prefixLength, found)) {
        systemPath = found;
    }
    fs::path target(systemPath);
    if (!target.has_filename() || fs::is_directory(target, error)) {
        return true;
    }
    fs::path folder = target.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, error);
    }
    std::random_device random;
    for (int attempt = 0; attempt < 16 && stream == nullptr; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), ".%08x.tmp", static_cast<unsigned>(random()));
        fs::path temporary = folder / ("." + target.filename().string() + suffix);
        // "x": never reuse a file that is already there.
        stream = std::fopen(temporary.c_str(), "wbx");
        if (stream != nullptr) {
            temporaryPath = temporary.string();
        }
    }
    if (stream == nullptr) {
        return true;
    }
    targetPath = target.string();
    failed = false;
    return false;
}

bool CAtomicFile::write(const void* data, size_t size) {
    if (stream == nullptr) {
        return true;
    }
    if (size > 0 && std::fwrite(data, 1, size, stream) != size) {
        failed = true;
    }
    return failed;
}

bool CAtomicFile::commit() {
    if (stream == nullptr) {
        return true;
    }
    bool bad = failed || std::ferror(stream) != 0 || std::fflush(stream) != 0;
    ISystemServices* services = getSystemServices();
    if (!bad && services != nullptr) {
        bad = services->flushToDisk(stream);
    }
    bad = std::fclose(stream) != 0 || bad;
    stream = nullptr;
    std::error_code error;
    if (!bad) {
        fs::rename(temporaryPath, targetPath, error);
        bad = static_cast<bool>(error);
    }
    if (bad) {
        fs::remove(temporaryPath, error);
    }
    temporaryPath.clear();
    targetPath.clear();
    return bad;
}

void CAtomicFile::abandon() {
    if (stream != nullptr) {
        std::fclose(stream);
        stream = nullptr;
    }
    if (!temporaryPath.empty()) {
        std::error_code error;
        fs::remove(temporaryPath, error);
        temporaryPath.clear();
    }
    targetPath.clear();
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size, int encoding,
                         EFileBase base) {
    CAtomicFile file;
    if (file.open(path, encoding, base) || file.write(data, size)) {
        return true;
    }
    return file.commit();
}

}  // namespace velmora
