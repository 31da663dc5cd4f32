/*
 * Carries messages over shared memory between two processes. The opening side writes a
 * length-prefixed payload into the mapped view, sets the server event, and later takes the client
 * event to read the reply. The creating side takes the server event, hands the payload to
 * onRequest, writes back the reply's length and sets the client event. While a reply is pending,
 * send copies messages into a bounded queue, and poll passes one of them on per step once the
 * reply has been read.
 */
#include "net/CProcessCommunication.h"

#include <cstring>

#include "foundation/CMemory.h"
#include "platform/IIpcSystem.h"

namespace velmora {

namespace {

constexpr size_t kLengthBytes = 4;

// Little-endian regardless of the host: bytes 0x10 0x01 0x00 0x00 read as 16 + 256 = 272.
uint32_t readLength(const uint8_t* view) {
    return static_cast<uint32_t>(view[0]) | static_cast<uint32_t>(view[1]) << 8 |
           static_cast<uint32_t>(view[2]) << 16 | static_cast<uint32_t>(view[3]) << 24;
}

void writeLength(uint8_t* view, uint32_t length) {
    view[0] = static_cast<uint8_t>(length);
    view[1] = static_cast<uint8_t>(length >> 8);
    view[2] = static_cast<uint8_t>(length >> 16);
    view[3] = static_cast<uint8_t>(length >> 24);
}

}  // namespace

// Both sides derive the same three names from baseName, so they must be given the same base to
// meet.
CProcessCommunication::CProcessCommunication(IIpcSystem& system, const std::string& baseName, uint32_t size)
    : size(size) {
    if (size > 0) {
        mapping = system.createSharedMemory(baseName + "_map", size);
        serverEvent = system.createEvent(baseName + "_server");
        clientEvent = system.createEvent(baseName + "_client");
    } else {
        mapping = system.openSharedMemory(baseName + "_map");
        serverEvent = system.openEvent(baseName + "_server");
        clientEvent = system.openEvent(baseName + "_client");
    }
    valid = mapping != nullptr && serverEvent != nullptr && clientEvent != nullptr;
}

CProcessCommunication::~CProcessCommunication() {
    clientEvent.reset();
    serverEvent.reset();
    mapping.reset();
}

void CProcessCommunication::onRequest(uint8_t*, uint32_t&, uint32_t) {}

void CProcessCommunication::onReply(const uint8_t*, uint32_t) {}

bool CProcessCommunication::send(const void* bytes, size_t length) {
    // Only the opening side sends; the creating side only answers in poll.
    if (!valid || size > 0) {
        return true;
    }
    const auto* data = static_cast<const uint8_t*>(bytes);
    // Only one message may be in flight, so later ones are copied, because the caller's buffer
    // need not outlive this call.
    if (replyPending) {
        auto copy = CMemory::copyOf(data, length);
        if (copy == nullptr) {
            return true;
        }
        queue.push_back(copy);
        queuedBytes += length;
        // A debugger that stopped answering must not make the engine hold its log for ever.
        while (queuedBytes > kMaxQueuedBytes && queue.size() > 1) {
            // The newest message always stays, even when it alone passes the bound.
            queuedBytes -= static_cast<size_t>(queue.front()->getSize());
            queue.pop_front();
        }
        return false;
    }
    return write(data, length);
}

bool CProcessCommunication::write(const uint8_t* bytes, size_t length) {
    size_t viewSize = 0;
    uint8_t* view = mapping->map(viewSize);
    if (view == nullptr || viewSize < kLengthBytes) {
        mapping->unmap();
        return true;
    }
    size_t capacity = viewSize - kLengthBytes;
    // Cut to the view's payload room and to what the 32-bit length field can hold.
    size_t written = length < capacity ? length : capacity;
    written = written < UINT32_MAX ? written : UINT32_MAX;
    std::memcpy(view + kLengthBytes, bytes, written);
    // Example: a 10-byte text ending in a zero byte, sent into a payload room of 6, copies 6 bytes
    // and turns the sixth into zero, so the reader still finds a terminated text.
    if (written < length && written > 0 && bytes[length - 1] == 0) {
        view[kLengthBytes + written - 1] = 0;
    }
    writeLength(view, static_cast<uint32_t>(written));
    mapping->unmap();
    // When the event cannot be set, replyPending stays false, so no reply is waited for.
    if (serverEvent->set()) {
        return true;
    }
    replyPending = true;
    return false;
}

bool CProcessCommunication::poll() {
    if (!valid) {
        return true;
    }
    if (size == 0) {
        if (replyPending) {
            if (clientEvent->tryTake()) {
                size_t viewSize = 0;
                const uint8_t* view = mapping->map(viewSize);
                if (view != nullptr && viewSize >= kLengthBytes) {
                    // The other side wrote the length: it never reaches past the view.
                    uint32_t length = readLength(view);
                    size_t capacity = viewSize - kLengthBytes;
                    // The reported length is clamped to the payload room.
                    onReply(view + kLengthBytes,
                            length <= capacity ? length : static_cast<uint32_t>(capacity));
                }
                mapping->unmap();
                replyPending = false;
            }
        } else if (!queue.empty()) {
            std::shared_ptr<CMemory> next = queue.front();
            queue.pop_front();
            queuedBytes -= static_cast<size_t>(next->getSize());
            send(next->getData(), static_cast<size_t>(next->getSize()));
        }
        return false;
    }
    if (serverEvent->tryTake()) {
        size_t viewSize = 0;
        uint8_t* view = mapping->map(viewSize);
        if (view != nullptr && viewSize >= kLengthBytes) {
            // The payload room, capped to the 32-bit range of the length field.
            uint32_t capacity = static_cast<uint32_t>(
                viewSize - kLengthBytes < UINT32_MAX ? viewSize - kLengthBytes : UINT32_MAX);
            uint32_t length = readLength(view);
            if (length > capacity) {
                length = capacity;
            }
            onRequest(view + kLengthBytes, length, capacity);
            // A length that onRequest sets above capacity is written as capacity.
            writeLength(view, length <= capacity ? length : capacity);
        }
        mapping->unmap();
        // Set even when the view could not be mapped, so the opening side still clears
        // replyPending and carries on.
        clientEvent->set();
    }
    return false;
}

}  // namespace velmora
