/*
 * Keeps named shared memory and events in maps of weak pointers, so a name can be opened only
 * while some handle still owns the object, and both handles then share one byte buffer or one
 * flag. A later create under the same name replaces the registered object for openers, while old
 * handles keep theirs.
 */
#include "platform/null/CNullIpcSystem.h"

namespace velmora {

namespace {

class CNullSharedMemory : public ISharedMemory {
public:
    // failMap is held by reference, so the system must outlive each handle, and changing it
    // affects handles already made.
    CNullSharedMemory(std::shared_ptr<CNullIpcSystem::SMemory> memory, const bool& failMap)
        : memory(std::move(memory)), failMap(failMap) {}

    uint8_t* map(size_t& size) override {
        if (failMap || memory->bytes.empty()) {
            return nullptr;
        }
        size = memory->bytes.size();
        return memory->bytes.data();
    }
    void unmap() override {}

private:
    std::shared_ptr<CNullIpcSystem::SMemory> memory;
    const bool& failMap;
};

class CNullEvent : public INamedEvent {
public:
    explicit CNullEvent(std::shared_ptr<CNullIpcSystem::SEvent> event) : event(std::move(event)) {}

    bool set() override {
        event->signalled = true;
        return false;
    }
    // Returns true once per signal: several sets before a take count as one.
    bool tryTake() override {
        bool was = event->signalled;
        event->signalled = false;
        return was;
    }

private:
    std::shared_ptr<CNullIpcSystem::SEvent> event;
};

}  // namespace

std::unique_ptr<ISharedMemory> CNullIpcSystem::createSharedMemory(const std::string& name, size_t size) {
    auto memory = std::make_shared<SMemory>();
    memory->bytes.resize(size);
    memories[name] = memory;
    return std::make_unique<CNullSharedMemory>(memory, failMap);
}

std::unique_ptr<ISharedMemory> CNullIpcSystem::openSharedMemory(const std::string& name) {
    auto found = memories.find(name);
    // An expired entry counts as absent, like a name never created.
    std::shared_ptr<SMemory> memory = found != memories.end() ? found->second.lock() : nullptr;
    if (memory == nullptr) {
        return nullptr;
    }
    return std::make_unique<CNullSharedMemory>(memory, failMap);
}

std::unique_ptr<INamedEvent> CNullIpcSystem::createEvent(const std::string& name) {
    auto event = std::make_shared<SEvent>();
    events[name] = event;
    return std::make_unique<CNullEvent>(event);
}

std::unique_ptr<INamedEvent> CNullIpcSystem::openEvent(const std::string& name) {
    auto found = events.find(name);
    std::shared_ptr<SEvent> event = found != events.end() ? found->second.lock() : nullptr;
    if (event == nullptr) {
        return nullptr;
    }
    return std::make_unique<CNullEvent>(event);
}

}  // namespace velmora
