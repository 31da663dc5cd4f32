#include "foundation/CAtomicFile.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <unordered_set>

#include "foundation/SystemServices.h"
#include "platform/FileReplace.h"
#include "platform/ISystemServices.h"
#include "platform/RegularFile.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Ends the name of every temporary file the engine writes, so that a later start tells its own leftovers
// from the files of other programs.
constexpr const char* kTemporaryMark = ".velmora.tmp";

// The temporary files this process is writing: never taken for abandoned ones, whatever the system
// services can tell.
std::mutex g_writingMutex;
std::unordered_set<std::string> g_writing;

void noteWriting(const std::string& path, bool writing) {
    const std::string key = fs::path(path).lexically_normal().string();
    std::lock_guard<std::mutex> lock(g_writingMutex);
    if (writing) {
        g_writing.insert(key);
    } else {
        g_writing.erase(key);
    }
}

// Why a write of this thread failed, until takeAtomicWriteError; why one replaced a link, until
// takeReplacedLink.
thread_local std::error_code t_lastError;
thread_local ELinkReplaced t_replacedLink = ELinkReplaced::None;

bool isWritingHere(const std::string& path) {
    const std::string key = fs::path(path).lexically_normal().string();
    std::lock_guard<std::mutex> lock(g_writingMutex);
    return g_writing.count(key) != 0;
}

// Whether a write goes through the symbolic link at link: None when it does, with resolved set to the file
// it leads to; else why the link is replaced instead. Only a regular file that the writer takes for its own
// is written through: a device, a FIFO or a player's file never receives a save.
ELinkReplaced whyNotFollowed(const fs::path& link, const TFollowLink& followLink, fs::path& resolved) {
    std::error_code error;
    resolved = fs::canonical(link, error);
    if (error) {
        return ELinkReplaced::Missing;
    }
    const fs::file_status status = fs::status(resolved, error);
    if (error || !fs::exists(status)) {
        return ELinkReplaced::Missing;
    }
    if (fs::is_directory(status)) {
        return ELinkReplaced::Folder;
    }
    if (!fs::is_regular_file(status)) {
        return ELinkReplaced::NotRegular;
    }
    return followLink(resolved.string()) ? ELinkReplaced::None : ELinkReplaced::NotOwn;
}

}  // namespace

CAtomicFile::~CAtomicFile() {
    abandon();
}

