// The debug server inside a running game: who may ask, the token, the pages, and files that never come
// from outside the game folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "NetTestSupport.h"
#include "foundation/FilePaths.h"
#include "foundation/TextEncoding.h"
#include "graphics/CStage.h"
#include "graphics/CSurface.h"
#include "graphics/CSurfaceManager.h"
#include "graphics/codec/CPng.h"
#include "lua/CLua.h"
#include "net/CDebugActor.h"
#include "net/CServerSocket.h"
#include "script/CVelmoraVariables.h"
#include "tests/script/EngineHarness.h"
#include "tests/script/TagTestSupport.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

using testing::runUntil;

// One answer as exchange splits it: head is everything before the offset testing::headerEnd
// returns, body everything from that offset on. All three fields stay empty when no header end
// ever arrived.
struct SAnswer {
    std::string status;  // the status line without "HTTP/1.1 "
    std::string head;
    std::string body;
};

// Each test boots a fresh engine whose script starts the debug server on an unused port with
// server_root www, then reads the token from the log. Requests go through the platform's real
// sockets, but the server only moves while game->step() runs, so every wait in these tests steps
// the engine.
class DebugServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = testing::unusedServerPort();
        // The script starts the server, calls label sub and stops there, so a call frame stays on
        // the stack; the trace test expects exactly this shape.
        game =
            std::make_unique<CEngineHarness>(std::initializer_list<std::pair<const std::string, std::string>>{
                {"main.iet", "[debug server=" + std::to_string(port) +
                                 " server_root=www]\n[call label=sub]\n[stop]\n"
                                 "*sub\n[stop]\n"}});
        // boot reports failure as true, hence ASSERT_FALSE; the next step runs the script to its
        // stop.
        ASSERT_FALSE(game->boot());
        game->step();
        ASSERT_EQ(game->status(), CVelmora::Stopped);
        game->step();  // the server listens from its first poll, and only then tells its token
        std::smatch match;
        // Every log line is searched and the last match wins. The 32-hex-digit capture is the
        // token the guarded pages want; the length check below makes a missing line fail here, not
        // in every test.
        for (const std::string& line : game->log()) {
            // Static, so the pattern is built once for all tests of the suite.
            static const std::regex tokenLine("トークン ([0-9a-f]{32})");
            if (std::regex_search(line, match, tokenLine)) {
                token = match[1];
            }
        }
        ASSERT_EQ(token.size(), 32u);
        // A separate socket system from the platform factory serves the test's clients, so
        // requests reach the engine's server over the loopback.
        sockets = CPlatformFactory::createSocketSystem();
    }

    // The Host value of a well-formed request; it reads port at each call, so moving the server
    // moves it too.
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    // connect must succeed at once while the socket still blocks; only afterwards is it made
    // non-blocking, so the polling loops can call receive without stalling between engine steps.
    std::unique_ptr<ISocket> connectClient() {
        std::vector<SSocketAddress> addresses;
        sockets->resolve("127.0.0.1", std::to_string(port), false, addresses);
        std::unique_ptr<ISocket> socket;
        sockets->createSocket(addresses.front(), socket);
        EXPECT_EQ(socket->connect(addresses.front()), 0);
        socket->setOption(ESocketOption::NonBlocking, true);
        return socket;
    }

    // Sends the raw request and steps the engine until the whole answer is there.
    SAnswer exchange(const std::string& request) {
        // The whole request goes out in one send before any step; the server reads it only during
        // a later game->step().
        std::unique_ptr<ISocket> socket = connectClient();
        int error = 0;
        EXPECT_EQ(socket->send(request.data(), request.size(), error), static_cast<long>(request.size()));
        std::string received;
        // Each round steps the engine once, letting the server accept, read and answer, then reads
        // at most one buffer.
        bool complete = runUntil([&] {
            game->step();
            char buffer[65536];
            long n = socket->receive(buffer, sizeof buffer, error);
            if (n > 0) {
                received.append(buffer, static_cast<size_t>(n));
            }
            // Done when the head has ended and the bytes after it reach its Content-Length, e.g. a
            // head ending at 60 with Content-Length 9 is whole at 69 bytes; or when receive
            // returns 0 because the server closed.
            size_t end = testing::headerEnd(received);
            return (end != std::string::npos &&
                    received.size() >= end + testing::contentLengthOf(received.substr(0, end))) ||
                   n == 0;
        });
        // A timeout is reported with its request, and whatever arrived is still parsed below.
        EXPECT_TRUE(complete) << request;
        SAnswer answer;
        size_t end = testing::headerEnd(received);
        // Without a header end the fields stay empty, so status compares as an empty string.
        if (end == std::string::npos) {
            return answer;
        }
        answer.head = received.substr(0, end);
        // Skips the nine characters "HTTP/1.1 " and keeps up to the first CRLF; tests compare the
        // result to bare codes such as "200".
        answer.status = answer.head.substr(9, answer.head.find("\r\n") - 9);
        answer.body = received.substr(end);
        return answer;
    }
    // Each extra header must end in CRLF; the last CRLF here closes the head.
    SAnswer get(const std::string& path, const std::string& extra = "") {
        return exchange("GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "\r\n");
    }
    // Content-Length is always computed from the body and sent after extra, so the server knows
    // where the body ends.
    SAnswer post(const std::string& path, const std::string& body, const std::string& extra = "") {
        return exchange("POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // host(), connectClient() and so get, post and exchange read this at each call; assigning it
    // sends later requests to another server.
    int port = 0;
    std::string token;
    std::unique_ptr<CEngineHarness> game;
    std::unique_ptr<ISocketSystem> sockets;
};

// /var/s.none names no variable, so an accepted request answers "undefined" and a refused one the
// 403 body. Loopback names pass with or without a port and in any letter case; names that only
// begin with a loopback name, other addresses and a missing Host are refused.
TEST_F(DebugServerTest, OnlyLoopbackHostsAreAnswered) {
    const struct {
        std::string host;
        std::string status;
    } cases[] = {
        {"Host: 127.0.0.1:" + std::to_string(port) + "\r\n", "200"},
        {"Host: localhost\r\n", "200"},
        {"Host: LOCALHOST:" + std::to_string(port) + "\r\n", "200"},
        {"Host: [::1]:" + std::to_string(port) + "\r\n", "200"},
        {"Host: 127.9.8.7\r\n", "200"},
        {"Host: evil.example\r\n", "403"},
        {"Host: 127.0.0.1.evil.example\r\n", "403"},
        {"Host: localhost.evil.example\r\n", "403"},
        {"Host: 10.0.0.1\r\n", "403"},
        {"", "403"},
    };
    for (const auto& c : cases) {
        // exchange is used directly because get always adds its own Host line.
        SAnswer answer = exchange("GET /var/s.none HTTP/1.1\r\n" + c.host + "\r\n");
        EXPECT_EQ(answer.status, c.status) << c.host;
        EXPECT_EQ(answer.body, c.status == "200" ? "undefined" : "403 Forbidden") << c.host;
    }
}

// Unlike Host, an Origin must match scheme, loopback host and this server's exact port: another
// port, no port, https or null are refused. Each origin is tried on a read page and on a post with
// a valid token, so the token does not outweigh a wrong origin.
TEST_F(DebugServerTest, OnlyThisServersOriginIsAnswered) {
    const std::string own = std::to_string(port);
    const struct {
        std::string origin;
        std::string status;
    } cases[] = {
        {"http://127.0.0.1:" + own, "200"},
        {"http://localhost:" + own, "200"},
        {"http://[::1]:" + own, "200"},
        {"http://evil.example", "403"},
        {"http://evil.example:" + own, "403"},
        {"null", "403"},
        {"http://127.0.0.1:" + std::to_string(port + 1), "403"},
        {"https://127.0.0.1:" + own, "403"},
        {"http://127.0.0.1", "403"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get("/var", "Origin: " + c.origin + "\r\n").status, c.status) << c.origin;
        EXPECT_EQ(
            post("/lua/f", "x=1", "Origin: " + c.origin + "\r\nX-Velmora-Token: " + token + "\r\n").status,
            c.status)
            << c.origin;
    }
}

// The token is taken from the X-Velmora-Token header or the token query parameter, but only with
// the logged value; a short one or a 32-character wrong one gets 403.
TEST_F(DebugServerTest, PagesThatRunCodeOrWriteFilesNeedTheToken) {
    EXPECT_EQ(post("/lua/f", "x = 1").status, "403");
    EXPECT_EQ(post("/lua/f", "x = 1", "X-Velmora-Token: 0123\r\n").status, "403");
    EXPECT_EQ(post("/lua/f?token=" + std::string(32, '0'), "x = 1").status, "403");
    EXPECT_EQ(get("/font_cache").status, "403");
    const std::string chunk = "function answer(self) self:setHttpResponse('forty-two') end";
    SAnswer lua = post("/lua/answer", chunk, "X-Velmora-Token: " + token + "\r\n");
    EXPECT_EQ(lua.status, "200");
    EXPECT_EQ(lua.body, "forty-two");
    EXPECT_EQ(post("/lua/answer?token=" + token, chunk).body, "forty-two");
    // Checked before the call, so the check after it shows that the token-bearing /font_cache
    // request wrote index.dat.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(CFileBases::getGameFolder()) / "_font_cache" /
                                         "index.dat"));
    SAnswer fonts = get("/font_cache?token=" + token);
    EXPECT_EQ(fonts.status, "200");
    EXPECT_EQ(fonts.body, "");
    // The glyph cache went to the folder "_font_cache" below the game folder.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(CFileBases::getGameFolder()) / "_font_cache" /
                                        "index.dat"));
    // Other posts change nothing and answer empty.
    SAnswer other = post("/other", "x");
    EXPECT_EQ(other.status, "200");
    EXPECT_EQ(other.body, "");
}

