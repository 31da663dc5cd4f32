#include "net/CServerSocket.h"

#include "net/CActor.h"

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

CServerSocket::CServerSocket(ISocketSystem& sockets, std::shared_ptr<CActorFactory> factory, uint16_t port,
                             std::string address)
    : sockets(sockets), factory(std::move(factory)), port(port), address(std::move(address)) {}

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

bool CServerSocket::poll() {
    if (resolved.empty()) {
        int error = sockets.resolve(address, std::to_string(port), true, resolved);
        if (error != 0 || resolved.empty()) {
            resolved.clear();
            return fail(ResolveFailed, error, false);
        }
    }
    if (listener == nullptr) {
        const SSocketAddress& first = resolved.front();
        int error = sockets.createSocket(first, listener);
        if (error != 0 || listener == nullptr) {
            listener.reset();
            return fail(CreateFailed, error, false);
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
            return fail(BindFailed, error, true);
        }
        error = listener->listen(kListenBacklog);
        if (error != 0) {
            return fail(ListenFailed, error, true);
        }
    }

    std::vector<SSocketWait> waits(1);
    std::vector<int> handles(1, -1);
    waits[0].socket = listener.get();
    waits[0].wantRead = true;
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->second->isFinished()) {
            it = connections.erase(it);
            continue;
        }
        if (waits.size() < kMaxPolledSockets && it->second->getSocket() != nullptr) {
            SSocketWait wait;
            wait.socket = it->second->getSocket();
            wait.wantRead = true;
            wait.wantWrite = it->second->hasPendingSend();
            waits.push_back(wait);
            handles.push_back(it->first);
        }
        ++it;
    }
    int error = 0;
    int ready = sockets.wait(waits, 0, error);
    if (ready < 0) {
        return fail(WaitFailed, error, true);
    }
    if (ready == 0) {
        return true;
    }
    if (waits[0].readable) {
        std::unique_ptr<ISocket> accepted;
        std::string peer;
        error = listener->accept(accepted, peer);
        if (error == 0 && accepted != nullptr) {
            accepted->setOption(ESocketOption::NoDelay, true);
            accepted->setOption(ESocketOption::NonBlocking, true);
            // Only this machine may talk to the debug server.
            if (!isLoopbackAddress(peer)) {
                accepted->close();
            } else {
                int handle = accepted->getHandle();
                auto actor = factory->create(std::move(accepted), peer);
                if (actor != nullptr) {
                    connections[handle] = std::move(actor);
                }
            }
        } else if (error != kSocketWouldBlock && error != kConnectionAborted) {
            // A peer that gave up before it was accepted is no fault of the server.
            return fail(AcceptFailed, error, true);
        }
    }

    for (size_t i = 1; i < waits.size(); ++i) {
        if (!waits[i].readable) {
            continue;
        }
        auto found = connections.find(handles[i]);
        if (found == connections.end()) {
            continue;
        }
        CActor& actor = *found->second;
        uint8_t* buffer = actor.getReceiveBuffer();
        long n = actor.getSocket()->receive(buffer, CActor::kReceiveBufferSize - 1, error);
        if (n == 0) {
            connections.erase(found);
            continue;
        }
        if (n < 0) {
            if (error != kSocketWouldBlock) {
                actor.setError(CActor::ReceiveFailed, error);
                connections.erase(found);
            }
            continue;
        }
        buffer[n] = 0;
        if (actor.onReceive(buffer, static_cast<size_t>(n))) {
            actor.close();
            connections.erase(found);
            continue;
        }
        // An answer leaves now when the socket takes it, rather than a frame later.
        if (actor.hasPendingSend() && actor.flush()) {
            connections.erase(found);
        }
    }
    for (size_t i = 1; i < waits.size(); ++i) {
        if (!waits[i].writable) {
            continue;
        }
        auto found = connections.find(handles[i]);
        if (found != connections.end() && found->second->hasPendingSend() && found->second->flush()) {
            connections.erase(found);
        }
    }
    return false;
}

}  // namespace velmora
