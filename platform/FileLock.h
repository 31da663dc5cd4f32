#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velmora {

// An exclusive lock on a file, for work that several processes (copies of one game) must not do at the same
// time: a read, merge and replace of a file they share. The lock goes with the object, and with the process
// however it ends. Two objects on one file exclude each other in one process too.
class CFileLock {
public:
    // Takes the lock on the file at path (UTF-8; made, empty, when missing), waiting for whoever holds it at
    // most timeoutMilliseconds; waiting, when given, is called once as the wait begins.
    CFileLock(const std::string& path, uint32_t timeoutMilliseconds,
              const std::function<void()>& waiting = {});
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // False when the lock could not be had: the file could not be made, the file system has no locks, or the
    // holder kept it past the time.
    bool isHeld() const { return held; }

private:
    int descriptor = -1;
    bool held = false;
};

}  // namespace velmora
