// The request parser with tables of good and bad requests, input in any pieces, and the limits that keep
// a peer from making it hold memory; and the response writer.
#include <gtest/gtest.h>

#include <cstring>

#include "net/CHttpActor.h"

namespace velmora {
namespace {

// A socket that keeps what is sent on it.
class CCaptureSocket : public ISocket {
public:
    // Shares the string with the test actor, so what the actor writes through the socket it owns
    // stays readable in the test.
    explicit CCaptureSocket(std::shared_ptr<std::string> out) : out(std::move(out)) {}
    int getHandle() const override { return 1; }
    int setOption(ESocketOption, bool) override { return 0; }
    int connect(const SSocketAddress&) override { return 0; }
    int bind(const SSocketAddress&) override { return 0; }
    int listen(int) override { return 0; }
    int accept(std::unique_ptr<ISocket>&, std::string&) override { return 0; }
    // Takes every byte at once, so nothing stays queued for lack of room in the socket.
    long send(const void* data, size_t size, int&) override {
        out->append(static_cast<const char*>(data), size);
        return static_cast<long>(size);
    }
    // Receive yields nothing; requests reach the actor only through parseRequest or onReceive.
    long receive(void*, size_t, int&) override { return 0; }
    int getPendingError() override { return 0; }
    int getLocalPort() override { return 0; }
    void close() override {}

private:
    std::shared_ptr<std::string> out;
};

// Records the requests; answers each with a body of answerSize bytes.
class CRecordingActor : public CHttpActor {
public:
    // By default each actor gets a fresh string, shared by the socket and the output field.
    explicit CRecordingActor(std::shared_ptr<std::string> out = std::make_shared<std::string>())
        : CHttpActor(std::make_unique<CCaptureSocket>(out), "127.0.0.1"), output(out) {}

