/*
 * Wraps BSD socket descriptors behind the engine's socket interfaces. CPosixSocket owns one
 * descriptor, retries calls that a signal interrupted, and turns each failure into an errno value.
 * CPosixSocketSystem makes sockets from addresses that lookUp copies out of getaddrinfo, and waits
 * on many sockets with one poll. A name lookup either finishes at once, for a numeric address or
 * when no thread can be started, or runs on a detached thread. That thread writes into an SLookUp
 * shared with the returned resolution, which the caller checks with isDone before takeResult.
 */
#include "platform/posix/CPosixSocketSystem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace velmora {

namespace {

int lastError() {
    // A failing call that left errno at 0 reports EIO, since these methods return 0 for success.
    return errno != 0 ? errno : EIO;
}

class CPosixSocket : public ISocket {
public:
    explicit CPosixSocket(int fd) : fd(fd) {}
    ~CPosixSocket() override { close(); }

    int getHandle() const override { return fd; }

    // Returns 0, or the errno value of the call that failed.
    int setOption(ESocketOption option, bool on) override {
        int value = on ? 1 : 0;
        int result = 0;
        switch (option) {
            case ESocketOption::NonBlocking: {
                int flags = fcntl(fd, F_GETFL, 0);
                if (flags < 0) {
                    return lastError();
                }
                flags = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
                result = fcntl(fd, F_SETFL, flags);
                break;
            }
            case ESocketOption::NoDelay:
                result = setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
                break;
            case ESocketOption::LingerOff: {
                linger off{};
                // Turned on, lingering is disabled and close returns at once. Turned off,
                // lingering is enabled with a zero timeout, so close drops unsent data and resets
                // the connection.
                off.l_onoff = on ? 0 : 1;
                result = setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
                break;
            }
            case ESocketOption::ReuseAddress:
                result = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value);
                break;
            case ESocketOption::V6Only:
                // Only meaningful on an IPv6 socket; on any other socket setsockopt fails and its
                // error is returned.
                result = setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &value, sizeof value);
                break;
        }
        return result == 0 ? 0 : lastError();
    }

    int connect(const SSocketAddress& address) override {
        int result;
        do {
            result = ::connect(fd, reinterpret_cast<const sockaddr*>(address.bytes.data()),
                               static_cast<socklen_t>(address.bytes.size()));
        } while (result != 0 && errno == EINTR);
        return result == 0 ? 0 : lastError();
    }

    int bind(const SSocketAddress& address) override {
        int result = ::bind(fd, reinterpret_cast<const sockaddr*>(address.bytes.data()),
                            static_cast<socklen_t>(address.bytes.size()));
        return result == 0 ? 0 : lastError();
    }

    int listen(int backlog) override { return ::listen(fd, backlog) == 0 ? 0 : lastError(); }

    int accept(std::unique_ptr<ISocket>& out, std::string& peer) override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int accepted;
        do {
            // accept4 sets close-on-exec in the same call, leaving no gap in which a started
            // program could inherit the new descriptor.
            accepted = accept4(fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        } while (accepted < 0 && errno == EINTR);
        if (accepted < 0) {
            return lastError();
        }
        char host[NI_MAXHOST] = {};
        // NI_NUMERICHOST gives the address as text without a reverse lookup. If this fails, the
        // peer is an empty string but the accepted socket is still returned.
        if (getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                        NI_NUMERICHOST) != 0) {
            host[0] = '\0';
        }
        peer = host;
        out = std::make_unique<CPosixSocket>(accepted);
        return 0;
    }

    long send(const void* data, size_t size, int& error) override {
        ssize_t n;
        do {
            // May send fewer than size bytes; the returned count tells how many went. error is
            // written only on failure.
            n = ::send(fd, data, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            error = lastError();
            return -1;
        }
        return static_cast<long>(n);
    }

    long receive(void* buffer, size_t size, int& error) override {
        ssize_t n;
        do {
            // A result of 0 means the peer closed its side. A result of -1 comes with error, such
            // as EAGAIN on a non-blocking socket with nothing waiting.
            n = ::recv(fd, buffer, size, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            error = lastError();
            return -1;
        }
        return static_cast<long>(n);
    }

    int getPendingError() override {
        int value = 0;
        socklen_t length = sizeof value;
        // SO_ERROR gives and clears the socket's pending error, such as the outcome of a
        // non-blocking connect once the socket reports writable.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0) {
            return lastError();
        }
        return value;
    }

    int getLocalPort() override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        // Gives 0 when the address cannot be read or is neither IPv4 nor IPv6. After binding to
        // port 0, this gives the port the system chose.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return 0;
        }
        if (address.ss_family == AF_INET) {
            return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        }
        if (address.ss_family == AF_INET6) {
            return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        }
        return 0;
    }

    void close() override {
        if (fd >= 0) {
            // shutdown ends the connection for every descriptor that shares it, not just this one.
            // Setting fd to -1 makes a later close, as from the destructor, do nothing.
            shutdown(fd, SHUT_RDWR);
            ::close(fd);
            fd = -1;
        }
    }

