/*
 * Echoing is the default connection behaviour. onReceive copies each received piece into a block
 * it owns and queues it, and flush drains the queue front to back through the socket. sendOffset
 * keeps the position inside the front block, so a partial send resumes where it stopped.
 */
#include "net/CActor.h"

#include <cstring>

namespace velmora {

CActor::CActor(std::unique_ptr<ISocket> socket, std::string peer)
    : peer(std::move(peer)), socket(std::move(socket)) {}

CActor::~CActor() {
    // Only the socket's own close is called here; the socket object itself is freed with its
    // member.
    close();
}

bool CActor::onReceive(const uint8_t* bytes, size_t length) {
    countRequest();
    Block copy = std::make_unique<uint8_t[]>(length);
    std::memcpy(copy.get(), bytes, length);
    queueSend(std::move(copy), length);
    return false;
}

void CActor::queueSend(Block block, size_t length) {
    sendQueue.emplace_back(std::move(block), length);
}

size_t CActor::getPendingSendSize() const {
    size_t total = 0;
    for (const auto& entry : sendQueue) {
        total += entry.second;
    }
    return total;
}

bool CActor::flush() {
    while (!sendQueue.empty()) {
        if (socket == nullptr) {
            return false;
        }
        auto& [block, length] = sendQueue.front();
        int error = 0;
        long sent =
            sendOffset < length ? socket->send(block.get() + sendOffset, length - sendOffset, error) : 0;
        if (sent < 0) {
            if (error == kSocketWouldBlock) {
                return false;
            }
            setError(SendFailed, error);
            close();
            return true;
        }
        sendOffset += static_cast<size_t>(sent);
        bytesSent += static_cast<uint64_t>(sent);
        // A partial send leaves the block at the front with its offset, to be continued on the
        // next flush.
        if (sendOffset < length) {
            return false;
        }
        sendQueue.pop_front();
        sendOffset = 0;
    }
    return false;
}

void CActor::close() {
    if (socket != nullptr) {
        socket->close();
    }
}

std::unique_ptr<CActor> CActorFactory::create(std::unique_ptr<ISocket> socket, const std::string& peer) {
    return std::make_unique<CActor>(std::move(socket), peer);
}

}  // namespace velmora
