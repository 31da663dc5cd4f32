// The HTTP client against a scripted server on 127.0.0.1: requests as written, counted and chunked
// bodies, redirects, downloads, and the answers it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "NetTestSupport.h"
#include "foundation/FilePaths.h"
#include "foundation/TextEncoding.h"
#include "net/CHttpSocket.h"
#include "platform/null/CNullSocketSystem.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

using testing::answerWith;
using testing::CScriptedServer;
using testing::runUntil;

// Holds the result of one polled request: failed is the last return of flush or receive, and
// text() is empty when no body was handed out.
struct SOutcome {
    bool failed = false;
    CHttpSocket::Block body;
    size_t length = 0;
    std::string text() const {
        return body != nullptr ? std::string(reinterpret_cast<char*>(body.get()), length) : "";
    }
};

// Polls a non-blocking request to its end, the way the engine does once per frame.
SOutcome finishRequest(CHttpSocket& socket) {
    SOutcome out;
    // Read before polling, because a download stops being pending when it completes and gives no
    // body that could end the loop.
    bool download = socket.isDownloadPending();
    EXPECT_TRUE(runUntil([&] {
        // While anything is queued, the loop only flushes, and it ends at the first failure.
        if (socket.getPendingSendSize() != 0) {
            out.failed = socket.flushSendQueue();
            return out.failed;
        }
        if (socket.receiveResponse(out.body, out.length)) {
            out.failed = true;
            return true;
        }
        // A body ends the loop, and so does the completion of a download; otherwise the next poll
        // follows.
        return out.body != nullptr || (download && !socket.isDownloadPending());
    }));
    return out;
}

class CHttpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Uses the real socket system and a fresh folder set as the game folder, so downloads land
        // below it. TearDown resets the bases and removes the folder.
        sockets = CPlatformFactory::createSocketSystem();
        folder = velmora::testing::makeTestFolder("velmora_http");
        CFileBases::setGameFolder(folder.string());
    }
    void TearDown() override {
        CFileBases::reset();
        std::filesystem::remove_all(folder);
    }
    std::unique_ptr<CHttpSocket> connect(const CScriptedServer& server) {
        // Every test socket goes to the loopback server's port, polls, and uses UTF-8.
        auto socket =
            std::make_unique<CHttpSocket>(*sockets, "127.0.0.1", static_cast<uint16_t>(server.port()));
        socket->setNonBlocking();
        socket->setEncoding(kEncodingUtf8);
        return socket;
    }

    std::unique_ptr<ISocketSystem> sockets;
    std::filesystem::path folder;
};

