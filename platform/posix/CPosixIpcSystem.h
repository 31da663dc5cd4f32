#pragma once

#include "platform/IIpcSystem.h"

namespace velmora {

// POSIX shared memory and named semaphores. A name N becomes "/N.UID" (UID the effective user id), the
// objects are made with mode 0600, and the opening side refuses shared memory that belongs to another
// user or that others may read or write.
class CPosixIpcSystem : public IIpcSystem {
public:
    std::unique_ptr<ISharedMemory> createSharedMemory(const std::string& name, size_t size) override;
    std::unique_ptr<ISharedMemory> openSharedMemory(const std::string& name) override;
    std::unique_ptr<INamedEvent> createEvent(const std::string& name) override;
    std::unique_ptr<INamedEvent> openEvent(const std::string& name) override;

    // The system name of an object (tests and tools).
    static std::string systemName(const std::string& name);
};

}  // namespace velmora
