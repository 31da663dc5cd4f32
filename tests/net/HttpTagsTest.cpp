// "httpget" and "httppost" in a running game: the wait, the result variables, the event, forms and
// uploads, the failures scripts see, cancelling and downloads.
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "foundation/FilePaths.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"
#include "net/CHttpSocket.h"
#include "net/CVelmoraHttp.h"
#include "platform/null/CNullIpcSystem.h"
#include "platform/null/CNullSocketSystem.h"
#include "save/CSaveData.h"
#include "script/CVelmoraVariables.h"
#include "tests/script/EngineHarness.h"
#include "tests/script/TagTestSupport.h"
#include "tests/support/HeldWriter.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

using testing::answerWith;
using testing::CScriptedServer;
using testing::runUntil;

// Boots a game whose main.iet is script and runs frames until it stops or ends its HTTP wait.
std::unique_ptr<CEngineHarness> startGame(const std::string& script, const std::string& ini = kUtf8Game,
                                          std::shared_ptr<ISocketSystem> sockets = nullptr) {
    auto game = std::make_unique<CEngineHarness>(
        std::initializer_list<std::pair<const std::string, std::string>>{{"main.iet", script + "\n[stop]\n"}},
        ini);
    if (sockets != nullptr) {
        game->engine().setNetworkServices(sockets, std::make_shared<CNullIpcSystem>());
    }
    EXPECT_FALSE(game->boot());
    return game;
}

void runToStop(CEngineHarness& game) {
    EXPECT_TRUE(runUntil([&] {
        game.step();
        return game.status() == CVelmora::Stopped;
    }));
}

// An httpget of url, to variables or (download) to "dl/out.txt", which held "the old file", checked against
// result: the code and data it gives ("-3 ..." for a failure), and when downloaded "200 " with the file holding
// landed. The game, once it stopped.
std::unique_ptr<CEngineHarness> httpgetAs(const std::string& url, bool download, const std::string& result,
                                          const std::string& landed) {
    auto game = startGame("[httpget url=\"" + url + "\"" + (download ? " filename=dl/out.txt" : "") +
                          " varname_code=code varname_data=data]");
    game->writeFile("dl/out.txt", "the old file");
    runToStop(*game);
    const bool failed = result[0] == '-';
    EXPECT_EQ(game->variable("code") + " " + game->variable("data"), download && !failed ? "200 " : result);
    EXPECT_EQ(velmora::testing::readFileBelow(CFileBases::getGameFolder(), "dl/out.txt"),
              download && !failed ? landed : "the old file");
    return game;
}

TEST(HttpTags, GetWaitsThenSetsTheResultAndFollowsTheEvent) {
    CScriptedServer server(answerWith("200 OK", "hello"));
    auto game = startGame("[httpget url=\"" + server.url("/page?x=1") +
                          "\" varname_code=code varname_data=data label=done]\n[debugprint data=skipped]\n"
                          "[stop]\n*done\n[debugprint data=arrived]");
    game->step();
    EXPECT_EQ(game->status(), CVelmora::HttpWait);
    EXPECT_EQ(game->variable("s.http.cancel"), "0");
    runToStop(*game);
    EXPECT_EQ(game->variable("code"), "200");
    EXPECT_EQ(game->variable("data"), "hello");
    EXPECT_TRUE(game->logContains("arrived"));
    EXPECT_FALSE(game->logContains("skipped"));
    EXPECT_EQ(server.requests().at(0).substr(0, 27), "GET /page?x=1 HTTP/1.1\r\nHos");
}

// "localhost" that resolves to ::1 before 127.0.0.1 reaches a server that listens on 127.0.0.1 alone.
TEST(HttpTags, GetReachesTheServerAtTheSecondAddressOfItsHost) {
    CScriptedServer server(answerWith("200 OK", "hello"));
    auto game = startGame("[httpget url=\"http://localhost:" + std::to_string(server.port()) +
                              "/\" varname_code=code varname_data=data]",
                          kUtf8Game, std::make_shared<testing::CLocalhostBothWays>());
    runToStop(*game);
    EXPECT_EQ(game->variable("code"), "200");
    EXPECT_EQ(game->variable("data"), "hello");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpTags, WithoutAnEventTheScriptGoesOnAfterTheAnswer) {
    CScriptedServer server(answerWith("404 Not Found", ""));
    auto game = startGame("[httpget url=\"" + server.url("/") +
                          "\" varname_code=code varname_data=data]\n"
                          "[debugprint data=after]");
    runToStop(*game);
    EXPECT_EQ(game->variable("code"), "404");
    EXPECT_EQ(game->variable("data"), "");
    EXPECT_TRUE(game->logContains("after"));
}

TEST(HttpTags, PostSendsUrlEncodedFieldsAndScriptHeaders) {
    CScriptedServer server(answerWith("200 OK", "ok"));
    auto game = startGame("[httppost url=\"" + server.url("/form") +
                          "\" key0=a value0=1 key1=b value1=\"x y\" header_key0=X-Test header_value0=v "
                          "header_key1=content-type header_value1=text/plain varname_code=code]");
    runToStop(*game);
    EXPECT_EQ(game->variable("code"), "200");
    const std::string request = server.requests().at(0);
    EXPECT_EQ(request.substr(0, 21), "POST /form HTTP/1.1\r\n");
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nX-Test: v\r\n"), std::string::npos);
    // A script header spelled in another case goes as well.
    EXPECT_NE(request.find("\r\ncontent-type: text/plain\r\n"), std::string::npos);
    EXPECT_EQ(request.substr(request.size() - 13), "\r\n\r\na=1&b=x y");
}

