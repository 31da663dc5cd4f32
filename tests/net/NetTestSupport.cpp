/*
 * Test helpers for code that speaks HTTP over sockets. They find message framing (header end,
 * header values, Content-Length), build raw answers, run a loopback server on a background thread
 * that replays scripted answers, simulate a socket system paced by a manual clock, expand
 * localhost to both address families, and find free ports. CScriptedServer binds before its thread
 * starts, and that thread serves one connection at a time until the destructor sets stopping.
 * CPacedNetwork hands out CPacedSocket objects whose send and receive call back into take and
 * give; createSocket resets the per-connection state.
 */
#include "NetTestSupport.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "app/Clock.h"
#include "foundation/Numbers.h"
#include "foundation/StringUtils.h"
#include "foundation/TextEncoding.h"
#include "platform/null/CManualClock.h"

namespace velmora::testing {

// Returns the offset just past the blank line, where the body starts; for "GET / HTTP/1.1\r\n\r\n"
// the blank line is found at 14, so 18 is returned.
size_t headerEnd(const std::string& text) {
    size_t end = text.find("\r\n\r\n");
    return end == std::string::npos ? std::string::npos : end + 4;
}

// The key must follow a "\r\n", so the start line is never taken for a header and a longer name
// ending in the same text does not match. Offsets found in the lowercased copy cut the original,
// so the value keeps its case. For "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" and
// "content-length" the result is "5".
std::string headerValue(const std::string& head, const std::string& name) {
    std::string lowerHead = lowerCaseText(head, kEncodingUtf8);
    std::string key = "\r\n" + lowerCaseText(name, kEncodingUtf8) + ":";
    size_t found = lowerHead.find(key);
    if (found == std::string::npos) {
        return std::string();
    }
    // Only spaces are skipped; if no "\r\n" follows, substr takes the rest of head.
    size_t start = head.find_first_not_of(' ', found + key.size());
    size_t end = head.find("\r\n", start);
    return head.substr(start, end - start);
}

// A missing header counts as an empty body.
size_t contentLengthOf(const std::string& head) {
    std::string value = headerValue(head, "Content-Length");
    return value.empty() ? 0 : static_cast<size_t>(atoi32(value.c_str()));
}

// Each entry in headers must end in "\r\n" itself, since only one more is added to close the
// block; ("200 OK", "hi", "") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi".
std::string answerWith(const std::string& status, const std::string& body, const std::string& headers) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
           "\r\n" + body;
}

// The script ignores the request and sends the answer as one piece.
CScriptedServer::CScriptedServer(const std::string& answer, bool keepOpen)
    : CScriptedServer([answer](const std::string&) { return std::vector<std::string>{answer}; }, keepOpen) {}

// Port "0" lets the system pick the port, so listeningPort is read after bind. The thread starts
// last, so run sees a listening socket.
CScriptedServer::CScriptedServer(Script script, bool keepOpen)
    : script(std::move(script)), keepOpen(keepOpen), sockets(CPlatformFactory::createSocketSystem()) {
    std::vector<SSocketAddress> addresses;
    EXPECT_EQ(sockets->resolve("127.0.0.1", "0", true, addresses), 0);
    EXPECT_EQ(sockets->createSocket(addresses.front(), listener), 0);
    listener->setOption(ESocketOption::ReuseAddress, true);
    EXPECT_EQ(listener->bind(addresses.front()), 0);
    EXPECT_EQ(listener->listen(16), 0);
    listeningPort = listener->getLocalPort();
    thread = std::thread([this] { run(); });
}

// Setting stopping lets run and serve leave within one 20 ms wait; joining first keeps the thread
// from using members as they are destroyed.
CScriptedServer::~CScriptedServer() {
    stopping = true;
    thread.join();
}

// Returns a copy under the mutex, because the server thread appends concurrently.
std::vector<std::string> CScriptedServer::requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

// The 20 ms wait keeps stopping checked; serve runs on this thread, so a later connection waits
// until the current one ends.
void CScriptedServer::run() {
    while (!stopping) {
        std::vector<SSocketWait> waits(1);
        waits[0].socket = listener.get();
        waits[0].wantRead = true;
        int error = 0;
        if (sockets->wait(waits, 20, error) <= 0) {
            continue;
        }
        std::unique_ptr<ISocket> connection;
        std::string peer;
        if (listener->accept(connection, peer) == 0) {
            serve(std::move(connection));
        }
    }
}