TEST_F(CHttpSocketTest, GetWritesTheFixedRequestAndReadsACountedBody) {
    CScriptedServer server(answerWith("200 OK", "hello"));
    auto socket = connect(server);
    // The headers are given out of order, and the request shows them sorted after the fixed
    // headers.
    socket->setRequestHeaders({{"X-B", "2"}, {"X-A", "1"}});
    // The path is given without a leading slash and goes out as "/data?q=1".
    ASSERT_FALSE(socket->sendGet("data?q=1"));
    SOutcome out = finishRequest(*socket);
    ASSERT_FALSE(out.failed);
    EXPECT_EQ(out.text(), "hello");
    // A zero byte follows the five body bytes.
    EXPECT_EQ(out.body[5], 0);
    EXPECT_EQ(socket->getStatusCode(), 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(
        server.requests()[0],
        "GET /data?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
            "\r\nUser-Agent: CHttpSocket/1.0 (Windows) Velmora "
            "Framework\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\nX-A: 1\r\nX-B: 2\r\n\r\n");
}

TEST_F(CHttpSocketTest, PostSendsItsBodyWithALength) {
    CScriptedServer server(answerWith("201 Created", "ok"));
    auto socket = connect(server);
    const std::string body = "a=1&b=2";
    // sendRequest with a body makes a POST with Content-Length 7, since "a=1&b=2" is seven bytes.
    ASSERT_FALSE(socket->sendRequest("/form", reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    SOutcome out = finishRequest(*socket);
    ASSERT_FALSE(out.failed);
    EXPECT_EQ(socket->getStatusCode(), 201);
    const std::string request = server.requests().at(0);
    // The 22 characters cover the request line and the first letter of Host, which comes first.
    EXPECT_EQ(request.substr(0, 22), "POST /form HTTP/1.1\r\nH");
    EXPECT_NE(request.find("\r\nContent-Length: 7\r\n\r\na=1&b=2"), std::string::npos);
}

TEST_F(CHttpSocketTest, ChunkedBodyArrivingInPiecesIsJoined) {
    CScriptedServer server([](const std::string&) {
        // The pieces cut through a chunk's data and through a CRLF. The extension after ";" is
        // ignored, and the 5 + 6 bytes join into "hello world".
        return std::vector<std::string>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhel",
                                        "lo\r\n", "6\r\n worl", "d\r\n0\r\n\r\n"};
    });
    auto socket = connect(server);
    ASSERT_FALSE(socket->sendGet("/"));
    SOutcome out = finishRequest(*socket);
    ASSERT_FALSE(out.failed);
    EXPECT_EQ(out.text(), "hello world");
}

// Interim answers (1xx but 101) before the answer are passed over, up to kMaxInterimAnswers of them, past
// which the answer fails. A 101 is no interim answer.
TEST_F(CHttpSocketTest, InterimAnswersBeforeTheAnswerArePassedOver) {
    const std::string answer = answerWith("200 OK", "hello");
    std::string many;
    // many holds exactly kMaxInterimAnswers interim answers, the most allowed; the case that adds
    // one more goes past the limit.
    for (int i = 0; i < CHttpSocket::kMaxInterimAnswers; ++i) {
        many += "HTTP/1.1 102 Processing\r\n\r\n";
    }
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        int location;  // 0: the answer is read
    } cases[] = {
        {"a 100", {"HTTP/1.1 100 Continue\r\n\r\n" + answer}, 0},
        {"a 100 and a 103 with headers",
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" + answer}, 0},
        {"the most interim answers", {many + answer}, 0},
        {"one interim answer more",
         {many + "HTTP/1.1 100 Continue\r\n\r\n" + answer},
         CHttpSocket::TooManyInterimAnswers},
        {"a 101", {"HTTP/1.1 101 Switching Protocols\r\n\r\n" + answer}, CHttpSocket::NoBodyLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedServer server([&c](const std::string&) { return c.pieces; }, true);
        auto socket = connect(server);
        ASSERT_FALSE(socket->sendGet("/"));
        CHttpSocket::Block body;
        size_t length = 0;
        bool failed = false;
        // Flushes until the queue is empty, then receives until a failure or a body appears.
        ASSERT_TRUE(runUntil([&] {
            if (socket->getPendingSendSize() != 0) {
                failed = socket->flushSendQueue();
                return failed;
            }
            failed = socket->receiveResponse(body, length);
            return failed || body != nullptr;
        }));
        // A location of 0 means the answer is read; any other value is the location the answer
        // must fail with.
        EXPECT_EQ(failed, c.location != 0);
        if (c.location != 0) {
            EXPECT_EQ(socket->getErrorLocation(), c.location);
            continue;
        }
        EXPECT_EQ(std::string(reinterpret_cast<char*>(body.get()), length), "hello");
        EXPECT_EQ(socket->getStatusCode(), 200);
    }
}

TEST_F(CHttpSocketTest, EmptyBodyCompletesWithOnlyTheZeroByte) {
    CScriptedServer server(answerWith("200 OK", ""));
    auto socket = connect(server);
    ASSERT_FALSE(socket->sendGet("/"));
    SOutcome out = finishRequest(*socket);
    ASSERT_FALSE(out.failed);
    // An empty counted body still gives a block of length 0 that holds only the zero byte.
    ASSERT_NE(out.body, nullptr);
    EXPECT_EQ(out.length, 0u);
    EXPECT_EQ(out.body[0], 0);
}

// A server inside the process that the test feeds byte by byte.
struct SNullServer {
    // Listens at "server":80 on its own in-process network, so a client built on sockets reaches
    // it.
    SNullServer() {
        std::vector<SSocketAddress> addresses;
        sockets.resolve("server", "80", true, addresses);
        sockets.createSocket(addresses.front(), listener);
        listener->bind(addresses.front());
        listener->listen(4);
    }
    void accept() {
        std::string peer;
        ASSERT_EQ(listener->accept(connection, peer), 0);
    }
    // The socket sends its request for "/", and the server takes the connection.
    void takeGet(CHttpSocket& socket) {
        // On the in-process network one flush connects and sends the whole request. After that the
        // connection is waiting to be accepted.
        ASSERT_FALSE(socket.sendGet("/"));
        ASSERT_FALSE(socket.flushSendQueue());
        accept();
    }
    void send(const std::string& text) {
        int error = 0;
        // The whole text goes in one send, and the client may read it in any number of receives.
        ASSERT_EQ(connection->send(text.data(), text.size(), error), static_cast<long>(text.size()));
    }
    CNullSocketSystem sockets;
    std::unique_ptr<ISocket> listener;
    std::unique_ptr<ISocket> connection;
};

TEST(CHttpSocket, RepeatedHeadersJoinAndNamesAreLowerCased) {
    SNullServer server;
    CHttpSocket socket(server.sockets, "server", 80);
    socket.setNonBlocking();
    server.takeGet(socket);
    // Four body bytes are announced but only two are sent, so the first receive ends with the
    // headers read and no body.
    server.send(
        "HTTP/1.1 200 OK\r\nX-Twice: a\r\nx-twice: b\r\nX-Folded: one\r\n\t two\r\n"
        "Content-Length: 4\r\n\r\nab");
    CHttpSocket::Block body;
    size_t length = 0;
    ASSERT_FALSE(socket.receiveResponse(body, length));
    ASSERT_EQ(body, nullptr);
    auto headers = socket.getResponseHeaders();
    // Repeated headers join without a separator, so "a" and "b" give "ab". The tab and blank
    // before "two" are dropped.
    EXPECT_EQ(headers["x-twice"], "ab");
    EXPECT_EQ(headers["x-folded"], "onetwo");
    EXPECT_EQ(headers["content-length"], "4");
    server.send("cd");
    ASSERT_FALSE(socket.receiveResponse(body, length));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(body.get()), length), "abcd");
    // Once the body is handed out, the headers are cleared.
    EXPECT_TRUE(socket.getResponseHeaders().empty());
}

// An interim answer's headers go with it, however the pieces of the answers fall.
TEST(CHttpSocket, AnInterimAnswersHeadersAreNoPartOfTheAnswer) {
    SNullServer server;
    CHttpSocket socket(server.sockets, "server", 80);
    socket.setNonBlocking();
    server.takeGet(socket);
    CHttpSocket::Block body;
    size_t length = 0;
    // The pieces break inside the 103's status line and inside the final CRLFs. Each call must
    // return no failure and no body.
    for (const char* piece : {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Ea", "rly Hints\r\nLink: </a.css>\r\n\r",
                              "\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r", "\n"}) {
        server.send(piece);
        ASSERT_FALSE(socket.receiveResponse(body, length)) << piece;
        ASSERT_EQ(body, nullptr) << piece;
    }
    // Only the final answer's headers remain; the 103's Link is gone.
    EXPECT_EQ(socket.getResponseHeaders(), (std::map<std::string, std::string>{{"content-length", "5"}}));
    EXPECT_EQ(socket.getStatusCode(), 200);
    server.send("hello");
    ASSERT_FALSE(socket.receiveResponse(body, length));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(body.get()), length), "hello");
}

