#pragma once

#include <optional>
#include <string>

namespace velmora {

// The files a folder's lock takes besides the folder's own lock.
struct SFolderLockFiles {
    // A file of the folder whose lock is taken too while a regular file is there (what an older build locks
    // instead of the folder), so that such a build is excluded too.
    const char* olderBuild = nullptr;
    // The lock file that holders take turns through where the folder's lock is refused (none: no lock).
    const char* turn = nullptr;
};

// An exclusive lock of a folder, for work that several processes (copies of one game) must not do at the
// same time: a read, merge and replace of a file they share in it. Every user who can read the folder can
// take it, and it needs no file of its own (none that another user's run made unreadable, or that a link
// stands in for). The lock goes with the object, and with the process however it ends; two objects on one
// folder exclude each other in one process too. Taking it never waits: whoever must wait for another holder
// asks again later, so that nothing waits without bound on a holder that does not run.
//
// Where the folder's file system keeps no locks (flock is refused), holders take turns through a lock file in
// the folder instead, made only where none is (O_CREAT|O_EXCL, as mail spools do on such file systems) and
// naming its holder: the host, the process and when that process started. It goes with the object; one that
// a process left when it ended is broken at once by the next holder on the same host. One whose holder runs,
// or may run (stopped, or on another host), is broken only by a holder that has waited for it long enough,
// and then that holder may still finish its work: isHeld says so (tookFromHolder), and the work it guards is
// done as without the lock.
class CFolderLock {
public:
    enum class EState {
        Held,
        // Another holder has it now.
        Busy,
        // It cannot be had at all: the folder cannot be opened, or its file system keeps no locks and no lock
        // file can be made in it (or something that is no lock file of ours stands in its place).
        Unavailable,
    };

    // Tries to take the lock of the folder at a UTF-8 path once. Held when every lock there is could be taken
    // (the older build's file's alone where the folder's cannot be had), Busy when another holder has one.
    // breakHolder: a holder of the lock file (getHolder of an earlier try) that held it past the wait that
    // one that does not run gets: its lock file is broken, and taken in its place.
    explicit CFolderLock(const std::string& folder, const SFolderLockFiles& files = {},
                         const std::optional<std::string>& breakHolder = std::nullopt);
    ~CFolderLock();
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

    EState getState() const { return state; }
    bool isHeld() const { return state == EState::Held; }
    // Why it is Unavailable: the system's error number.
    int getError() const { return error; }
    // Busy through the lock file: what names the holder that has it (its file's text), for whoever waits.
    const std::optional<std::string>& getHolder() const { return holder; }
    // Held through the lock file of a holder that was broken while it may still run.
    bool tookFromHolder() const { return broke; }
    // Held now: the lock file, when the lock goes through one, still names this holder (another that gave up
    // waiting for it may have broken it). Looks at the file each time.
    bool isStillHeld() const;

private:
    // Takes the lock file of the folder, or finds who has it.
    void takeTurnFile(const std::string& folder, const char* name,
                      const std::optional<std::string>& breakHolder);

    int descriptor = -1;
    int fileDescriptor = -1;
    EState state = EState::Unavailable;
    int error = 0;
    // The lock file taken (empty when the lock does not go through one), and the text that names this holder.
    std::string turnPath;
    std::string turnText;
    std::optional<std::string> holder;
    bool broke = false;
};

}  // namespace velmora