// Bytes gather in pending until a whole request, headers plus Content-Length body, is there; bytes
// past it stay for the next request. Non-blocking mode lets receive return would-block after a
// timed-out wait instead of hanging.
void CScriptedServer::serve(std::unique_ptr<ISocket> connection) {
    connection->setOption(ESocketOption::NonBlocking, true);
    std::string pending;
    char buffer[65536];
    while (!stopping) {
        std::vector<SSocketWait> waits(1);
        waits[0].socket = connection.get();
        waits[0].wantRead = true;
        int error = 0;
        // The result is ignored; receive's outcome decides what happens.
        sockets->wait(waits, 20, error);
        long n = connection->receive(buffer, sizeof buffer, error);
        // Zero means the peer closed; any error other than would-block also ends the connection.
        if (n == 0 || (n < 0 && error != kSocketWouldBlock)) {
            return;
        }
        if (n > 0) {
            pending.append(buffer, static_cast<size_t>(n));
        }
        size_t end = headerEnd(pending);
        // With headers ending at offset 40 and Content-Length 10, 50 bytes must be pending before
        // the request is taken.
        if (end == std::string::npos || pending.size() < end + contentLengthOf(pending.substr(0, end))) {
            continue;
        }
        size_t total = end + contentLengthOf(pending.substr(0, end));
        std::string request = pending.substr(0, total);
        pending.erase(0, total);
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(request);
        }
        std::vector<std::string> pieces = script(request);
        for (size_t i = 0; i < pieces.size() && !stopping; ++i) {
            // The 5 ms pause between pieces lets the client read them separately.
            if (i > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            size_t sent = 0;
            // Partial sends continue from sent; a would-block retries after 1 ms.
            while (sent < pieces[i].size() && !stopping) {
                long m = connection->send(pieces[i].data() + sent, pieces[i].size() - sent, error);
                if (m < 0 && error != kSocketWouldBlock) {
                    return;
                }
                if (m > 0) {
                    sent += static_cast<size_t>(m);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        }
        // Without keepOpen the connection closes after the first answer.
        if (!keepOpen) {
            connection->close();
            return;
        }
    }
}

namespace {

// A socket of the paced network: connected at once, its bytes moved by the network.
class CPacedSocket : public ISocket {
public:
    explicit CPacedSocket(CPacedNetwork& network) : network(network) {}
    // The handle is 7 while open and -1 after close; connect, bind and listen succeed without
    // doing anything.
    int getHandle() const override { return open ? 7 : -1; }
    int setOption(ESocketOption, bool) override { return 0; }
    int connect(const SSocketAddress&) override { return 0; }
    int bind(const SSocketAddress&) override { return 0; }
    int listen(int) override { return 0; }
    int accept(std::unique_ptr<ISocket>&, std::string&) override { return kSocketWouldBlock; }
    // All bytes go through the network, which counts and paces them.
    long send(const void* data, size_t size, int& error) override { return network.take(data, size, error); }
    long receive(void* buffer, size_t size, int& error) override { return network.give(buffer, size, error); }
    int getPendingError() override { return 0; }
    int getLocalPort() override { return 50000; }
    void close() override { open = false; }

private:
    CPacedNetwork& network;
    bool open = true;
};

// A lookup that is answered when it is asked for: what resolve gives.
std::unique_ptr<IResolution> answeredAtOnce(ISocketSystem& system, const std::string& host,
                                            const std::string& service) {
    // The resolution is done from the start; takeResult copies, so repeated calls give the same
    // result.
    class CAnswered : public IResolution {
    public:
        CAnswered(int error, std::vector<SSocketAddress> addresses)
            : error(error), addresses(std::move(addresses)) {}
        bool isDone() override { return true; }
        int takeResult(std::vector<SSocketAddress>& out) override {
            out = addresses;
            return error;
        }

    private:
        int error;
        std::vector<SSocketAddress> addresses;
    };
    std::vector<SSocketAddress> addresses;
    const int error = system.resolve(host, service, false, addresses);
    return std::make_unique<CAnswered>(error, std::move(addresses));
}

}  // namespace

// Every host and service gives the one loopback IPv4 address.
int CPacedNetwork::resolve(const std::string&, const std::string&, bool, std::vector<SSocketAddress>& out) {
    out.assign(1, SSocketAddress{EAddressFamily::IPv4, 2, 1, 0, {127, 0, 0, 1}});
    return 0;
}

std::unique_ptr<IResolution> CPacedNetwork::startResolve(const std::string& host,
                                                         const std::string& service) {
    return answeredAtOnce(*this, host, service);
}

int CPacedNetwork::createSocket(const SSocketAddress&, std::unique_ptr<ISocket>& out) {
    // Each connection carries one request of its own.
    request.clear();
    answer.clear();
    taken = given = answerAt = 0;
    answered = false;
    tookPiece = false;
    // The hook runs after the reset, so what it sets for the new connection is kept.
    if (onConnect) {
        onConnect();
    }
    out = std::make_unique<CPacedSocket>(*this);
    return 0;
}

// Every requested direction is reported ready at once and the timeout is ignored, so waiting never
// blocks.
int CPacedNetwork::wait(std::vector<SSocketWait>& sockets, int, int&) {
    for (auto& entry : sockets) {
        entry.readable = entry.wantRead;
        entry.writable = entry.wantWrite;
    }
    return static_cast<int>(sockets.size());
}

// The process clock must be a CManualClock; on failure the assertion returns before advancing.
// Each step moves time by stepMilliseconds without real sleeping.
void CPacedNetwork::passStep() {
    auto* clock = dynamic_cast<CManualClock*>(&getProcessClock());
    ASSERT_NE(clock, nullptr) << "the paced network needs a manual process clock";
    clock->advance(stepMilliseconds);
}

long CPacedNetwork::take(const void* data, size_t size, int& error) {
    // One piece a call of the client, as a network with a small window takes them: the send after a piece
    // would block.
    if (tookPiece) {
        tookPiece = false;
        error = kSocketWouldBlock;
        return -1;
    }
    passStep();
    // Bounded by the caller's size, pieceBytes and what is left of takenBytes; size 100,
    // pieceBytes 16 and 10 bytes left give 10. With no budget left, sends stall as would-block.
    const size_t n = std::min({size, pieceBytes, takenBytes - taken});
    if (n == 0) {
        error = kSocketWouldBlock;
        return -1;
    }
    taken += n;
    tookPiece = true;
    request.append(static_cast<const char*>(data), n);
    const size_t end = headerEnd(request);
    // The script runs once per connection, when the request holds its full body; later bytes are
    // kept but get no second answer.
    if (!answered && end != std::string::npos &&
        request.size() >= end + contentLengthOf(request.substr(0, end))) {
        requests.push_back(request);
        answer = script(request);
        answered = true;
    }
    return static_cast<long>(n);
}

long CPacedNetwork::give(void* buffer, size_t size, int& error) {
    passStep();
    // answerPieceBytes set to zero falls back to pieceBytes; givenBytes caps the total handed out.
    const size_t piece = answerPieceBytes != 0 ? answerPieceBytes : pieceBytes;
    const size_t n = std::min({size, piece, answer.size() - answerAt, givenBytes - given});
    if (n > 0) {
        std::memcpy(buffer, answer.data() + answerAt, n);
        answerAt += n;
        given += n;
        return static_cast<long>(n);
    }
    // End of stream comes only after the answer is fully given and holdOpen is off; before that
    // the reader gets would-block.
    if (answered && answerAt == answer.size() && !holdOpen) {
        return 0;
    }
    error = kSocketWouldBlock;
    return -1;
}

int CLocalhostBothWays::resolve(const std::string& host, const std::string& service, bool passive,
                                std::vector<SSocketAddress>& out) {
    // Only the exact text "localhost" is expanded.
    if (host != "localhost") {
        return system->resolve(host, service, passive, out);
    }
    out.clear();
    // "::1" comes first, so the IPv6 address leads the list; a failure returns its error, and out
    // may already hold the IPv6 entries.
    for (const char* numeric : {"::1", "127.0.0.1"}) {
        std::vector<SSocketAddress> one;
        const int error = system->resolve(numeric, service, passive, one);
        if (error != 0) {
            return error;
        }
        out.insert(out.end(), one.begin(), one.end());
    }
    return 0;
}

std::unique_ptr<IResolution> CLocalhostBothWays::startResolve(const std::string& host,
                                                              const std::string& service) {
    return answeredAtOnce(*this, host, service);
}

// Port 0 lets the system choose; the socket is closed before the number is returned.
int unusedPort() {
    auto sockets = CPlatformFactory::createSocketSystem();
    std::vector<SSocketAddress> addresses;
    sockets->resolve("127.0.0.1", "0", true, addresses);
    std::unique_ptr<ISocket> socket;
    sockets->createSocket(addresses.front(), socket);
    socket->bind(addresses.front());
    int port = socket->getLocalPort();
    socket->close();
    return port;
}

}  // namespace velmora::testing

namespace velmora::testing {

int unusedServerPort() {
    auto sockets = CPlatformFactory::createSocketSystem();
    std::random_device random;
    // Tries up to 200 random ports in 20000 to 39999 and returns the first that binds; after that
    // it records a test failure and returns 0.
    for (int attempt = 0; attempt < 200; ++attempt) {
        int port = 20000 + static_cast<int>(random() % 20000);
        std::vector<SSocketAddress> addresses;
        sockets->resolve("127.0.0.1", std::to_string(port), true, addresses);
        std::unique_ptr<ISocket> socket;
        sockets->createSocket(addresses.front(), socket);
        if (socket->bind(addresses.front()) == 0) {
            return port;
        }
    }
    ADD_FAILURE() << "no free port";
    return 0;
}

}  // namespace velmora::testing