TEST(HttpTags, PostWithAFileIsMultipart) {
    CScriptedServer server(answerWith("200 OK", "stored"));
    auto game = startGame("[httppost url=\"" + server.url("/up") +
                          "\" key0=name value0=v key1=file file1=upload/data.bin varname_data=data]");
    game->writeFile("upload/data.bin", std::string("bin\0ary\r\n", 9));
    runToStop(*game);
    EXPECT_EQ(game->variable("data"), "stored");
    const std::string request = server.requests().at(0);
    const std::string head = request.substr(0, testing::headerEnd(request));
    const std::string type = testing::headerValue(head, "Content-Type");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    const std::string delimiter = "--" + type.substr(30);
    EXPECT_EQ(request.substr(head.size()),
              delimiter + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nv\r\n" + delimiter +
                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"data.bin\"\r\n\r\n" +
                  std::string("bin\0ary\r\n", 9) + "\r\n" + delimiter + "--\r\n");
}

// A save file sent just after its save goes out whole, however far behind the save writer is.
TEST(HttpTags, PostSendsASaveMadeJustBefore) {
    CScriptedServer server(answerWith("200 OK", "stored"));
    auto game = startGame("[stop]");
    game->step();
    CVelmora& e = game->engine();
    CScriptBlock post("httppost");
    post.params = {{"url", server.url("/up")}, {"key0", "slot"}, {"file0", "$s.savepath + '/slot.dat'"}};
    {
        testing::CHeldWriter held(e.getSaveData().getWriter());
        e.getSaveData().save(true, false, "slot.dat");
        held.runThenRelease([&e, post]() { e.executeTag(false, post); });
    }
    runToStop(*game);
    EXPECT_FALSE(game->logContains("file0パラメータで指定されたファイルが見つかりません。"));
    const std::string slot = testing::readFileBelow(CFileBases::getSaveFolder(), "slot.dat");
    ASSERT_FALSE(slot.empty());
    EXPECT_NE(server.requests().at(0).find(slot), std::string::npos) << "the slot went out whole";
}

// The form waits for the saves made before it without holding a frame, however long the writer takes (the
// global files may wait for another copy of the game): nothing goes out meanwhile, the frames go on, and the
// save goes out whole once it is on the disk.
TEST(HttpTags, APostOfAFileWaitsForTheSavesFrameByFrame) {
    CScriptedServer server(answerWith("200 OK", "stored"));
    auto game = std::make_unique<CEngineHarness>(
        std::initializer_list<std::pair<const std::string, std::string>>{
            {"main.iet", "[httppost url=\"" + server.url("/up") +
                             "\" key0=slot file0=\"$s.savepath + '/slot.dat'\" varname_code=code]\n[stop]\n"}},
        kUtf8Game);
    ASSERT_FALSE(game->boot());
    CVelmora& e = game->engine();
    {
        testing::CHeldWriter held(e.getSaveData().getWriter());
        e.getSaveData().save(true, false, "slot.dat");
        game->step(10);
        EXPECT_EQ(game->status(), CVelmora::HttpWait);
        EXPECT_TRUE(server.requests().empty());
    }
    runToStop(*game);
    EXPECT_EQ(game->variable("code"), "200");
    const std::string slot = testing::readFileBelow(CFileBases::getSaveFolder(), "slot.dat");
    ASSERT_FALSE(slot.empty());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find(slot), std::string::npos) << "the slot went out whole";
}

TEST(HttpTags, BadFormFieldsAreLoggedAndSkipped) {
    CScriptedServer server(answerWith("200 OK", ""));
    auto game = startGame("[httppost url=\"" + server.url("/") +
                          "\" key0=a file0=missing.bin key1=b key2=c value2=3 key4=never value4=sent]");
    runToStop(*game);
    EXPECT_TRUE(game->logContains("file0パラメータで指定されたファイルが見つかりません。"));
    EXPECT_TRUE(
        game->logContains("key1パラメータに対応する value1パラメータまたは file1パラメータがありません。"));
    const std::string request = server.requests().at(0);
    EXPECT_EQ(request.substr(request.size() - 7), "\r\n\r\nc=3");
}

// The names of the files a request writes or sends may come from variables a slot brought back: a name
// outside the game and save folders (climbing out, or absolute) is refused with a logged line, and the
// request that would write there fails at once.
TEST(HttpTags, FilesOutsideTheGameAreNeitherWrittenNorSent) {
    CScriptedServer server(answerWith("200 OK", "server bytes"));
    auto game = std::make_unique<CEngineHarness>(
        std::initializer_list<std::pair<const std::string, std::string>>{{"main.iet", "[stop]\n"}},
        kUtf8Game);
    const std::filesystem::path folder = CFileBases::getGameFolder();
    const std::filesystem::path outside = folder.string() + "_outside";
    std::filesystem::create_directories(outside);
    testing::writeFileBelow(outside, "secret.txt", "secret bytes");
    const std::string climbing = "../" + outside.filename().string();
    const auto var = [](const char* name, const std::string& value) {
        return "[var name=" + std::string(name) + " data=\"" + value + "\"]\n";
    };
    const auto request = [&](const char* tag, const std::string& path, const std::string& rest) {
        return "[" + std::string(tag) + " url=\"" + server.url(path) + "\" " + rest + "]\n";
    };
    game->writeFile(
        "main.iet",
        var("f.climb", climbing + "/written.txt") + var("f.abs", (outside / "absolute.txt").string()) +
            var("f.secret", climbing + "/secret.txt") +
            request("httpget", "/a", "filename=$f.climb varname_code=code1 varname_data=data1") +
            request("httpget", "/b", "filename=$f.abs varname_code=code2") +
            request("httppost", "/c", "key0=leak file0=$f.secret key1=v value1=1 varname_code=code3") +
            "[stop]\n");
    ASSERT_FALSE(game->boot());
    runToStop(*game);
    const std::string refused =
        "filenameパラメータのファイルがゲームフォルダとセーブフォルダの外にあります。";
    EXPECT_EQ(game->variable("code1"), "-1");
    EXPECT_EQ(game->variable("data1"), refused + " (0,0)");
    EXPECT_EQ(game->variable("code2"), "-1");
    EXPECT_EQ(game->logCount(refused), 2u);
    EXPECT_TRUE(
        game->logContains("file0パラメータのファイルがゲームフォルダとセーブフォルダの外にあります。"));
    EXPECT_EQ(game->variable("code3"), "200");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].find("secret bytes"), std::string::npos);
    EXPECT_EQ(server.requests()[0].substr(server.requests()[0].size() - 3), "v=1");
    EXPECT_FALSE(std::filesystem::exists(outside / "written.txt"));
    EXPECT_FALSE(std::filesystem::exists(outside / "absolute.txt"));
    std::filesystem::remove_all(outside);
}

