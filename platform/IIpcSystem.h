#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

// Named objects that two processes of the same user share: a block of memory and signalled events. Names
// are plain words ("Velmora_Debug_map"); the backend makes them private to the user who runs the engine
// (the user id goes into the system names, and the objects are readable and writable by that user only).

// A named block of shared memory, mapped only for the time of one operation.
class ISharedMemory {
public:
    virtual ~ISharedMemory() = default;

    // The whole block, mapped into this process, with its size as it is now; null when it cannot be
    // mapped. Stays valid until unmap.
    virtual uint8_t* map(size_t& size) = 0;
    virtual void unmap() = 0;
};

// A named event that resets itself: set signals it (setting a signalled event changes nothing), and a
// test that finds it signalled takes the signal.
class INamedEvent {
public:
    virtual ~INamedEvent() = default;

    // True on failure.
    virtual bool set() = 0;
    // Whether the event was signalled; never waits.
    virtual bool tryTake() = 0;
};

class IIpcSystem {
public:
    virtual ~IIpcSystem() = default;

    // The creating side makes new objects, replacing stale ones of the same name; the opening side finds
    // the objects the creating side made and refuses objects that another user could reach. Null on
    // failure.
    virtual std::unique_ptr<ISharedMemory> createSharedMemory(const std::string& name, size_t size) = 0;
    virtual std::unique_ptr<ISharedMemory> openSharedMemory(const std::string& name) = 0;
    virtual std::unique_ptr<INamedEvent> createEvent(const std::string& name) = 0;
    virtual std::unique_ptr<INamedEvent> openEvent(const std::string& name) = 0;
};

}  // namespace velmora
