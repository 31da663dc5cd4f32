#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace velmora {

// TCP sockets. Every call does what the system can do at once (or, on a blocking socket, what the system
// call blocks for) and reports the outcome; the engine's network classes keep the state machines, the
// retries and every check on what arrives. Error numbers are the system's (errno on POSIX, where the
// std::errc values name them); resolver errors are the resolver's own codes. None of them is ever 0.

// The address family of a resolved address, as far as the engine needs to know it.
enum class EAddressFamily { Other, IPv4, IPv6 };

// One resolved address: the family, and what the backend needs to make a socket for it and reach it.
struct SSocketAddress {
    EAddressFamily family = EAddressFamily::Other;
    int systemFamily = 0;
    int type = 0;
    int protocol = 0;
    std::vector<uint8_t> bytes;
};

enum class ESocketOption {
    NonBlocking,   // calls return at once instead of waiting
    NoDelay,       // small writes leave at once (no Nagle)
    LingerOff,     // closing returns at once; queued data still leaves in the background
    ReuseAddress,  // a listening port can be taken again while old connections time out
    V6Only,        // an IPv6 socket serves IPv6 peers only (off: IPv4 peers too, as mapped addresses)
};

// The error numbers the network classes tell apart from failures.
inline constexpr int kSocketWouldBlock = static_cast<int>(std::errc::operation_would_block);
inline constexpr int kSocketInProgress = static_cast<int>(std::errc::operation_in_progress);

class ISocket {
public:
    // Closes the socket when it is still open.
    virtual ~ISocket() = default;

    // A number that names this socket while it is open and orders sockets; -1 once closed.
    virtual int getHandle() const = 0;
    // Each of these returns 0 or the error number.
    virtual int setOption(ESocketOption option, bool on) = 0;
    // On a non-blocking socket a connection that is still being made gives kSocketInProgress (or
    // kSocketWouldBlock); its outcome shows later as writability and getPendingError.
    virtual int connect(const SSocketAddress& address) = 0;
    virtual int bind(const SSocketAddress& address) = 0;
    virtual int listen(int backlog) = 0;
    // The next waiting connection, with the peer's numeric address ("127.0.0.1", "::1", ...). The new
    // socket is blocking whatever the listening socket is.
    virtual int accept(std::unique_ptr<ISocket>& out, std::string& peer) = 0;
    // Bytes moved, or -1 with error set. receive gives 0 when the peer has closed the connection. Writing
    // to a connection the peer has closed reports an error and never raises a signal.
    virtual long send(const void* data, size_t size, int& error) = 0;
    virtual long receive(void* buffer, size_t size, int& error) = 0;
    // The error a non-blocking connect ended with, 0 when none; reading it clears it.
    virtual int getPendingError() = 0;
    // The local port (after bind, or after a connect); 0 when unknown.
    virtual int getLocalPort() = 0;
    // Shuts both directions down and closes the socket; a closed socket stays closed.
    virtual void close() = 0;
};

// One socket of a wait and what is asked of it; the wait fills in what is ready. A socket that failed
// or whose peer closed reports itself ready both ways, so that the next call finds out.
struct SSocketWait {
    ISocket* socket = nullptr;
    bool wantRead = false;
    bool wantWrite = false;
    bool readable = false;
    bool writable = false;
};

// A host name being looked up away from the thread that asked for it, which polls it. The system's lookup
// cannot be interrupted (a name server that never answers holds it for as long as its own time-outs say), so
// dropping this object before the answer leaves the lookup to end by itself, holding nothing of the caller.
class IResolution {
public:
    virtual ~IResolution() = default;

    // Whether the answer is in.
    virtual bool isDone() = 0;
    // Once done: the addresses as resolve gives them, and 0 or the resolver's error code.
    virtual int takeResult(std::vector<SSocketAddress>& out) = 0;
};

class ISocketSystem {
public:
    virtual ~ISocketSystem() = default;

    // The addresses of host and service (a port number as decimal text) for stream sockets, in the
    // resolver's order. passive asks for addresses to listen on. 0, or the resolver's error code.
    virtual int resolve(const std::string& host, const std::string& service, bool passive,
                        std::vector<SSocketAddress>& out) = 0;
    // Starts looking up the addresses a client connects to (as resolve does, not passive) without waiting
    // for them; a numeric address may be done at once. Never null.
    virtual std::unique_ptr<IResolution> startResolve(const std::string& host,
                                                      const std::string& service) = 0;
    // A new socket of the address's family, type and protocol. 0, or the error number.
    virtual int createSocket(const SSocketAddress& like, std::unique_ptr<ISocket>& out) = 0;
    // Waits up to timeoutMs milliseconds (0: only looks) until a socket is ready as asked. The number of
    // sockets ready, or -1 with error set.
    virtual int wait(std::vector<SSocketWait>& sockets, int timeoutMs, int& error) = 0;
};

}  // namespace velmora
