#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/ISocket.h"

namespace velmora {

// One outgoing TCP connection with a queue of byte blocks waiting to be sent. It resolves and connects
// lazily, the first time the queue is flushed, trying the resolved addresses in turn until one connects (a
// name may give ::1 first where the server listens on 127.0.0.1 alone), and records every failure as a fixed
// location code with the socket error number (scripts see both). In blocking mode (the default) a flush or a
// receive returns once it has finished or failed, waiting a millisecond at a time; after setNonBlocking every
// call does what it can at once and the caller calls again later, a host name's lookup included: it runs away
// from the caller, so that a name server that never answers holds no frame and no exchange past its own
// bound. The base of the HTTP client.
class CClientSocket {
public:
    // Where a failure (or the would-block notice) was recorded; the socket error comes with it.
    enum ELocation : int {
        ResolveFailed = 125,
        CreateFailed = 170,
        ConnectFailed = 221,
        SendWaitFailed = 289,
        ConnectionFailed = 310,
        SendFailed = 338,
        NotConnected = 379,
        ReceiveWaitFailed = 431,
        NothingReceived = 462,
        ReceiveFailed = 473,
    };
    enum EConnectState : int { Disconnected = 0, Connecting = 1, Connected = 2 };

    using Block = std::unique_ptr<uint8_t[]>;

    // The size of the first receive; each receive that fills its buffer doubles it, up to the cap.
    static constexpr size_t kFirstReceiveSize = 4095;
    static constexpr size_t kMaxReceiveSize = 1u << 20;

    CClientSocket(ISocketSystem& sockets, std::string host, uint16_t port);
    virtual ~CClientSocket();

    CClientSocket(const CClientSocket&) = delete;
    CClientSocket& operator=(const CClientSocket&) = delete;

    // Takes the block, queues it and flushes. True on failure.
    bool send(Block block, size_t length);
    // One step of resolving, connecting and sending. True on failure.
    bool flushSendQueue();
    // One receive. The block handed out (a zero byte after the data) is the caller's. Success with no
    // block: nothing arrived yet (non-blocking), or the peer closed the connection (length 0, state 0).
    bool receive(Block& block, size_t& length);
    // Frees the resolved address (dropping a lookup under way) and closes the connection; queued blocks stay
    // for the next flush.
    void close();
    // Bytes waiting in the queue, the first block counted whole.
    size_t getPendingSendSize() const;
    // Bytes sent and received since the object was made, across reconnections: what a bound on silence
    // watches.
    uint64_t getBytesMoved() const { return bytesMoved; }
    void setNonBlocking();

    const std::string& getHost() const { return host; }
    uint16_t getPort() const { return port; }
    int getErrorLocation() const { return errorLocation; }
    int getSocketError() const { return socketError; }
    int getConnectState() const { return connectState; }
    bool isNonBlocking() const { return nonBlocking; }
    size_t getReceiveSize() const { return receiveSize; }

protected:
    void setHost(const std::string& value) { host = value; }
    void setPort(uint16_t value) { port = value; }
    void setError(int location, int error) {
        errorLocation = location;
        socketError = error;
    }
    // Waits at most a millisecond for the socket to become readable or writable.
    void pause(bool forWriting);

    ISocketSystem& sockets;

private:
    bool fail(int location, int error, bool closeSocket);
    // Makes a socket for the current address and starts connecting it: 0, or the location of the failure
    // with its error. inProgress: the connection completes later.
    int startConnection(int& error, bool& inProgress);
    // Sends what the socket takes now: 0 when the queue is empty or a polling call has done what it can,
    // else the location of the failure with its error.
    int sendQueued(int& error);
    // Closes the socket of a connection that was not made and moves to the next resolved address; false
    // when there is none.
    bool takeNextAddress();

    std::string host;
    uint16_t port;
    int errorLocation = 0;
    int socketError = 0;
    std::vector<SSocketAddress> resolved;
    // The resolved address being connected, or connected.
    size_t addressIndex = 0;
    std::unique_ptr<IResolution> resolving;
    std::unique_ptr<ISocket> socket;
    int connectState = Disconnected;
    bool nonBlocking = false;
    size_t sendOffset = 0;
    std::deque<std::pair<Block, size_t>> sendQueue;
    size_t receiveSize = kFirstReceiveSize;
    uint64_t bytesMoved = 0;
};

}  // namespace velmora