// The body runs as a chunk and the path after /lua/ names the function then called with self. The
// Lua state lasts across requests, so globals set by one post are read by a later one.
TEST_F(DebugServerTest, LuaPageAnswersWithTheResponseOrTheError) {
    const std::string withToken = "X-Velmora-Token: " + token + "\r\n";
    // Functions inside tables are reached by a dotted name.
    EXPECT_EQ(post("/lua/t.f", "t = {f = function(self) self:setHttpResponse('inner') end}", withToken).body,
              "inner");
    // A chunk that does not compile answers its error, and the function is not called.
    post("/lua/x", "called = false; function mark(self) called = true end", withToken);
    // mark was defined by the previous post; since this chunk fails to compile, mark must not run
    // and called stays false, which the next post reads back.
    SAnswer broken = post("/lua/mark", "this is not lua", withToken);
    // Only the "[string" prefix is matched, the way Lua names chunks loaded from strings in its
    // errors.
    EXPECT_NE(broken.body.find("[string"), std::string::npos) << broken.body;
    EXPECT_EQ(
        post("/lua/check", "function check(self) self:setHttpResponse(tostring(called)) end", withToken).body,
        "false");
    // A function that sets nothing answers empty; without a function name the chunk still runs.
    EXPECT_EQ(post("/lua/mark", "", withToken).body, "");
    // No function name after /lua: the chunk still runs, and the next post reads the global it
    // set.
    EXPECT_EQ(post("/lua", "ran = 'yes'", withToken).body, "");
    EXPECT_EQ(post("/lua/check2", "function check2(self) self:setHttpResponse(ran) end", withToken).body,
              "yes");
}