// Trailer lines after the last chunk are read past, so an answer that follows on the connection is whole.
TEST(CHttpSocket, TrailersAreSkippedAndTheNextAnswerFollows) {
    SNullServer server;
    CHttpSocket socket(server.sockets, "server", 80);
    socket.setNonBlocking();
    server.takeGet(socket);
    server.send(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5 ;a=b\r\nhello\r\n0\r\nX-One: 1\r\n"
        "X-Two: 2\r\n\r\n" +
        answerWith("201 Created", "next"));
    std::vector<std::string> bodies;
    // Up to ten receives collect both bodies, and the second answer's status replaces the first.
    for (int step = 0; step < 10 && bodies.size() < 2; ++step) {
        CHttpSocket::Block body;
        size_t length = 0;
        ASSERT_FALSE(socket.receiveResponse(body, length));
        if (body != nullptr) {
            bodies.emplace_back(reinterpret_cast<char*>(body.get()), length);
        }
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"hello", "next"}));
    EXPECT_EQ(socket.getStatusCode(), 201);
}

// An answer far larger than its body (long chunk extensions and long trailers, within what the framing may
// take for the body it carries) holds at most about one received block besides the body, in memory and in a
// download alike.
TEST_F(CHttpSocketTest, PaddedChunkedAnswersStayWithinTheirMemoryBound) {
    // There are 2000 chunks of 64 body bytes each, and "40" is 64 in hexadecimal. Each chunk takes
    // 7 + 900 + 2 + 64 + 2 = 975 bytes on the wire.
    constexpr size_t kChunks = 2000;
    constexpr size_t kChunkBody = 64;
    const std::string padding(900, 'p');
    const std::string data(kChunkBody, 'A');
    const struct {
        const char* name;
        std::string chunk;
    } kinds[] = {
        {"extensions", "40;ext=" + padding + "\r\n" + data + "\r\n"},
    };
    // One received block at its largest, the line being read, and the body with room to grow.
    const size_t bound =
        CClientSocket::kMaxReceiveSize + 1 + 4 * CHttpSocket::kMaxChunkSizeLine + 2 * kChunks * kChunkBody;
    for (const auto& kind : kinds) {
        std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t i = 0; i < kChunks; ++i) {
            answer += kind.chunk;
        }
        answer += "0\r\nX-Trailer: " + padding + "\r\n\r\n";
        // The answer must be well over the bound, so that holding it whole would break the check.
        ASSERT_GT(answer.size(), bound + bound / 4);
        for (bool download : {false, true}) {
            SNullServer server;
            CHttpSocket socket(server.sockets, "server", 80);
            socket.setNonBlocking();
            if (download) {
                // As a download, the body goes to the file, and the bound is the same.
                socket.setDownloadFile("padded.dat");
            }
            server.takeGet(socket);
            server.send(answer);
            size_t most = 0;
            CHttpSocket::Block body;
            size_t length = 0;
            bool done = false;
            for (int step = 0; step < 100000 && !done; ++step) {
                ASSERT_FALSE(socket.receiveResponse(body, length)) << kind.name;
                // getHeldBytes is sampled after every call, and its largest value is kept.
                most = std::max(most, socket.getHeldBytes());
                // A download gives no body; its end shows as isDownloadPending turning false.
                done = body != nullptr || (download && !socket.isDownloadPending());
            }
            ASSERT_TRUE(done) << kind.name;
            // length is the body size in either mode.
            EXPECT_EQ(length, kChunks * kChunkBody) << kind.name;
            EXPECT_LE(most, bound) << kind.name << (download ? ", download" : ", in memory");
            const std::string expected(kChunks * kChunkBody, 'A');
            EXPECT_EQ(download ? velmora::testing::readFileBelow(folder, "padded.dat")
                               : std::string(reinterpret_cast<char*>(body.get()), length),
                      expected)
                << kind.name;
        }
    }
}