private:
    int fd;
};

EAddressFamily familyOf(int family) {
    switch (family) {
        case AF_INET:
            return EAddressFamily::IPv4;
        case AF_INET6:
            return EAddressFamily::IPv6;
        default:
            return EAddressFamily::Other;
    }
}

// getaddrinfo for stream sockets of any family; 0, or the resolver's error code.
int lookUp(const char* host, const std::string& service, int flags, std::vector<SSocketAddress>& out) {
    // out is emptied first, so it holds nothing on failure.
    out.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    int result = getaddrinfo(host, service.c_str(), &hints, &list);
    if (result != 0) {
        // EAI_SYSTEM means the reason is in errno, which is returned in its place.
        if (result == EAI_SYSTEM) {
            return lastError();
        }
        return result;
    }
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        SSocketAddress address;
        address.family = familyOf(entry->ai_family);
        address.systemFamily = entry->ai_family;
        address.type = entry->ai_socktype;
        address.protocol = entry->ai_protocol;
        const auto* bytes = reinterpret_cast<const uint8_t*>(entry->ai_addr);
        // The raw sockaddr bytes, ai_addrlen long, are kept so that connect and bind can pass them
        // back unchanged.
        address.bytes.assign(bytes, bytes + entry->ai_addrlen);
        out.push_back(std::move(address));
    }
    freeaddrinfo(list);
    // An answer with no entries is reported as EAI_NONAME, so a result of 0 always comes with at
    // least one address.
    return out.empty() ? EAI_NONAME : 0;
}

// An answer that is in from the start.
class CReadyResolution : public IResolution {
public:
    CReadyResolution(int error, std::vector<SSocketAddress> addresses)
        : error(error), addresses(std::move(addresses)) {}

    bool isDone() override { return true; }
    int takeResult(std::vector<SSocketAddress>& out) override {
        // Moves the addresses out, so a second call gives an empty list with the same error.
        out = std::move(addresses);
        return error;
    }

private:
    int error;
    std::vector<SSocketAddress> addresses;
};

// What a lookup thread and its resolution share, so that either may go first.
struct SLookUp {
    std::mutex mutex;
    bool done = false;
    int error = 0;
    std::vector<SSocketAddress> addresses;
};

class CThreadResolution : public IResolution {
public:
    explicit CThreadResolution(std::shared_ptr<SLookUp> state) : state(std::move(state)) {}

    bool isDone() override {
        const std::lock_guard<std::mutex> lock(state->mutex);
        return state->done;
    }
    // Called before isDone is true, this gives an empty list and 0. After that, the first call
    // moves the addresses out.
    int takeResult(std::vector<SSocketAddress>& out) override {
        const std::lock_guard<std::mutex> lock(state->mutex);
        out = std::move(state->addresses);
        return state->error;
    }

private:
    std::shared_ptr<SLookUp> state;
};

}  // namespace

