// The listening socket and its actors on the in-process network (peers from other machines, many
// connections, a busy port, slow senders) and once on real sockets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "NetTestSupport.h"
#include "net/CActor.h"
#include "net/CClientSocket.h"
#include "net/CServerSocket.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullSocketSystem.h"

namespace velmora {
namespace {

// Counts what its actors receive; each one answers with a block of the configured size.
class CCountingFactory : public CActorFactory {
public:
    class CCountingActor : public CActor {
    public:
        CCountingActor(std::unique_ptr<ISocket> socket, const std::string& peer, CCountingFactory& owner)
            : CActor(std::move(socket), peer), owner(owner) {}
        bool onReceive(const uint8_t* bytes, size_t length) override {
            ++owner.receives;
            ++owner.receivesByActor[id];
            owner.received.append(reinterpret_cast<const char*>(bytes), length);
            if (owner.answerSize > 0) {
                queueSend(std::make_unique<uint8_t[]>(owner.answerSize), owner.answerSize);
            }
            return owner.closeOnReceive;
        }
        CCountingFactory& owner;
        int id = owner.created;
    };

    std::unique_ptr<CActor> create(std::unique_ptr<ISocket> socket, const std::string& peer) override {
        auto actor = std::make_unique<CCountingActor>(std::move(socket), peer, *this);
        ++created;
        return actor;
    }

    int created = 0;
    int receives = 0;
    std::map<int, int> receivesByActor;
    std::string received;
    size_t answerSize = 0;
    bool closeOnReceive = false;
};

class CServerSocketTest : public ::testing::Test {
protected:
    std::unique_ptr<ISocket> connectClient() {
        std::vector<SSocketAddress> addresses;
        network.resolve("127.0.0.1", "5000", false, addresses);
        std::unique_ptr<ISocket> client;
        network.createSocket(addresses.front(), client);
        EXPECT_EQ(client->connect(addresses.front()), 0);
        return client;
    }
    static void write(ISocket& socket, const std::string& text) {
        int error = 0;
        socket.send(text.data(), text.size(), error);
    }

