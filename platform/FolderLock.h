#pragma once

#include <string>

namespace velmora {

// An exclusive lock of a folder, for work that several processes (copies of one game) must not do at the
// same time: a read, merge and replace of a file they share in it. Every user who can read the folder can
// take it, and it needs no file of its own (none that another user's run made unreadable, or that a link
// stands in for). The lock goes with the object, and with the process however it ends; two objects on one
// folder exclude each other in one process too. Taking it never waits: whoever must wait for another holder
// asks again later, so that nothing waits without bound on a holder that does not run.
class CFolderLock {
public:
    enum class EState {
        Held,
        // Another holder has it now.
        Busy,
        // It cannot be had at all: the folder cannot be opened, or its file system keeps no locks.
        Unavailable,
    };

    // Tries to take the lock of the folder at a UTF-8 path once; with a lockFile name, also the lock of that
    // file of the folder while one is there (a regular file: what an older build locks instead of the
    // folder), so that such a build is excluded too. Held when every lock there is could be taken (the
    // file's alone where the folder's cannot be had), Busy when another holder has either.
    explicit CFolderLock(const std::string& folder, const char* lockFile = nullptr);
    ~CFolderLock();
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

    EState getState() const { return state; }
    bool isHeld() const { return state == EState::Held; }
    // Why it is Unavailable: the system's error number.
    int getError() const { return error; }

private:
    int descriptor = -1;
    int fileDescriptor = -1;
    EState state = EState::Unavailable;
    int error = 0;
};

}  // namespace velmora
