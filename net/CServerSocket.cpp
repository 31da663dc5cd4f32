#include "net/CServerSocket.h"

#include "net/CActor.h"
#include "platform/IClock.h"

namespace velmora {

namespace {

constexpr int kConnectionAborted = static_cast<int>(std::errc::connection_aborted);

}  // namespace

bool isLoopbackAddress(const std::string& numeric) {
    std::string v4 = numeric;
    const std::string mapped = "::ffff:";
    if (v4.size() > mapped.size() &&
        (v4.compare(0, mapped.size(), mapped) == 0 || v4.compare(0, mapped.size(), "::FFFF:") == 0)) {
        v4 = v4.substr(mapped.size());
    } else if (numeric == "::1") {
        return true;
    }
    return v4.compare(0, 4, "127.") == 0 && v4.find_first_not_of("0123456789.") == std::string::npos;
}

CServerSocket::CServerSocket(ISocketSystem& sockets, IClock& clock, std::shared_ptr<CActorFactory> factory,
                             uint16_t port, std::string address)
    : sockets(sockets), clock(clock), factory(std::move(factory)), port(port), address(std::move(address)) {}

CServerSocket::~CServerSocket() {
    close();
}

void CServerSocket::close() {
    resolved.clear();
    if (listener != nullptr) {
        listener->close();
        listener.reset();
    }
    connections.clear();
}

int CServerSocket::getLocalPort() const {
    return listener != nullptr ? listener->getLocalPort() : 0;
}

bool CServerSocket::fail(int location, int error, bool closeAll) {
    errorLocation = location;
    socketError = error;
    if (closeAll) {
        close();
    }
    return true;
}

bool CServerSocket::setUpFailed(int location, int error, bool closeAll) {
    fail(location, error, closeAll);
    // A port another program holds stays taken for a while: trying again every frame would only cost.
    retryPending = true;
    retryAt = clock.getMilliseconds() + kSetupRetryMs;
    if (!failureReported) {
        failureReported = true;
        if (stateListener) {
            stateListener(false, location, error);
        }
    }
    return true;
}

bool CServerSocket::setUp() {
    if (listener != nullptr) {
        return false;
    }
    if (retryPending && static_cast<int32_t>(clock.getMilliseconds() - retryAt) < 0) {
        return true;
    }
    retryPending = false;
    if (resolved.empty()) {
        int error = sockets.resolve(address, std::to_string(port), true, resolved);
        if (error != 0 || resolved.empty()) {
            resolved.clear();
            return setUpFailed(ResolveFailed, error, false);
        }
    }
    const SSocketAddress& first = resolved.front();
    int error = sockets.createSocket(first, listener);
    if (error != 0 || listener == nullptr) {
        listener.reset();
        return setUpFailed(CreateFailed, error, false);
    }
    if (first.family == EAddressFamily::IPv6) {
        listener->setOption(ESocketOption::V6Only, false);
    }
    listener->setOption(ESocketOption::NonBlocking, true);
    listener->setOption(ESocketOption::LingerOff, true);
    listener->setOption(ESocketOption::ReuseAddress, true);
    listener->setOption(ESocketOption::NoDelay, true);
    error = listener->bind(first);
    if (error != 0) {
        return setUpFailed(BindFailed, error, true);
    }
    error = listener->listen(kListenBacklog);
    if (error != 0) {
        return setUpFailed(ListenFailed, error, true);
    }
    failureReported = false;
    if (stateListener) {
        stateListener(true, 0, 0);
    }
    return false;
}

void CServerSocket::noteProgress(SConnection& connection, uint32_t now) {
    size_t requests = connection.actor->getRequestCount();
    if (requests != connection.requests) {
        connection.requests = requests;
        connection.since = now;
    }
}

void CServerSocket::dropIdleConnections(uint32_t now) {
    for (auto it = connections.begin(); it != connections.end();) {
        SConnection& connection = it->second;
        noteProgress(connection, now);
        // A peer that holds a connection without moving a byte of a request or of its answer gives its place
        // to others.
        if (connection.actor->isFinished() || connection.actor->getSocket() == nullptr ||
            now - connection.since >= kRequestTimeoutMs) {
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

int CServerSocket::accept(bool& waiting) {
    std::unique_ptr<ISocket> accepted;
    std::string peer;
    int error = listener->accept(accepted, peer);
    waiting = error == 0 && accepted != nullptr;
    if (!waiting) {
        // A peer that gave up before it was accepted is no fault of the server.
        return error == kSocketWouldBlock || error == kConnectionAborted ? 0 : error;
    }
    accepted->setOption(ESocketOption::NoDelay, true);
    accepted->setOption(ESocketOption::NonBlocking, true);
    // Only this machine may talk to the debug server.
    if (!isLoopbackAddress(peer)) {
        accepted->close();
        return 0;
    }
    if (connections.size() >= kMaxConnections) {
        // The newest client is served; the connection that has waited longest for a request goes.
        auto oldest = connections.begin();
        const uint32_t now = clock.getMilliseconds();
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            if (now - it->second.since > now - oldest->second.since) {
                oldest = it;
            }
        }
        connections.erase(oldest);
    }
    int handle = accepted->getHandle();
    auto actor = factory->create(std::move(accepted), peer);
    if (actor != nullptr) {
        SConnection& connection = connections[handle];
        connection.actor = std::move(actor);
        connection.since = clock.getMilliseconds();
        connection.requests = connection.actor->getRequestCount();
    }
    return 0;
}

bool CServerSocket::serve(int handle, SConnection& connection, bool readable) {
    CActor& actor = *connection.actor;
    bool close = false;
    if (actor.hasUnhandledInput()) {
        close = actor.handleUnhandledInput();
    } else if (readable) {
        int error = 0;
        uint8_t* buffer = actor.getReceiveBuffer();
        long n = actor.getSocket()->receive(buffer, CActor::kReceiveBufferSize - 1, error);
        if (n == 0) {
            connections.erase(handle);
            return true;
        }
        if (n < 0) {
            if (error != kSocketWouldBlock) {
                actor.setError(CActor::ReceiveFailed, error);
                connections.erase(handle);
                return true;
            }
            return false;
        }
        buffer[n] = 0;
        // Bytes that move keep the connection, however long its request takes to come.
        connection.since = clock.getMilliseconds();
        close = actor.onReceive(buffer, static_cast<size_t>(n));
    }
    if (close) {
        actor.close();
        connections.erase(handle);
        return true;
    }
    const uint32_t now = clock.getMilliseconds();
    noteProgress(connection, now);
    // An answer leaves now when the socket takes it, rather than a frame later.
    return actor.hasPendingSend() && sendAnswers(handle, connection, now);
}

bool CServerSocket::sendAnswers(int handle, SConnection& connection, uint32_t now) {
    CActor& actor = *connection.actor;
    const uint64_t sent = actor.getBytesSent();
    if (actor.flush()) {
        connections.erase(handle);
        return true;
    }
    if (actor.hasPendingSend()) {
        // An answer that a slow reader takes keeps the connection while it moves.
        if (actor.getBytesSent() != sent) {
            connection.since = now;
        }
        return false;
    }
    // An answer that said "Connection: close" ends the connection as soon as it has left, so that a client
    // reading to the end is not kept waiting.
    if (actor.isFinished()) {
        connections.erase(handle);
        return true;
    }
    connection.since = now;
    return false;
}

bool CServerSocket::poll() {
    if (setUp()) {
        return true;
    }
    const uint32_t now = clock.getMilliseconds();
    dropIdleConnections(now);

    // Every connection is looked at; one that still sends its answer, or still holds requests it received,
    // is not read.
    std::vector<SSocketWait> waits(1);
    std::vector<int> handles(1, -1);
    waits[0].socket = listener.get();
    waits[0].wantRead = true;
    bool pendingInput = false;
    for (auto& [handle, connection] : connections) {
        CActor& actor = *connection.actor;
        SSocketWait wait;
        wait.socket = actor.getSocket();
        wait.wantWrite = actor.hasPendingSend();
        wait.wantRead = !wait.wantWrite && !actor.hasUnhandledInput();
        pendingInput = pendingInput || actor.hasUnhandledInput();
        if (wait.wantRead || wait.wantWrite) {
            waits.push_back(wait);
            handles.push_back(handle);
        }
    }
    int error = 0;
    int ready = sockets.wait(waits, 0, error);
    if (ready < 0) {
        return fail(WaitFailed, error, true);
    }
    if (ready == 0 && !pendingInput) {
        return true;
    }

    // Answers first: a connection whose answer has left may take its next request in this poll.
    std::map<int, bool> readable;
    for (size_t i = 1; i < waits.size(); ++i) {
        if (waits[i].readable && waits[i].wantRead) {
            readable[handles[i]] = true;
        }
        if (!waits[i].writable) {
            continue;
        }
        auto found = connections.find(handles[i]);
        if (found == connections.end() || !found->second.actor->hasPendingSend()) {
            continue;
        }
        sendAnswers(found->first, found->second, now);
    }

    if (waits[0].readable) {
        bool waiting = true;
        for (int i = 0; i < kMaxAcceptsPerPoll && waiting; ++i) {
            error = accept(waiting);
            if (error != 0) {
                return fail(AcceptFailed, error, true);
            }
        }
    }

    // Within the budget, from where the last poll stopped, so that every connection gets its turn.
    std::vector<int> order;
    for (auto it = connections.lower_bound(nextHandle); it != connections.end(); ++it) {
        order.push_back(it->first);
    }
    for (auto it = connections.begin(); it != connections.end() && it->first < nextHandle; ++it) {
        order.push_back(it->first);
    }
    int budget = kMaxHandledPerPoll;
    for (int handle : order) {
        auto found = connections.find(handle);
        if (found == connections.end()) {
            continue;
        }
        CActor& actor = *found->second.actor;
        bool hasWork = !actor.hasPendingSend() && (actor.hasUnhandledInput() || readable.count(handle) != 0);
        if (!hasWork) {
            continue;
        }
        if (budget == 0) {
            nextHandle = handle;
            break;
        }
        --budget;
        nextHandle = handle + 1;
        serve(handle, found->second, readable.count(handle) != 0);
    }
    return false;
}

}  // namespace velmora
