#include "foundation/SystemServices.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "foundation/CUrl.h"
#include "foundation/CommandLine.h"
#include "foundation/FilePaths.h"
#include "foundation/TextEncoding.h"
#include "platform/ISystemServices.h"

namespace velmora {

namespace {

ISystemServices* g_services = nullptr;

// Library name as the script gave it -> its handle. Used from the main thread only.
std::map<std::string, void*> g_plugins;

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// "scheme:" at the start of text, lower-cased, read as every URL is; empty when there is none. One letter
// before ":" is a drive.
std::string urlScheme(const std::string& text) {
    std::string scheme = CUrl(text).getScheme();
    if (scheme.size() < 2) {
        return std::string();
    }
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), lowerAscii);
    return scheme;
}

// A plug-in name must stay inside the game folder: relative and without a ".." segment.
bool isConfinedName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (name.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// The path, then, when it ends in the Windows ending (in any case), the same path with the ending that
// stands for it here.
std::vector<std::string> withWindowsEnding(const std::string& path, const std::string& windowsEnding,
                                           const std::string& ending) {
    std::vector<std::string> candidates = {path};
    const size_t n = windowsEnding.size();
    if (path.size() > n) {
        std::string tail = path.substr(path.size() - n);
        for (char& c : tail) {
            c = lowerAscii(c);
        }
        if (tail == windowsEnding) {
            candidates.push_back(path.substr(0, path.size() - n) + ending);
        }
    }
    return candidates;
}

// The plug-in file in the game folder: the name as given (its case fixed if needed), or, for a name that
// ends in ".dll", the shared object of the same name ending in ".so".
std::string findPluginFile(const std::string& name) {
    std::string systemPath;
    size_t prefixLength = 0;
    if (!toSystemPath(name, g_textEncoding, EFileBase::Game, systemPath, &prefixLength)) {
        return std::string();
    }
    const std::vector<std::string> candidates = withWindowsEnding(systemPath, ".dll", ".so");
    for (const std::string& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
        std::string found;
        if (findPathIgnoringCase(candidate, prefixLength, found) &&
            std::filesystem::is_regular_file(found, error)) {
            return found;
        }
    }
    return std::string();
}

// Whether path names something below folder (both without links, "." or "..").
bool liesInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto [inFolder, inPath] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return inFolder == folder.end() && inPath != path.end();
}

// The program a game names inside its own folder (a relative name without ".."): the file as given (its
// case fixed if needed) when it is a regular file that may be run, or, for a name that ends in ".exe",
// the program of the same name without it. Empty when there is none.
std::string findProgramFile(const std::string& name) {
    if (!isConfinedName(name)) {
        return std::string();
    }
    std::string systemPath;
    size_t prefixLength = 0;
    if (!toSystemPath(name, kEncodingUtf8, EFileBase::Game, systemPath, &prefixLength)) {
        return std::string();
    }
    const std::vector<std::string> candidates = withWindowsEnding(systemPath, ".exe", "");
    namespace fs = std::filesystem;
    const auto runnable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    for (const std::string& candidate : candidates) {
        std::string found;
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
            found = candidate;
        } else if (!findPathIgnoringCase(candidate, prefixLength, found) ||
                   !fs::is_regular_file(found, error)) {
            continue;
        }
        if ((fs::status(found, error).permissions() & runnable) == fs::perms::none || error) {
            continue;
        }
        // A link that leads out of the game folder does not make a program of the game.
        fs::path real = fs::canonical(found, error);
        fs::path gameFolder = error ? fs::path() : fs::canonical(CFileBases::getGameFolder(), error);
        if (error || !liesInside(real, gameFolder)) {
            continue;
        }
        std::string absolute = fs::absolute(found, error).string();
        if (!error) {
            return absolute;
        }
    }
    return std::string();
}

}  // namespace

void setSystemServices(ISystemServices* services) {
    g_services = services;
}

ISystemServices* getSystemServices() {
    return g_services;
}

bool isEndRequested() {
    return g_services != nullptr && g_services->isEndRequested();
}

CPlayerFilesScope::CPlayerFilesScope(bool writing) : services(g_services) {
    if (services != nullptr) {
        previous = services->writePlayerFiles(writing);
    }
}

CPlayerFilesScope::~CPlayerFilesScope() {
    if (services != nullptr) {
        services->writePlayerFiles(previous);
    }
}

std::string getModulePath() {
    return g_services == nullptr ? std::string() : g_services->getModulePath();
}

std::string getSpecialFolderPath(int csidl) {
    return g_services == nullptr ? std::string() : g_services->getSpecialFolderPath(csidl);
}