// A server that sends a body byte behind every kilobyte of chunk extensions, streaming on and on: the
// request fails once the framing passes its allowance, long before the server is done.
TEST_F(CHttpSocketTest, AnAnswerOfChunkFramingAroundATrickleOfBodyFails) {
    // Each chunk is 6 + 1000 + 2 + 1 + 2 = 1011 bytes for one body byte.
    const std::string chunk = "1;ext=" + std::string(1000, 'e') + "\r\nA\r\n";
    CScriptedServer server([&](const std::string&) {
        std::vector<std::string> pieces{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
        std::string piece;
        for (int i = 0; i < 64; ++i) {
            piece += chunk;
        }
        // The header piece is followed by 32 pieces of 64 chunks each. That is 2048 body bytes
        // inside about two megabytes of framing, then the last chunk.
        pieces.resize(1 + 32, piece);
        pieces.push_back("0\r\n\r\n");
        return pieces;
    });
    auto socket = connect(server);
    ASSERT_FALSE(socket->sendGet("/"));
    SOutcome out = finishRequest(*socket);
    EXPECT_TRUE(out.failed);
    // No part of the body is handed out.
    EXPECT_EQ(out.body, nullptr);
    EXPECT_EQ(socket->getErrorLocation(), CHttpSocket::ChunkFramingTooLong);
}

// Fed a few kilobytes at a time, an answer that is mostly framing (long extensions) fails as soon as its
// framing passes the allowance; an answer of the smallest chunks with padded sizes, which carries more
// framing than body, completes.
TEST(CHttpSocket, ChunkFramingIsBoundedByTheBodyItCarries) {
    const std::string padding(900, 'p');
    const struct {
        const char* name;
        std::string chunk;
        bool completes;
    } kinds[] = {
        {"extensions", "1;ext=" + padding + "\r\nA\r\n", false},
        {"one-byte chunks", "00000001\r\nA\r\n", true},
    };
    // 20000 chunks are fed 4096 bytes at a time, with up to four receives per piece.
    constexpr size_t kChunks = 20000;
    constexpr size_t kPiece = 4096;
    for (const auto& kind : kinds) {
        std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t i = 0; i < kChunks; ++i) {
            answer += kind.chunk;
        }
        answer += "0\r\n\r\n";
        SNullServer server;
        CHttpSocket socket(server.sockets, "server", 80);
        socket.setNonBlocking();
        server.takeGet(socket);
        size_t fed = 0;
        bool failed = false;
        CHttpSocket::Block body;
        size_t length = 0;
        // Stops at the first failure, at a body, or at the end of the answer.
        while (!failed && body == nullptr && fed < answer.size()) {
            size_t piece = std::min(kPiece, answer.size() - fed);
            server.send(answer.substr(fed, piece));
            fed += piece;
            for (int step = 0; step < 4 && !failed && body == nullptr; ++step) {
                failed = socket.receiveResponse(body, length);
            }
        }
        // The one-byte chunks carry 10 + 2 = 12 bytes of framing for each body byte and still
        // complete.
        if (kind.completes) {
            ASSERT_NE(body, nullptr) << kind.name;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(body.get()), length), std::string(kChunks, 'A'));
            continue;
        }
        EXPECT_TRUE(failed) << kind.name;
        EXPECT_EQ(socket.getErrorLocation(), CHttpSocket::ChunkFramingTooLong) << kind.name;
        // The allowance and what one chunk may add to it, no more.
        EXPECT_LE(fed, CHttpSocket::kChunkFramingAllowance + 2 * kPiece) << kind.name;
    }
}

TEST(CHttpSocket, ConnectionCloseAnswerClosesTheSocket) {
    SNullServer server;
    CHttpSocket socket(server.sockets, "server", 80);
    socket.setNonBlocking();
    server.takeGet(socket);
    // The header value is "Close" with a capital, and it still closes the socket once the body is
    // handed out.
    server.send("HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 1\r\n\r\nx");
    CHttpSocket::Block body;
    size_t length = 0;
    ASSERT_FALSE(socket.receiveResponse(body, length));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(socket.getConnectState(), CClientSocket::Disconnected);
}

// Each answer is refused with its location; the socket error is 0 for protocol faults.
TEST_F(CHttpSocketTest, MalformedAnswersFailWithTheirLocation) {
    // The status line needs its blanks, and a CR must be followed by LF. The coding name is
    // compared as written, so "Chunked" is unknown. A 204 without a length header fails for lack
    // of one. Among lengths, "1 2", "-1" and eleven digits are bad, while 4000000000 is read but
    // is too large. Ten hex digits and a size line of 2000 zeros are bad sizes, and 70000 bytes
    // pass the header and trailer limits.
    const struct {
        std::string answer;
        int location;
    } cases[] = {
        {"HTTP/1.1200OK\r\n\r\n", CHttpSocket::BadStatusLine},
        {"HTTP/1.1 200 OK\rX\r\n\r\n", CHttpSocket::BadStatusLine},
        {"HTTP/1.1 200 OK\r\n: x\r\nContent-Length: 0\r\n\r\n", CHttpSocket::EmptyHeaderName},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n",
         CHttpSocket::UnknownTransferCoding},
        {"HTTP/1.1 204 No Content\r\nServer: x\r\n\r\n", CHttpSocket::NoBodyLength},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1 2\r\n\r\n", CHttpSocket::BadContentLength},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", CHttpSocket::BadContentLength},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", CHttpSocket::BadContentLength},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\n", CHttpSocket::BodyTooLarge},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFF\r\n", CHttpSocket::BadChunkSize},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(2000, '0'),
         CHttpSocket::BadChunkSize},
        {"HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x'), CHttpSocket::HeaderBlockTooLong},
        // A size line without a size is no last chunk: the body is not whole.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n\r\n",
         CHttpSocket::BadChunkSize},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n\r\n", CHttpSocket::BadChunkSize},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n;x\r\n\r\n", CHttpSocket::BadChunkSize},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5x\r\nhello\r\n0\r\n\r\n",
         CHttpSocket::BadChunkSize},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello" + std::string(2000, 'j'),
         CHttpSocket::BadChunkEnd},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(70000, 'x'),
         CHttpSocket::TrailersTooLong},
    };
    for (const auto& c : cases) {
        CScriptedServer server(c.answer, true);
        auto socket = connect(server);
        ASSERT_FALSE(socket->sendGet("/"));
        SOutcome out = finishRequest(*socket);
        // Only the first 60 bytes are printed, since some answers are tens of kilobytes long.
        EXPECT_TRUE(out.failed) << c.answer.substr(0, 60);
        EXPECT_EQ(socket->getErrorLocation(), c.location) << c.answer.substr(0, 60);
        // A protocol fault has no system error behind it, so the socket error stays 0.
        EXPECT_EQ(socket->getSocketError(), 0);
    }
}