CPosixSocketSystem::CPosixSocketSystem() {
    // Sends never raise SIGPIPE (MSG_NOSIGNAL); other writers to a closed socket should not end the
    // process either, unless the program chose its own handling.
    struct sigaction current {};
    // Only the default action is replaced; a handler, or an ignore, that the program set stays.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        std::signal(SIGPIPE, SIG_IGN);
    }
}

int CPosixSocketSystem::resolve(const std::string& host, const std::string& service, bool passive,
                                std::vector<SSocketAddress>& out) {
    // No host means every local address, and only when listening: an empty client host never reaches
    // this machine by accident.
    return lookUp(host.empty() && passive ? nullptr : host.c_str(), service, passive ? AI_PASSIVE : 0, out);
}

std::unique_ptr<IResolution> CPosixSocketSystem::startResolve(const std::string& host,
                                                              const std::string& service) {
    std::vector<SSocketAddress> addresses;
    // A numeric address needs no name server: its answer is in at once.
    if (lookUp(host.c_str(), service, AI_NUMERICHOST, addresses) == 0) {
        return std::make_unique<CReadyResolution>(0, std::move(addresses));
    }
    // Held by both the detached thread and the resolution, so the state lives until both are gone,
    // whichever finishes first.
    auto state = std::make_shared<SLookUp>();
    try {
        // host and service are copied into the thread, which may outlive the caller's strings.
        std::thread([state, host, service] {
            std::vector<SSocketAddress> found;
            const int error = lookUp(host.c_str(), service, 0, found);
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->error = error;
            state->addresses = std::move(found);
            state->done = true;
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the lookup is made here.
        const int error = lookUp(host.c_str(), service, 0, addresses);
        // The failed numeric attempt leaves nothing behind, since lookUp empties addresses before
        // filling it.
        return std::make_unique<CReadyResolution>(error, std::move(addresses));
    }
    return std::make_unique<CThreadResolution>(std::move(state));
}

int CPosixSocketSystem::createSocket(const SSocketAddress& like, std::unique_ptr<ISocket>& out) {
    // Family, type and protocol come from a resolved address, so the socket matches what connect
    // or bind will be given.
    int fd = socket(like.systemFamily, like.type | SOCK_CLOEXEC, like.protocol);
    if (fd < 0) {
        return lastError();
    }
    out = std::make_unique<CPosixSocket>(fd);
    return 0;
}

int CPosixSocketSystem::wait(std::vector<SSocketWait>& sockets, int timeoutMs, int& error) {
    std::vector<pollfd> descriptors(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i) {
        SSocketWait& entry = sockets[i];
        // Results are cleared first, so no entry keeps a ready flag from an earlier wait.
        entry.readable = entry.writable = false;
        // A null socket becomes -1, which poll skips and reports with no events, so that entry is
        // never ready.
        descriptors[i].fd = entry.socket != nullptr ? entry.socket->getHandle() : -1;
        descriptors[i].events =
            static_cast<short>((entry.wantRead ? POLLIN : 0) | (entry.wantWrite ? POLLOUT : 0));
    }
    int result;
    do {
        // timeoutMs follows poll: a negative value waits without end, and 0 returns at once.
        result = poll(descriptors.data(), descriptors.size(), timeoutMs);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        error = lastError();
        return -1;
    }
    int ready = 0;
    for (size_t i = 0; i < sockets.size(); ++i) {
        short events = descriptors[i].revents;
        // An error or hang-up counts as ready in whichever directions were asked for, so the next
        // send or receive reports it.
        bool failed = (events & (POLLERR | POLLHUP)) != 0;
        SSocketWait& entry = sockets[i];
        entry.readable = entry.wantRead && ((events & POLLIN) != 0 || failed);
        entry.writable = entry.wantWrite && ((events & POLLOUT) != 0 || failed);
        if (entry.readable || entry.writable) {
            ++ready;
        }
    }
    // The number of entries ready in a direction they asked for, which is 0 on a timeout.
    return ready;
}

}  // namespace velmora
