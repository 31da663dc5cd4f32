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
    sockets.wait(waits, 1, error);
}

bool CClientSocket::flushSendQueue() {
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
            return fail(ResolveFailed, error, false);
        }
    }
    // Only the first address is ever tried.
    const SSocketAddress& address = resolved.front();
    if (socket == nullptr) {
        int error = sockets.createSocket(address, socket);
        if (error != 0 || socket == nullptr) {
            socket.reset();
            return fail(CreateFailed, error, false);
        }
        socket->setOption(ESocketOption::NonBlocking, nonBlocking);
        socket->setOption(ESocketOption::LingerOff, true);
        socket->setOption(ESocketOption::NoDelay, true);
    }
    if (connectState == Disconnected) {
        int error = socket->connect(address);
        bool started = error == kSocketInProgress || error == kSocketWouldBlock;
        if (error != 0 && !started) {
            return fail(ConnectFailed, error, true);
        }
        connectState = Connecting;
        if (started && nonBlocking) {
            return false;
        }
    }
    while (!sendQueue.empty()) {
        std::vector<SSocketWait> waits(1);
        waits[0].socket = socket.get();
        waits[0].wantWrite = true;
        int error = 0;
        if (sockets.wait(waits, 0, error) < 0) {
            return fail(SendWaitFailed, error, true);
        }
        if (connectState == Connecting) {
            // A connection that could not be made may show as writable too; its error tells.
            int pending = socket->getPendingError();
            if (pending != 0) {
                return fail(ConnectionFailed, pending, true);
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
                if (sendOffset >= length) {
                    sendQueue.pop_front();
                    sendOffset = 0;
                }
                continue;
            }
            if (error != kSocketWouldBlock) {
                return fail(SendFailed, error, true);
            }
        }
        if (nonBlocking) {
            return false;
        }
        pause(true);
    }
    return false;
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
        if (n == 0) {
            block.reset();
            close();
            length = 0;
            return false;
        }
        if (n > 0) {
            bytesMoved += static_cast<uint64_t>(n);
            block[static_cast<size_t>(n)] = 0;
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
