/*
 * Connects sockets within the process through a shared SNetwork that maps listening addresses to
 * listener objects. connect makes a pair of endpoints at once and queues the far one on the
 * listener, so bytes sent before accept wait in its inbound queue; accept wraps the queued
 * endpoint in a new socket. Each send appends to the peer's inbound queue, limited by the system's
 * sendLimit and sendBudget. Closing either side marks the other peerClosed, turning an empty
 * receive into end of stream and a send into kBrokenPipe.
 */
#include "platform/null/CNullSocketSystem.h"

#include <algorithm>
#include <deque>

namespace velmora {

namespace {

// Errors are std::errc values cast to int; 0 means success.
constexpr int kNotConnected = static_cast<int>(std::errc::not_connected);
constexpr int kRefused = static_cast<int>(std::errc::connection_refused);
constexpr int kBrokenPipe = static_cast<int>(std::errc::broken_pipe);
constexpr int kAddressInUse = static_cast<int>(std::errc::address_in_use);
constexpr int kInvalid = static_cast<int>(std::errc::invalid_argument);
constexpr int kFirstEphemeralPort = 50000;

// One end of a connection: what its peer has sent to it, and whether the peer has gone.
struct SEndpoint {
    std::deque<uint8_t> inbound;
    std::weak_ptr<SEndpoint> peer;
    bool peerClosed = false;
};

class CNullSocket;

// "name:port" of an address made by resolve.
std::string textOf(const SSocketAddress& address) {
    // The bytes hold plain text, so an address's identity is this name:port string, which
    // listeners are keyed by.
    return std::string(address.bytes.begin(), address.bytes.end());
}

SSocketAddress makeAddress(const std::string& name, const std::string& port) {
    SSocketAddress address;
    address.family = name.find(':') != std::string::npos ? EAddressFamily::IPv6 : EAddressFamily::IPv4;
    address.systemFamily = address.family == EAddressFamily::IPv6 ? 10 : 2;
    address.type = 1;
    std::string text = name + ":" + port;
    address.bytes.assign(text.begin(), text.end());
    return address;
}

}  // namespace

// Shared by the system and every socket it made; owner goes null when the system is destroyed, and
// sockets then use no send limits and the default peer address.
struct CNullSocketSystem::SNetwork {
    std::map<std::string, CNullSocket*> listeners;
    int nextHandle = 3;
    int nextPort = kFirstEphemeralPort;
    CNullSocketSystem* owner = nullptr;
};

namespace {

class CNullSocket : public ISocket {
public:
    using SNetwork = CNullSocketSystem::SNetwork;

    CNullSocket(std::shared_ptr<SNetwork> network, int handle)
        : network(std::move(network)), handle(handle) {}
    ~CNullSocket() override { close(); }

    int getHandle() const override { return handle; }

    int setOption(ESocketOption option, bool on) override {
        if (handle < 0) {
            return kInvalid;
        }
        if (option == ESocketOption::NonBlocking) {
            nonBlocking = on;
        }
        return 0;
    }

    int connect(const SSocketAddress& address) override {
        if (handle < 0 || endpoint != nullptr || listening) {
            return kInvalid;
        }
        // Each connect attempt takes a fresh local port, even one that is refused.
        localPort = network->nextPort++;
        auto found = network->listeners.find(textOf(address));
        if (found == network->listeners.end()) {
            // A non-blocking refusal is reported later: wait shows the socket ready,
            // getPendingError gives kRefused once, and receive keeps failing with it.
            if (nonBlocking) {
                pendingError = kRefused;
                refused = true;
                return kSocketInProgress;
            }
            return kRefused;
        }
        endpoint = std::make_shared<SEndpoint>();
        auto other = std::make_shared<SEndpoint>();
        endpoint->peer = other;
        other->peer = endpoint;
        // The listener's raw pointer stays valid because a listener removes itself from the map
        // when it closes.
        found->second->backlog.push_back(other);
        // The connection is complete at once; a non-blocking caller still sees kSocketInProgress
        // and learns of completion from wait.
        return nonBlocking ? kSocketInProgress : 0;
    }

