/*
 * Drives one outgoing connection through lookup, connect and send. flushSendQueue starts or polls
 * a name lookup, startConnection makes a socket for the current address, and sendQueued writes the
 * queue through it; takeNextAddress moves on when an address cannot be reached. Every failure goes
 * through fail, which records a location code with the socket error and may close. resolved,
 * addressIndex, connectState and sendOffset carry progress between calls, so a non-blocking caller
 * simply calls again. receive needs connectState Connected, which only a writable socket in
 * sendQueued sets.
 */
#include "net/CClientSocket.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace velmora {

CClientSocket::CClientSocket(ISocketSystem& sockets, std::string host, uint16_t port)
    : sockets(sockets), host(std::move(host)), port(port) {}

CClientSocket::~CClientSocket() {
    close();
}

bool CClientSocket::send(Block block, size_t length) {
    sendQueue.emplace_back(std::move(block), length);
    return flushSendQueue();
}

// Always returns true, so callers can return its result as their failure flag.
bool CClientSocket::fail(int location, int error, bool closeSocket) {
    setError(location, error);
    if (closeSocket) {
        close();
    }
    return true;
}

void CClientSocket::pause(bool forWriting) {
    std::vector<SSocketWait> waits(1);
    waits[0].socket = socket.get();
    waits[0].wantRead = !forWriting;
    waits[0].wantWrite = forWriting;
    int error = 0;
    // The wait's result and error are ignored: this only paces the blocking loops.
    sockets.wait(waits, 1, error);
}