    void onGet(const std::string& path) override {
        calls.push_back("GET " + path);
        // The headers are recorded as they stand when the call is made.
        headerLog.push_back(getRequestHeaders());
        answer();
    }
    void onPost(const std::string& path, const uint8_t* body, size_t length) override {
        // The body is followed by a zero byte, and this is checked even when the length is 0.
        EXPECT_EQ(body[length], 0);
        calls.push_back("POST " + path + " " + std::string(reinterpret_cast<const char*>(body), length));
        headerLog.push_back(getRequestHeaders());
        answer();
    }
    void answer() {
        // With answerSize at its default of 0, requests are only recorded and nothing is written.
        if (answerSize > 0) {
            std::string body(answerSize, 'x');
            sendOk(reinterpret_cast<const uint8_t*>(body.data()), body.size());
        }
    }
    bool feed(const std::string& text) {
        // True means the actor closes the connection, as the bad-request cases expect.
        return parseRequest(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    std::string written() {
        // Queued output is written first, so the string holds every response.
        flush();
        return *output;
    }
    // A fixed clock keeps the Date header the same on every run.
    std::time_t now() const override { return fixedTime; }

    std::vector<std::string> calls;
    std::vector<std::map<std::string, std::string>> headerLog;
    size_t answerSize = 0;
    std::time_t fixedTime = 0;
    std::shared_ptr<std::string> output;
};

struct SGoodCase {
    const char* name;
    std::string input;
    std::vector<std::string> calls;
};

TEST(CHttpActor, GoodRequestsGiveTheirCallsInOnePieceAndByteByByte) {
    const SGoodCase cases[] = {
        {"get", "GET /var HTTP/1.1\r\nHost: x\r\n\r\n", {"GET /var"}},
        {"lower-case method", "get /a?b=c HTTP/1.1\r\n\r\n", {"GET /a?b=c"}},
        {"pipelined", "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n", {"GET /1", "GET /2"}},
        {"post", "POST /lua/f HTTP/1.1\r\nContent-Length: 5\r\n\r\nprint", {"POST /lua/f print"}},
        {"empty post", "POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", {"POST /x "}},
        {"post then get",
         "POST /p HTTP/1.1\r\ncontent-length: 2\r\n\r\nabGET /g HTTP/1.1\r\n\r\n",
         {"POST /p ab", "GET /g"}},
        {"body with a zero byte",
         "POST /z HTTP/1.1\r\nContent-Length: 3\r\n\r\n" + std::string("a\0b", 3),
         {std::string("POST /z a\0b", 11)}},
        {"not finished", "GET /wait HTTP/1.1\r\nHost: x\r\n", {}},
    };
    for (const auto& c : cases) {
        // Each case is fed whole and also one byte at a time. Equal calls show that the parser
        // keeps its place between pieces, and an unfinished request gives no call and no failure.
        CRecordingActor whole;
        EXPECT_FALSE(whole.feed(c.input)) << c.name;
        EXPECT_EQ(whole.calls, c.calls) << c.name;
        CRecordingActor bytes;
        for (char ch : c.input) {
            EXPECT_FALSE(bytes.feed(std::string(1, ch))) << c.name;
        }
        EXPECT_EQ(bytes.calls, c.calls) << c.name;
    }
}

TEST(CHttpActor, HeadersAreLowerCasedFoldedAndLaterOnesWin) {
    CRecordingActor actor;
    EXPECT_FALSE(
        actor.feed("GET / HTTP/1.1\r\nX-Folded: one\r\n\ttwo\r\nHOST:  h:1\r\nhost: h:2\r\nNoColon\r\n\r\n"));
    ASSERT_EQ(actor.headerLog.size(), 1u);
    auto headers = actor.headerLog[0];
    EXPECT_EQ(headers["x-folded"], "onetwo");
    EXPECT_EQ(headers["host"], "h:2");
    EXPECT_EQ(headers["nocolon"], "NoColon");
}

TEST(CHttpActor, AZeroByteEndsThePieceOutsideABody) {
    CRecordingActor actor;
    // The zero byte stops the piece, so the second request is never read even though it is
    // complete, and nothing fails.
    EXPECT_FALSE(actor.feed("GET /a HTTP/1.1\r\n\r\n" + std::string(1, '\0') + "GET /b HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(actor.calls, std::vector<std::string>{"GET /a"});
}

TEST(CHttpActor, BadRequestsCloseTheConnection) {
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"HEAD", "HEAD / HTTP/1.1\r\n\r\n"},
        {"PUT", "PUT / HTTP/1.1\r\n\r\n"},
        {"CR without LF in the request line", "GET / HTTP/1.1\rX\r\n\r\n"},
        {"CR without LF in a header", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n"},
        {"POST without length", "POST / HTTP/1.1\r\n\r\nbody"},
        {"length with letters", "POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n"},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
        {"length with a blank", "POST / HTTP/1.1\r\nContent-Length: 1 \r\n\r\nx"},
        {"length past the limit", "POST / HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n"},
        {"continuation first", "GET / HTTP/1.1\r\n folded\r\n\r\n"},
        {"long method", std::string(100, 'G') + " / HTTP/1.1\r\n\r\n"},
        {"long target", "GET /" + std::string(CHttpActor::kMaxTarget, 'a') + " HTTP/1.1\r\n\r\n"},
        {"long version", "GET / " + std::string(100, 'H') + "\r\n\r\n"},
        {"long header line",
         "GET / HTTP/1.1\r\nX: " + std::string(CHttpActor::kMaxHeaderLine, 'v') + "\r\n\r\n"},
        {"long folded header",
         "GET / HTTP/1.1\r\nX: a\r\n " + std::string(CHttpActor::kMaxHeaderLine - 2, 'v') + "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        CRecordingActor actor;
        // Each case must close the connection before any call is made. The long cases go one past
        // their limit: the target is kMaxTarget letters plus the slash, and the folded header
        // passes kMaxHeaderLine only once joined.
        EXPECT_TRUE(actor.feed(c.input)) << c.name;
        EXPECT_TRUE(actor.calls.empty()) << c.name;
    }
    std::string many = "GET / HTTP/1.1\r\n";
    // The loop runs from 0 to kMaxHeaderLines inclusive, which is one header line over the limit.
    for (size_t i = 0; i <= CHttpActor::kMaxHeaderLines; ++i) {
        many += "X-" + std::to_string(i) + ": y\r\n";
    }
    CRecordingActor actor;
    EXPECT_TRUE(actor.feed(many + "\r\n"));
}

// From the server, a piece with several requests is handled one request per turn; the rest waits.
TEST(CHttpActor, ReceivedPiecesAreHandledOneRequestPerTurn) {
    CRecordingActor actor;
    // The length is given because the literal holds a zero byte: 19 + 41 + 19 + 19 + 1 + 19 = 118.
    const std::string piece = std::string(
        "GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nxy"
        "GET /c HTTP/1.1\r\n\r\nGET /d HTTP/1.1\r\n\r\n\0GET /e HTTP/1.1\r\n\r\n",
        118);
    ASSERT_EQ(piece.back(), '\n');
    auto bytes = [](const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); };
    // onReceive handles only the first request in the piece.
    EXPECT_FALSE(actor.onReceive(bytes(piece), piece.size()));
    EXPECT_EQ(actor.calls, (std::vector<std::string>{"GET /a"}));
    std::vector<size_t> counts;
    // Each turn handles one more request. The last turn meets the zero byte, adds no call and
    // leaves nothing unhandled, which gives the counts 2, 3, 4, 4.
    while (actor.hasUnhandledInput()) {
        EXPECT_FALSE(actor.handleUnhandledInput());
        counts.push_back(actor.calls.size());
    }
    // The zero byte ends what the piece says: "/e" never comes.
    EXPECT_EQ(actor.calls, (std::vector<std::string>{"GET /a", "POST /b xy", "GET /c", "GET /d"}));
    EXPECT_EQ(counts, (std::vector<size_t>{2, 3, 4, 4}));
    EXPECT_EQ(actor.getRequestCount(), 4u);
}

// A peer that trickles a header line for ever is cut off at the line limit, whatever the piece size.
TEST(CHttpActor, SlowEndlessInputIsCutOffAtItsLimit) {
    CRecordingActor actor;
    ASSERT_FALSE(actor.feed("GET / HTTP/1.1\r\nX: "));
    size_t fed = 0;
    bool closed = false;
    // The input comes one byte per feed. The loop bound is ten times the limit, so a parser that
    // never closes ends the loop instead of running forever.
    while (!closed && fed < 10 * CHttpActor::kMaxHeaderLine) {
        closed = actor.feed("v");
        ++fed;
    }
    EXPECT_TRUE(closed);
    EXPECT_LE(fed, CHttpActor::kMaxHeaderLine);
}

TEST(CHttpActor, AnswersNobodyReadsAreCutOff) {
    CRecordingActor actor;
    // Forty requests are each answered with a mebibyte. Nothing flushes, so the answers stay
    // queued until the actor closes.
    actor.answerSize = 1024 * 1024;
    std::string requests;
    for (int i = 0; i < 40; ++i) {
        requests += "GET / HTTP/1.1\r\n\r\n";
    }
    EXPECT_TRUE(actor.feed(requests));
    // The queue may pass kMaxQueuedAnswers by at most two answers.
    EXPECT_LE(actor.getPendingSendSize(), CHttpActor::kMaxQueuedAnswers + 2 * actor.answerSize);
}

TEST(CHttpActor, ResponsesCarryDateConnectionLengthAndType) {
    CRecordingActor actor;
    actor.fixedTime = 1709456707;  // Sunday 3 March 2024, 09:05:07 UTC
    // false gives "Connection: close" and true gives "Keep-Alive". A given content type replaces
    // text/html and is written as given. Extra headers follow in map order, so "A" comes before
    // "content-TYPE".
    actor.sendResponse("200", reinterpret_cast<const uint8_t*>("ok"), 2, false);
    actor.sendResponse("404", reinterpret_cast<const uint8_t*>("no"), 2, true,
                       {{"content-TYPE", "text/css"}, {"A", "1"}});
    // sendOk adds " OK" to the status and keeps the connection alive. An empty body gives
    // Content-Length 0.
    actor.sendOk(nullptr, 0);
    EXPECT_EQ(actor.written(),
              "HTTP/1.1 200\r\nDate: Sun, 03 Mar 2024 09:05:07 GMT\r\nConnection: close\r\n"
              "Content-Length: 2\r\nContent-Type: text/html\r\n\r\nok"
              "HTTP/1.1 404\r\nDate: Sun, 03 Mar 2024 09:05:07 GMT\r\nConnection: Keep-Alive\r\n"
              "Content-Length: 2\r\nA: 1\r\ncontent-TYPE: text/css\r\n\r\nno"
              "HTTP/1.1 200 OK\r\nDate: Sun, 03 Mar 2024 09:05:07 GMT\r\nConnection: Keep-Alive\r\n"
              "Content-Length: 0\r\nContent-Type: text/html\r\n\r\n");
}

TEST(CHttpActor, DatesAlwaysShowTwoDigits) {
    // All three produce two-digit day, hour, minute and second fields.
    EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(formatHttpDate(1709456707), "Sun, 03 Mar 2024 09:05:07 GMT");
    EXPECT_EQ(formatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

}  // namespace
}  // namespace velmora
