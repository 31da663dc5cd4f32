/*
 * Exercises CPosixSocketSystem over loopback: resolve, create, bind and listen on a port the
 * system picks, then connect a non-blocking client to it. It then accepts the connection,
 * exchanges bytes and checks behaviour after the peer closes. Calls return 0 on success and an
 * error code otherwise. Other tests cover a resolver failure and compare lookups started with
 * startResolve against plain resolve results.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/posix/CPosixSocketSystem.h"

namespace velmora {
namespace {

TEST(CPosixSocketSystem, LoopbackConnectionAcceptSendAndClose) {
    CPosixSocketSystem sockets;
    std::vector<SSocketAddress> addresses;
    // Port "0" lets the system choose a free port, which is read back with getLocalPort after
    // listen.
    ASSERT_EQ(sockets.resolve("127.0.0.1", "0", true, addresses), 0);
    EXPECT_EQ(addresses.front().family, EAddressFamily::IPv4);
    std::unique_ptr<ISocket> listener;
    ASSERT_EQ(sockets.createSocket(addresses.front(), listener), 0);
    ASSERT_EQ(listener->bind(addresses.front()), 0);
    ASSERT_EQ(listener->listen(4), 0);
    const int port = listener->getLocalPort();
    ASSERT_GT(port, 0);

    std::vector<SSocketAddress> target;
    ASSERT_EQ(sockets.resolve("127.0.0.1", std::to_string(port), false, target), 0);
    std::unique_ptr<ISocket> client;
    ASSERT_EQ(sockets.createSocket(target.front(), client), 0);
    ASSERT_EQ(client->setOption(ESocketOption::NonBlocking, true), 0);
    int result = client->connect(target.front());
    // A non-blocking connect may finish at once or still be under way; both are accepted, and
    // completion is checked later through the listener.
    EXPECT_TRUE(result == 0 || result == kSocketInProgress) << result;

    std::vector<SSocketWait> waits(1);
    waits[0].socket = listener.get();
    waits[0].wantRead = true;
    int error = 0;
    // A readable listener means a connection is waiting, so accept must not block.
    ASSERT_EQ(sockets.wait(waits, 5000, error), 1);
    std::unique_ptr<ISocket> accepted;
    std::string peer;
    ASSERT_EQ(listener->accept(accepted, peer), 0);
    EXPECT_EQ(peer, "127.0.0.1");

    char buffer[8];
    // Nothing has been sent yet, so the non-blocking receive fails with kSocketWouldBlock instead
    // of waiting.
    EXPECT_EQ(client->receive(buffer, sizeof buffer, error), -1);
    EXPECT_EQ(error, kSocketWouldBlock);
    EXPECT_EQ(accepted->send("hi", 2, error), 2);
    waits[0].socket = client.get();
    ASSERT_EQ(sockets.wait(waits, 5000, error), 1);
    EXPECT_EQ(client->receive(buffer, sizeof buffer, error), 2);

    // Writing to a connection the peer closed is an error, not the end of the process.
    accepted->close();
    // close also resets the handle to -1.
    EXPECT_EQ(accepted->getHandle(), -1);
    ASSERT_EQ(sockets.wait(waits, 5000, error), 1);
    // Once the peer has closed, receive returns 0 for end of stream.
    EXPECT_EQ(client->receive(buffer, sizeof buffer, error), 0);
    long sent = 0;
    // The first writes after the peer closed may still be accepted, and the failure appears on a
    // later one. The loop gives it up to 100 tries and stops at the first -1.
    for (int i = 0; i < 100 && sent >= 0; ++i) {
        sent = client->send("x", 1, error);
    }
    EXPECT_EQ(sent, -1);
}

TEST(CPosixSocketSystem, AnEmptyClientHostFailsWithTheResolverCode) {
    CPosixSocketSystem sockets;
    std::vector<SSocketAddress> addresses;
    // An empty host fails for a client lookup, and the address list stays empty.
    EXPECT_NE(sockets.resolve("", "80", false, addresses), 0);
    EXPECT_TRUE(addresses.empty());
}

// A lookup started for a client answers as resolve does: a numeric address at once, a name (which may wait
// on a name server) on a thread of its own, a failure with the resolver's code; a lookup dropped before its
// answer is no harm.
TEST(CPosixSocketSystem, StartedLookupsAnswerAsResolveDoes) {
    CPosixSocketSystem sockets;
    auto numeric = sockets.startResolve("127.0.0.1", "80");
    // A numeric address needs no name server, so the lookup is finished as soon as it is started.
    ASSERT_TRUE(numeric->isDone());
    std::vector<SSocketAddress> addresses;
    ASSERT_EQ(numeric->takeResult(addresses), 0);
    std::vector<SSocketAddress> expected;
    ASSERT_EQ(sockets.resolve("127.0.0.1", "80", false, expected), 0);
    ASSERT_EQ(addresses.size(), expected.size());
    EXPECT_EQ(addresses.front().bytes, expected.front().bytes);

    for (const char* host : {"localhost", ""}) {
        SCOPED_TRACE(host);
        auto lookup = sockets.startResolve(host, "80");
        // Polls every millisecond for up to sixty seconds, so a slow name server does not fail the
        // test early.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!lookup->isDone() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(lookup->isDone());
        std::vector<SSocketAddress> answer;
        const int error = lookup->takeResult(answer);
        // For the empty host, both paths must give the same nonzero resolver code.
        EXPECT_EQ(error, sockets.resolve(host, "80", false, expected));
        EXPECT_EQ(answer.size(), expected.size());
    }
    // Dropping a lookup before it answers must neither hang nor crash the test.
    sockets.startResolve("localhost", "80").reset();
}

}  // namespace
}  // namespace velmora
