#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/FilePaths.h"

namespace velmora {

// Whether a write may go through a symbolic link to the regular file at target (a system path, links
// resolved): only the writer knows which files are its own. Called on the writing thread.
using TFollowLink = std::function<bool(const std::string& target)>;

// Why a write replaced a symbolic link in its folder instead of writing through it.
enum class ELinkReplaced {
    None,
    Missing,     // it leads nowhere: its target is gone, or the links loop
    Folder,      // to a folder
    NotRegular,  // to a device, FIFO or socket
    NotOwn,      // to a regular file the writer does not take for its own
};

// Writes a file that holds user data so that it is either replaced whole or left as it was: the bytes go
// to a temporary file in the same folder, which commit flushes to the disk and renames over the old file.
// A write that is not committed (an error, or the object going away) leaves the old file untouched and
// removes the temporary one. A file that is a symbolic link stays one only when the writer's followLink
// takes the regular file it leads to for its own (a save the player linked into a synchronised folder):
// that file is replaced, beside itself. A link to anything else (nothing, a folder, a device, a FIFO, a file
// of the player's) is never written through: the new file replaces the link, and takeReplacedLink tells the
// writer why. A writer without followLink follows no link at all.
class CAtomicFile {
public:
    CAtomicFile() = default;
    ~CAtomicFile();

    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Starts writing path (game encoding, relative to base), creating missing folders; a link there is
    // followed only where followLink says so. True on failure.
    bool open(const std::string& path, int encoding, EFileBase base, const TFollowLink& followLink = nullptr);
    // The stream of the temporary file, for writers that need one; null when not open.
    std::FILE* getStream() const { return stream; }
    // True on failure; the write is then abandoned at commit.
    bool write(const void* data, size_t size);
    // Called once the new content is on the disk, right before it replaces the file, with the temporary
    // file's path: true gives the write up (the old file then stays, and no error is noted).
    using TBeforeRename = std::function<bool(const std::string& temporaryPath)>;
    // What the replace did with the file in its place, for a writer that must know which file it replaced
    // (another copy's, written since the writer last looked at it): a look before the replace cannot tell.
    enum class EReplaced {
        Nothing,  // no file was there
        Kept,     // the file it replaced, handed over open for reading
        Unknown,  // the system replaced it without keeping it (no rename in one step there): it is gone
    };
    using TReplaced = std::function<void(EReplaced how, std::FILE* replacedFile)>;
    // Makes the new content the file's. True on failure or when beforeRename gave it up, in which case the
    // old file is as it was. With replaced, the replace and the file it takes the place of are one step
    // where the system offers it, and replaced is called once it is done.
    bool commit(const TBeforeRename& beforeRename = {}, const TReplaced& replaced = {});
    void abandon();
    // Why the last open, write or commit failed (empty after one that did not).
    std::error_code getError() const { return error; }

private:
    // Notes why the write fails, for getError and takeAtomicWriteError.
    void fail(std::error_code why);
    // The replace for commit's replaced.
    void replaceKeeping(const TReplaced& replaced);

    std::FILE* stream = nullptr;
    std::string targetPath;
    std::string temporaryPath;
    // The link this write replaces rather than follows.
    ELinkReplaced replacedLink = ELinkReplaced::None;
    bool failed = false;
    std::error_code error;
};

// Removes the temporary files that the engine's writes left in the base folder and below it when a crash or
// a kill cut them short (".NAME.xxxxxxxx.velmora.tmp"), however young and whoever made them, unless a write
// holds the file (in this process or another) or, where the system can tell, any process holds it open.
// A file of the unmarked form ".NAME.xxxxxxxx.tmp" that earlier versions wrote may also be another
// program's: it goes when ownsUnmarked, given its first kUnmarkedProbeBytes bytes (fewer when the file is
// shorter), says it is the engine's (in a save folder of its own, any; elsewhere, the start of a file only
// the engine writes), and no process holds it open. Beside the target of each link of the base folder that
// a write would follow (followsLink, given the link's name below the base and its target, says so), the
// marked temporary files named after that target go as well. Returns how many were removed.
constexpr size_t kUnmarkedProbeBytes = 16;
using TFollowsLink = std::function<bool(const std::string& linkName, const std::string& target)>;
int removeStaleTemporaryFiles(EFileBase base, const std::function<bool(std::string_view start)>& ownsUnmarked,
                              const TFollowsLink& followsLink = nullptr);

// The whole content of a user file, written atomically (a link followed only where followLink says so;
// beforeRename and replaced as commit takes them). True on failure (the old file then stays).
bool writeFileAtomically(const std::string& path, const void* data, size_t size, int encoding, EFileBase base,
                         const TFollowLink& followLink = nullptr,
                         const CAtomicFile::TBeforeRename& beforeRename = {},
                         const CAtomicFile::TReplaced& replaced = {});
// Why an atomic write of this thread failed since the last call (the disk is full, the file too large for the
// process's limit, a link that leads nowhere...), for whoever tells the player; empty when none did.
std::error_code takeAtomicWriteError();
// Why the last atomic write of this thread with a followLink that replaced a link instead of following it
// did so, since the last call (None when none did), for whoever tells the player.
ELinkReplaced takeReplacedLink();

}  // namespace velmora