struct SFailureCase {
    const char* name;
    std::string url;
    std::string expected;
};

// The failures scripts see: the code, then the text with the location and the socket error.
TEST(HttpTags, FailuresGiveTheirCodeAndText) {
    auto network = std::make_shared<CNullSocketSystem>();
    network->hosts["nohost"] = {};
    const SFailureCase cases[] = {
        {"unknown host", "http://nohost/", "-1 ドメインが見つからないか、不正なURLです (125,-2)"},
        {"refused", "http://closed:81/", "-2 サーバとの通信に失敗しました (310,111)"},
        {"https", "https://example.com/", "-1 https の URL には対応していません (TLS がありません) (0,0)"},
    };
    for (const auto& c : cases) {
        auto game = startGame("[httpget url=\"" + c.url + "\" varname_code=code varname_data=data]",
                              kUtf8Game, network);
        runToStop(*game);
        EXPECT_EQ(game->variable("code") + " " + game->variable("data"), c.expected) << c.name;
    }
}

// A port outside 1 to 65535 is refused before anything connects: 83271 would otherwise reach 17735, and
// 65536 port 80.
TEST(HttpTags, APortOutOfRangeFailsTheRequest) {
    for (const std::string port : {"83271", "65536", "-80", "99999999999"}) {
        auto network = std::make_shared<CNullSocketSystem>();
        auto game =
            startGame("[httpget url=\"http://127.0.0.1:" + port + "/\" varname_code=code varname_data=data]",
                      kUtf8Game, network);
        runToStop(*game);
        EXPECT_EQ(game->variable("code"), "-1") << port;
        EXPECT_EQ(game->variable("data"), "ドメインが見つからないか、不正なURLです (0,0)") << port;
        EXPECT_TRUE(game->logContains("URL のポート番号が 1 から 65535 の範囲にありません")) << port;
        EXPECT_EQ(network->socketsCreated, 0) << port;
    }
}

TEST(HttpTags, AnAnswerThatCannotBeReadGivesMinusThree) {
    const struct {
        std::string answer;
        std::string data;
    } cases[] = {
        {"HTTP/1.1200\r\n\r\n", "サーバからの受信に失敗しました (235,0)"},
        // A chunk size line without a size: the body is not whole.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n\r\n",
         "サーバからの受信に失敗しました (415,0)"},
    };
    for (const auto& c : cases) {
        CScriptedServer server(c.answer);
        auto game =
            startGame("[httpget url=\"" + server.url("/") + "\" varname_code=code varname_data=data]");
        runToStop(*game);
        EXPECT_EQ(game->variable("code"), "-3");
        EXPECT_EQ(game->variable("data"), c.data);
    }
}