bool CAtomicFile::open(const std::string& path, int encoding, EFileBase base, const TFollowLink& followLink) {
    abandon();
    error.clear();
    replacedLink = ELinkReplaced::None;
    std::string systemPath;
    size_t prefixLength = 0;
    if (path.empty() || !toSystemPath(path, encoding, base, systemPath, &prefixLength)) {
        fail(std::make_error_code(std::errc::invalid_argument));
        return true;
    }
    // A file that exists under another case is the one to replace, as on the system the game was made on.
    std::error_code status;
    std::string found;
    const fs::file_status named = fs::symlink_status(systemPath, status);
    if (!fs::exists(named) && findPathIgnoringCase(systemPath, prefixLength, found)) {
        systemPath = found;
    }
    fs::path target(systemPath);
    // A link to a file the writer takes for its own stays a link: that file is replaced, beside itself, so
    // that a save the player keeps in another folder (a synchronised one) goes on being updated there. Any
    // other link is replaced itself, where it stands; so is every link of a writer that follows none.
    if (followLink != nullptr && fs::is_symlink(fs::symlink_status(target, status))) {
        fs::path resolved;
        replacedLink = whyNotFollowed(target, followLink, resolved);
        if (replacedLink == ELinkReplaced::None) {
            target = std::move(resolved);
        }
    }
    if (!target.has_filename() || fs::is_directory(fs::symlink_status(target, status))) {
        fail(std::make_error_code(std::errc::is_a_directory));
        return true;
    }
    fs::path folder = target.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, status);
    }
    std::random_device random;
    ISystemServices* services = getSystemServices();
    int openError = 0;
    for (int attempt = 0; attempt < 16 && stream == nullptr; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), ".%08x%s", static_cast<unsigned>(random()), kTemporaryMark);
        fs::path temporary = folder / ("." + target.filename().string() + suffix);
        // "x": never reuse a file that is already there; "e": a program the game starts never holds it.
        errno = 0;
        stream = std::fopen(temporary.c_str(), "wbxe");
        if (stream == nullptr) {
            openError = errno;
            // Only a name taken by another file is worth another name.
            if (openError != EEXIST) {
                break;
            }
            continue;
        }
        temporaryPath = temporary.string();
        noteWriting(temporaryPath, true);
        // Held until it is closed, so that the start of another run never takes it for one a killed run
        // left behind.
        if (services != nullptr && services->holdWrittenFile(stream, temporaryPath)) {
            std::fclose(stream);
            stream = nullptr;
            std::error_code removed;
            fs::remove(temporaryPath, removed);
            noteWriting(temporaryPath, false);
            temporaryPath.clear();
            openError = EBUSY;
        }
    }
    if (stream == nullptr) {
        fail(std::error_code(openError != 0 ? openError : EIO, std::generic_category()));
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
    errno = 0;
    if (size > 0 && std::fwrite(data, 1, size, stream) != size) {
        // A disk that is full (ENOSPC) and a file past the process's size limit (EFBIG) end here alike.
        fail(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    }
    return failed;
}

bool CAtomicFile::commit(const TBeforeRename& beforeRename, const TReplaced& replaced) {
    if (stream == nullptr) {
        return true;
    }
    // The first thing that fails says why; what follows it only cleans up.
    const auto failWith = [this](int code) {
        if (!failed) {
            fail(std::error_code(code != 0 ? code : EIO, std::generic_category()));
        }
    };
    if (!failed && std::ferror(stream) != 0) {
        failWith(EIO);
    }
    errno = 0;
    if (!failed && std::fflush(stream) != 0) {
        failWith(errno);
    }
    ISystemServices* services = getSystemServices();
    errno = 0;
    if (!failed && services != nullptr && services->flushToDisk(stream)) {
        failWith(errno);
    }
    const bool givenUp = !failed && beforeRename && beforeRename(temporaryPath);
    // Renamed while it is still open and held: the start of another copy of the game takes only temporary
    // files that nobody holds, so it never takes one that this write is about to rename; once renamed, the
    // name it could look at is gone. The content was flushed above: closing it afterwards adds nothing to it.
    if (!failed && !givenUp && replaced != nullptr) {
        replaceKeeping(replaced);
    } else if (!failed && !givenUp) {
        std::error_code renamed;
        fs::rename(temporaryPath, targetPath, renamed);
        if (renamed) {
            fail(renamed);
        }
    }
    std::fclose(stream);
    stream = nullptr;
    const bool bad = failed || givenUp;
    if (bad) {
        std::error_code removed;
        fs::remove(temporaryPath, removed);
    } else if (replacedLink != ELinkReplaced::None) {
        t_replacedLink = replacedLink;
    }
    noteWriting(temporaryPath, false);
    temporaryPath.clear();
    targetPath.clear();
    return bad;
}

void CAtomicFile::replaceKeeping(const TReplaced& replaced) {
    // Another write may put a file in the place, or take it away, between the look and the replace: the
    // replace in one step then fails as such, and is made again the other way. Refused for any other reason
    // (a file system or a system without it, a sandbox's filter made before the call), it is only a better
    // way: the plain rename that works everywhere replaces the file, and fails the write only if it fails.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::error_code status;
        const fs::file_status there = fs::symlink_status(targetPath, status);
        if (!fs::exists(there)) {
            const int result = renameUnlessTaken(temporaryPath, targetPath);
            if (result == 0) {
                replaced(EReplaced::Nothing, nullptr);
                return;
            }
            if (result == EEXIST) {
                continue;
            }
        } else if (fs::is_regular_file(there)) {
            // Opened and held before the replace: under the temporary name it takes, a sweep of abandoned
            // temporary files leaves it alone until it is read.
            std::FILE* old = openRegularFile(targetPath);
            if (ISystemServices* services = getSystemServices(); old != nullptr && services != nullptr) {
                services->holdReplacedFile(old);
            }
            const int result = exchangeFiles(temporaryPath, targetPath);
            if (result == 0) {
                // The file opened is the one replaced, unless another took its place in between.
                std::string opened;
                std::string swapped;
                int64_t changed = 0;
                if (old != nullptr && (!identifyOpenFile(old, opened, changed) ||
                                       !identifyPath(temporaryPath, swapped, changed) || opened != swapped)) {
                    std::fclose(old);
                    old = nullptr;
                }
                const bool regular = fs::is_regular_file(fs::symlink_status(temporaryPath, status));
                if (old == nullptr && regular) {
                    old = openRegularFile(temporaryPath);
                }
                replaced(old != nullptr ? EReplaced::Kept : EReplaced::Unknown, old);
                if (old != nullptr) {
                    std::fclose(old);
                }
                // Only a file: a link that took the place in between is left under the temporary name.
                if (regular) {
                    fs::remove(temporaryPath, status);
                }
                return;
            }
            if (old != nullptr) {
                std::fclose(old);
            }
            if (result == ENOENT) {
                continue;
            }
        }
        // Refused, or a link this write replaces (one it follows was resolved at open), or anything else.
        break;
    }
    std::error_code renamed;
    fs::rename(temporaryPath, targetPath, renamed);
    if (renamed) {
        fail(renamed);
        return;
    }
    replaced(EReplaced::Unknown, nullptr);
}