    static std::string readAll(ISocket& socket) {
        std::string got;
        char buffer[4096];
        int error = 0;
        long n;
        while ((n = socket.receive(buffer, sizeof buffer, error)) > 0) {
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    CNullSocketSystem network;
    CManualClock clock;
    std::shared_ptr<CCountingFactory> factory = std::make_shared<CCountingFactory>();
};

TEST_F(CServerSocketTest, EchoActorAnswersWhatItReceives) {
    CServerSocket server(network, clock, std::make_shared<CActorFactory>(), 5000);
    EXPECT_TRUE(server.poll());  // set up; nothing ready
    ASSERT_TRUE(server.isListening());
    auto client = connectClient();
    EXPECT_FALSE(server.poll());
    EXPECT_EQ(server.getConnectionCount(), 1u);
    write(*client, "ping");
    EXPECT_FALSE(server.poll());
    char buffer[16] = {};
    int error = 0;
    EXPECT_EQ(client->receive(buffer, sizeof buffer, error), 4);
    EXPECT_STREQ(buffer, "ping");
    client->close();
    server.poll();
    EXPECT_EQ(server.getConnectionCount(), 0u);
}

TEST_F(CServerSocketTest, PeersFromOtherMachinesAreClosedAtOnce) {
    CServerSocket server(network, clock, factory, 5000);
    server.poll();
    network.peerAddress = "192.168.1.20";
    auto client = connectClient();
    server.poll();
    EXPECT_EQ(factory->created, 0);
    EXPECT_EQ(server.getConnectionCount(), 0u);
    char buffer[4];
    int error = 0;
    EXPECT_EQ(client->receive(buffer, sizeof buffer, error), 0);  // closed by the server
}

// Every connection is looked at, but one poll handles only a few of them; the next poll goes on where the
// last one stopped, so each connection gets its turn.
TEST_F(CServerSocketTest, EveryConnectionIsReadInTurnWithinThePollBudget) {
    CServerSocket server(network, clock, factory, 5000);
    server.poll();
    std::vector<std::unique_ptr<ISocket>> clients;
    for (size_t i = 0; i < CServerSocket::kMaxConnections; ++i) {
        clients.push_back(connectClient());
    }
    while (server.getConnectionCount() < clients.size()) {
        ASSERT_FALSE(server.poll());
    }
    for (auto& client : clients) {
        write(*client, "x");
    }
    const int polls = static_cast<int>(clients.size()) / CServerSocket::kMaxHandledPerPoll;
    for (int i = 1; i <= polls; ++i) {
        server.poll();
        EXPECT_EQ(factory->receives, i * CServerSocket::kMaxHandledPerPoll);
    }
    ASSERT_EQ(factory->receivesByActor.size(), clients.size());
    for (const auto& [id, count] : factory->receivesByActor) {
        EXPECT_EQ(count, 1) << id;
    }
}

// A peer that sends while its answer waits is not read until the answer has left.
TEST_F(CServerSocketTest, AConnectionIsNotReadWhileItsAnswerIsUnsent) {
    CServerSocket server(network, clock, factory, 5000);
    server.poll();
    auto client = connectClient();
    server.poll();
    factory->answerSize = 100;
    write(*client, "one");
    network.sendBudget = 0;  // the answer cannot leave
    server.poll();
    EXPECT_EQ(factory->receives, 1);
    network.sendBudget = SIZE_MAX;
    write(*client, "two");
    network.sendBudget = 0;
    for (int i = 0; i < 5; ++i) {
        server.poll();
    }
    EXPECT_EQ(factory->receives, 1);
    network.sendBudget = SIZE_MAX;
    server.poll();  // the answer leaves
    EXPECT_EQ(readAll(*client).size(), 100u);
    server.poll();
    EXPECT_EQ(factory->receives, 2);
    EXPECT_EQ(factory->received, "onetwo");
}

// Connections that never finish a request neither lock the server out nor stay for ever.
TEST_F(CServerSocketTest, IdleConnectionsBeyondTheCapDoNotShutOutANewClient) {
    CServerSocket server(network, clock, std::make_shared<CActorFactory>(), 5000);
    server.poll();
    std::vector<std::unique_ptr<ISocket>> idle;
    for (int i = 0; i < 70; ++i) {
        idle.push_back(connectClient());
        server.poll();
    }
    EXPECT_EQ(server.getConnectionCount(), CServerSocket::kMaxConnections);
    clock.advance(1000);
    auto client = connectClient();
    server.poll();
    write(*client, "ping");
    server.poll();
    EXPECT_EQ(readAll(*client), "ping");
    EXPECT_EQ(server.getConnectionCount(), CServerSocket::kMaxConnections);
    // The client's request keeps it; the idle ones go once their time is up.
    clock.advance(CServerSocket::kRequestTimeoutMs - 500);
    server.poll();
    EXPECT_EQ(server.getConnectionCount(), 1u);
    clock.advance(600);
    server.poll();
    EXPECT_EQ(server.getConnectionCount(), 0u);
}

// A connection whose bytes keep moving stays however long its request or answer takes: a request that
// comes a byte a second, and a large answer that a slow reader takes a thousand bytes a second, both over
// twice the bound; the bound is on silence. Once nothing moves for the bound, the connection goes.
TEST_F(CServerSocketTest, AConnectionThatKeepsMovingStaysPastTheBound) {
    const uint32_t step = 1000;
    const int steps = 2 * static_cast<int>(CServerSocket::kRequestTimeoutMs / step);
    for (bool answering : {false, true}) {
        SCOPED_TRACE(answering ? "a slow reader" : "a slow sender");
        CNullSocketSystem quiet;
        CServerSocket server(quiet, clock, factory, 5000);
        server.poll();
        std::vector<SSocketAddress> addresses;
        quiet.resolve("127.0.0.1", "5000", false, addresses);
        std::unique_ptr<ISocket> client;
        quiet.createSocket(addresses.front(), client);
        ASSERT_EQ(client->connect(addresses.front()), 0);
        server.poll();
        factory->received.clear();
        factory->answerSize = answering ? step * steps : 0;
        std::string got;
        char buffer[4096];
        int error = 0;
        for (int i = 0; i < steps; ++i) {
            if (!answering || i == 0) {
                write(*client, "a");
            }
            quiet.sendBudget = answering ? step : SIZE_MAX;
            server.poll();
            for (long n; (n = client->receive(buffer, sizeof buffer, error)) > 0;) {
                got.append(buffer, static_cast<size_t>(n));
            }
            clock.advance(step);
        }
        EXPECT_EQ(factory->received.size(), answering ? 1u : static_cast<size_t>(steps));
        EXPECT_EQ(got.size(), answering ? step * steps : 0u);
        EXPECT_EQ(server.getConnectionCount(), 1u);
        clock.advance(CServerSocket::kRequestTimeoutMs);
        server.poll();
        EXPECT_EQ(server.getConnectionCount(), 0u);
    }
}

// A port in use fails at bind; the failure is told once and set-up is tried again only after a while.
TEST_F(CServerSocketTest, ABusyPortIsToldOnceAndTriedAgainLater) {
    CServerSocket first(network, clock, factory, 5000);
    first.poll();
    CServerSocket second(network, clock, factory, 5000);
    std::vector<std::string> told;
    second.setStateListener([&](bool listening, int location, int) {
        told.push_back(listening ? "listening" : "failed " + std::to_string(location));
    });
    EXPECT_TRUE(second.poll());
    EXPECT_EQ(second.getErrorLocation(), CServerSocket::BindFailed);
    EXPECT_FALSE(second.isListening());
    first.close();
    for (int i = 0; i < 10; ++i) {
        clock.advance(16);
        EXPECT_TRUE(second.poll());
    }
    EXPECT_FALSE(second.isListening());
    clock.advance(CServerSocket::kSetupRetryMs);
    second.poll();
    EXPECT_TRUE(second.isListening());
    EXPECT_EQ(told, (std::vector<std::string>{"failed 246", "listening"}));
}

TEST_F(CServerSocketTest, ALargeAnswerLeavesOverSeveralPolls) {
    CServerSocket server(network, clock, factory, 5000);
    server.poll();
    auto client = connectClient();
    server.poll();
    factory->answerSize = 10000;
    write(*client, "go");
    network.sendBudget = 4000;  // shared by every socket of the network: set after the client's write
    server.poll();
    std::string got;
    char buffer[20000];
    int error = 0;
    auto drain = [&] {
        long n;
        while ((n = client->receive(buffer, sizeof buffer, error)) > 0) {
            got.append(buffer, static_cast<size_t>(n));
        }
    };
    drain();
    EXPECT_EQ(got.size(), 4000u);
    for (int i = 0; i < 3; ++i) {
        network.sendBudget = 4000;
        server.poll();
        drain();
    }
    EXPECT_EQ(got.size(), 10000u);
}

TEST_F(CServerSocketTest, AnActorAskingToCloseIsDropped) {
    CServerSocket server(network, clock, factory, 5000);
    server.poll();
    auto client = connectClient();
    server.poll();
    factory->closeOnReceive = true;
    write(*client, "bye");
    server.poll();
    EXPECT_EQ(server.getConnectionCount(), 0u);
}

TEST(CServerSocket, LoopbackAddresses) {
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(isLoopbackAddress(address)) << address;
    }
    for (const char* address :
         {"10.0.0.1", "::ffff:10.0.0.1", "::2", "128.0.0.1", "127.0.0.1x", "", "fe80::1"}) {
        EXPECT_FALSE(isLoopbackAddress(address)) << address;
    }
}

TEST(CServerSocketReal, ServesAClientOnTheLoopback) {
    CManualClock clock;
    auto sockets = CPlatformFactory::createSocketSystem();
    CServerSocket server(*sockets, clock, std::make_shared<CActorFactory>(), 0);
    server.poll();
    ASSERT_TRUE(server.isListening());
    CClientSocket client(*sockets, "127.0.0.1", static_cast<uint16_t>(server.getLocalPort()));
    client.setNonBlocking();
    auto block = std::make_unique<uint8_t[]>(5);
    std::memcpy(block.get(), "hello", 5);
    client.send(std::move(block), 5);
    std::string echoed;
    ASSERT_TRUE(testing::runUntil([&] {
        server.poll();
        if (client.getPendingSendSize() != 0) {
            client.flushSendQueue();
            return false;
        }
        CClientSocket::Block received;
        size_t length = 0;
        EXPECT_FALSE(client.receive(received, length));
        if (received != nullptr) {
            echoed.append(reinterpret_cast<char*>(received.get()), length);
        }
        return echoed.size() >= 5;
    }));
    EXPECT_EQ(echoed, "hello");
}

}  // namespace
}  // namespace velmora