// An answer's framing is never data: an answer whose body could be framed two ways (both a length and
// chunked coding, two different lengths) or whose status line is no "HTTP/x.y" and three digits fails with
// -3, and a download of it leaves the file as it was; so does a length or a coding folded over two lines.
// A length given twice alike reads as one. An answer
// framed by nothing but the close, and a 204 without a length, fail as before; so does a coding named in
// another case.
TEST(HttpTags, AnAnswersFramingIsNeverData) {
    const std::string chunkedHello = "5\r\nhello\r\n0\r\n\r\n";
    const struct {
        const char* name;
        std::string answer;
        bool closes;
        std::string result;  // code and data; a download's data is empty
    } cases[] = {
        {"a length and chunked coding",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedHello, false,
         "-3 サーバからの受信に失敗しました (334,0)"},
        {"chunked coding and a length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 19\r\n\r\n" + chunkedHello, false,
         "-3 サーバからの受信に失敗しました (334,0)"},
        {"a negative status", "HTTP/1.1 -200 OK\r\nContent-Length: 5\r\n\r\nhello", false,
         "-3 サーバからの受信に失敗しました (235,0)"},
        {"a status of four digits", "HTTP/1.1 2000 OK\r\nContent-Length: 5\r\n\r\nhello", false,
         "-3 サーバからの受信に失敗しました (235,0)"},
        {"a status of two digits", "HTTP/1.1 20 OK\r\nContent-Length: 5\r\n\r\nhello", false,
         "-3 サーバからの受信に失敗しました (235,0)"},
        {"no HTTP version", "ICY 200 OK\r\nContent-Length: 5\r\n\r\nhello", false,
         "-3 サーバからの受信に失敗しました (235,0)"},
        {"a version without its minor digit", "HTTP/1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false,
         "-3 サーバからの受信に失敗しました (235,0)"},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nhello",
         false, "-3 サーバからの受信に失敗しました (344,0)"},
        {"no length, ended by the close", "HTTP/1.0 200 OK\r\n\r\nhello", true,
         "-3 サーバからの受信に失敗しました (333,0)"},
        {"a 204 without a length", "HTTP/1.1 204 No Content\r\n\r\n", true,
         "-3 サーバからの受信に失敗しました (333,0)"},
        {"a coding name in another case",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunkedHello, false,
         "-3 サーバからの受信に失敗しました (323,0)"},
        // A framing header folded over two lines is no length and no coding, whatever its pieces join to.
        {"a folded length", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n 0\r\n\r\nhelloworld", false,
         "-3 サーバからの受信に失敗しました (343,0)"},
        {"a folded coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chun\r\n ked\r\n\r\n" + chunkedHello,
         false, "-3 サーバからの受信に失敗しました (323,0)"},
        // A header line that names no field could hide the framing after it, or a second framing.
        {"a line without a colon before a coding",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-Note\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunkedHello,
         false, "-3 サーバからの受信に失敗しました (256,0)"},
        {"a blank before a coding's colon",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding : chunked\r\n\r\n" + chunkedHello, false,
         "-3 サーバからの受信に失敗しました (256,0)"},
        {"a blank before a second length's colon",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length : 5\r\n\r\nhello", false,
         "-3 サーバからの受信に失敗しました (256,0)"},
        // A NUL byte would end the header text early, and the framing after it would be read as body.
        {"a NUL byte before a coding",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + std::string(1, '\0') +
             "X: y\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedHello,
         false, "-3 サーバからの受信に失敗しました (257,0)"},
        {"a NUL byte in the status line",
         "HTTP/1.1 200 OK" + std::string(1, '\0') + "\r\nContent-Length: 5\r\n\r\nhello", false,
         "-3 サーバからの受信に失敗しました (257,0)"},
        // A chunk is the bytes its size says and then its line end: more bytes are no part of it.
        {"a chunk that runs past its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n", false,
         "-3 サーバからの受信に失敗しました (418,0)"},
        {"a trailer after the last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n", false,
         "200 hello"},
        // Blanks around a value are no part of it.
        {"a length with blanks after it", "HTTP/1.1 200 OK\r\nContent-Length: 5 \t\r\n\r\nhello", false,
         "200 hello"},
        {"a coding with a blank after it",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked \r\n\r\n" + chunkedHello, false, "200 hello"},
        {"one length given twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
         false, "200 hello"},
        {"a status without a reason", "HTTP/1.0 200\r\nContent-Length: 5\r\n\r\nhello", false, "200 hello"},
    };
    for (const auto& c : cases) {
        for (const bool download : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (download ? ", downloaded" : ""));
            CScriptedServer server(c.answer, !c.closes);
            httpgetAs(server.url("/f"), download, c.result, "hello");
        }
    }
}

// An answer the server gives, and what the script gets of it: the code and data ("-3 ..." a failure; a
// download's data is empty).
struct SAnswerCase {
    const char* name;
    std::string answer;
    std::string result;
};

// Runs each answer through httpget and httppost, in memory and as a download: the code and data the script
// gets, the downloaded file (body, or the old file kept on a failure), and failureLine logged once for a
// failure only.
void expectAnswers(const std::vector<SAnswerCase>& cases, const std::string& body,
                   const std::string& failureLine) {
    for (const auto& c : cases) {
        for (const std::string tag : {"httpget", "httppost"}) {
            for (const bool download : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + tag + (download ? ", downloaded" : ""));
                CScriptedServer server(c.answer);
                auto game = startGame("[" + tag + " url=\"" + server.url("/f") + "\"" +
                                      (download ? " filename=dl/out.txt" : "") +
                                      " key0=a value0=b varname_code=code varname_data=data]");
                game->writeFile("dl/out.txt", "the old file");
                runToStop(*game);
                const bool failed = c.result[0] == '-';
                EXPECT_EQ(game->variable("code") + " " + game->variable("data"),
                          download && !failed ? "200 " : c.result);
                EXPECT_EQ(velmora::testing::readFileBelow(CFileBases::getGameFolder(), "dl/out.txt"),
                          download && !failed ? body : "the old file");
                EXPECT_EQ(game->logCount(failureLine), failed ? 1u : 0u);
            }
        }
    }
}

