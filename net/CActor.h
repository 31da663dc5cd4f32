#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "platform/ISocket.h"

namespace velmora {

// One accepted connection of a CServerSocket: received bytes go to onReceive, and what is queued on it is
// sent when the socket is writable. The base answers with an echo of what it receives.
class CActor {
public:
    enum ELocation : int { ReceiveFailed = 80, SendFailed = 108 };
    using Block = std::unique_ptr<uint8_t[]>;

    // A receive takes at most this many bytes and a terminating zero byte.
    static constexpr size_t kReceiveBufferSize = 4096;

    // An actor without a socket only queues (parsers under test).
    CActor(std::unique_ptr<ISocket> socket, std::string peer);
    virtual ~CActor();

    CActor(const CActor&) = delete;
    CActor& operator=(const CActor&) = delete;

    // Handles received bytes; true asks the server to close and delete the connection. An actor may handle
    // one request of them and keep the rest for handleUnhandledInput, so that a peer that pipelines many
    // requests gets no more of the frame than one that sends them one at a time.
    virtual bool onReceive(const uint8_t* bytes, size_t length);
    // True asks the server to drop the connection before its next wait.
    virtual bool isFinished() { return false; }
    // Received bytes that onReceive kept for later; the server reads no more from the peer until they are
    // handled.
    virtual bool hasUnhandledInput() const { return false; }
    // Handles the next request of the kept bytes; true asks the server to close the connection.
    virtual bool handleUnhandledInput() { return false; }
    // Requests handled so far (the echo counts every piece); the server closes connections that make no
    // progress.
    size_t getRequestCount() const { return requestCount; }

    // Sends queued blocks until the socket takes no more. True after a send error (the socket is closed).
    bool flush();
    void close();
    // The queue owns the block from now on.
    void queueSend(Block block, size_t length);
    bool hasPendingSend() const { return !sendQueue.empty(); }
    size_t getPendingSendSize() const;
    // Bytes sent so far: an answer that moves keeps its connection.
    uint64_t getBytesSent() const { return bytesSent; }

    ISocket* getSocket() const { return socket.get(); }
    const std::string& getPeer() const { return peer; }
    int getErrorLocation() const { return errorLocation; }
    int getSocketError() const { return socketError; }
    void setError(int location, int error) {
        errorLocation = location;
        socketError = error;
    }
    uint8_t* getReceiveBuffer() { return receiveBuffer; }

protected:
    void countRequest() { ++requestCount; }

private:
    std::string peer;
    int errorLocation = 0;
    int socketError = 0;
    std::unique_ptr<ISocket> socket;
    uint8_t receiveBuffer[kReceiveBufferSize] = {};
    size_t sendOffset = 0;
    std::deque<std::pair<Block, size_t>> sendQueue;
    size_t requestCount = 0;
    uint64_t bytesSent = 0;
};

// Makes the actor of each accepted connection; the base makes plain echoing actors.
class CActorFactory {
public:
    virtual ~CActorFactory() = default;
    virtual std::unique_ptr<CActor> create(std::unique_ptr<ISocket> socket, const std::string& peer);
};

}  // namespace velmora