// A part of an answer is no answer: the close before the whole counted body fails, with nothing handed out.
TEST_F(CHttpSocketTest, BodyCutShortByTheServerFails) {
    // The server sends 3 of the 10 body bytes, then closes.
    CScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    auto socket = connect(server);
    ASSERT_FALSE(socket->sendGet("/"));
    SOutcome out = finishRequest(*socket);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.body, nullptr);
    EXPECT_EQ(socket->getErrorLocation(), CHttpSocket::PeerClosed);
}

TEST_F(CHttpSocketTest, ServerClosingBeforeAnyAnswerFails) {
    // The empty script closes the connection with nothing sent.
    CScriptedServer server("");
    auto socket = connect(server);
    ASSERT_FALSE(socket->sendGet("/"));
    SOutcome out = finishRequest(*socket);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(socket->getErrorLocation(), CHttpSocket::PeerClosed);
}

TEST_F(CHttpSocketTest, PipelinedAnswersAreReadOneAfterTheOther) {
    // Both answers are scripted for the first request, so they arrive together.
    CScriptedServer server(answerWith("200 OK", "first") + answerWith("404 Not Found", "second"), true);
    auto socket = connect(server);
    ASSERT_FALSE(socket->sendGet("/1"));
    SOutcome first = finishRequest(*socket);
    ASSERT_FALSE(first.failed);
    EXPECT_EQ(first.text(), "first");
    // The second answer came with the first: it completes without a second request.
    CHttpSocket::Block body;
    size_t length = 0;
    ASSERT_TRUE(runUntil([&] {
        // Every call must succeed; the second body comes from bytes already received.
        EXPECT_FALSE(socket->receiveResponse(body, length));
        return body != nullptr;
    }));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(body.get()), length), "second");
    EXPECT_EQ(socket->getStatusCode(), 404);
}