// An answer shorter than it said is no answer: a body that the close cuts short, counted or chunked, fails
// with -3 and a logged line, in memory and as a download (which leaves the file as it was), for a GET and a
// POST alike. The whole answer before the same close is taken.
TEST(HttpTags, AnAnswerTheCloseCutsShortFails) {
    const std::string cutShort = "-3 サーバからの受信に失敗しました (165,0)";
    expectAnswers(
        {
            {"a counted body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello world", cutShort},
            {"a counted body of one byte less", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhello world",
             cutShort},
            {"no body after its length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", cutShort},
            {"a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", cutShort},
            {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
             cutShort},
            {"the whole body", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", "200 hello world"},
        },
        "hello world", "サーバが応答を最後まで送らずに接続を閉じました。");
}

// A failure reaches the script in the game's own encoding, and the log line too.
TEST(HttpTags, AFailureIsToldInTheGamesEncoding) {
    for (const int encoding : {kEncodingShiftJis, kEncodingUtf8}) {
        SCOPED_TRACE(encoding);
        CScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello world");
        auto game =
            startGame("[httpget url=\"" + server.url("/f") + "\" varname_code=code varname_data=data]",
                      std::string("[WINDOWS]\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n") +
                          (encoding == kEncodingUtf8 ? "CHARSET=UTF-8\n" : ""));
        runToStop(*game);
        EXPECT_EQ(game->variable("data"), utf8ToEncoding("サーバからの受信に失敗しました (165,0)", encoding));
        EXPECT_TRUE(
            game->logContains(utf8ToEncoding("サーバが応答を最後まで送らずに接続を閉じました。", encoding)));
    }
}

// Interim answers ("100 Continue", "103 Early Hints") before the answer are passed over, for a GET and a
// POST, in memory and as a download; past kMaxInterimAnswers of them the request fails with a logged line.
TEST(HttpTags, InterimAnswersBeforeTheAnswerArePassedOver) {
    const std::string answer = answerWith("200 OK", "hello");
    std::string tooMany;
    for (int i = 0; i <= CHttpSocket::kMaxInterimAnswers; ++i) {
        tooMany += "HTTP/1.1 102 Processing\r\n\r\n";
    }
    expectAnswers(
        {
            {"a 100 and a 103",
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" + answer,
             "200 hello"},
            {"too many", tooMany + answer, "-3 サーバからの受信に失敗しました (245,0)"},
        },
        "hello",
        "サーバの途中応答が多すぎます（" + std::to_string(CHttpSocket::kMaxInterimAnswers) + " 個まで）。");
}

// A transfer that keeps moving runs to its end however long it takes in all: an answer of 40 KiB, and a
// form that sends a 40 KiB file, move a KiB a second, 40 seconds against a silence bound of 30.
TEST(HttpTags, ATransferThatKeepsMovingRunsToItsEnd) {
    std::string payload(40 * 1024, 'x');
    for (size_t i = 0; i < payload.size(); i += 97) {
        payload[i] = static_cast<char>('a' + i % 26);
    }
    const struct {
        const char* name;
        std::string tag;
        std::string data;
    } cases[] = {
        {"answer in memory", "[httpget url=\"http://slow/\" varname_code=code varname_data=data]", payload},
        {"download", "[httpget url=\"http://slow/\" filename=dl/out.bin varname_code=code varname_data=data]",
         ""},
        {"upload", "[httppost url=\"http://slow/\" key0=f file0=up.bin varname_code=code varname_data=data]",
         "stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto network = std::make_shared<testing::CPacedNetwork>([&](const std::string& request) {
                return request.rfind("POST", 0) == 0 ? answerWith("200 OK", "stored")
                                                     : answerWith("200 OK", payload);
            });
        auto game = startGame(c.tag, kUtf8Game, network);
        game->writeFile("up.bin", payload);
        const uint32_t started = game->clock().getMilliseconds();
        runToStop(*game);
        EXPECT_GT(game->clock().getMilliseconds() - started, 40000u);
        EXPECT_EQ(game->variable("code"), "200");
        // Compared whole, told by their sizes: 40 KiB is no message.
        EXPECT_TRUE(game->variable("data") == c.data) << game->variable("data").size() << " bytes";
        ASSERT_EQ(network->requests.size(), 1u);
        if (c.tag.find("httppost") != std::string::npos) {
            EXPECT_NE(network->requests[0].find(payload), std::string::npos);
        }
        if (c.tag.find("filename") != std::string::npos) {
            EXPECT_TRUE(velmora::testing::readFileBelow(std::filesystem::path(CFileBases::getGameFolder()),
                                                        "dl/out.bin") == payload);
        }
        EXPECT_FALSE(game->logContains("打ち切りました"));
    }
}

