/*
 * Extends the pack file with magic names. A process-wide map from name to target prefix, guarded
 * by one mutex, is shared by the static setters and getters. open rewrites ":name/rest" to the
 * target followed by "/rest" before passing it to CPackFile::open, so names set on any thread
 * apply to every later open.
 */
#include "foundation/CVelmoraPackFile.h"

#include <mutex>
#include <vector>

#include "foundation/FilePaths.h"

namespace velmora {

namespace {

// Every read or write of g_magicPaths holds this mutex.
std::mutex g_magicMutex;
std::map<std::string, std::string> g_magicPaths;

}  // namespace

std::unique_ptr<CFile> CVelmoraPackFile::clone(bool copyState) const {
    // The copy is a CVelmoraPackFile too, so it keeps resolving magic names.
    auto copy = std::make_unique<CVelmoraPackFile>();
    copyStateTo(*copy, copyState);
    return copy;
}

bool CVelmoraPackFile::open(const char* name) {
    if (name == nullptr || name[0] != ':') {
        return CPackFile::open(name);
    }
    std::string text(name);
    // The name ends at the first separator of its own: the second byte 0x5C of a Shift_JIS character
    // ("表" is 95 5C) is none.
    const std::vector<size_t> separators = findSeparators(text, encoding);
    const size_t separator = separators.empty() ? std::string::npos : separators.front();
    // ":data/img/a.png" gives the name "data" and the separator at 5, so it opens the target
    // followed by "/img/a.png".
    std::string magic = text.substr(1, separator == std::string::npos ? std::string::npos : separator - 1);
    std::string target;
    if (!magic.empty()) {
        // The lock is held only for the lookup; target is a copy, so the map may change
        // afterwards.
        std::lock_guard<std::mutex> lock(g_magicMutex);
        auto it = g_magicPaths.find(magic);
        if (it != g_magicPaths.end()) {
            target = it->second;
        }
    }
    // An empty or unknown name closes any open handle and returns true without opening anything.
    if (target.empty()) {
        if (handle != nullptr) {
            close();
        }
        return true;
    }
    std::string resolved = target + (separator == std::string::npos ? std::string() : text.substr(separator));
    return CPackFile::open(resolved.c_str());
}

void CVelmoraPackFile::setMagicPath(const std::string& name, const std::string& target) {
    std::lock_guard<std::mutex> lock(g_magicMutex);
    if (target.empty()) {
        g_magicPaths.erase(name);
    } else {
        g_magicPaths[name] = target;
    }
}

std::map<std::string, std::string> CVelmoraPackFile::getMagicPaths() {
    std::lock_guard<std::mutex> lock(g_magicMutex);
    // Returns a copy taken under the lock, not a view of the live map.
    return g_magicPaths;
}

void CVelmoraPackFile::resetMagicPaths() {
    std::lock_guard<std::mutex> lock(g_magicMutex);
    g_magicPaths.clear();
}

}  // namespace velmora
