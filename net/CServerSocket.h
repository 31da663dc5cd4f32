#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ISocket.h"

namespace velmora {

class CActor;
class CActorFactory;

// A non-blocking TCP listening socket that the engine polls once per frame. It listens on the loopback
// address only, serves only peers on this machine, and owns one actor per accepted connection. Nothing
// waits: a poll handles what is ready and returns.
class CServerSocket {
public:
    enum ELocation : int {
        ResolveFailed = 199,
        CreateFailed = 209,
        BindFailed = 246,
        ListenFailed = 252,
        WaitFailed = 290,
        AcceptFailed = 307,
    };

    // At most this many sockets, the listening one included, are looked at in one poll.
    static constexpr size_t kMaxPolledSockets = 64;
    static constexpr int kListenBacklog = 128;

    // Port 0 takes a free port (tests and benchmarks read it with getLocalPort).
    CServerSocket(ISocketSystem& sockets, std::shared_ptr<CActorFactory> factory, uint16_t port,
                  std::string address = "127.0.0.1");
    virtual ~CServerSocket();

    CServerSocket(const CServerSocket&) = delete;
    CServerSocket& operator=(const CServerSocket&) = delete;

    // One step: set up when needed, accept, receive, send. False when it handled something; true after a
    // failure and when nothing was ready.
    bool poll();
    // Closes the listening socket and every connection; the next poll sets up again.
    void close();

    int getErrorLocation() const { return errorLocation; }
    int getSocketError() const { return socketError; }
    bool isListening() const { return listener != nullptr; }
    int getLocalPort() const;
    size_t getConnectionCount() const { return connections.size(); }
    uint16_t getPort() const { return port; }

private:
    bool fail(int location, int error, bool closeAll);
    void accept();

    ISocketSystem& sockets;
    std::shared_ptr<CActorFactory> factory;
    uint16_t port;
    std::string address;
    std::vector<SSocketAddress> resolved;
    std::unique_ptr<ISocket> listener;
    int errorLocation = 0;
    int socketError = 0;
    std::map<int, std::unique_ptr<CActor>> connections;
};

// Whether a numeric peer address is this machine's loopback: 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into
// IPv6.
bool isLoopbackAddress(const std::string& numeric);

}  // namespace velmora