// A request ends once no byte has moved for 30 seconds, whatever it waits for: a host name whose lookup
// never answers, a server that takes part of the request and reads no more, one that answers nothing or
// stops in the middle of its answer. The data variable says why, the log too, and the script goes on.
TEST(HttpTags, ARequestEndsAfterThirtySecondsOfSilence) {
    const std::string answer = answerWith("200 OK", std::string(8192, 'x'));
    const std::string minus2 = "-2 サーバとの通信が 30 秒のあいだ途絶えたため、打ち切りました (550,0)";
    const std::string minus3 = "-3 サーバとの通信が 30 秒のあいだ途絶えたため、打ち切りました (550,0)";
    const struct {
        const char* name;
        std::string tag;
        size_t taken;
        size_t given;
        std::string expected;
    } cases[] = {
        {"lookup without answer", "httpget", SIZE_MAX, SIZE_MAX, minus2},
        {"request not read", "httppost key0=f file0=up.bin", 2048, SIZE_MAX, minus2},
        {"no answer", "httpget", SIZE_MAX, 0, minus3},
        {"answer stops", "httpget", SIZE_MAX, 3000, minus3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<CNullSocketSystem>();
        held->holdResolutions = true;
        auto paced = std::make_shared<testing::CPacedNetwork>([&](const std::string&) { return answer; });
        paced->takenBytes = c.taken;
        paced->givenBytes = c.given;
        paced->holdOpen = true;
        const bool lookup = c.name == std::string("lookup without answer");
        auto game = startGame("[" + c.tag + " url=\"http://quiet/\" varname_code=code varname_data=data]",
                              kUtf8Game, lookup ? std::shared_ptr<ISocketSystem>(held) : paced);
        game->writeFile("up.bin", std::string(8192, 'u'));
        // A second of silence a frame, so that the bound comes in a few frames.
        EXPECT_TRUE(runUntil([&] {
            game->clock().advance(1000);
            game->step();
            return game->status() == CVelmora::Stopped;
        }));
        EXPECT_EQ(game->variable("code") + " " + game->variable("data"), c.expected);
        EXPECT_TRUE(game->logContains("サーバとの通信が 30 秒のあいだ途絶えたため、打ち切りました"));
    }
}

// A request that still moves but crawls ends as a silent one does, once a span of the silence bound has
// moved less than a KiB: an answer of a byte every 25 seconds (which no silence bound ever ends), and a form
// the server reads 16 bytes a second. One at 40 bytes a second runs to its end (as faster ones do).
TEST(HttpTags, ARequestThatCrawlsEndsAtTheFloor) {
    const std::string answer = answerWith("200 OK", std::string(4096, 'x'));
    const std::string tooSlow = "サーバとの通信が遅すぎるため、打ち切りました（30 秒で 1024 バイト未満）";
    const struct {
        const char* name;
        std::string tag;
        // The pace once the request is in (the answer's), or from the start (the request's too).
        size_t pieceBytes;
        uint32_t stepMilliseconds;
        bool requestPaced;
        std::string expected;
        uint32_t within;
    } cases[] = {
        {"an answer of a byte every 25 seconds", "httpget", 1, 25000, false, "-3 " + tooSlow + " (551,0)", 95000},
        {"a form read 16 bytes a second", "httppost key0=f file0=up.bin", 16, 1000, true,
         "-2 " + tooSlow + " (551,0)", 35000},
        {"an answer at 40 bytes a second", "httpget", 40, 1000, false, "200 " + std::string(4096, 'x'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<testing::CPacedNetwork> paced;
        paced = std::make_shared<testing::CPacedNetwork>([&](const std::string&) {
            paced->pieceBytes = c.pieceBytes;
            paced->stepMilliseconds = c.stepMilliseconds;
            return answer;
        });
        if (c.requestPaced) {
            paced->pieceBytes = c.pieceBytes;
            paced->stepMilliseconds = c.stepMilliseconds;
        }
        auto game = startGame("[" + c.tag + " url=\"http://slow/\" varname_code=code varname_data=data]",
                              kUtf8Game, paced);
        game->writeFile("up.bin", std::string(8192, 'u'));
        const uint32_t started = game->clock().getMilliseconds();
        runToStop(*game);
        EXPECT_TRUE(game->variable("code") + " " + game->variable("data") == c.expected)
            << game->variable("code") << " " << game->variable("data").substr(0, 200);
        if (c.within != 0) {
            EXPECT_LT(game->clock().getMilliseconds() - started, c.within);
            EXPECT_TRUE(game->logContains(tooSlow));
        }
    }
}

TEST(HttpTags, ShiftJisGamesGetTheTextInTheirEncoding) {
    auto network = std::make_shared<CNullSocketSystem>();
    auto game = startGame("[httpget url=\"http://closed/\" varname_code=code varname_data=data]",
                          kShiftJisGame, network);
    runToStop(*game);
    EXPECT_EQ(game->variable("data"),
              utf8ToEncoding("サーバとの通信に失敗しました (310,111)", kEncodingShiftJis));
}

TEST(HttpTags, HttpsIsRefusedWithALoggedError) {
    auto game = startGame("[httpget url=\"https://example.com/\" varname_code=code]");
    runToStop(*game);
    EXPECT_TRUE(game->logContains("https の URL には対応していません"));
    EXPECT_EQ(game->variable("code"), "-1");
}

// A redirect to anything but plain HTTP (a file, https) is refused with -3 and a logged line, asking for
// nothing more, and the download's file stays as it was; a relative one is followed.
TEST(HttpTags, RedirectsGoOnlyToHttp) {
    const struct {
        const char* location;
        std::string result;  // code and data; a download's data is empty
    } cases[] = {
        {"file:///etc/passwd", "-3 サーバからの受信に失敗しました (541,0)"},
        {"https://127.0.0.1/f", "-3 サーバからの受信に失敗しました (541,0)"},
        {"next", "200 landed"},
    };
    for (const auto& c : cases) {
        for (const bool download : {false, true}) {
            SCOPED_TRACE(std::string(c.location) + (download ? ", downloaded" : ""));
            CScriptedServer server([&c](const std::string& request) {
                return std::vector<std::string>{
                    request.rfind("GET /dir/f ", 0) == 0
                        ? answerWith("302 Found", "", "Location: " + std::string(c.location) + "\r\n")
                        : answerWith("200 OK", "landed")};
            });
            auto game = httpgetAs(server.url("/dir/f"), download, c.result, "landed");
            const bool failed = c.result[0] == '-';
            EXPECT_EQ(game->logCount("http 以外の URL への転送には対応していません。"), failed ? 1u : 0u);
            const auto requests = server.requests();
            ASSERT_EQ(requests.size(), failed ? 1u : 2u);
            if (!failed) {
                EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), "GET /dir/next HTTP/1.1");
            }
        }
    }
}

// One peer that every host reaches; it notes the host and port each connection looked up.
class CAnyHostNetwork : public testing::CPacedNetwork {
public:
    using CPacedNetwork::CPacedNetwork;
    int resolve(const std::string& host, const std::string& service, bool passive,
                std::vector<SSocketAddress>& out) override {
        reached.push_back(host + " " + service);
        return CPacedNetwork::resolve(host, service, passive, out);
    }
    std::vector<std::string> reached;
};

// What a tag's URL, and a redirect's location, send where: the request line, the Host field and the host and
// port connected to. Neither a "://" inside a path or query nor the fragment leaves where it is.
TEST(HttpTags, AUrlIsReadAsRfc3986ReadsIt) {
    const struct {
        std::string url;
        std::string location;  // when not empty, the first answer redirects here
        std::string sent;      // each request as "request line | Host | host port", one per line
    } cases[] = {
        {"http://127.0.0.1:18231/dir/page#frag", "", "GET /dir/page | 127.0.0.1:18231 | 127.0.0.1 18231"},
        {"http://127.0.0.1:18231?k=/v", "", "GET /?k=/v | 127.0.0.1:18231 | 127.0.0.1 18231"},
        {"http://[::1]:18231/x", "", "GET /x | [::1]:18231 | ::1 18231"},
        {"http://[::1]/x", "", "GET /x | [::1] | ::1 80"},
        {"http://example.com:80/a/./b/../c?x=1#top", "", "GET /a/c?x=1 | example.com | example.com 80"},
        {"HTTP://user@example.com:8080", "", "GET / | example.com:8080 | example.com 8080"},
        {"http://example.com/p?next=http://127.0.0.2:18231/x", "",
         "GET /p?next=http://127.0.0.2:18231/x | example.com | example.com 80"},
        {"http://example.com/dir/page", "/p?next=http://127.0.0.2:18231/x",
         "GET /dir/page | example.com | example.com 80\n"
         "GET /p?next=http://127.0.0.2:18231/x | example.com | example.com 80"},
        {"http://example.com/dir/page?q", "#frag",
         "GET /dir/page?q | example.com | example.com 80\nGET /dir/page?q | example.com | example.com 80"},
        {"http://example.com/dir/page", "http://[::1]:18231/y#frag",
         "GET /dir/page | example.com | example.com 80\nGET /y | [::1]:18231 | ::1 18231"},
        // A server written without "http://", as games write it, is asked over http.
        {"example.com/x#f", "", "GET /x | example.com | example.com 80"},
        {"localhost:18231/x?k=/v", "", "GET /x?k=/v | localhost:18231 | localhost 18231"},
        {"127.0.0.1:18231", "", "GET / | 127.0.0.1:18231 | 127.0.0.1 18231"},
        {"example.com/p?next=http://127.0.0.2:18231/x", "",
         "GET /p?next=http://127.0.0.2:18231/x | example.com | example.com 80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.location);
        // Only the first request is redirected, so that one to the request itself lands.
        auto asked = std::make_shared<int>(0);
        auto network = std::make_shared<CAnyHostNetwork>([&c, asked](const std::string&) {
            return ++*asked == 1 && !c.location.empty()
                       ? answerWith("302 Found", "", "Location: " + c.location + "\r\n")
                       : answerWith("200 OK", "landed");
        });
        network->stepMilliseconds = 1;
        auto game = startGame("[httpget url=\"" + c.url + "\" varname_code=code varname_data=data]",
                              kUtf8Game, network);
        runToStop(*game);
        EXPECT_EQ(game->variable("code") + " " + game->variable("data"), "200 landed");
        std::string sent;
        for (size_t i = 0; i < network->requests.size(); ++i) {
            const std::string& request = network->requests[i];
            sent += (i > 0 ? "\n" : "") + request.substr(0, request.find(" HTTP/1.1\r\n")) + " | " +
                    testing::headerValue(request, "Host") + " | " +
                    (i < network->reached.size() ? network->reached[i] : "none");
        }
        EXPECT_EQ(sent, c.sent);
    }
}

// Two locations, or one folded over lines, lead nowhere: the redirect fails with -3 and a logged line, asking
// for nothing more, and a download's file stays as it was.
TEST(HttpTags, TwoLocationsAreNoRedirect) {
    for (const std::string headers :
         {"Location: next\r\nLocation: other\r\n", "Location: next\r\n other\r\n"}) {
        for (const bool download : {false, true}) {
            SCOPED_TRACE(headers + (download ? ", downloaded" : ""));
            CScriptedServer server([&headers](const std::string& request) {
                return std::vector<std::string>{request.rfind("GET /dir/f ", 0) == 0
                                                    ? answerWith("302 Found", "", headers)
                                                    : answerWith("200 OK", "landed")};
            });
            auto game =
                httpgetAs(server.url("/dir/f"), download, "-3 サーバからの受信に失敗しました (543,0)", "");
            EXPECT_EQ(game->logCount("転送先 (Location) が一つに決まらない転送には対応していません。"), 1u);
            EXPECT_EQ(server.requests().size(), 1u);
        }
    }
}

// A URL that gives a path and no server ("http:/x", "file:///x") names no one: the request ends at once with
// -1 and a logged line that says how to write one.
TEST(HttpTags, AUrlWithoutAServerIsRefused) {
    for (const std::string url : {"http:/x", "http:///x", "file:///etc/passwd", "//", ""}) {
        SCOPED_TRACE(url);
        auto network = std::make_shared<CNullSocketSystem>();
        auto game = startGame("[httpget url=\"" + url + "\" varname_code=code varname_data=data]", kUtf8Game,
                              network);
        runToStop(*game);
        EXPECT_EQ(game->variable("code") + " " + game->variable("data"),
                  "-1 ドメインが見つからないか、不正なURLです (0,0)");
        EXPECT_TRUE(game->logContains("URL にサーバ名がありません（http://サーバ名/パス の形で書きます）"));
        EXPECT_EQ(network->socketsCreated, 0);
    }
}

// A server of the in-process network that accepts nothing, so the request waits until the test acts.
class HttpWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<SSocketAddress> addresses;
        network->resolve("slow", "80", true, addresses);
        network->createSocket(addresses.front(), listener);
        listener->bind(addresses.front());
        listener->listen(4);
        game = startGame(
            "[var name=code data=old]\n[var name=data data=old]\n"
            "[httpget url=\"http://slow/\" varname_code=code varname_data=data]\n[debugprint data=on]",
            kUtf8Game, network);
        for (int i = 0; i < 5; ++i) {
            game->step();
        }
        ASSERT_EQ(game->status(), CVelmora::HttpWait);
    }
    void answer(const std::string& text) {
        std::unique_ptr<ISocket> connection;
        std::string peer;
        ASSERT_EQ(listener->accept(connection, peer), 0);
        char buffer[4096];
        int error = 0;
        EXPECT_GT(connection->receive(buffer, sizeof buffer, error), 0);
        connection->send(text.data(), text.size(), error);
        connections.push_back(std::move(connection));
    }

    std::shared_ptr<CNullSocketSystem> network = std::make_shared<CNullSocketSystem>();
    std::unique_ptr<ISocket> listener;
    std::vector<std::unique_ptr<ISocket>> connections;
    std::unique_ptr<CEngineHarness> game;
};