    int bind(const SSocketAddress& address) override {
        if (handle < 0) {
            return kInvalid;
        }
        std::string text = textOf(address);
        // The last colon splits the port off, so IPv6 names with colons keep theirs.
        size_t colon = text.rfind(':');
        std::string port = colon == std::string::npos ? "0" : text.substr(colon + 1);
        if (port == "0") {
            port = std::to_string(network->nextPort++);
            text = text.substr(0, colon) + ":" + port;
        }
        // Only listening sockets reserve an address, so two sockets may bind the same one; the
        // second to listen gets kAddressInUse.
        if (network->listeners.count(text) != 0) {
            return kAddressInUse;
        }
        boundAddress = text;
        localPort = std::stoi(port);
        return 0;
    }

    int listen(int) override {
        if (handle < 0 || boundAddress.empty()) {
            return kInvalid;
        }
        if (network->listeners.count(boundAddress) != 0) {
            return kAddressInUse;
        }
        network->listeners[boundAddress] = this;
        listening = true;
        return 0;
    }

    int accept(std::unique_ptr<ISocket>& out, std::string& peer) override {
        if (!listening) {
            return kInvalid;
        }
        if (backlog.empty()) {
            return kSocketWouldBlock;
        }
        auto accepted = std::make_unique<CNullSocket>(network, network->nextHandle++);
        accepted->endpoint = backlog.front();
        accepted->localPort = localPort;
        backlog.pop_front();
        // The accepted socket shares the listener's port and reports the system's peerAddress as
        // its peer.
        peer = network->owner != nullptr ? network->owner->peerAddress : "127.0.0.1";
        out = std::move(accepted);
        return 0;
    }