void CAtomicFile::fail(std::error_code why) {
    failed = true;
    error = why;
    t_lastError = why;
}

void CAtomicFile::abandon() {
    if (stream != nullptr) {
        std::fclose(stream);
        stream = nullptr;
    }
    if (!temporaryPath.empty()) {
        std::error_code error;
        fs::remove(temporaryPath, error);
        noteWriting(temporaryPath, false);
        temporaryPath.clear();
    }
    targetPath.clear();
}

namespace {

enum class ETemporaryName { None, Marked, Unmarked };

// The name open() gives a temporary file: a dot, the target's name, a dot, eight lower-case hex digits and
// the engine's mark; or the form without the mark (".tmp" alone), which earlier versions gave and which
// other programs give theirs too.
ETemporaryName temporaryNameOf(const std::string& name) {
    const std::string_view mark(kTemporaryMark);
    for (const std::string_view ending : {mark, std::string_view(".tmp")}) {
        const size_t suffix = 9 + ending.size();  // ".xxxxxxxx" and the ending
        if (name.size() < suffix + 2 || name[0] != '.' ||
            name.compare(name.size() - ending.size(), ending.size(), ending) != 0 ||
            name[name.size() - suffix] != '.') {
            continue;
        }
        bool hex = true;
        for (size_t i = name.size() - suffix + 1; i < name.size() - ending.size(); ++i) {
            const char c = name[i];
            hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        }
        if (hex) {
            return ending == mark ? ETemporaryName::Marked : ETemporaryName::Unmarked;
        }
    }
    return ETemporaryName::None;
}

// The first bytes of a file, for telling whose it is; none when it is no longer a regular file.
std::string startOf(const std::string& path) {
    std::string start;
    if (std::FILE* file = openRegularFile(path)) {
        start.resize(kUnmarkedProbeBytes);
        start.resize(std::fread(start.data(), 1, start.size(), file));
        std::fclose(file);
    }
    return start;
}

// A save folder that is the game folder may hold a great many files; the walk stops after this many.
constexpr int kMaxEntriesWalked = 100000;

}  // namespace

