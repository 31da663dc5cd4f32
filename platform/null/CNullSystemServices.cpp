/*
 * Answers platform service calls from fields that tests fill in, and records each request in a
 * list instead of carrying it out. Most calls return true on failure; removeAbandonedFile instead
 * returns what std::filesystem::remove reports, true when a file was deleted.
 */
#include "platform/null/CNullSystemServices.h"

#include <filesystem>

namespace velmora {

std::string CNullSystemServices::getSpecialFolderPath(int csidl) {
    auto it = specialFolders.find(csidl);
    return it == specialFolders.end() ? std::string() : it->second;
}

bool CNullSystemServices::getSystemVersion(int& major, int& minor) {
    major = versionMajor;
    minor = versionMinor;
    return false;
}

void CNullSystemServices::enumerateFontFamilies(std::set<std::string>& out, bool outlineOnly,
                                                bool fixedPitchOnly, bool japaneseOnly) {
    for (const SFont& font : fonts) {
        if ((outlineOnly && !font.outline) || (fixedPitchOnly && !font.fixedPitch) ||
            (japaneseOnly && !font.japanese)) {
            continue;
        }
        out.insert(font.family);
    }
}

// Each lookup is recorded before answering, whether or not it finds a file.
bool CNullSystemServices::findFontFile(const std::string& family, bool, bool, bool japanese,
                                       SFontMatch& out) {
    fontLookups.push_back(family);
    auto it = fontFiles.find(family);
    // The fallback applies only when Japanese is asked for and the family itself is missing.
    if (it == fontFiles.end() && japanese) {
        it = fontFiles.find(fontForJapanese);
    }
    if (it == fontFiles.end()) {
        return true;
    }
    out = it->second;
    return false;
}

bool CNullSystemServices::startProgram(const std::string& path, const std::vector<std::string>& arguments,
                                       const std::string& folder, bool quiet, bool wait, int* exitStatus) {
    if (failStart) {
        return true;
    }
    started.push_back(SStart{path, arguments, folder, quiet, wait});
    // The exit status is written only for a waited start with somewhere to put it.
    if (wait && exitStatus != nullptr) {
        *exitStatus = programExitStatus;
    }
    return false;
}

bool CNullSystemServices::openWithDesktop(const std::string& target, bool, int* exitStatus) {
    if (failOpen) {
        return true;
    }
    opened.push_back(target);
    if (exitStatus != nullptr) {
        *exitStatus = openExitStatus;
    }
    return false;
}

// The handle is the address of the SLibrary in the map, which findSymbol casts back and
// unloadLibrary compares; std::map keeps that address valid while other entries are added.
void* CNullSystemServices::loadLibrary(const std::string& path) {
    auto it = libraries.find(path);
    if (it == libraries.end()) {
        return nullptr;
    }
    loads.push_back(path);
    return &it->second;
}

void* CNullSystemServices::findSymbol(void* library, const std::string& name) {
    auto& symbols = static_cast<SLibrary*>(library)->symbols;
    auto it = symbols.find(name);
    return it == symbols.end() ? nullptr : it->second;
}

void CNullSystemServices::unloadLibrary(void* library) {
    // Unloading only records the path; the library stays loadable and its handle stays usable.
    for (auto& [path, entry] : libraries) {
        if (&entry == library) {
            unloads.push_back(path);
        }
    }
}

EInstanceLock CNullSystemServices::lockInstance(const std::string& name) {
    locks.push_back(name);
    return lockAnswer;
}

bool CNullSystemServices::flushToDisk(std::FILE* file) {
    ++flushes;
    // Only the C stream's buffer is flushed; true means fflush failed.
    return std::fflush(file) != 0;
}

bool CNullSystemServices::holdWrittenFile(std::FILE*, const std::string& path) {
    heldFiles.push_back(path);
    return false;
}

bool CNullSystemServices::removeAbandonedFile(const std::string& path, bool) {
    removedFiles.push_back(path);
    std::error_code error;
    // The error code overload keeps a missing or unremovable file from throwing.
    return std::filesystem::remove(path, error);
}

}  // namespace velmora