TEST_F(HttpWaitTest, CancelEndsTheWaitWithoutResults) {
    game->engine().getVariables().setInt("s.http.cancel", 1);
    game->step();
    EXPECT_EQ(game->status(), CVelmora::Running);  // back in the status before the request
    game->step();
    EXPECT_EQ(game->status(), CVelmora::Stopped);
    EXPECT_EQ(game->variable("code"), "old");
    EXPECT_EQ(game->variable("data"), "old");
    EXPECT_TRUE(game->logContains("on"));
}

TEST_F(HttpWaitTest, ASecondRequestWhileOneRunsIsIgnored) {
    CScriptBlock second("httpget", 0);
    second.params["url"] = "http://slow/other";
    second.params["varname_code"] = "secondCode";
    int sockets = network->socketsCreated;
    game->engine().executeTag(false, second);
    EXPECT_EQ(network->socketsCreated, sockets);
    EXPECT_EQ(game->logCount("前の httpget がまだ終わっていません。"), 1u) << "ignored, but not without a word";
    answer(answerWith("200 OK", "first"));
    runToStop(*game);
    EXPECT_EQ(game->variable("code"), "200");
    EXPECT_EQ(game->variable("data"), "first");
    EXPECT_FALSE(hasVariable(*game, "secondCode"));
}

