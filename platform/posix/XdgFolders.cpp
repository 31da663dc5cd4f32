/*
 * Maps folder numbers (csidl) to XDG base and user folders on POSIX. Each lookup reads the
 * environment first, then falls back to the home folder, taken from HOME or the password database.
 * For user folders such as Documents, it also parses the user-dirs.dirs file under the
 * configuration folder. Nothing is cached, so every call reads the environment and the file
 * afresh.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <string>

#include "platform/CacheFolder.h"
#include "platform/RegularFile.h"
#include "platform/posix/CPosixSystemServices.h"

namespace velmora {

namespace {

// The user's folder list is a few lines; no more of it is read.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;

// HOME counts only when absolute; otherwise the real user's password entry is used. An empty
// string means neither gave a folder.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    // If the entry needs more than these 4096 bytes, getpwuid_r fails and the result is empty.
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return std::string();
}

// $variable when it holds an absolute path, else home + fallback.
std::string baseFolder(const char* variable, const char* fallback) {
    // A relative or empty value is ignored: with XDG_CACHE_HOME unset and HOME=/home/a, the cache
    // folder is /home/a/.cache.
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/" + fallback;
}

// A folder of the user-dirs.dirs file ("XDG_DOCUMENTS_DIR="$HOME/Documents""), else home + fallback.
std::string userFolder(const std::string& key, const char* fallback) {
    // Without a home folder the result is empty, even when the file lists an absolute path.
    std::string home = homeFolder();
    if (home.empty()) {
        return std::string();
    }
    std::string text;
    // openRegularFile refuses anything but a regular file, so a FIFO or folder at this path yields
    // no text and the fallback is used.
    if (std::FILE* file = openRegularFile(baseFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs")) {
        char buffer[4096];
        size_t n;
        // Reading stops once at least kMaxUserDirsBytes are held; the last read can add up to one
        // buffer beyond that.
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < kMaxUserDirsBytes) {
            text.append(buffer, n);
        }
        std::fclose(file);
    }
    std::istringstream lines(text);
    std::string line;
    const std::string prefix = key + "=\"";
    while (std::getline(lines, line)) {
        // Only lines of the exact form KEY="value" count: the key must start the line and the last
        // character must be a quote.
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') {
            continue;
        }
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // Only a leading $HOME is replaced: "$HOME/Documents" with home /home/a gives
        // /home/a/Documents. Other variables stay as written.
        if (value.rfind("$HOME", 0) == 0) {
            value = home + value.substr(5);
        }
        // A relative value is skipped and later lines with the same key are still tried; the first
        // absolute one wins.
        if (!value.empty() && value[0] == '/') {
            return value;
        }
    }
    // Reached when the file is absent, unreadable or has no usable line for the key.
    return home + "/" + fallback;
}

}  // namespace

std::string getUserCacheFolder() {
    return baseFolder("XDG_CACHE_HOME", ".cache");
}

// Unknown numbers give an empty string. Both application-data kinds share one XDG folder, and the
// internet cache is the same folder getUserCacheFolder returns.
std::string getXdgFolderForCsidl(int csidl) {
    switch (csidl) {
        case 0x00:  // desktop
        case 0x10:  // desktop folder
            return userFolder("XDG_DESKTOP_DIR", "Desktop");
        case 0x05:  // documents
            return userFolder("XDG_DOCUMENTS_DIR", "Documents");
        case 0x0D:  // music
            return userFolder("XDG_MUSIC_DIR", "Music");
        case 0x0E:  // videos
            return userFolder("XDG_VIDEOS_DIR", "Videos");
        case 0x27:  // pictures
            return userFolder("XDG_PICTURES_DIR", "Pictures");
        case 0x15:  // templates
            return userFolder("XDG_TEMPLATES_DIR", "Templates");
        case 0x1A:  // application data (roaming)
        case 0x1C:  // application data (local)
            return baseFolder("XDG_DATA_HOME", ".local/share");
        case 0x14:  // fonts
            return baseFolder("XDG_DATA_HOME", ".local/share") + "/fonts";
        case 0x20:  // internet cache
            return baseFolder("XDG_CACHE_HOME", ".cache");
        case 0x28:  // the user's profile
            return homeFolder();
        default:
            return std::string();
    }
}

}  // namespace velmora
