#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace velmora {

class CMemory;
class IIpcSystem;
class INamedEvent;
class ISharedMemory;

// A message channel between two processes of the same user: a named block of shared memory (a 4-byte
// little-endian length, then the payload) and two self-resetting events. The creating side (the outside
// debugger) makes the objects and answers; the opening side (the engine) finds them and sends. One message
// is in flight at a time; further ones wait in a queue. Nothing here ever waits.
class CProcessCommunication {
public:
    // Queued messages beyond this many bytes push the oldest out, as the in-memory log does.
    static constexpr size_t kMaxQueuedBytes = 4u * 1024 * 1024;

    // size > 0: the creating side, with a block of that size; 0: the opening side. Objects that cannot be
    // made or found leave the channel invalid for good.
    CProcessCommunication(IIpcSystem& system, const std::string& baseName, uint32_t size);
    virtual ~CProcessCommunication();

    CProcessCommunication(const CProcessCommunication&) = delete;
    CProcessCommunication& operator=(const CProcessCommunication&) = delete;

    // Opening side only. True on failure (invalid channel, creating side, or a view that cannot be mapped).
    // A message longer than the view takes is cut to fit; a cut text keeps its terminating zero byte.
    bool send(const void* bytes, size_t length);
    // One step of either side. True when the channel is not valid.
    bool poll();

    bool isValid() const { return valid; }
    bool isReplyPending() const { return replyPending; }
    size_t getQueuedCount() const { return queue.size(); }

protected:
    // The creating side's handler of a message; it may rewrite the payload in place as the reply and set
    // its length (at most capacity).
    virtual void onRequest(uint8_t* payload, uint32_t& length, uint32_t capacity);
    // The opening side's handler of a reply.
    virtual void onReply(const uint8_t* payload, uint32_t length);

private:
    bool write(const uint8_t* bytes, size_t length);

    uint32_t size;
    std::unique_ptr<ISharedMemory> mapping;
    std::unique_ptr<INamedEvent> serverEvent;
    std::unique_ptr<INamedEvent> clientEvent;
    bool valid = false;
    bool replyPending = false;
    std::deque<std::shared_ptr<CMemory>> queue;
    size_t queuedBytes = 0;
};

}  // namespace velmora
