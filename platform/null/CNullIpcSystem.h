#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/IIpcSystem.h"

namespace velmora {

// Named objects inside one process, for tests: both sides of a channel can live in the same test, and an
// object can be opened while either side still holds it. The test can make mapping fail.
class CNullIpcSystem : public IIpcSystem {
public:
    std::unique_ptr<ISharedMemory> createSharedMemory(const std::string& name, size_t size) override;
    std::unique_ptr<ISharedMemory> openSharedMemory(const std::string& name) override;
    std::unique_ptr<INamedEvent> createEvent(const std::string& name) override;
    std::unique_ptr<INamedEvent> openEvent(const std::string& name) override;

    bool failMap = false;

    struct SMemory {
        std::vector<uint8_t> bytes;
    };
    struct SEvent {
        bool signalled = false;
    };

private:
    std::map<std::string, std::weak_ptr<SMemory>> memories;
    std::map<std::string, std::weak_ptr<SEvent>> events;
};

}  // namespace velmora