bool CClientSocket::flushSendQueue() {
    // An empty address list means no lookup has finished since the last close, so one starts here,
    // or an existing one is polled.
    if (resolved.empty()) {
        if (resolving == nullptr) {
            resolving = sockets.startResolve(host, std::to_string(port));
        }
        while (!resolving->isDone()) {
            if (nonBlocking) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int error = resolving->takeResult(resolved);
        resolving.reset();
        if (error != 0 || resolved.empty()) {
            resolved.clear();
            // The lookup and any addresses are dropped, so the next flush starts a new lookup.
            return fail(ResolveFailed, error, false);
        }
        addressIndex = 0;
    }
    for (;;) {
        int error = 0;
        int location = 0;
        if (connectState == Disconnected) {
            bool inProgress = false;
            location = startConnection(error, inProgress);
            // A connection still under way in polling mode is left for the next call, which goes
            // straight to sendQueued because connectState is Connecting.
            if (location == 0 && inProgress && nonBlocking) {
                return false;
            }
        }
        if (location == 0) {
            location = sendQueued(error);
            if (location == 0) {
                return false;
            }
        }
        // An address that cannot be reached gives way to the next; the last one's failure stands, and the
        // next flush starts again from the first.
        const bool unreached =
            location == CreateFailed || location == ConnectFailed || location == ConnectionFailed;
        if (unreached && takeNextAddress()) {
            continue;
        }
        addressIndex = 0;
        // A create failure has already dropped its socket and keeps resolved, so the next flush
        // reuses the addresses; any other failure closes, which clears them for a new lookup.
        return fail(location, error, location != CreateFailed);
    }
}

int CClientSocket::startConnection(int& error, bool& inProgress) {
    const SSocketAddress& address = resolved[addressIndex];
    error = sockets.createSocket(address, socket);
    if (error != 0 || socket == nullptr) {
        socket.reset();
        return CreateFailed;
    }
    socket->setOption(ESocketOption::NonBlocking, nonBlocking);
    socket->setOption(ESocketOption::LingerOff, true);
    socket->setOption(ESocketOption::NoDelay, true);
    error = socket->connect(address);
    // Both codes mean the connect continues in the background; sendQueued learns its outcome from
    // writability and the pending error.
    inProgress = error == kSocketInProgress || error == kSocketWouldBlock;
    if (error != 0 && !inProgress) {
        return ConnectFailed;
    }
    connectState = Connecting;
    return 0;
}

int CClientSocket::sendQueued(int& error) {
    while (!sendQueue.empty()) {
        std::vector<SSocketWait> waits(1);
        waits[0].socket = socket.get();
        waits[0].wantWrite = true;
        if (sockets.wait(waits, 0, error) < 0) {
            return SendWaitFailed;
        }
        if (connectState == Connecting) {
            // A connection that could not be made may show as writable too; its error tells.
            error = socket->getPendingError();
            if (error != 0) {
                return ConnectionFailed;
            }
        }
        if (waits[0].writable) {
            connectState = Connected;
            auto& [block, length] = sendQueue.front();
            long sent =
                length > sendOffset ? socket->send(block.get() + sendOffset, length - sendOffset, error) : 0;
            if (sent >= 0) {
                sendOffset += static_cast<size_t>(sent);
                bytesMoved += static_cast<uint64_t>(sent);
                // Example: a 100-byte block sent as 60 then 40 keeps the offset at 60 between
                // sends and pops the block at 100.
                if (sendOffset >= length) {
                    sendQueue.pop_front();
                    sendOffset = 0;
                }
                continue;
            }
            if (error != kSocketWouldBlock) {
                return SendFailed;
            }
        }
        // Either nothing is writable yet or the socket would block: a polling call stops with
        // success, and a blocking one waits up to a millisecond and tries again.
        if (nonBlocking) {
            return 0;
        }
        pause(true);
    }
    return 0;
}

bool CClientSocket::takeNextAddress() {
    if (addressIndex + 1 >= resolved.size()) {
        return false;
    }
    ++addressIndex;
    if (socket != nullptr) {
        socket->close();
        socket.reset();
    }
    connectState = Disconnected;
    return true;
}

bool CClientSocket::receive(Block& block, size_t& length) {
    block.reset();
    if (connectState != Connected) {
        return fail(NotConnected, 0, false);
    }
    // Not zeroed: up to a megabyte, on every poll of a waiting request.
    block = std::make_unique_for_overwrite<uint8_t[]>(receiveSize + 1);
    for (;;) {
        if (!nonBlocking) {
            for (;;) {
                std::vector<SSocketWait> waits(1);
                waits[0].socket = socket.get();
                waits[0].wantRead = true;
                int error = 0;
                int ready = sockets.wait(waits, 1, error);
                if (ready < 0) {
                    return fail(ReceiveWaitFailed, error, true);
                }
                if (waits[0].readable) {
                    break;
                }
            }
        }
        int error = 0;
        long n = socket->receive(block.get(), receiveSize, error);
        // Zero bytes means the peer closed: the socket is closed, and success with no block and
        // length 0 tells the caller.
        if (n == 0) {
            block.reset();
            close();
            length = 0;
            return false;
        }
        if (n > 0) {
            bytesMoved += static_cast<uint64_t>(n);
            // The block was allocated one byte beyond receiveSize, so the terminator fits even
            // after a full read.
            block[static_cast<size_t>(n)] = 0;
            // The size doubles only when a read fills the buffer: 4095 grows to 8190, 16380 and so
            // on, and the min holds it at 1048576 bytes.
            if (static_cast<size_t>(n) == receiveSize) {
                receiveSize = std::min(receiveSize * 2, kMaxReceiveSize);
            }
            length = static_cast<size_t>(n);
            return false;
        }
        if (error == kSocketWouldBlock) {
            if (nonBlocking) {
                setError(NothingReceived, error);
                block.reset();
                return false;
            }
            continue;
        }
        block.reset();
        return fail(ReceiveFailed, error, true);
    }
}

void CClientSocket::close() {
    // Clearing the addresses makes the next flush look the name up again; sendQueue and sendOffset
    // are kept.
    resolved.clear();
    resolving.reset();
    if (socket != nullptr) {
        socket->close();
        socket.reset();
    }
    connectState = Disconnected;
}

size_t CClientSocket::getPendingSendSize() const {
    size_t total = 0;
    for (const auto& entry : sendQueue) {
        total += entry.second;
    }
    return total;
}

void CClientSocket::setNonBlocking() {
    nonBlocking = true;
    if (socket != nullptr) {
        socket->setOption(ESocketOption::NonBlocking, true);
    }
}

}  // namespace velmora
