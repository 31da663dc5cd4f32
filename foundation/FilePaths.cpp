#include "foundation/FilePaths.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::mutex g_basesMutex;
std::string g_gameFolder;
std::string g_saveFolder;

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Conversion between the game's encoding and UTF-8 for the paths the system sees. A path with a spot that
// does not convert is refused rather than opened under a mangled name.
bool convertToUtf8(const std::string& text, int encoding, std::string& out) {
    if (encoding == kEncodingUtf8 || isAscii(text)) {
        out = text;
        return true;
    }
    return !convertText(text, charsetOfEncoding(encoding), ECharset::Utf8, out, false);
}

bool convertFromUtf8(const std::string& text, int encoding, std::string& out) {
    if (encoding == kEncodingUtf8 || isAscii(text)) {
        out = text;
        return true;
    }
    return !convertText(text, ECharset::Utf8, charsetOfEncoding(encoding), out, false);
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::string lowerAscii(const std::string& text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lowerAscii(c); });
    return out;
}

// Listings of the directories that case-insensitive lookups walked, checked against the directory's
// modification time before each use, so a miss costs one stat instead of a directory scan.
class CDirectoryListings {
public:
    // The entry of dir whose name equals name ignoring ASCII case (the first in byte order); false when
    // there is none or dir cannot be listed.
    bool find(const std::string& dir, const std::string& name, std::string& actual) {
        std::error_code error;
        const std::string listed = dir.empty() ? std::string(".") : dir;
        fs::file_time_type stamp = fs::last_write_time(listed, error);
        if (error) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex);
        auto it = listings.find(listed);
        if (it == listings.end() || it->second.stamp != stamp) {
            if (listings.size() >= kMaximumDirectories) {
                listings.clear();
            }
            SListing listing;
            listing.stamp = stamp;
            for (fs::directory_iterator entry(listed, error), end; !error && entry != end;
                 entry.increment(error)) {
                std::string entryName = entry->path().filename().string();
                auto [slot, added] = listing.names.emplace(lowerAscii(entryName), entryName);
                if (!added && entryName < slot->second) {
                    slot->second = entryName;
                }
            }
            it = listings.insert_or_assign(listed, std::move(listing)).first;
        }
        auto hit = it->second.names.find(lowerAscii(name));
        if (hit == it->second.names.end()) {
            return false;
        }
        actual = hit->second;
        return true;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        listings.clear();
    }

private:
    static constexpr size_t kMaximumDirectories = 256;

    struct SListing {
        fs::file_time_type stamp;
        std::unordered_map<std::string, std::string> names;  // lower-cased name -> name on disk
    };

    std::mutex mutex;
    std::unordered_map<std::string, SListing> listings;
};

CDirectoryListings g_listings;

}  // namespace

void CFileBases::setGameFolder(const std::string& utf8) {
    std::lock_guard<std::mutex> lock(g_basesMutex);
    g_gameFolder = utf8;
}

void CFileBases::setSaveFolder(const std::string& utf8) {
    std::lock_guard<std::mutex> lock(g_basesMutex);
    g_saveFolder = utf8;
}

std::string CFileBases::getGameFolder() {
    return get(EFileBase::Game);
}

std::string CFileBases::getSaveFolder() {
    return get(EFileBase::Save);
}

std::string CFileBases::get(EFileBase base) {
    std::lock_guard<std::mutex> lock(g_basesMutex);
    return base == EFileBase::Save ? g_saveFolder : g_gameFolder;
}

void CFileBases::reset() {
    std::lock_guard<std::mutex> lock(g_basesMutex);
    g_gameFolder.clear();
    g_saveFolder.clear();
}

bool convertPathToUtf8(const std::string& path, int encoding, std::string& out) {
    if (!convertToUtf8(path, encoding, out)) {
        return false;
    }
    // In UTF-8 no byte of a multibyte character is below 0x80, so every 0x5C left now is a separator.
    std::replace(out.begin(), out.end(), '\\', '/');
    return true;
}

bool toSystemPath(const std::string& path, int encoding, EFileBase base, std::string& out,
                  size_t* prefixLength) {
    std::string converted;
    if (!convertPathToUtf8(path, encoding, converted)) {
        return false;
    }
    std::string folder = converted.empty() || converted[0] == '/' ? std::string() : CFileBases::get(base);
    if (folder.empty()) {
        out = std::move(converted);
        if (prefixLength != nullptr) {
            *prefixLength = out.empty() || out[0] != '/' ? 0 : 1;
        }
        return true;
    }
    if (folder.back() != '/') {
        folder.push_back('/');
    }
    if (prefixLength != nullptr) {
        *prefixLength = folder.size();
    }
    out = folder + converted;
    return true;
}

bool fromSystemPath(const std::string& utf8, int encoding, std::string& out) {
    return convertFromUtf8(utf8, encoding, out);
}

bool findPathIgnoringCase(const std::string& systemPath, size_t prefixLength, std::string& found) {
    prefixLength = std::min(prefixLength, systemPath.size());
    std::string current = systemPath.substr(0, prefixLength);
    size_t pos = prefixLength;
    while (pos <= systemPath.size()) {
        size_t slash = systemPath.find('/', pos);
        size_t end = slash == std::string::npos ? systemPath.size() : slash;
        std::string segment = systemPath.substr(pos, end - pos);
        if (segment.empty() || segment == "." || segment == "..") {
            current += segment;
        } else {
            std::string actual;
            std::string dir = current;
            if (dir.size() > 1 && dir.back() == '/') {
                dir.pop_back();
            }
            if (!g_listings.find(dir, segment, actual)) {
                return false;
            }
            current += actual;
        }
        if (slash == std::string::npos) {
            break;
        }
        current.push_back('/');
        pos = slash + 1;
    }
    std::error_code error;
    if (!fs::exists(current, error)) {
        return false;
    }
    found = std::move(current);
    return true;
}

void clearDirectoryListingCache() {
    g_listings.clear();
}

}  // namespace velmora