int removeStaleTemporaryFiles(EFileBase base, const std::function<bool(std::string_view start)>& ownsUnmarked,
                              const TFollowsLink& followsLink) {
    const std::string folder = CFileBases::get(base);
    if (folder.empty()) {
        return 0;
    }
    ISystemServices* services = getSystemServices();
    std::error_code error;
    int removed = 0;
    int walked = 0;
    // The files that links of the folder lead to and that writes go through: their temporary files lie
    // beside them.
    std::set<fs::path> linkedTargets;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator() && walked < kMaxEntriesWalked;
         it.increment(error), ++walked) {
        const fs::directory_entry& entry = *it;
        std::error_code entryError;
        const ETemporaryName form = temporaryNameOf(entry.path().filename().string());
        if (followsLink != nullptr && form == ETemporaryName::None && entry.is_symlink(entryError)) {
            const std::string linkName = entry.path().lexically_relative(folder).generic_string();
            const TFollowLink follows = [&followsLink, &linkName](const std::string& target) {
                return followsLink(linkName, target);
            };
            fs::path target;
            if (whyNotFollowed(entry.path(), follows, target) == ELinkReplaced::None) {
                linkedTargets.insert(std::move(target));
            }
            continue;
        }
        if (form == ETemporaryName::None || entry.is_symlink(entryError) ||
            !entry.is_regular_file(entryError)) {
            continue;
        }
        const std::string path = entry.path().string();
        if (isWritingHere(path) || (form == ETemporaryName::Unmarked && !ownsUnmarked(startOf(path)))) {
            continue;
        }
        // Every write of the marked form holds its file; earlier versions did not always hold theirs. Without
        // the system's services no other process can be told apart: only this one writes.
        const bool gone = services != nullptr
                              ? services->removeAbandonedFile(path, form == ETemporaryName::Marked)
                              : fs::remove(path, entryError);
        removed += gone ? 1 : 0;
    }
    // Beside a linked target, in a folder that may hold anything of the player's, only the engine's marked
    // temporary files of that very target: ".TARGET.xxxxxxxx.velmora.tmp".
    const size_t markLength = std::string_view(kTemporaryMark).size();
    for (const fs::path& target : linkedTargets) {
        const std::string prefix = "." + target.filename().string() + ".";
        fs::directory_iterator beside(target.parent_path(), fs::directory_options::skip_permission_denied,
                                      error);
        for (; !error && beside != fs::directory_iterator() && walked < kMaxEntriesWalked;
             beside.increment(error), ++walked) {
            const fs::directory_entry& entry = *beside;
            const std::string name = entry.path().filename().string();
            std::error_code entryError;
            if (name.size() != prefix.size() + 8 + markLength ||
                name.compare(0, prefix.size(), prefix) != 0 ||
                temporaryNameOf(name) != ETemporaryName::Marked || entry.is_symlink(entryError) ||
                !entry.is_regular_file(entryError) || isWritingHere(entry.path().string())) {
                continue;
            }
            const bool gone = services != nullptr ? services->removeAbandonedFile(entry.path().string(), true)
                                                  : fs::remove(entry.path(), entryError);
            removed += gone ? 1 : 0;
        }
        error.clear();
    }
    return removed;
}

bool writeFileAtomically(const std::string& path, const void* data, size_t size, int encoding, EFileBase base,
                         const TFollowLink& followLink, const CAtomicFile::TBeforeRename& beforeRename,
                         const CAtomicFile::TReplaced& replaced) {
    CAtomicFile file;
    if (file.open(path, encoding, base, followLink) || file.write(data, size)) {
        return true;
    }
    return file.commit(beforeRename, replaced);
}

std::error_code takeAtomicWriteError() {
    std::error_code taken = t_lastError;
    t_lastError.clear();
    return taken;
}

ELinkReplaced takeReplacedLink() {
    const ELinkReplaced taken = t_replacedLink;
    t_replacedLink = ELinkReplaced::None;
    return taken;
}

}  // namespace velmora
