#include "foundation/FilePaths.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/LimitNotes.h"
#include "foundation/NameForms.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "platform/RegularFile.h"

namespace velmora {

namespace fs = std::filesystem;

const char kFileNameTooLong[] = "ファイル名が長すぎます（%lld バイトまで）。";
const char kFileNameHoldsNul[] = "ファイル名の %lld バイト目に NUL 文字があります。";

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

// Listings of the directories that lookups of a name not found walked, keyed by the directory itself (its
// device and number, however the path to it was spelled) and checked against its modification time before
// each use, so a miss costs one stat instead of a directory scan.
class CDirectoryListings {
public:
    // The entry of dir whose name equals name ignoring ASCII case, else the one that also writes a few
    // characters in another form (foundation/NameForms.h); the first in byte order when several match. False
    // when there is none or dir cannot be listed.
    bool find(const std::string& dir, const std::string& name, std::string& actual) {
        const std::string listed = dir.empty() ? std::string(".") : dir;
        std::string identity;
        int64_t stamp = 0;
        if (!identifyPath(listed, identity, stamp)) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex);
        auto it = listings.find(identity);
        if (it == listings.end() || it->second.stamp != stamp) {
            SListing listing;
            listing.stamp = stamp;
            std::error_code error;
            for (fs::directory_iterator entry(listed, error), end; !error && entry != end;
                 entry.increment(error)) {
                std::string entryName = entry->path().filename().string();
                std::string lower = lowerAscii(entryName);
                std::string folded;
                if (foldNameForms(lower, kEncodingUtf8, folded)) {
                    keepFirst(listing.otherForms, std::move(folded), entryName);
                }
                keepFirst(listing.names, std::move(lower), std::move(entryName));
            }
            if (it == listings.end()) {
                if (listings.size() >= kMaximumDirectories) {
                    listings.erase(order.front());
                    order.pop_front();
                }
                order.push_back(identity);
            }
            it = listings.insert_or_assign(identity, std::move(listing)).first;
        }
        const SListing& listing = it->second;
        const std::string lower = lowerAscii(name);
        if (auto hit = listing.names.find(lower); hit != listing.names.end()) {
            actual = hit->second;
            return true;
        }
        // Names already in the folded form are listed under it, the others under their folded form.
        const std::string folded = foldedNameForms(lower, kEncodingUtf8);
        const std::string* found = nullptr;
        for (const TNames* names : {&listing.names, &listing.otherForms}) {
            auto hit = names->find(folded);
            if (hit != names->end() && (found == nullptr || hit->second < *found)) {
                found = &hit->second;
            }
        }
        if (found == nullptr) {
            return false;
        }
        actual = *found;
        return true;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        listings.clear();
        order.clear();
    }

    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return listings.size();
    }

private:
    // More folders than a game has; past it the one listed first goes.
    static constexpr size_t kMaximumDirectories = 256;

    using TNames = std::unordered_map<std::string, std::string>;
    struct SListing {
        int64_t stamp = 0;
        TNames names;       // lower-cased name -> name on disk
        TNames otherForms;  // lower-cased and folded name -> name on disk, for the names folding changes
    };

    static void keepFirst(TNames& names, std::string key, std::string entryName) {
        auto [slot, added] = names.emplace(std::move(key), entryName);
        if (!added && entryName < slot->second) {
            slot->second = std::move(entryName);
        }
    }

    std::mutex mutex;
    std::unordered_map<std::string, SListing> listings;
    std::deque<std::string> order;  // the keys of listings, first listed first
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

std::vector<size_t> findSeparators(const std::string& name, int encoding) {
    std::vector<size_t> separators;
    for (size_t at = 0; at < name.size();) {
        const char c = name[at];
        if (c == '/' || c == '\\') {
            separators.push_back(at);
            ++at;
        } else if (encoding == kEncodingUtf8) {
            // No byte of a UTF-8 multibyte character is below 0x80: every other byte may be looked at alone.
            ++at;
        } else {
            at += getCharacterLength(name.data(), at, name.size(), encoding);
        }
    }
    return separators;
}

bool normalizeFileName(const std::string& name, int encoding, char separator, std::string& out) {
    if (name.size() > kMaxFileNameBytes || name.find('\0') != std::string::npos) {
        return false;
    }
    std::string result;
    result.reserve(name.size());
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) {
        result.push_back(separator);
    }
    const size_t start = result.size();
    size_t begin = 0;
    bool endsInFolder = false;
    const auto take = [&](size_t end) {
        const std::string_view segment(name.data() + begin, end - begin);
        endsInFolder = segment.empty() || segment == ".";
        if (endsInFolder) {
            return;
        }
        if (result.size() > start) {
            result.push_back(separator);
        }
        result.append(segment);
    };
    for (const size_t at : findSeparators(name, encoding)) {
        take(at);
        begin = at + 1;
    }
    take(name.size());
    // "dir/" and "dir/." name a folder, not a file called "dir".
    if (endsInFolder && result.size() > start) {
        result.push_back(separator);
    }
    out = std::move(result);
    return true;
}

bool collapseParentSegments(const std::string& name, int encoding, std::string& out) {
    std::string normalized;
    if (!normalizeFileName(name, encoding, '/', normalized) ||
        (!normalized.empty() && normalized[0] == '/')) {
        return false;
    }
    // No character of the game's encodings holds "/" as a byte of its own.
    std::vector<std::string_view> kept;
    size_t begin = 0;
    while (begin <= normalized.size()) {
        size_t end = normalized.find('/', begin);
        if (end == std::string::npos) {
            end = normalized.size();
        }
        const std::string_view segment(normalized.data() + begin, end - begin);
        if (segment == "..") {
            if (kept.empty()) {
                return false;
            }
            kept.pop_back();
        } else {
            kept.push_back(segment);
        }
        begin = end + 1;
    }
    std::string joined;
    for (const std::string_view segment : kept) {
        if (!joined.empty()) {
            joined += '/';
        }
        joined += segment;
    }
    out = std::move(joined);
    return true;
}

void noteRefusedFileName(const std::string& name) {
    if (const size_t nul = name.find('\0'); nul != std::string::npos) {
        noteLimit(kFileNameHoldsNul, static_cast<long long>(nul) + 1);
    } else if (name.size() > kMaxFileNameBytes) {
        noteLimit(kFileNameTooLong, static_cast<long long>(kMaxFileNameBytes));
    }
}

bool convertPathToUtf8(const std::string& path, int encoding, std::string& out) {
    std::string normalized;
    return normalizeFileName(path, encoding, '/', normalized) && convertToUtf8(normalized, encoding, out);
}

bool toSystemPath(const std::string& path, int encoding, EFileBase base, std::string& out,
                  size_t* prefixLength) {
    std::string converted;
    if (!convertPathToUtf8(path, encoding, converted)) {
        noteRefusedFileName(path);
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

size_t countDirectoryListings() {
    return g_listings.count();
}

}  // namespace velmora
