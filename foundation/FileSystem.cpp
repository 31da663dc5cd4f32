/*
 * Maps game paths to system paths through toSystemPath, then creates, removes, tests and dates
 * files there, and formats a broken-down time as text. Lookups of existing things go through
 * existingSystemPath, which falls back to a case-insensitive match when the exact system path does
 * not exist, so a name written in another letter case still finds its file. Creation uses the
 * exact path toSystemPath gives. The two creating functions report failure as true, and the
 * filesystem calls report errors through std::error_code rather than exceptions.
 */
#include "foundation/FileSystem.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "foundation/StringUtils.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The existing path, or the one that differs only in case, or the path itself when neither exists.
std::string existingOrGiven(const std::string& systemPath, size_t prefixLength) {
    // symlink_status counts a link whose target is missing as existing, so such a link is returned
    // as it is rather than swapped for a differently cased name.
    std::error_code error;
    std::string found;
    if (!fs::exists(fs::symlink_status(systemPath, error)) &&
        findPathIgnoringCase(systemPath, prefixLength, found)) {
        return found;
    }
    return systemPath;
}

// The system path of a game path as existingOrGiven finds it; false when the name has none.
bool existingSystemPath(const std::string& path, int encoding, EFileBase base, std::string& out) {
    std::string systemPath;
    size_t prefixLength = 0;
    if (path.empty() || !toSystemPath(path, encoding, base, systemPath, &prefixLength)) {
        return false;
    }
    out = existingOrGiven(systemPath, prefixLength);
    return true;
}

void makeFolders(const std::string& systemPath, size_t from) {
    // Creates each folder that ends before a slash but never the last component, which is the
    // file; searching from index 1 or later skips a leading root slash. For /a/b/c.txt from 1 it
    // makes /a, then /a/b. Errors are ignored here: the fopen that follows shows whether the path
    // could be used.
    for (size_t slash = systemPath.find('/', std::max<size_t>(from, 1)); slash != std::string::npos;
         slash = systemPath.find('/', slash + 1)) {
        std::error_code error;
        fs::create_directory(systemPath.substr(0, slash), error);
    }
}

}  // namespace

bool createFileWithDirectories(const std::string& path, std::FILE** out, int encoding, EFileBase base) {
    std::string systemPath;
    size_t prefixLength = 0;
    if (path.empty() || !toSystemPath(path, encoding, base, systemPath, &prefixLength)) {
        // A name with no system path counts as a failure, as does an empty one.
        return true;
    }
    makeFolders(systemPath, 1);
    std::FILE* file = std::fopen(systemPath.c_str(), "wb");
    if (file == nullptr) {
        return true;
    }
    if (out != nullptr) {
        *out = file;
    } else {
        std::fclose(file);
    }
    return false;
}

bool createDirectories(const std::string& path, int encoding, EFileBase base) {
    std::string systemPath;
    if (path.empty() || !toSystemPath(path, encoding, base, systemPath)) {
        return true;
    }
    std::error_code error;
    fs::create_directories(systemPath, error);
    // Success is judged by the folder being there afterwards, so a folder that already existed is
    // success while a file of that name is failure.
    return !fs::is_directory(systemPath, error);
}

void removeFile(const std::string& path, int encoding, EFileBase base) {
    std::string target;
    std::error_code error;
    // symlink_status does not follow links: a link to a folder is removed as a link, while a real
    // folder is left alone.
    if (existingSystemPath(path, encoding, base, target) &&
        !fs::is_directory(fs::symlink_status(target, error))) {
        fs::remove(target, error);
    }
}

bool fileExists(const std::string& path, int encoding, EFileBase base) {
    std::string target;
    std::error_code error;
    // fs::exists follows links and also holds for folders, so a folder, or a link to an existing
    // file, answers true.
    return existingSystemPath(path, encoding, base, target) && fs::exists(target, error);
}

bool folderExists(const std::string& path, int encoding, EFileBase base) {
    std::string target;
    std::error_code error;
    return existingSystemPath(path, encoding, base, target) && fs::is_directory(target, error);
}

std::time_t getFileModifiedTime(const std::string& path, std::tm* out, int encoding, EFileBase base) {
    std::string target;
    std::error_code error;
    if (!existingSystemPath(path, encoding, base, target) || !fs::is_regular_file(target, error)) {
        return 0;
    }
    fs::file_time_type written = fs::last_write_time(target, error);
    if (error) {
        return 0;
    }
    // file_clock has its own epoch; to_sys turns the time into system_clock time before it becomes
    // a time_t.
    auto systemTime = std::chrono::file_clock::to_sys(written);
    std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(systemTime));
    std::tm local{};
    {
        // localtime shares one buffer within the process.
        static std::mutex mutex;
        std::lock_guard<std::mutex> lock(mutex);
        const std::tm* converted = std::localtime(&seconds);
        if (converted == nullptr) {
            return 0;
        }
        local = *converted;
    }
    // mktime ignores tm_yday, and tm_isdst 0 makes it read the fields as standard time instead of
    // deciding on daylight saving itself; out receives these zeroed fields too.
    local.tm_yday = 0;
    local.tm_isdst = 0;
    if (out != nullptr) {
        *out = local;
    }
    // mktime may normalise the structure it is given, so it works on a copy.
    std::tm copy = local;
    return std::mktime(&copy);
}

std::string formatFileTime(const std::tm& time, std::string format, int encoding) {
    if (format.empty()) {
        format = "yyyy/MM/dd hh:mm:ss";
    }
    // Each value is printed alone into 16 bytes, enough for any int.
    auto number = [](const char* pattern, int value) {
        char text[16];
        std::snprintf(text, sizeof(text), pattern, value);
        return std::string(text);
    };
    // The long token wins; the short one is replaced only when the long one is absent.
    auto replaceToken = [&](const char* longToken, const char* shortToken, int longValue, int shortValue,
                            const char* longPattern, const char* shortPattern = "%d") {
        // Whole characters: a Shift_JIS character may end in the byte of a letter ("ノ" is 83 6D, "m").
        if (findText(format, longToken, encoding) != std::string::npos) {
            format = replaceAll(format, longToken, number(longPattern, longValue), encoding);
        } else {
            format = replaceAll(format, shortToken, number(shortPattern, shortValue), encoding);
        }
    };
    // Every inserted value is digits or a sign, so a later token never matches text that an
    // earlier replacement wrote. With "mm" in the format a minute of 7 becomes "07"; with only "m"
    // it becomes "7".
    int year = time.tm_year + 1900;
    // "yy" gives the last two digits zero-padded, so a year ending in 05 writes "05".
    replaceToken("yyyy", "yy", year, year % 100, "%d", "%02d");
    replaceToken("MM", "M", time.tm_mon + 1, time.tm_mon + 1, "%02d");
    replaceToken("dd", "d", time.tm_mday, time.tm_mday, "%02d");
    replaceToken("hh", "h", time.tm_hour, time.tm_hour, "%02d");
    replaceToken("mm", "m", time.tm_min, time.tm_min, "%02d");
    replaceToken("ss", "s", time.tm_sec, time.tm_sec, "%02d");
    return format;
}

}  // namespace velmora