bool getWindowsVersion(int& major, int& minor) {
    // Games compare this with Windows version numbers to choose between old and new ways of doing
    // things; this system's own version (a kernel release such as "6.1") would read as an old Windows and
    // lead them down a legacy path. They are given the version of the newest Windows they can know,
    // which Windows 10 and 11 both report.
    major = kNewestWindowsMajor;
    minor = kNewestWindowsMinor;
    return g_services == nullptr;
}

void enumerateFontFamilies(std::set<std::string>& out, bool trueTypeOnly, bool fixedPitchOnly,
                           bool shiftJisOnly) {
    if (g_services != nullptr) {
        g_services->enumerateFontFamilies(out, trueTypeOnly, fixedPitchOnly, shiftJisOnly);
    }
}

bool findFontFile(const std::string& family, bool bold, bool italic, bool japanese, SFontMatch& out) {
    return g_services == nullptr || g_services->findFontFile(family, bold, italic, japanese, out);
}

bool shellExecute(const std::string& file, const std::string& parameters, bool hide, bool wait,
                  uint32_t* exitCode) {
    if (g_services == nullptr || file.empty()) {
        return true;
    }
    std::string target;
    std::string scheme = urlScheme(file);
    if (scheme.empty()) {
        // A program of the game's own folder is started itself, with the parameters as its arguments.
        // A document that only looks runnable (files from Windows disks often do) does not start and is
        // opened as the document it is.
        std::string program = findProgramFile(file);
        int status = 0;
        if (!program.empty() &&
            !g_services->startProgram(program, splitProgramParameters(parameters),
                                      CFileBases::getGameFolder(), hide, wait, wait ? &status : nullptr)) {
            if (wait && exitCode != nullptr) {
                *exitCode = static_cast<uint32_t>(status);
            }
            return false;
        }
    }
    // Documents and links go to the desktop's opener, which takes no parameters.
    if (!parameters.empty()) {
        return true;
    }
    if (!scheme.empty()) {
        if (scheme != "http" && scheme != "https" && scheme != "mailto") {
            return true;
        }
        target = file;
    } else {
        // Documents are named in UTF-8; the path handed on is absolute, so the opener never takes it for
        // one of its own options.
        std::string systemPath;
        size_t prefixLength = 0;
        if (!toSystemPath(file, kEncodingUtf8, EFileBase::Game, systemPath, &prefixLength)) {
            return true;
        }
        std::error_code error;
        std::string found;
        if (std::filesystem::exists(systemPath, error)) {
            found = systemPath;
        } else if (!findPathIgnoringCase(systemPath, prefixLength, found)) {
            return true;
        }
        systemPath = found;
        target = std::filesystem::absolute(systemPath, error).string();
        if (error) {
            return true;
        }
    }
    int status = 0;
    if (g_services->openWithDesktop(target, wait, wait ? &status : nullptr)) {
        return true;
    }
    if (wait && exitCode != nullptr) {
        *exitCode = static_cast<uint32_t>(status);
    }
    return false;
}

std::string callPlugin(const std::string& library, const std::string& function, const std::string& argument,
                       EPluginFailure* failure) {
    EPluginFailure ignored;
    EPluginFailure& why = failure != nullptr ? *failure : ignored;
    why = EPluginFailure::None;
    if (g_services == nullptr) {
        why = EPluginFailure::NotLoaded;
        return std::string();
    }
    auto it = g_plugins.find(library);
    if (it == g_plugins.end()) {
        if (!isConfinedName(library)) {
            why = EPluginFailure::Outside;
            return std::string();
        }
        std::string file = findPluginFile(library);
        if (file.empty()) {
            why = EPluginFailure::NotFound;
            return std::string();
        }
        std::error_code error;
        std::string absolute = std::filesystem::absolute(file, error).string();
        void* handle = error ? nullptr : g_services->loadLibrary(absolute);
        if (handle == nullptr) {
            why = EPluginFailure::NotLoaded;
            return std::string();
        }
        it = g_plugins.emplace(library, handle).first;
    }
    using TextFunction = const char* (*)(const char*);
    using DeleteFunction = void (*)(const char*);
    auto call = reinterpret_cast<TextFunction>(g_services->findSymbol(it->second, function));
    if (call == nullptr) {
        why = EPluginFailure::NoFunction;
        return std::string();
    }
    const char* result = call(argument.c_str());
    if (result == nullptr) {
        return std::string();
    }
    // Only a plug-in that frees its own text can hand one back; without "Delete" the text is not used.
    auto release = reinterpret_cast<DeleteFunction>(g_services->findSymbol(it->second, "Delete"));
    if (release == nullptr) {
        why = EPluginFailure::NoDelete;
        return std::string();
    }
    std::string copy(result);
    release(result);
    return copy;
}

void freePlugins() {
    if (g_services != nullptr) {
        for (auto& [name, handle] : g_plugins) {
            g_services->unloadLibrary(handle);
        }
    }
    g_plugins.clear();
}

}  // namespace velmora
