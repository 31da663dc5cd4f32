#include <gtest/gtest.h>

#include "platform/posix/CPosixSocketSystem.h"

namespace velmora {
namespace {

TEST(CPosixSocketSystem, LoopbackConnectionAcceptSendAndClose) {
    CPosixSocketSystem sockets;
    std::vector<SSocketAddress> addresses;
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
    EXPECT_TRUE(result == 0 || result == kSocketInProgress) << result;

    std::vector<SSocketWait> waits(1);
    waits[0].socket = listener.get();
    waits[0].wantRead = true;
    int error = 0;
    ASSERT_EQ(sockets.wait(waits, 5000, error), 1);
    std::unique_ptr<ISocket> accepted;
    std::string peer;
    ASSERT_EQ(listener->accept(accepted, peer), 0);
    EXPECT_EQ(peer, "127.0.0.1");

    char buffer[8];
    EXPECT_EQ(client->receive(buffer, sizeof buffer, error), -1);
    EXPECT_EQ(error, kSocketWouldBlock);
    EXPECT_EQ(accepted->send("hi", 2, error), 2);
    waits[0].socket = client.get();
    ASSERT_EQ(sockets.wait(waits, 5000, error), 1);
    EXPECT_EQ(client->receive(buffer, sizeof buffer, error), 2);

    // Writing to a connection the peer closed is an error, not the end of the process.
    accepted->close();
    EXPECT_EQ(accepted->getHandle(), -1);
    ASSERT_EQ(sockets.wait(waits, 5000, error), 1);
    EXPECT_EQ(client->receive(buffer, sizeof buffer, error), 0);
    long sent = 0;
    for (int i = 0; i < 100 && sent >= 0; ++i) {
        sent = client->send("x", 1, error);
    }
    EXPECT_EQ(sent, -1);
}

TEST(CPosixSocketSystem, AnEmptyClientHostFailsWithTheResolverCode) {
    CPosixSocketSystem sockets;
    std::vector<SSocketAddress> addresses;
    EXPECT_NE(sockets.resolve("", "80", false, addresses), 0);
    EXPECT_TRUE(addresses.empty());
}

}  // namespace
}  // namespace velmora