// The quote value holds double quotes, a backslash and a newline. The listing doubles the
// backslash and writes the newline as \n but leaves the quotes as they are; integers are shown as
// quoted strings, one entry per tab-indented line. An empty name after /var/ answers undefined,
// like a missing one.
TEST_F(DebugServerTest, VariablePages) {
    CVelmoraVariables& variables = game->engine().getVariables();
    variables.setString("t.quote", "say \"hi\"\\now\nthen");
    variables.setInt("t.number", 12);
    SAnswer all = get("/var");
    EXPECT_EQ(all.status, "200");
    EXPECT_NE(all.head.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(all.head.find("\r\nContent-Type: text/html\r\n"), std::string::npos);
    EXPECT_EQ(all.body.substr(0, 3), "{\n\t");
    EXPECT_EQ(all.body.substr(all.body.size() - 3), "\n}\n");
    EXPECT_NE(all.body.find("\n\t\"t.number\": \"12\""), std::string::npos);
    EXPECT_NE(all.body.find("\n\t\"t.quote\": \"say \"hi\"\\\\now\\nthen\""), std::string::npos);
    EXPECT_EQ(get("/var/t.number").body, "12");
    EXPECT_EQ(get("/var/t.missing").body, "undefined");
    EXPECT_EQ(get("/var/").body, "undefined");
}

TEST_F(DebugServerTest, TraceShowsThePositionAndTheCalls) {
    SAnswer trace = get("/trace");
    EXPECT_EQ(trace.status, "200");
    // The stop in "sub" left the position at the end of the script; the call returns to line 3.
    EXPECT_EQ(trace.body, "main.iet(0): \nmain.iet(3): \n");
}

// The three lines are the in-use list with its total, the retained list with its total, and the
// cache budget, all zero before any image is loaded.
TEST_F(DebugServerTest, MemoryPageWithoutCaches) {
    EXPECT_EQ(get("/memory_layer").body, "0\n0\n0\n");
}

// Sizes follow bytes per pixel times area: 4x2 ARGB is 32, 3x3 alpha-8 is 9, total 41. c.png is
// released with no budget, so it appears in neither list; a.png is listed before b.png though
// b.png was loaded first.
TEST_F(DebugServerTest, MemoryPageListsTheImagesInUseAndRetained) {
    auto picture = makeSurface();
    // create and saveToFile report failure as true.
    ASSERT_FALSE(picture->create(4, 2, kSurfaceArgb, 0));
    ASSERT_FALSE(CPng().saveToFile(picture, "a.png", kEncodingUtf8, EFileBase::Game));
    ASSERT_FALSE(picture->create(3, 3, kSurfaceAlpha8, 0));
    ASSERT_FALSE(CPng().saveToFile(picture, "b.png", kEncodingUtf8, EFileBase::Game));
    ASSERT_FALSE(picture->create(1, 1, kSurfaceRgb, 0));
    ASSERT_FALSE(CPng().saveToFile(picture, "c.png", kEncodingUtf8, EFileBase::Game));
    CSurfaceManager& images = *game->engine().getStage().getSurfaceManager();
    images.getSurface("b.png", CSurfaceManager::kLoadNow);
    images.getSurface("a.png", CSurfaceManager::kLoadNow);
    // Without a cache budget nothing is retained: a released image goes at once.
    images.release(images.getSurface("c.png", CSurfaceManager::kLoadNow).get());
    EXPECT_EQ(get("/memory_layer").body, "a.png,32,b.png,9,41\n0\n0\n");
}

// www is the root the script set. A path ending in a slash serves that folder's index.html, %20 is
// decoded to a space, and the extension picks Content-Type whatever its case, so .CSS gives
// text/css.
TEST_F(DebugServerTest, FilesComeFromTheRootInsideTheGameFolder) {
    game->writeFile("www/index.html", "<p>index</p>");
    game->writeFile("www/sub/index.html", "sub index");
    game->writeFile("www/style.CSS", "p{}");
    game->writeFile("www/pic.png", "png");
    game->writeFile("www/a b.html", "spaced");
    SAnswer index = get("/");
    EXPECT_EQ(index.status, "200");
    EXPECT_EQ(index.body, "<p>index</p>");
    EXPECT_EQ(get("/sub/").body, "sub index");
    EXPECT_EQ(get("/a%20b.html").body, "spaced");
    SAnswer css = get("/style.CSS");
    EXPECT_EQ(css.body, "p{}");
    EXPECT_NE(css.head.find("\r\nContent-Type: text/css\r\n"), std::string::npos);
    EXPECT_NE(get("/pic.png").head.find("\r\nContent-Type: image/png\r\n"), std::string::npos);
    SAnswer missing = get("/missing.html");
    EXPECT_EQ(missing.status, "404");
    EXPECT_EQ(missing.body, "404 Not Found");
}

// A query is no part of the file's name; pages take it as they take the token, beside their path.
TEST_F(DebugServerTest, AQueryIsNoPartOfTheNameAsked) {
    game->writeFile("www/page.html", "page");
    game->writeFile("www/index.html", "index");
    game->writeFile("www/sub/index.html", "sub index");
    game->engine().getVariables().setInt("t.n", 7);
    SAnswer page = get("/page.html?v=2");
    EXPECT_EQ(page.status, "200");
    EXPECT_EQ(page.body, "page");
    EXPECT_EQ(get("/sub/?x=1&y").body, "sub index");
    EXPECT_EQ(get("/?v=2").body, "index");
    EXPECT_EQ(get("/var/t.n?fresh=1").body, "7");
    EXPECT_EQ(get("/var?x").body.substr(0, 3), "{\n\t");
    EXPECT_EQ(get("/trace?x").body, "main.iet(0): \nmain.iet(3): \n");
    EXPECT_EQ(get("/font_cache?x=1&token=" + token).status, "200");
    EXPECT_EQ(get("/font_cache?x=1").status, "403");
}

// An answer says "Connection: close", and the connection ends with it: a client that reads to the end
// is done as soon as the answer is, and pipelined requests that came with the first are answered first.
TEST_F(DebugServerTest, TheConnectionClosesOnceItsAnswersHaveLeft) {
    game->engine().getVariables().setInt("t.n", 7);
    const std::string one = "GET /var/t.n HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    // Once with a single request, and once with three pipelined in one send.
    for (int requests : {1, 3}) {
        std::unique_ptr<ISocket> socket = connectClient();
        std::string batch;
        for (int i = 0; i < requests; ++i) {
            batch += one;
        }
        int error = 0;
        ASSERT_EQ(socket->send(batch.data(), batch.size(), error), static_cast<long>(batch.size()));
        std::string received;
        auto answers = [&] {
            int count = 0;
            // Each answer's body is the value of t.n, so a "7" right after a blank line marks one
            // answer.
            for (size_t pos = 0; (pos = received.find("\r\n\r\n7", pos)) != std::string::npos; ++pos) {
                ++count;
            }
            return count;
        };
        bool closed = false;
        auto read = [&] {
            char buffer[4096];
            long n;
            while ((n = socket->receive(buffer, sizeof buffer, error)) > 0) {
                received.append(buffer, static_cast<size_t>(n));
            }
            // Only a return of 0 means the server closed; other non-positive values leave closed
            // as it was.
            closed = closed || n == 0;
        };
        ASSERT_TRUE(runUntil([&] {
            game->step();
            read();
            return answers() == requests || closed;
        }));
        EXPECT_EQ(answers(), requests);
        // No more frames: the server closed the connection when the last answer left, not seconds later.
        EXPECT_TRUE(runUntil(
            [&] {
                read();
                return closed;
            },
            std::chrono::seconds(10)))
            << requests << " requests";
        EXPECT_EQ(answers(), requests);
    }
}

// Each path tries to reach main.iet beside the root or a file beside the game folder: plain or
// percent-encoded dot segments, backslashes, doubled slashes, symbolic links out of the root, or
// an encoded NUL before an extension. Each must answer 404 without the secret text, while a plain
// file in the root is still served.
TEST_F(DebugServerTest, NothingOutsideTheGameFolderIsServed) {
    const std::filesystem::path gameFolder = CFileBases::getGameFolder();
    // A file beside the game folder, and a link inside the root that leads to it.
    const std::filesystem::path outside =
        gameFolder.parent_path() / (gameFolder.filename().string() + "_secret.txt");
    testing::writeFileBelow(outside.parent_path(), outside.filename(), "secret");
    game->writeFile("www/keep.txt", "kept");
    std::filesystem::create_symlink(outside, gameFolder / "www/link.txt");
    // Inside the game folder but outside the root.
    std::filesystem::create_symlink(gameFolder / "main.iet", gameFolder / "www/up.txt");
    for (const std::string& path : std::vector<std::string>{
             "/../main.iet", "/%2e%2e/main.iet", "/..%2fmain.iet", "/%2E%2E%5Cmain.iet",
             "/sub/../../main.iet", "//etc/passwd", "/%2f%2fetc%2fpasswd", "/link.txt", "/up.txt",
             "/keep.txt%00.css", "/..%5c..%5c" + outside.filename().string()}) {
        SAnswer answer = get(path);
        EXPECT_EQ(answer.status, "404") << path;
        EXPECT_EQ(answer.body.find("secret"), std::string::npos) << path;
    }
    EXPECT_EQ(get("/keep.txt").body, "kept");
    std::filesystem::remove(outside);
}

// The path is read below the root folder: without its slash "_private" would make "www_private".
TEST_F(DebugServerTest, TargetsWithoutALeadingSlashAreRefused) {
    game->writeFile("www_private/key.txt", "secret");
    game->writeFile("www/key.txt", "public");
    // Targets without a leading slash, an encoded slash and the asterisk form all get 400 with no
    // page or file lookup; the plain key.txt shows the root file is still reachable the proper
    // way.
    for (const std::string& target :
         std::vector<std::string>{"_private/key.txt", "key.txt", "%2Fkey.txt", "var", "*"}) {
        SAnswer answer = exchange("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        EXPECT_EQ(answer.status, "400") << target;
        EXPECT_EQ(answer.body, "400 Bad Request") << target;
    }
    // A post to a Lua page is refused the same way even with a valid token.
    SAnswer lua = exchange("POST lua/f HTTP/1.1\r\nHost: " + host() + "\r\nX-Velmora-Token: " + token +
                           "\r\nContent-Length: 5\r\n\r\nx = 1");
    EXPECT_EQ(lua.status, "400");
    EXPECT_EQ(get("/key.txt").body, "public");
}

// Variable values are shown unescaped in text/html: no browser may guess another type or run a script in
// any of the server's own pages. The author's files keep what they are.
TEST_F(DebugServerTest, TheServersPagesForbidScriptsAndTypeGuessing) {
    game->engine().getVariables().setString("t.html", "<script>alert(1)</script>");
    game->writeFile("www/tool.html", "<script>tool()</script>");
    const std::string withToken = "X-Velmora-Token: " + token + "\r\n";
    // Every answer the server makes itself, including 403, 404 and post answers, must carry
    // nosniff and a policy starting with default-src 'none'; script-src 'none', while a file from
    // the root comes without a policy header.
    const SAnswer answers[] = {
        get("/var"),
        get("/var/t.html"),
        get("/trace"),
        get("/memory_layer"),
        get("/missing.html"),
        get("/font_cache"),
        exchange("GET /var HTTP/1.1\r\nHost: evil.example\r\n\r\n"),
        post("/lua/f", "x = 1", withToken),
        post("/other", "x"),
    };
    for (const SAnswer& answer : answers) {
        EXPECT_NE(answer.head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos)
            << answer.head;
        EXPECT_NE(answer.head.find("\r\nContent-Security-Policy: default-src 'none'; script-src 'none'; "),
                  std::string::npos)
            << answer.head;
    }
    SAnswer tool = get("/tool.html");
    EXPECT_EQ(tool.body, "<script>tool()</script>");
    EXPECT_EQ(tool.head.find("Content-Security-Policy"), std::string::npos);
}

// Many connections pipelining requests: a frame answers at most the server's budget and each connection at
// most once, and every request is answered in the end.
TEST_F(DebugServerTest, AFloodOfPipelinedRequestsGetsABoundedShareOfEachFrame) {
    // Twelve connections each pipeline twenty requests for t.n. Each frame drains every socket and
    // peels off whole answers: at most one per connection and kMaxHandledPerPoll per frame, so the
    // 240 requests need at least 240 / kMaxHandledPerPoll frames. The 1000-frame cap ends the loop
    // if answers stop coming.
    constexpr int kConnections = 12;
    constexpr int kEach = 20;
    game->engine().getVariables().setInt("t.n", 7);
    std::string batch;
    for (int i = 0; i < kEach; ++i) {
        batch += "GET /var/t.n HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    }
    std::vector<std::unique_ptr<ISocket>> clients;
    std::vector<std::string> pending(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        clients.push_back(connectClient());
        int error = 0;
        ASSERT_EQ(clients.back()->send(batch.data(), batch.size(), error), static_cast<long>(batch.size()));
    }
    int total = 0;
    int frames = 0;
    while (total < kConnections * kEach && frames < 1000) {
        game->step();
        ++frames;
        int thisFrame = 0;
        for (int i = 0; i < kConnections; ++i) {
            char buffer[65536];
            int error = 0;
            long n;
            while ((n = clients[i]->receive(buffer, sizeof buffer, error)) > 0) {
                pending[i].append(buffer, static_cast<size_t>(n));
            }
            int answers = 0;
            // A head whose body has not fully arrived stays in pending for the next frame.
            for (size_t end; (end = testing::headerEnd(pending[i])) != std::string::npos;) {
                size_t whole = end + testing::contentLengthOf(pending[i].substr(0, end));
                if (pending[i].size() < whole) {
                    break;
                }
                EXPECT_EQ(pending[i].substr(end, whole - end), "7");
                pending[i].erase(0, whole);
                ++answers;
            }
            EXPECT_LE(answers, 1) << "connection " << i << ", frame " << frames;
            thisFrame += answers;
        }
        EXPECT_LE(thisFrame, CServerSocket::kMaxHandledPerPoll) << "frame " << frames;
        total += thisFrame;
    }
    EXPECT_EQ(total, kConnections * kEach);
    EXPECT_GE(frames, kConnections * kEach / CServerSocket::kMaxHandledPerPoll);
}

// The tag moves the server to a second unused port; the log line for the new address carries the
// same token, and a post there with it is accepted.
TEST_F(DebugServerTest, AScriptThatMovesTheServerKeepsTheToken) {
    int second = testing::unusedServerPort();
    CScriptBlock debug("debug", 0);
    debug.params["server"] = std::to_string(second);
    game->engine().executeTag(false, debug);
    game->step();
    EXPECT_TRUE(game->logContains("http://127.0.0.1:" + std::to_string(second) + "/ トークン " + token));
    // get and post now go to the moved server.
    port = second;
    EXPECT_EQ(post("/lua/f", "x", "X-Velmora-Token: " + token + "\r\n").status, "200");
}

// Another program on the port must never learn the token: it is logged once the server listens. The
// failure is logged once, and the port is tried again only now and then.
TEST(DebugServerPort, TheTokenIsNotLoggedWhileAnotherProgramHoldsThePort) {
    // A holder binds and listens on the port before the engine boots, so the debug server's set-up
    // fails at bind.
    const int port = testing::unusedServerPort();
    auto sockets = CPlatformFactory::createSocketSystem();
    std::vector<SSocketAddress> addresses;
    sockets->resolve("127.0.0.1", std::to_string(port), true, addresses);
    std::unique_ptr<ISocket> holder;
    ASSERT_EQ(sockets->createSocket(addresses.front(), holder), 0);
    ASSERT_EQ(holder->bind(addresses.front()), 0);
    ASSERT_EQ(holder->listen(4), 0);

    CEngineHarness game({{"main.iet", "[debug server=" + std::to_string(port) + "]\n[stop]\n"}});
    ASSERT_FALSE(game.boot());
    // Thirty steps give many polls; the failure must still be logged only once and no token line
    // written.
    game.step(30);
    ASSERT_NE(game.engine().debugActorFactory, nullptr);
    // Read from the factory, since the log must not show it yet.
    const std::string token = game.engine().debugActorFactory->getToken();
    auto failures = [&] {
        int count = 0;
        for (const std::string& line : game.log()) {
            count += line.find("デバッグサーバを開始できません: ポート " + std::to_string(port)) !=
                     std::string::npos;
        }
        return count;
    };
    EXPECT_FALSE(game.logContains(token));
    EXPECT_FALSE(game.logContains("トークン"));
    EXPECT_EQ(failures(), 1);
    EXPECT_FALSE(game.engine().debugServer->isListening());

    holder->close();
    game.step(10);  // well within the time before the next try
    EXPECT_FALSE(game.engine().debugServer->isListening());
    // Advancing the game clock by the retry interval lets the next step set up again; only then is
    // the token logged, and the failure count stays one.
    game.clock().advance(CServerSocket::kSetupRetryMs);
    game.step();
    EXPECT_TRUE(game.engine().debugServer->isListening());
    EXPECT_TRUE(game.logContains("http://127.0.0.1:" + std::to_string(port) + "/ トークン " + token));
    EXPECT_EQ(failures(), 1);
}

// Entries are joined by a comma, a newline and a tab, and an empty map gives just the braces; how
// backslashes are escaped depends on the encoding passed.
TEST(DebugPages, VariablesFormat) {
    EXPECT_EQ(debugpages::formatVariables({{"a", "1"}, {"b", "x y"}}, kEncodingUtf8),
              "{\n\t\"a\": \"1\",\n\t\"b\": \"x y\"\n}\n");
    EXPECT_EQ(debugpages::formatVariables({}, kEncodingUtf8), "{\n}\n");
    // In Shift_JIS the 0x5C of a double-byte character is no backslash.
    EXPECT_EQ(debugpages::formatVariables({{"k", "\x83\x5C\\"}}, kEncodingShiftJis),
              "{\n\t\"k\": \"\x83\x5C\\\\\"\n}\n");
}

// Each of the first two lines ends with the sum of its sizes (16 + 4 = 20, then 8); the third
// argument stands alone as the last line.
TEST(DebugPages, MemoryFormat) {
    EXPECT_EQ(debugpages::formatMemory({{"a.png", 16}, {"b.png", 4}}, {{"c.png", 8}}, 1048576),
              "a.png,16,b.png,4,20\nc.png,8,8\n1048576\n");
}

// The root and the path are joined with leading slashes dropped, so an absolute root still gives a
// relative result, /abs/root giving abs/root/x.png. A segment starting with a colon, a root
// climbing with .., and a bare slash are refused.
TEST(DebugPages, ServedPathsStayRelativeAndNeverMagic) {
    std::string out;
    EXPECT_TRUE(debugpages::servedFilePath("", "/index.html", kEncodingUtf8, out));
    EXPECT_EQ(out, "index.html");
    EXPECT_TRUE(debugpages::servedFilePath("/abs/root", "/x.png", kEncodingUtf8, out));
    EXPECT_EQ(out, "abs/root/x.png");
    EXPECT_FALSE(debugpages::servedFilePath("", "/:magic/x", kEncodingUtf8, out));
    EXPECT_FALSE(debugpages::servedFilePath("../up", "/x", kEncodingUtf8, out));
    EXPECT_FALSE(debugpages::servedFilePath("", "/", kEncodingUtf8, out));
}

}  // namespace
}  // namespace velmora
