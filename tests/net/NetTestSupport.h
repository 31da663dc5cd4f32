#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CPlatformFactory.h"
#include "platform/ISocket.h"

namespace velmora::testing {

// Calls step until it returns true, sleeping a millisecond between calls; false when the limit passes
// first (a guard against hanging, not a timing check).
inline bool runUntil(const std::function<bool()>& step,
                     std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (step()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The index just past the header block and the Content-Length of a raw request or answer; npos while the
// header block is incomplete.
size_t headerEnd(const std::string& text);
size_t contentLengthOf(const std::string& head);
std::string headerValue(const std::string& head, const std::string& name);

// An HTTP peer on 127.0.0.1 with a port of its own, run on a thread. For every request it reads (head and
// Content-Length body) it records the raw bytes and sends the pieces its script gives, one send each with
// a short pause between them, then closes the connection unless keepOpen. Several connections are
// served one after another.
class CScriptedServer {
public:
    using Script = std::function<std::vector<std::string>(const std::string& request)>;

    explicit CScriptedServer(Script script, bool keepOpen = false);
    // Answers every request with these bytes.
    explicit CScriptedServer(const std::string& answer, bool keepOpen = false);
    ~CScriptedServer();

    int port() const { return listeningPort; }
    std::vector<std::string> requests();
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(listeningPort) + path;
    }

private:
    void run();
    void serve(std::unique_ptr<ISocket> connection);

    Script script;
    bool keepOpen;
    std::unique_ptr<ISocketSystem> sockets;
    std::unique_ptr<ISocket> listener;
    int listeningPort = 0;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::string> received;
    std::thread thread;
};

// One HTTP peer that every host name reaches at once, moving bytes at a pace the test sets on the process's
// manual clock (the engine harness installs one): a send hands the peer at most pieceBytes of the request
// (and the send after it would block, as with a small window), a receive gives at most pieceBytes of the
// answer, and each of these calls that moves bytes or finds none takes stepMilliseconds of the clock. So a
// transfer's length and its silences are the test's to choose, in one thread, whatever the machine's load.
// Once the request is whole (head and Content-Length body) the answer is script's; after it the peer closes
// the connection, unless holdOpen, when it stays silent. Each connection carries one request; the bounds
// below hold for each.
class CPacedNetwork : public ISocketSystem {
public:
    using Script = std::function<std::string(const std::string& request)>;

    explicit CPacedNetwork(Script script) : script(std::move(script)) {}

    int resolve(const std::string& host, const std::string& service, bool passive,
                std::vector<SSocketAddress>& out) override;
    std::unique_ptr<IResolution> startResolve(const std::string& host, const std::string& service) override;
    int createSocket(const SSocketAddress& like, std::unique_ptr<ISocket>& out) override;
    int wait(std::vector<SSocketWait>& sockets, int timeoutMs, int& error) override;

    size_t pieceBytes = 1024;
    // When not 0, the answer moves in pieces of this size, the request in pieces of pieceBytes.
    size_t answerPieceBytes = 0;
    uint32_t stepMilliseconds = 1000;
    // The peer takes at most this many bytes of the request (then its sends would block) and gives at most
    // this many of its answer (then it is silent).
    size_t takenBytes = SIZE_MAX;
    size_t givenBytes = SIZE_MAX;
    bool holdOpen = false;
    // Called as each connection is made, before it moves anything.
    std::function<void()> onConnect;
    // The requests the peer has read whole.
    std::vector<std::string> requests;

    // What one connection's calls do; the sockets call them.
    long take(const void* data, size_t size, int& error);
    long give(void* buffer, size_t size, int& error);

private:
    void passStep();

    Script script;
    std::string request;
    std::string answer;
    size_t taken = 0;
    size_t given = 0;
    size_t answerAt = 0;
    bool answered = false;
    bool tookPiece = false;
};

// The system's network, where "localhost" resolves to ::1 first and 127.0.0.1 after it, as many systems give
// it (numerically, whatever the hosts file says): a server listening on 127.0.0.1 alone is reached through
// the second address only.
class CLocalhostBothWays : public ISocketSystem {
public:
    CLocalhostBothWays() : system(CPlatformFactory::createSocketSystem()) {}

    int resolve(const std::string& host, const std::string& service, bool passive,
                std::vector<SSocketAddress>& out) override;
    std::unique_ptr<IResolution> startResolve(const std::string& host, const std::string& service) override;
    int createSocket(const SSocketAddress& like, std::unique_ptr<ISocket>& out) override {
        return system->createSocket(like, out);
    }
    int wait(std::vector<SSocketWait>& sockets, int timeoutMs, int& error) override {
        return system->wait(sockets, timeoutMs, error);
    }

private:
    std::unique_ptr<ISocketSystem> system;
};

// A port on 127.0.0.1 where nothing listens (taken and given back at once).
int unusedPort();

// "HTTP/1.1 <status>\r\n<headers>\r\n<body>" with a Content-Length.
std::string answerWith(const std::string& status, const std::string& body, const std::string& headers = "");

}  // namespace velmora::testing

namespace velmora::testing {

// A free port the debug tag accepts (1024 to 49151); taken and given back at once.
int unusedServerPort();

}  // namespace velmora::testing