TEST_F(CHttpSocketTest, GetFollowsRedirectsAbsoluteAndRelative) {
    CScriptedServer target([](const std::string& request) {
        // The target sends a relative redirect for anything but /final, so the chain runs from the
        // origin to the target's /start and then to /final.
        return std::vector<std::string>{request.rfind("GET /final", 0) == 0
                                            ? answerWith("200 OK", "landed")
                                            : answerWith("302 Found", "", "Location: /final\r\n")};
    });
    // The origin's location is absolute and names the target's host and port.
    CScriptedServer origin(answerWith("301 Moved", "", "Location: " + target.url("/start") + "\r\n"));
    auto socket = connect(origin);
    socket->setRequestHeaders({{"X-Kept", "yes"}});
    ASSERT_FALSE(socket->sendGet("/"));
    SOutcome out = finishRequest(*socket);
    ASSERT_FALSE(out.failed);
    EXPECT_EQ(out.text(), "landed");
    // The target sees two requests, and the header set before the first request is still sent on
    // the last.
    ASSERT_EQ(target.requests().size(), 2u);
    EXPECT_NE(target.requests()[1].find("GET /final HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(target.requests()[1].find("X-Kept: yes"), std::string::npos);
}

TEST_F(CHttpSocketTest, PostIsNeverRedirected) {
    CScriptedServer server(answerWith("302 Found", "moved", "Location: /elsewhere\r\n"));
    auto socket = connect(server);
    const uint8_t body[] = {'x'};
    // A POST answered with 302 is not followed; its own body and status come back.
    ASSERT_FALSE(socket->sendRequest("/", body, 1));
    SOutcome out = finishRequest(*socket);
    ASSERT_FALSE(out.failed);
    EXPECT_EQ(out.text(), "moved");
    EXPECT_EQ(socket->getStatusCode(), 302);
}

// A redirect goes only where plain HTTP goes: a location of any other scheme (there is no TLS, and a file
// is no server's) is refused before anything is asked for; an http location in any case, one without a
// scheme ("//host/path") and one relative to the request's path are followed.
TEST_F(CHttpSocketTest, RedirectsGoOnlyToHttp) {
    // Each server answers with its name and the request line it was sent.
    auto answering = [](const std::string& name) {
        // Answers with the server name and the request line up to " HTTP/1.1", for example "origin
        // GET /dir/x".
        return [name](const std::string& request) {
            return std::vector<std::string>{
                answerWith("200 OK", name + " " + request.substr(0, request.find(" HTTP/1.1")))};
        };
    };
    CScriptedServer elsewhere(answering("elsewhere"));
    // A second server gives absolute locations a real host and port to land on.
    const std::string host = "127.0.0.1:" + std::to_string(elsewhere.port());
    const struct {
        std::string location;
        std::string landed;  // the server and the request line that answered; empty: refused
    } cases[] = {
        {"file:///etc/passwd", ""},
        {"FILE:///etc/passwd", ""},
        {"https://" + host + "/x", ""},
        {"HTTPS://" + host + "/x", ""},
        {"ftp://" + host + "/x", ""},
        {"gopher://" + host + "/x", ""},
        {"mailto:a@" + host, ""},
        {"javascript:alert(1)", ""},
        {"data:text/plain,hi", ""},
        {"http:/x", ""},
        {"http://" + host + "/x?a=1", "elsewhere GET /x?a=1"},
        {"HTTP://" + host + "/x", "elsewhere GET /x"},
        {"//" + host + "/x", "elsewhere GET /x"},
        {"/x", "origin GET /x"},
        {"x", "origin GET /dir/x"},
        {"../x", "origin GET /x"},
        {"./x?b", "origin GET /dir/x?b"},
        {"?q=2", "origin GET /dir/page?q=2"},
    };
    // Each case gets a new origin at its own port, which redirects only the request for
    // /dir/page?q=1. Relative locations resolve against that path: "x" gives /dir/x, "../x" gives
    // /x, and "?q=2" keeps /dir/page.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        // Taken before the case, so that only this case's requests to elsewhere are counted.
        const size_t askedElsewhere = elsewhere.requests().size();
        CScriptedServer origin([&c, answer = answering("origin")](const std::string& request) {
            if (request.rfind("GET /dir/page?q=1 ", 0) == 0) {
                return std::vector<std::string>{
                    answerWith("302 Found", "", "Location: " + c.location + "\r\n")};
            }
            return answer(request);
        });
        auto socket = connect(origin);
        ASSERT_FALSE(socket->sendGet("/dir/page?q=1"));
        SOutcome out = finishRequest(*socket);
        if (c.landed.empty()) {
            EXPECT_TRUE(out.failed);
            // The redirect is refused before any new request, so the origin saw one request and
            // elsewhere none; "http:/x", with one slash, is refused too.
            EXPECT_EQ(socket->getErrorLocation(), CHttpSocket::RedirectNotHttp);
            EXPECT_EQ(origin.requests().size(), 1u);
            EXPECT_EQ(elsewhere.requests().size(), askedElsewhere);
        } else {
            ASSERT_FALSE(out.failed);
            EXPECT_EQ(out.text(), c.landed);
        }
    }
}

// A location is a reference read against the request it answers: a "://" in its path or query names no
// server, the fragment never leaves, an empty one is the request itself, and the request names the port of
// its server in its Host field.
TEST_F(CHttpSocketTest, ALocationIsReadAgainstTheRequest) {
    // Each server answers with its name, the request line it was sent and the Host it was given.
    auto answering = [](const std::string& name) {
        // Also adds the Host field that the request carried.
        return [name](const std::string& request) {
            return std::vector<std::string>{
                answerWith("200 OK", name + " " + request.substr(0, request.find(" HTTP/1.1")) +
                                         " Host: " + testing::headerValue(request, "Host"))};
        };
    };
    CScriptedServer elsewhere(answering("elsewhere"));
    const std::string other = "127.0.0.1:" + std::to_string(elsewhere.port());
    const struct {
        std::string location;
        std::string landed;  // "{origin}" stands for the first server's host and port
    } cases[] = {
        {"/p?next=http://" + other + "/x", "origin GET /p?next=http://" + other + "/x Host: {origin}"},
        {"/p/http://" + other + "/x", "origin GET /p/http://" + other + "/x Host: {origin}"},
        {"x#frag", "origin GET /dir/x Host: {origin}"},
        {"#frag", "origin GET /dir/page?q=1 Host: {origin}"},
        {"", "origin GET /dir/page?q=1 Host: {origin}"},
        {"g;x?y#s", "origin GET /dir/g;x?y Host: {origin}"},
        {"../../../g", "origin GET /g Host: {origin}"},
        {"http://" + other + "?k=/v", "elsewhere GET /?k=/v Host: " + other},
        {"http://" + other, "elsewhere GET / Host: " + other},
        {"http://" + other + "/y#frag", "elsewhere GET /y Host: " + other},
        {"//" + other + "/a/../b#f", "elsewhere GET /b Host: " + other},
    };
    // Dot segments climb no higher than the root, so "../../../g" gives /g and "//other/a/../b"
    // gives /b on elsewhere. A "://" inside the path or query stays at the origin. An absolute
    // location with no path is asked for as "/".
    for (const auto& c : cases) {
        SCOPED_TRACE("Location: " + c.location);
        // Only the first request is redirected, so that one to the request itself lands.
        auto redirected = std::make_shared<std::atomic<bool>>(false);
        CScriptedServer origin([&c, redirected, answer = answering("origin")](const std::string& request) {
            // exchange(true) returns false only on its first call, so only the first request is
            // answered with the redirect.
            if (!redirected->exchange(true)) {
                return std::vector<std::string>{
                    answerWith("302 Found", "", "Location: " + c.location + "\r\n")};
            }
            return answer(request);
        });
        std::string landed = c.landed;
        const std::string placeholder = "{origin}";
        // The origin's port is known only once the server exists, so the placeholder is filled in
        // here.
        if (const size_t at = landed.find(placeholder); at != std::string::npos) {
            landed.replace(at, placeholder.size(), "127.0.0.1:" + std::to_string(origin.port()));
        }
        auto socket = connect(origin);
        ASSERT_FALSE(socket->sendGet("/dir/page?q=1"));
        SOutcome out = finishRequest(*socket);
        // On failure, the location is printed to show which check refused.
        ASSERT_FALSE(out.failed) << socket->getErrorLocation();
        EXPECT_EQ(out.text(), landed);
    }
}

// Two locations, or one folded over lines, lead to no one place: joined, they would lead where neither says.
// The redirect is refused; an answer that is not followed keeps them as any other header.
TEST_F(CHttpSocketTest, TwoLocationsAreNoRedirect) {
    for (const std::string headers :
         {"Location: /first\r\nLocation: /second\r\n", "Location: /first\r\n /second\r\n"}) {
        SCOPED_TRACE(headers);
        CScriptedServer server([headers](const std::string& request) {
            // Redirects only a request whose request line holds /start; any other request lands.
            return std::vector<std::string>{request.find(" /start ") < request.find("\r\n")
                                                ? answerWith("302 Found", "moved", headers)
                                                : answerWith("200 OK", "landed")};
        });
        auto socket = connect(server);
        ASSERT_FALSE(socket->sendGet("/start"));
        // Only the refused GET reached the server.
        EXPECT_TRUE(finishRequest(*socket).failed);
        EXPECT_EQ(socket->getErrorLocation(), CHttpSocket::TwoLocations);
        EXPECT_EQ(server.requests().size(), 1u);

        // A POST is not followed, so the same headers pass and its body comes back.
        socket = connect(server);
        const uint8_t body[] = {'x'};
        ASSERT_FALSE(socket->sendRequest("/start", body, 1));
        SOutcome posted = finishRequest(*socket);
        ASSERT_FALSE(posted.failed);
        EXPECT_EQ(posted.text(), "moved");
    }
}

TEST_F(CHttpSocketTest, RedirectLoopsAndPortsOutOfRangeFail) {
    CScriptedServer loop(answerWith("302 Found", "", "Location: /again\r\n"));
    auto socket = connect(loop);
    ASSERT_FALSE(socket->sendGet("/"));
    EXPECT_TRUE(finishRequest(*socket).failed);
    EXPECT_EQ(socket->getErrorLocation(), CHttpSocket::TooManyRedirects);
    // The count is the first request plus kMaxRedirects followed ones; the next redirect then
    // fails.
    EXPECT_EQ(loop.requests().size(), static_cast<size_t>(CHttpSocket::kMaxRedirects + 1));

    // A port that no number of 16 bits holds is no other port.
    CScriptedServer outOfRange(answerWith("302 Found", "", "Location: http://127.0.0.1:83271/\r\n"));
    // 83271 is above 65535, so this redirect fails with its own location.
    socket = connect(outOfRange);
    ASSERT_FALSE(socket->sendGet("/"));
    EXPECT_TRUE(finishRequest(*socket).failed);
    EXPECT_EQ(socket->getErrorLocation(), CHttpSocket::RedirectPortOutOfRange);
}

TEST_F(CHttpSocketTest, LineBreaksInRequestHeadersAreRefused) {
    CScriptedServer server(answerWith("200 OK", ""));
    // The cases are a CRLF in a value, an LF in a name, an empty name, and a name with a colon.
    for (const auto& headers : std::vector<std::map<std::string, std::string>>{
             {{"X-A", "1\r\nX-Injected: 1"}}, {{"X-A\n", "1"}}, {{"", "1"}}, {{"A:B", "1"}}}) {
        auto socket = connect(server);
        socket->setRequestHeaders(headers);
        // The refusal comes from sendGet itself, and nothing is queued.
        EXPECT_TRUE(socket->sendGet("/"));
        EXPECT_EQ(socket->getErrorLocation(), CHttpSocket::UnsafeRequest);
        EXPECT_EQ(socket->getPendingSendSize(), 0u);
    }
    auto socket = connect(server);
    // A path is encoded instead of refused: the blank becomes %20, CR becomes %0D and LF becomes
    // %0A, while the colon stays. The 33 characters are the whole request line.
    ASSERT_FALSE(socket->sendGet("/a b\r\nX: y"));
    ASSERT_FALSE(finishRequest(*socket).failed);
    EXPECT_EQ(server.requests().at(0).substr(0, 33), "GET /a%20b%0D%0AX:%20y HTTP/1.1\r\n");
}

TEST_F(CHttpSocketTest, DownloadReplacesTheFileOnlyWhenComplete) {
    // An old file is there to be replaced.
    velmora::testing::writeFileBelow(folder, "dl/save.dat", "old");
    CScriptedServer server([](const std::string&) {
        // Eight body bytes arrive in two pieces.
        return std::vector<std::string>{"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nnew ", "data"};
    });
    auto socket = connect(server);
    socket->setDownloadFile("dl/save.dat");
    ASSERT_FALSE(socket->sendGet("/"));
    SOutcome out = finishRequest(*socket);
    ASSERT_FALSE(out.failed);
    // A download hands out no body, but length still gives the number of bytes written.
    EXPECT_EQ(out.body, nullptr);
    EXPECT_EQ(out.length, 8u);
    EXPECT_FALSE(socket->isDownloadPending());
    EXPECT_EQ(velmora::testing::readFileBelow(folder, "dl/save.dat"), "new data");

    // Cut short, the old file stays and no temporary file is left.
    CScriptedServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    socket = connect(cut);
    socket->setDownloadFile("dl/save.dat");
    ASSERT_FALSE(socket->sendGet("/"));
    EXPECT_TRUE(finishRequest(*socket).failed);
    EXPECT_EQ(velmora::testing::readFileBelow(folder, "dl/save.dat"), "new data");
    // The folder holds only the one file, so no temporary file remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "dl"), {}), 1);
}

TEST_F(CHttpSocketTest, EmptyDownloads) {
    // A counted empty body makes no file and fails; an empty chunked body makes an empty file.
    CScriptedServer counted(answerWith("200 OK", ""));
    auto socket = connect(counted);
    socket->setDownloadFile("empty.dat");
    ASSERT_FALSE(socket->sendGet("/"));
    EXPECT_TRUE(finishRequest(*socket).failed);
    // A counted empty body fails as NothingDownloaded.
    EXPECT_EQ(socket->getErrorLocation(), CHttpSocket::NothingDownloaded);
    EXPECT_FALSE(std::filesystem::exists(folder / "empty.dat"));

    CScriptedServer chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    socket = connect(chunked);
    socket->setDownloadFile("empty.dat");
    ASSERT_FALSE(socket->sendGet("/"));
    SOutcome out = finishRequest(*socket);
    ASSERT_FALSE(out.failed);
    EXPECT_EQ(out.length, 0u);
    // An empty chunked body still makes the file.
    EXPECT_TRUE(std::filesystem::exists(folder / "empty.dat"));
}

TEST_F(CHttpSocketTest, DownloadThatAsksForOkKeepsTheFileOnOtherAnswers) {
    velmora::testing::writeFileBelow(folder, "slot.dat", "mine");
    CScriptedServer server(answerWith("404 Not Found", "no such save"));
    auto socket = connect(server);
    // With the third argument true, a 404 answer completes without failing and leaves the file as
    // it was.
    socket->setDownloadFile("slot.dat", EFileBase::Game, true);
    ASSERT_FALSE(socket->sendGet("/"));
    SOutcome out = finishRequest(*socket);
    ASSERT_FALSE(out.failed);
    EXPECT_EQ(socket->getStatusCode(), 404);
    EXPECT_EQ(velmora::testing::readFileBelow(folder, "slot.dat"), "mine");
}

// The files of a folder and below it, temporary ones included.
size_t filesBelow(const std::filesystem::path& folder) {
    // Counts regular files at any depth, so a temporary file left anywhere below shows up.
    size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

// A download takes no more than its bound: an answer that announces more is refused before any file is
// made, one that brings more (chunked, with no length to tell) when its bytes pass the bound. Either way
// the old file stays and no temporary file is left.
TEST_F(CHttpSocketTest, DownloadsStopAtTheirBound) {
    constexpr size_t kBound = 1000;
    const std::string fits(kBound, 'f');
    // Builds a chunked answer of 100-byte chunks, with the last one shorter when the body is not a
    // multiple of 100.
    auto chunked = [](const std::string& body) {
        std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < body.size(); at += 100) {
            const std::string piece = body.substr(at, 100);
            char size[16];
            // Writes the size line in hexadecimal: 100 gives "64" and 1 gives "1".
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            answer += size + piece + "\r\n";
        }
        return answer + "0\r\n\r\n";
    };
    // fits is exactly kBound bytes and passes. A length of 1001 announced, 4294967295 announced,
    // and 1001 chunked bytes, whose final one-byte chunk crosses the bound, all fail as
    // BodyTooLarge.
    const struct {
        const char* what;
        std::string answer;
        bool fails;
    } cases[] = {
        {"announced and kept within", answerWith("200 OK", fits), false},
        {"chunked within", chunked(fits), false},
        {"announced beyond", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n" + fits, true},
        {"announced far beyond", "HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\nxyz", true},
        {"chunked beyond", chunked(fits + "x"), true},
    };
    for (const auto& c : cases) {
        // Restored for each case, so a failing case must leave "old" in place.
        velmora::testing::writeFileBelow(folder, "dl/slot.dat", "old");
        CScriptedServer server(c.answer);
        auto socket = connect(server);
        // The fourth argument is the bound in bytes.
        socket->setDownloadFile("dl/slot.dat", EFileBase::Game, true, kBound);
        ASSERT_FALSE(socket->sendGet("/"));
        SOutcome out = finishRequest(*socket);
        // failed must match the case, and the file holds the new body only when nothing failed.
        EXPECT_EQ(out.failed, c.fails) << c.what;
        EXPECT_EQ(velmora::testing::readFileBelow(folder, "dl/slot.dat"), c.fails ? "old" : fits) << c.what;
        if (c.fails) {
            EXPECT_EQ(socket->getErrorLocation(), CHttpSocket::BodyTooLarge) << c.what;
        }
        // Only the slot file is left, with no temporary file beside it.
        EXPECT_EQ(filesBelow(folder), 1u) << c.what;
    }
}

TEST_F(CHttpSocketTest, BlockingGetWaitsForTheWholeAnswer) {
    CScriptedServer server([](const std::string&) {
        return std::vector<std::string>{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nblo", "ck!"};
    });
    // There is no setNonBlocking, so get sends and waits for the whole answer in one call.
    CHttpSocket socket(*sockets, "127.0.0.1", static_cast<uint16_t>(server.port()));
    CHttpSocket::Block body;
    size_t length = 0;
    // The body comes in two pieces, the second after a pause.
    ASSERT_FALSE(socket.get("/", body, length));
    // The body arrives in two pieces, yet get returns it whole.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(body.get()), length), "block!");

    // 5 of the 6 bytes and the close: no answer.
    CScriptedServer cutShort([](const std::string&) {
        return std::vector<std::string>{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nblo", "ck"};
    });
    CHttpSocket second(*sockets, "127.0.0.1", static_cast<uint16_t>(cutShort.port()));
    // The failure is reported from within get, as PeerClosed, with no block handed out.
    EXPECT_TRUE(second.get("/", body, length));
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(second.getErrorLocation(), CHttpSocket::PeerClosed);
}

TEST(CHttpSocket, PortZeroMeansEighty) {
    CNullSocketSystem sockets;
    // No connection is made; only the stored port is read back.
    CHttpSocket socket(sockets, "example", 0);
    EXPECT_EQ(socket.getPort(), 80);
}

}  // namespace
}  // namespace velmora
