#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ISocket.h"

namespace velmora {

class CActor;
class CActorFactory;
class IClock;

// A non-blocking TCP listening socket that the engine polls once per frame. It listens on the loopback
// address only, serves only peers on this machine, and owns one actor per accepted connection. Nothing
// waits: a poll handles what is ready and returns. A poll does a bounded amount of work whatever the peers
// send, so that no number of connections or requests can slow the game down much: one request per
// connection, a connection is not read while its answer is unsent, and a few requests in all.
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

    static constexpr int kListenBacklog = 128;
    // Connections served at once; a new one beyond this replaces the one that has been still the longest.
    static constexpr size_t kMaxConnections = 32;
    // A connection that moves no byte (of a request or of its answer) and finishes no request for this long
    // is closed; one whose bytes keep moving stays, however long they take.
    static constexpr uint32_t kRequestTimeoutMs = 5000;
    // Received pieces handled in one poll, over all connections (each brings at most one request).
    static constexpr int kMaxHandledPerPoll = 8;
    // Connections accepted in one poll.
    static constexpr int kMaxAcceptsPerPoll = 4;
    // After setting up failed (a port in use, ...), the next try waits this long.
    static constexpr uint32_t kSetupRetryMs = 3000;

    // Told when the server starts listening (true), and when setting up fails for the first time since it
    // last listened (false, with the location and the error); not again on every retry.
    using StateListener = std::function<void(bool listening, int location, int error)>;

    // Port 0 takes a free port (tests and benchmarks read it with getLocalPort). The clock times idle
    // connections and retries.
    CServerSocket(ISocketSystem& sockets, IClock& clock, std::shared_ptr<CActorFactory> factory,
                  uint16_t port, std::string address = "127.0.0.1");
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
    void setStateListener(StateListener listener) { stateListener = std::move(listener); }
    int getLocalPort() const;
    size_t getConnectionCount() const { return connections.size(); }
    uint16_t getPort() const { return port; }

private:
    struct SConnection {
        std::unique_ptr<CActor> actor;
        // When the connection last moved a byte, brought a request or finished sending an answer (or was
        // accepted).
        uint32_t since = 0;
        size_t requests = 0;
    };

    bool fail(int location, int error, bool closeAll);
    // Resolves, creates, binds and listens when needed; true when the server does not listen.
    bool setUp();
    bool setUpFailed(int location, int error, bool closeAll);
    // Takes one waiting connection; waiting turns false when there was none. An error that closes the
    // server, else 0.
    int accept(bool& waiting);
    void dropIdleConnections(uint32_t now);
    // Reads or resumes one connection: true when the connection is gone.
    bool serve(int handle, SConnection& connection, bool readable);
    void noteProgress(SConnection& connection, uint32_t now);
    // Sends what the connection's actor queued: true when the connection is gone (a send error, or an
    // actor that is done once its answers have left).
    bool sendAnswers(int handle, SConnection& connection, uint32_t now);

    ISocketSystem& sockets;
    IClock& clock;
    std::shared_ptr<CActorFactory> factory;
    uint16_t port;
    std::string address;
    std::vector<SSocketAddress> resolved;
    std::unique_ptr<ISocket> listener;
    int errorLocation = 0;
    int socketError = 0;
    std::map<int, SConnection> connections;
    // Where the next poll starts handling, so that the budget reaches every connection in turn.
    int nextHandle = 0;
    StateListener stateListener;
    bool failureReported = false;
    bool retryPending = false;
    uint32_t retryAt = 0;
};

// Whether a numeric peer address is this machine's loopback: 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into
// IPv6.
bool isLoopbackAddress(const std::string& numeric);

}  // namespace velmora
