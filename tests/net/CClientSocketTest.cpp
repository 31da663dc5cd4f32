// The TCP client on the in-process network, where every step is under the test's control, and once on
// real sockets for a refused connection.
#include <gtest/gtest.h>

#include <cstring>

#include "NetTestSupport.h"
#include "net/CClientSocket.h"
#include "platform/null/CNullSocketSystem.h"

namespace velmora {
namespace {

// Copies the text into a new block of exactly its size, with no zero byte after it. The length
// travels separately in each send call, and the block's ownership passes to the socket.
CClientSocket::Block blockOf(const std::string& text) {
    auto block = std::make_unique<uint8_t[]>(text.size());
    std::memcpy(block.get(), text.data(), text.size());
    return block;
}

// The server side lives on the same CNullSocketSystem the client uses. Each test shapes the
// network through its fields (hosts, failCreateFor, sendLimit, sendBudget, holdResolutions) before
// it builds a client.
class CClientSocketTest : public ::testing::Test {
protected:
    // A listening socket at name:80 of the in-process network.
    void listenAt(const std::string& name) {
        // Only the first resolved address is used. A failing ASSERT in this void helper returns
        // from the helper alone, so the test goes on with whatever listener it has.
        std::vector<SSocketAddress> addresses;
        network.resolve(name, "80", true, addresses);
        ASSERT_EQ(network.createSocket(addresses.front(), listener), 0);
        ASSERT_EQ(listener->bind(addresses.front()), 0);
        ASSERT_EQ(listener->listen(8), 0);
    }
    std::string acceptAndRead() {
        // The connection is accepted once and then kept, so later calls read again from the same
        // peer. A test that expects a new connection must reset it first.
        if (connection == nullptr) {
            std::string peer;
            EXPECT_EQ(listener->accept(connection, peer), 0);
        }
        char buffer[256];
        int error = 0;
        // This is a single receive of at most 256 bytes, so what the client sent must already be
        // waiting. A result of zero or an error gives an empty string.
        long n = connection->receive(buffer, sizeof buffer, error);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    void reply(const std::string& text) {
        int error = 0;
        // The whole text must go out in one send. This holds as long as the test has set no send
        // limit on the network.
        ASSERT_EQ(connection->send(text.data(), text.size(), error), static_cast<long>(text.size()));
    }

    CNullSocketSystem network;
    std::unique_ptr<ISocket> listener;
    std::unique_ptr<ISocket> connection;
};

TEST_F(CClientSocketTest, NonBlockingFlushConnectsFirstAndSendsLater) {
    listenAt("server");
    CClientSocket socket(network, "server", 80);
    socket.setNonBlocking();
    // In non-blocking mode, send only starts connecting and keeps the whole block queued. It
    // returns false, which means no failure.
    ASSERT_FALSE(socket.send(blockOf("hello"), 5));
    EXPECT_EQ(socket.getConnectState(), CClientSocket::Connecting);
    EXPECT_EQ(socket.getPendingSendSize(), 5u);
    // The flush finds the connect done and sends the five bytes, which empties the queue.
    ASSERT_FALSE(socket.flushSendQueue());
    EXPECT_EQ(socket.getConnectState(), CClientSocket::Connected);
    EXPECT_EQ(socket.getPendingSendSize(), 0u);
    EXPECT_EQ(acceptAndRead(), "hello");
}

// A host name with several addresses (::1 first, where the server listens on 127.0.0.1 only) is tried
// address after address until one connects: one that refuses, or whose socket cannot be made, gives way to
// the next, blocking or polling.
TEST_F(CClientSocketTest, AnAddressThatCannotBeReachedGivesWayToTheNext) {
    // Only this address has a listener, so every other address in the cases refuses. "::1" is made
    // to fail at socket creation through failCreateFor.
    listenAt("10.0.0.9");
    struct SCase {
        const char* what;
        std::vector<std::string> addresses;
        bool polling;
    } cases[] = {
        {"refused, blocking", {"10.0.0.1", "10.0.0.9"}, false},
        {"refused, polling", {"10.0.0.1", "10.0.0.9"}, true},
        {"no socket, blocking", {"::1", "10.0.0.9"}, false},
        {"no socket, polling", {"::1", "10.0.0.9"}, true},
        {"two refused, polling", {"10.0.0.1", "10.0.0.2", "10.0.0.9"}, true},
    };
    network.failCreateFor = {"::1"};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        network.hosts["multi"] = c.addresses;
        CClientSocket socket(network, "multi", 80);
        if (c.polling) {
            socket.setNonBlocking();
        }
        EXPECT_FALSE(socket.send(blockOf("x"), 1));
        // One flush per address, plus one more for the send, is enough. The loop stops as soon as
        // the queue is empty, which in blocking mode is already true after send.
        for (size_t i = 0; i < c.addresses.size() + 1 && socket.getPendingSendSize() != 0; ++i) {
            ASSERT_FALSE(socket.flushSendQueue());
        }
        EXPECT_EQ(socket.getPendingSendSize(), 0u);
        EXPECT_EQ(socket.getConnectState(), CClientSocket::Connected);
        EXPECT_EQ(acceptAndRead(), "x");
        // Dropped so that the next case accepts its own connection instead of reading the old one.
        connection.reset();
    }
}

// Only when the last address fails too does the flush fail, with the last failure; the blocks stay queued
// and the next flush starts again from the first address.
TEST_F(CClientSocketTest, TheLastAddressFailureStands) {
    // Nothing listens at either address here, so both refuse.
    network.hosts["multi"] = {"10.0.0.1", "10.0.0.2"};
    CClientSocket blocking(network, "multi", 80);
    // A blocking send tries every address within the call. It reports the refusal of the last
    // address as ConnectFailed.
    EXPECT_TRUE(blocking.send(blockOf("x"), 1));
    EXPECT_EQ(blocking.getErrorLocation(), CClientSocket::ConnectFailed);
    EXPECT_EQ(blocking.getSocketError(), static_cast<int>(std::errc::connection_refused));

    CClientSocket polling(network, "multi", 80);
    polling.setNonBlocking();
    EXPECT_FALSE(polling.send(blockOf("x"), 1));
    bool failed = false;
    // Polling needs several flushes to learn of each refusal, and four cover the two addresses. A
    // refusal found while polling is reported as ConnectionFailed, and the block stays queued.
    for (int i = 0; i < 4 && !failed; ++i) {
        failed = polling.flushSendQueue();
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(polling.getErrorLocation(), CClientSocket::ConnectionFailed);
    EXPECT_EQ(polling.getSocketError(), static_cast<int>(std::errc::connection_refused));
    EXPECT_EQ(polling.getConnectState(), CClientSocket::Disconnected);
    EXPECT_EQ(polling.getPendingSendSize(), 1u);

    // Now the last address cannot get a socket. Its creation error, not the first address's
    // refusal, is what stands.
    network.hosts["multi"] = {"10.0.0.1", "::1"};
    network.failCreateFor = {"::1"};
    CClientSocket lastUnmade(network, "multi", 80);
    EXPECT_TRUE(lastUnmade.send(blockOf("x"), 1));
    EXPECT_EQ(lastUnmade.getErrorLocation(), CClientSocket::CreateFailed);
    EXPECT_EQ(lastUnmade.getSocketError(), network.createError);
    // With a listener now at the first address, the next flush starts over from it and delivers
    // the kept block.
    listenAt("10.0.0.1");
    EXPECT_FALSE(lastUnmade.flushSendQueue());
    EXPECT_EQ(lastUnmade.getPendingSendSize(), 0u);
    EXPECT_EQ(acceptAndRead(), "x");
}

// On the system's own sockets: "localhost" giving ::1 before 127.0.0.1 reaches a server that listens on
// 127.0.0.1 alone.
TEST(CClientSocketReal, LocalhostReachesAServerOnTheIpv4LoopbackAlone) {
    testing::CScriptedServer server("ok");
    // The assertions pin down the order the test relies on: exactly two addresses, with the IPv6
    // one first.
    testing::CLocalhostBothWays network;
    std::vector<SSocketAddress> addresses;
    ASSERT_EQ(network.resolve("localhost", "80", false, addresses), 0);
    ASSERT_EQ(addresses.size(), 2u);
    ASSERT_EQ(addresses[0].family, EAddressFamily::IPv6);
    for (bool polling : {false, true}) {
        SCOPED_TRACE(polling);
        CClientSocket socket(network, "localhost", static_cast<uint16_t>(server.port()));
        if (polling) {
            socket.setNonBlocking();
        }
        ASSERT_FALSE(socket.send(blockOf("GET / HTTP/1.1\r\n\r\n"), 18));
        // runUntil stops on a failed flush or on an empty queue, and the check that follows tells
        // the two apart. 18 is the length of the request text.
        ASSERT_TRUE(
            testing::runUntil([&] { return socket.flushSendQueue() || socket.getPendingSendSize() == 0; }));
        EXPECT_EQ(socket.getPendingSendSize(), 0u);
        EXPECT_EQ(socket.getConnectState(), CClientSocket::Connected);
    }
    // One request arrives per mode, so two in all.
    EXPECT_TRUE(testing::runUntil([&] { return server.requests().size() == 2; }));
}

TEST_F(CClientSocketTest, ResolveAndCreateFailuresHaveTheirLocations) {
    // An empty address list makes the lookup fail with the network's resolveError.
    network.hosts["nowhere"] = {};
    CClientSocket unknown(network, "nowhere", 80);
    EXPECT_TRUE(unknown.send(blockOf("x"), 1));
    EXPECT_EQ(unknown.getErrorLocation(), CClientSocket::ResolveFailed);
    EXPECT_EQ(unknown.getSocketError(), network.resolveError);

    network.failCreate = true;
    CClientSocket noSocket(network, "server", 80);
    // A flush with nothing queued still tries to connect, and here it fails at socket creation.
    EXPECT_TRUE(noSocket.flushSendQueue());
    EXPECT_EQ(noSocket.getErrorLocation(), CClientSocket::CreateFailed);
    EXPECT_EQ(noSocket.getSocketError(), network.createError);
}

// A host name whose lookup does not answer (a name server that never replies) holds no polling flush: each
// returns at once without failing, and the request goes out once the answer is in. A close drops the lookup
// under way; the next flush starts another.
TEST_F(CClientSocketTest, ALookupThatDoesNotAnswerHoldsNoPollingFlush) {
    listenAt("server");
    // The counters are read before the client exists, so later comparisons count only this
    // client's lookups and sockets.
    const int resolves = network.resolveCalls;
    const int sockets = network.socketsCreated;
    network.holdResolutions = true;
    CClientSocket socket(network, "server", 80);
    socket.setNonBlocking();
    ASSERT_FALSE(socket.send(blockOf("x"), 1));
    // Each flush returns at once while the lookup is held. The counters then show that no lookup
    // was counted and no socket was made.
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(socket.flushSendQueue());
    }
    EXPECT_EQ(socket.getConnectState(), CClientSocket::Disconnected);
    EXPECT_EQ(socket.getPendingSendSize(), 1u);
    EXPECT_EQ(network.resolveCalls, resolves);
    EXPECT_EQ(network.socketsCreated, sockets);

    // The close drops the held lookup. After the release, the first flush resolves and starts
    // connecting, and the second sends, with exactly one lookup counted.
    socket.close();
    network.holdResolutions = false;
    ASSERT_FALSE(socket.flushSendQueue());
    ASSERT_FALSE(socket.flushSendQueue());
    EXPECT_EQ(network.resolveCalls, resolves + 1);
    EXPECT_EQ(socket.getPendingSendSize(), 0u);
    EXPECT_EQ(acceptAndRead(), "x");
}

TEST_F(CClientSocketTest, AFullReceiveDoublesTheNextOne) {
    listenAt("server");
    CClientSocket socket(network, "server", 80);
    socket.setNonBlocking();
    // The request and the accept only set up a connection; their results are not checked.
    socket.send(blockOf("?"), 1);
    socket.flushSendQueue();
    acceptAndRead();
    CClientSocket::Block block;
    size_t length = 0;
    reply(std::string(100, 'a'));
    // A receive that does not fill its block keeps the size unchanged. The block holds a zero byte
    // right after the data.
    ASSERT_FALSE(socket.receive(block, length));
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(block[100], 0);
    EXPECT_EQ(socket.getReceiveSize(), CClientSocket::kFirstReceiveSize);
    // 4095 bytes fill the receive exactly, so the size doubles: 4095 × 2 = 8190.
    reply(std::string(4095, 'b'));
    ASSERT_FALSE(socket.receive(block, length));
    EXPECT_EQ(length, 4095u);
    EXPECT_EQ(socket.getReceiveSize(), 8190u);
    // Nothing there: success without a block and the would-block notice.
    ASSERT_FALSE(socket.receive(block, length));
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(socket.getErrorLocation(), CClientSocket::NothingReceived);
    // The doubling stops at its cap.
    for (int i = 0; i < 20; ++i) {
        reply(std::string(socket.getReceiveSize(), 'c'));
        ASSERT_FALSE(socket.receive(block, length));
    }
    EXPECT_EQ(socket.getReceiveSize(), CClientSocket::kMaxReceiveSize);
}

TEST_F(CClientSocketTest, PeerCloseIsSuccessWithoutABlockThenNotConnected) {
    listenAt("server");
    CClientSocket socket(network, "server", 80);
    socket.setNonBlocking();
    socket.send(blockOf("?"), 1);
    socket.flushSendQueue();
    acceptAndRead();
    connection->close();
    CClientSocket::Block block;
    // length starts at 99 so the test can see that receive sets it to 0.
    size_t length = 99;
    ASSERT_FALSE(socket.receive(block, length));
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(socket.getConnectState(), CClientSocket::Disconnected);
    // The second receive fails as NotConnected. This is a state rather than a system error, so the
    // socket error is 0.
    EXPECT_TRUE(socket.receive(block, length));
    EXPECT_EQ(socket.getErrorLocation(), CClientSocket::NotConnected);
    EXPECT_EQ(socket.getSocketError(), 0);
}

TEST_F(CClientSocketTest, SendsInStepsUntilTheQueueIsEmpty) {
    listenAt("server");
    // Each network send takes at most 3 bytes, so the ten bytes go out over several calls.
    network.sendLimit = 3;
    CClientSocket socket(network, "server", 80);
    socket.setNonBlocking();
    socket.send(blockOf("abcdefgh"), 8);
    socket.send(blockOf("12"), 2);
    // No flush is called; by the time the second send returns, both blocks have gone out.
    EXPECT_EQ(socket.getPendingSendSize(), 0u);
    EXPECT_EQ(acceptAndRead(), "abcdefgh12");
}

TEST_F(CClientSocketTest, AfterCloseTheRestIsSentFromItsKeptOffset) {
    listenAt("server");
    CClientSocket socket(network, "server", 80);
    socket.setNonBlocking();
    socket.send(blockOf("abcdefgh"), 8);
    // The network takes five bytes in all and then nothing more, which leaves "fgh" unsent.
    network.sendBudget = 5;
    ASSERT_FALSE(socket.flushSendQueue());
    // A partly sent block still counts whole.
    EXPECT_EQ(socket.getPendingSendSize(), 8u);
    EXPECT_EQ(acceptAndRead(), "abcde");

    int resolves = network.resolveCalls;
    // The close drops only the connection; the queued block and how much of it was sent stay.
    socket.close();
    network.sendBudget = SIZE_MAX;
    ASSERT_FALSE(socket.flushSendQueue());  // resolves and starts connecting again
    EXPECT_EQ(network.resolveCalls, resolves + 1);
    ASSERT_FALSE(socket.flushSendQueue());
    EXPECT_EQ(socket.getPendingSendSize(), 0u);
    // Dropped so that the read takes the new connection made after the close.
    connection.reset();
    EXPECT_EQ(acceptAndRead(), "fgh");
}

TEST(CClientSocketReal, RefusedConnectionFailsWithTheSystemError) {
    auto sockets = CPlatformFactory::createSocketSystem();
    // unusedPort gives a port with no listener, so the real system refuses the connection.
    CClientSocket socket(*sockets, "127.0.0.1", static_cast<uint16_t>(testing::unusedPort()));
    socket.setNonBlocking();
    auto block = std::make_unique<uint8_t[]>(1);
    EXPECT_FALSE(socket.send(std::move(block), 1));
    // runUntil ends when a flush fails. In polling mode the refusal shows as ConnectionFailed.
    ASSERT_TRUE(testing::runUntil([&] { return socket.flushSendQueue(); }));
    EXPECT_EQ(socket.getErrorLocation(), CClientSocket::ConnectionFailed);
    EXPECT_EQ(socket.getSocketError(), static_cast<int>(std::errc::connection_refused));
}

}  // namespace
}  // namespace velmora