TEST_F(HttpWaitTest, ReplayedTagsDoNothing) {
    CScriptBlock replayed("httpget", 0);
    replayed.params["url"] = "http://slow/";
    replayed.params["varname_code"] = "replayed";
    int sockets = network->socketsCreated;
    game->engine().executeTag(true, replayed);
    EXPECT_EQ(network->socketsCreated, sockets);
    answer(answerWith("200 OK", ""));
    runToStop(*game);
    EXPECT_FALSE(hasVariable(*game, "replayed"));
}

// A debug skip passes over requests: nothing is sent, no result is written and the script never waits.
TEST(HttpTags, ADebugSkipPassesOverRequests) {
    for (const std::string tag : {"httpget", "httppost"}) {
        auto network = std::make_shared<CNullSocketSystem>();
        auto game = std::make_unique<CEngineHarness>(
            std::initializer_list<std::pair<const std::string, std::string>>{
                {"main.iet",
                 "[" + tag +
                     " url=\"http://closed/\" key0=a value0=1 varname_code=code varname_data=data "
                     "label=done]\n[debugprint data=passed]\n*target\n[stop]\n*done\n[debugprint "
                     "data=dispatched]\n[stop]\n"}},
            kUtf8Game);
        game->engine().setNetworkServices(network, std::make_shared<CNullIpcSystem>());
        ASSERT_FALSE(game->boot());
        game->engine().setDebugSkipTarget(1000);
        for (int i = 0; i < 10 && game->status() != CVelmora::Stopped; ++i) {
            game->step();
            EXPECT_NE(game->status(), CVelmora::HttpWait) << tag;
        }
        EXPECT_EQ(game->status(), CVelmora::Stopped) << tag;
        EXPECT_EQ(network->socketsCreated, 0) << tag;
        EXPECT_FALSE(hasVariable(*game, "code")) << tag;
        EXPECT_FALSE(hasVariable(*game, "data")) << tag;
        EXPECT_TRUE(game->logContains("passed")) << tag;
        EXPECT_FALSE(game->logContains("dispatched")) << tag;
    }
}

TEST(HttpTags, DownloadWritesTheFileAndLeavesTheDataEmpty) {
    CScriptedServer server(answerWith("200 OK", "file body"));
    auto game = startGame("[httpget url=\"" + server.url("/f") +
                          "\" filename=dl/out.txt varname_code=code varname_data=data]");
    runToStop(*game);
    EXPECT_EQ(game->variable("code"), "200");
    EXPECT_EQ(game->variable("data"), "");
    EXPECT_EQ(
        velmora::testing::readFileBelow(std::filesystem::path(CFileBases::getGameFolder()), "dl/out.txt"),
        "file body");
}

// A script's download has its bound too: an answer beyond it ends the request as one that cannot be read,
// with a logged error, and leaves no file.
TEST(HttpTags, ADownloadBeyondItsBoundIsRefused) {
    const std::string announced = std::to_string(CHttpSocket::kMaxDownloadBytes + 1);
    CScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: " + announced + "\r\n\r\nstart");
    auto game = startGame("[httpget url=\"" + server.url("/f") +
                          "\" filename=dl/out.txt varname_code=code varname_data=data]");
    runToStop(*game);
    EXPECT_EQ(game->variable("code"), "-3");
    EXPECT_EQ(game->variable("data"), "サーバからの受信に失敗しました (380,0)");
    EXPECT_TRUE(game->logContains("サーバの応答が大きすぎます（" +
                                  std::to_string(CHttpSocket::kMaxDownloadBytes) + " バイトまで）"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(CFileBases::getGameFolder()) / "dl"));
}

}  // namespace
}  // namespace velmora