    long send(const void* data, size_t size, int& error) override {
        if (endpoint == nullptr) {
            error = kNotConnected;
            return -1;
        }
        auto peer = endpoint->peer.lock();
        if (peer == nullptr || endpoint->peerClosed) {
            error = kBrokenPipe;
            return -1;
        }
        CNullSocketSystem* owner = network->owner;
        // Example: sendLimit 4 and sendBudget 10 let a 6-byte send move 4 bytes and leave a budget
        // of 6.
        size_t limit = owner != nullptr ? owner->sendLimit : 0;
        size_t n = limit != 0 ? std::min(size, limit) : size;
        if (owner != nullptr) {
            // A spent budget blocks any non-empty send; an empty one still returns 0.
            if (owner->sendBudget == 0 && size != 0) {
                error = kSocketWouldBlock;
                return -1;
            }
            n = std::min(n, owner->sendBudget);
            owner->sendBudget -= n;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        peer->inbound.insert(peer->inbound.end(), bytes, bytes + n);
        return static_cast<long>(n);
    }

    long receive(void* buffer, size_t size, int& error) override {
        if (endpoint == nullptr) {
            error = refused ? kRefused : kNotConnected;
            return -1;
        }
        if (endpoint->inbound.empty()) {
            // Nothing left and the peer gone reads as end of stream; otherwise there is simply no
            // data yet.
            if (endpoint->peerClosed) {
                return 0;
            }
            error = kSocketWouldBlock;
            return -1;
        }
        size_t n = std::min(size, endpoint->inbound.size());
        std::copy_n(endpoint->inbound.begin(), n, static_cast<uint8_t*>(buffer));
        endpoint->inbound.erase(endpoint->inbound.begin(), endpoint->inbound.begin() + static_cast<long>(n));
        return static_cast<long>(n);
    }

    int getPendingError() override {
        int error = pendingError;
        pendingError = 0;
        return error;
    }

    int getLocalPort() override { return localPort; }

    void close() override {
        if (handle < 0) {
            return;
        }
        // A closing listener unregisters itself and tells each connector still queued that its
        // peer is gone.
        if (listening) {
            network->listeners.erase(boundAddress);
            listening = false;
            for (auto& waiting : backlog) {
                if (auto peer = waiting->peer.lock()) {
                    peer->peerClosed = true;
                }
            }
            backlog.clear();
        }
        if (endpoint != nullptr) {
            if (auto peer = endpoint->peer.lock()) {
                peer->peerClosed = true;
            }
            endpoint.reset();
        }
        // A negative handle makes later closes, including the destructor's, do nothing.
        handle = -1;
    }

    bool isReadable() const {
        return (listening && !backlog.empty()) || refused ||
               (endpoint != nullptr && (!endpoint->inbound.empty() || endpoint->peerClosed));
    }
    bool isWritable() const {
        // A refused connect counts as writable, so a non-blocking caller waiting for completion
        // wakes and reads the error.
        return refused ||
               (endpoint != nullptr && (network->owner == nullptr || network->owner->sendBudget > 0));
    }

    std::deque<std::shared_ptr<SEndpoint>> backlog;

private:
    std::shared_ptr<SNetwork> network;
    int handle;
    bool nonBlocking = false;
    bool listening = false;
    bool refused = false;
    int pendingError = 0;
    int localPort = 0;
    std::string boundAddress;
    std::shared_ptr<SEndpoint> endpoint;
};

}  // namespace

CNullSocketSystem::CNullSocketSystem() : network(std::make_shared<SNetwork>()) {
    network->owner = this;
}

// Sockets that outlive the system keep the network but no longer read this object's settings.
CNullSocketSystem::~CNullSocketSystem() {
    network->owner = nullptr;
}

int CNullSocketSystem::resolve(const std::string& host, const std::string& service, bool passive,
                               std::vector<SSocketAddress>& out) {
    ++resolveCalls;
    out.clear();
    std::vector<std::string> names;
    auto found = hosts.find(host);
    if (found != hosts.end()) {
        names = found->second;
    } else if (!host.empty()) {
        names.push_back(host);
    } else if (passive) {
        names.push_back("0.0.0.0");
    }
    for (const std::string& name : names) {
        out.push_back(makeAddress(name, service));
    }
    // No addresses, as for an empty active host or a host listed with none, returns resolveError.
    return out.empty() ? resolveError : 0;
}

std::unique_ptr<IResolution> CNullSocketSystem::startResolve(const std::string& host,
                                                             const std::string& service) {
    class CResolution : public IResolution {
    public:
        CResolution(CNullSocketSystem& owner, std::string host, std::string service)
            : owner(owner), host(std::move(host)), service(std::move(service)) {}
        bool isDone() override { return !owner.holdResolutions; }
        // The answer is computed when taken, so hosts changed after the start apply, and each take
        // counts in resolveCalls.
        int takeResult(std::vector<SSocketAddress>& out) override {
            return owner.resolve(host, service, false, out);
        }

    private:
        CNullSocketSystem& owner;
        std::string host;
        std::string service;
    };
    return std::make_unique<CResolution>(*this, host, service);
}

int CNullSocketSystem::createSocket(const SSocketAddress& like, std::unique_ptr<ISocket>& out) {
    const std::string text = textOf(like);
    // failCreateFor matches the name before the last colon, so "::1" in it fails sockets for
    // "::1:80".
    if (failCreate || failCreateFor.count(text.substr(0, text.rfind(':'))) != 0) {
        return createError;
    }
    ++socketsCreated;
    out = std::make_unique<CNullSocket>(network, network->nextHandle++);
    return 0;
}

// Sockets must come from a CNullSocketSystem, as the cast assumes. The timeout is ignored, and the
// call returns at once with the count of entries ready.
int CNullSocketSystem::wait(std::vector<SSocketWait>& sockets, int, int&) {
    int ready = 0;
    for (SSocketWait& entry : sockets) {
        auto* socket = static_cast<CNullSocket*>(entry.socket);
        bool open = socket != nullptr && socket->getHandle() >= 0;
        entry.readable = open && entry.wantRead && socket->isReadable();
        entry.writable = open && entry.wantWrite && socket->isWritable();
        if (entry.readable || entry.writable) {
            ++ready;
        }
    }
    return ready;
}

}  // namespace velmora
