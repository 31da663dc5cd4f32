// "unison": the information request, the download that replaces the local file only after a whole 200
// answer, the multipart upload, the server's and our own failure messages, and the password kept out of
// the log.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "SaveServerSupport.h"
#include "SaveTestSupport.h"
#include "foundation/CFile.h"
#include "foundation/CMemory.h"
#include "foundation/FileSystem.h"
#include "foundation/SystemServices.h"
#include "foundation/TextEncoding.h"
#include "net/CHttpSocket.h"
#include "platform/null/CNullIpcSystem.h"
#include "platform/null/CNullSocketSystem.h"
#include "platform/null/CNullSystemServices.h"
#include "save/CSaveServerExchange.h"
#include "save/SaveFileLinks.h"
#include "script/CCompute.h"
#include "script/CVelmora.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/NullServicesScope.h"

namespace velmora {
namespace {

using testing::answerWith;
using testing::CScriptedServer;

TEST(SaveServer, AnOlderLocalFileIsReplacedByTheServersCopy) {
    // A server time far in the future: the local file is older.
    const std::string copy = saveFileHolding("server copy");
    CScriptedServer server(saveServer("OK,2147483647,ignored", answerWith("200 OK", copy)));
    const std::string local = "local copy";
    auto game = unison(server, "sync/slot.dat", &local);
    EXPECT_EQ(readSaveFile("sync/slot.dat"), copy);
    EXPECT_EQ(game->variable("s.result"), "untouched");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The bare file name, every field URL-encoded.
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
              "GET /save?mode=info&appname=my%20game&id=p1&pass=s%26cret&filename=slot.dat HTTP/1.1");
    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")),
              "GET /save?mode=down&appname=my%20game&id=p1&pass=s%26cret&filename=slot.dat HTTP/1.1");
}

// The peak resident memory of the process so far, in KiB.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// An answer is untrusted: one of millions of empty fields is read for the two fields it needs, not split
// into millions of texts.
TEST(SaveServer, AnAnswerOfManyFieldsIsReadForTheFieldsItNeeds) {
    const std::string fields(16u << 20, ',');
    const std::string copy = saveFileHolding("server copy");
    CScriptedServer server(saveServer("OK,2147483647" + fields, answerWith("200 OK", copy)));
    const std::string local = "local copy";
    const long before = peakResidentKiB();
    auto game = unison(server, "slot.dat", &local);
    EXPECT_EQ(readSaveFile("slot.dat"), copy);
    EXPECT_EQ(game->variable("s.result"), "untouched");
    // The answer itself passes through a few copies; a text per field would take 512 MiB more.
    EXPECT_LT(peakResidentKiB() - before, 256L * 1024);
}

TEST(SaveServer, AMissingLocalFileIsDownloaded) {
    const std::string copy = saveFileHolding("fresh");
    CScriptedServer server(saveServer("OK,100", answerWith("200 OK", copy)));
    auto game = unison(server, "slot.dat");
    EXPECT_EQ(readSaveFile("slot.dat"), copy);
}

TEST(SaveServer, ADownloadThatIsNotAWhole200AnswerKeepsTheLocalFile) {
    const std::string local = "local copy";
    const std::string answers[] = {
        answerWith("404 Not Found", "nope"),
        // Cut short: the connection closes after half of the announced body.
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf",
        // A chunk size line without a size must not pass for the last chunk.
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nhalf\r\nzz\r\n\r\n",
    };
    for (const std::string& answer : answers) {
        CScriptedServer server(saveServer("OK,2147483647", answer));
        auto game = unison(server, "slot.dat", &local);
        EXPECT_EQ(readSaveFile("slot.dat"), local);
        EXPECT_NE(game->variable("s.result"), "untouched");
        EXPECT_FALSE(game->variable("s.result").empty());
    }
}

// The server's copy is a save file: one larger than the engine loads is refused before anything of it is
// written, with a logged error, and the local file stays.
TEST(SaveServer, ADownloadLargerThanASaveFileIsRefused) {
    const std::string local = "local copy";
    const std::string announced = std::to_string(savefile::kMaxFileBytes + 1);
    CScriptedServer server(saveServer("OK,2147483647", "HTTP/1.1 200 OK\r\nContent-Length: " + announced +
                                                           "\r\n\r\nthe start of a very long answer"));
    auto game = unison(server, "slot.dat", &local);
    const std::string error = "ダウンロードするファイルが大きすぎます（" +
                              std::to_string(savefile::kMaxFileBytes) + " バイトまで）";
    EXPECT_EQ(game->variable("s.result"), error);
    EXPECT_TRUE(game->logContains(error));
    EXPECT_EQ(readSaveFile("slot.dat"), local);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CFileBases::getSaveFolder())) {
        files += entry.path().filename().string()[0] == '.' ? 1 : 0;
    }
    EXPECT_EQ(files, 0u);
}

// An answer is taken only as it came: one whose counted body the close cut short is a failed exchange, not
// the bytes that arrived. A torn information answer ("OK,21" of 13 bytes) uploads nothing over the server's
// copy, and a torn answer to the upload ("OK" of 9 bytes) is no success.
TEST(SaveServer, AnAnswerTheCloseCutShortFailsTheExchange) {
    const std::string local = "local copy";
    const std::string failed = "サーバとの通信中に問題が発生しました";
    const struct {
        const char* name;
        std::string info;
        std::string upload;
        size_t requests;
    } cases[] = {
        {"information", "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\nOK,21", answerWith("200 OK", "OK"), 1},
        {"upload", answerWith("200 OK", "OK,21"), "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nOK", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedServer server([&c](const std::string& request) {
            return std::vector<std::string>{request.find("mode=info") != std::string::npos ? c.info
                                                                                           : c.upload};
        });
        auto game = unison(server, "slot.dat", &local);
        EXPECT_EQ(game->variable("s.result"), failed);
        EXPECT_TRUE(game->logContains(failed));
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_EQ(readSaveFile("slot.dat"), local);
    }
}

// Interim answers ("100 Continue", "103 Early Hints") before each answer of the server are passed over: the
// information, the download and the answer to the upload are read after them.
TEST(SaveServer, InterimAnswersBeforeEachAnswerArePassedOver) {
    const std::string interim =
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n";
    const std::string copy = saveFileHolding("server copy");
    const std::string local = "local copy";
    for (const std::string serverTime : {"2147483647", "100"}) {
        SCOPED_TRACE(serverTime);
        CScriptedServer server([&](const std::string& request) {
            auto answers = saveServer("OK," + serverTime, answerWith("200 OK", copy),
                                      answerWith("200 OK", "OK"))(request);
            answers.front() = interim + answers.front();
            return answers;
        });
        auto game = unison(server, "slot.dat", &local);
        EXPECT_EQ(game->variable("s.result"), "untouched");
        EXPECT_EQ(readSaveFile("slot.dat"), serverTime == "100" ? local : copy);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].rfind(serverTime == "100" ? "POST" : "GET", 0), 0u);
    }
    // Past the bound the exchange fails, and says so.
    std::string tooMany;
    for (int i = 0; i <= CHttpSocket::kMaxInterimAnswers; ++i) {
        tooMany += "HTTP/1.1 102 Processing\r\n\r\n";
    }
    CScriptedServer server(tooMany + answerWith("200 OK", "OK,2147483647"));
    auto game = unison(server, "slot.dat", &local);
    const std::string error =
        "サーバの途中応答が多すぎます（" + std::to_string(CHttpSocket::kMaxInterimAnswers) + " 個まで）";
    EXPECT_EQ(game->variable("s.result"), error);
    EXPECT_TRUE(game->logContains(error));
    EXPECT_EQ(readSaveFile("slot.dat"), local);
}

// The server's copy replaces the local file only when it decodes as a save file: anything else, however
// whole its 200 answer, is refused with a logged error that says why and leaves the local file as it was.
TEST(SaveServer, ADownloadThatIsNoSaveFileKeepsTheLocalFile) {
    const std::string local = "local copy";
    const std::string whole = saveFileHolding(std::string(100000, 'p') + "the server's copy");
    std::string wrongSize = whole;
    wrongSize[8] = static_cast<char>(wrongSize[8] + 1);
    const struct {
        const char* what;
        std::string body;
        const char* reason;
    } cases[] = {
        {"three bytes of a magic", "BOW", "ファイルが短すぎます"},
        {"a header alone", whole.substr(0, 12), "データの大きさが不正です"},
        {"a body cut short", whole.substr(0, whole.size() / 2), "圧縮データが壊れています"},
        {"a raw size the body does not inflate to", wrongSize, "圧縮データが壊れています"},
        {"no save file at all", "<html>gone</html>", "セーブデータではありません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CScriptedServer server(saveServer("OK,2147483647", answerWith("200 OK", c.body)));
        auto game = unison(server, "slot.dat", &local);
        EXPECT_EQ(readSaveFile("slot.dat"), local);
        const std::string error =
            std::string("ダウンロード中にサーバが不正な応答を返しました（") + c.reason + "）";
        EXPECT_EQ(game->variable("s.result"), error);
        EXPECT_TRUE(game->logContains(error));
    }
}

// A save file of the kind given whose payload is these bytes.
std::string containerOf(char kind, const std::string& payload) {
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(encodeSaveContainer(kind, *CMemory::copyOf(payload.data(), payload.size()), bytes));
    return std::string(bytes.begin(), bytes.end());
}

std::string payloadOf(const std::string& file) {
    SSaveContainer container;
    EXPECT_FALSE(decodeSaveContainer(reinterpret_cast<const uint8_t*>(file.data()), file.size(), container));
    return std::string(reinterpret_cast<const char*>(container.payload->getData()),
                       static_cast<size_t>(container.payload->getSize()));
}

// The server's copy replaces a file only when it is a save of that file's kind that a load reads: a slot for
// a slot, saveg.dat's kind for saveg.dat, system.dat's for system.dat, its record opening as the load opens
// it. Anything else is refused with the load's own reason in "s.result" and the log, and the local file stays
// (a slot still loads).
TEST(SaveServer, TheServersCopyReplacesAFileOnlyAsASaveOfItsKind) {
    std::string slot;
    std::string global;
    std::string system;
    {
        // A slot of the game that loads it below, resting where that game's script does.
        auto game = startGame({{"main.iet", "[stop]\n"}});
        game->engine().getVariables().setInt("g.a", 1);
        game->engine().getVariables().setInt("s.volume", 50);
        game->engine().getSaveData().save(true, true, "mine.dat");
        game->engine().getSaveData().flushWrites();
        slot = readSaveFile("mine.dat");
        global = readSaveFile("saveg.dat");
        system = readSaveFile("system.dat");
    }
    ASSERT_FALSE(slot.empty() || global.empty() || system.empty());
    std::string randomBytes(5000, 0);
    uint32_t state = 7;
    for (char& c : randomBytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    const std::string kindRefused = "種類の違うセーブデータです";
    const std::string indexRefused = "データの索引が壊れています";
    const struct {
        const char* name;
        const char* file;
        std::string copy;
        std::string reason;  // empty: the copy replaces the file
    } cases[] = {
        {"the game's system.dat", "slot1.dat", system, kindRefused},
        {"the game's saveg.dat", "slot1.dat", global, kindRefused},
        {"a slot's record in a container of kind Q", "slot1.dat", containerOf('Q', payloadOf(slot)),
         kindRefused},
        {"a slot whose payload is empty", "slot1.dat", containerOf(savefile::kSlot, ""), indexRefused},
        {"a slot of 64 bytes of 0x01", "slot1.dat", containerOf(savefile::kSlot, std::string(64, '\x01')),
         indexRefused},
        {"a slot of 5,000 random bytes", "slot1.dat", containerOf(savefile::kSlot, randomBytes),
         indexRefused},
        {"a slot for saveg.dat", "saveg.dat", slot, kindRefused},
        {"a slot for system.dat", "SYSTEM.DAT", slot, kindRefused},
        {"a slot", "slot1.dat", slot, ""},
        {"saveg.dat's kind for saveg.dat", "saveg.dat", global, ""},
        {"system.dat's kind for system.dat", "system.dat", system, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedServer server(saveServer("OK,2147483647", answerWith("200 OK", c.copy)));
        const std::string local = c.file == std::string("slot1.dat")   ? slot
                                  : c.file == std::string("saveg.dat") ? global
                                                                       : system;
        auto game = unison(server, c.file, &local);
        ASSERT_EQ(server.requests().size(), 2u);
        if (c.reason.empty()) {
            EXPECT_EQ(game->variable("s.result"), "untouched");
            EXPECT_EQ(readSaveFile(c.file), c.copy);
            continue;
        }
        const std::string error = "ダウンロード中にサーバが不正な応答を返しました（" + c.reason + "）";
        EXPECT_EQ(game->variable("s.result"), error);
        EXPECT_TRUE(game->logContains(error));
        EXPECT_EQ(readSaveFile(c.file), local);
        // The load refuses such a file for the same reason.
        game->writeFile("copy.dat", c.copy);
        EXPECT_TRUE(game->engine().getSaveData().load("copy.dat", false, saveKindOfName(c.file)));
        EXPECT_TRUE(game->logContains("（" + c.reason + "） file:copy.dat"));
        if (local == slot) {
            EXPECT_FALSE(game->engine().getSaveData().load(c.file, false, savefile::kSlot));
        }
    }
}

// The server's copy follows a save file's link by the rule a save follows: through a link to a slot the
// engine wrote, which the link keeps leading to; a link to anything else (a file of the player's, nothing)
// is replaced by the copy, what it led to stays as it was, and the log says so.
TEST(SaveServer, TheServersCopyFollowsALinkAsASaveDoes) {
    namespace fs = std::filesystem;
    const std::string copy = saveFileHolding("server copy");
    const std::string replaced = "リンク先には書き込まず、リンクを置き換えて保存しました file:slot.dat";
    const struct {
        const char* name;
        bool engineSlot;  // else the player's notes, or nothing when there are none
        const char* notes;
        const char* reason;  // empty: followed
    } cases[] = {
        {"a slot the engine wrote", true, nullptr, ""},
        {"a file of the player's", false, "my notes", "リンク先がこの種類のセーブデータではありません"},
        {"nothing", false, nullptr, "リンク先がありません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto game = startGame({{"main.iet", "[stop]\n"}});
        const fs::path save(CFileBases::getSaveFolder());
        std::string before;
        if (c.engineSlot) {
            game->engine().getSaveData().save(true, false, "cloud/slot.dat");
            game->engine().getSaveData().flushWrites();
            before = readSaveFile("cloud/slot.dat");
        } else if (c.notes != nullptr) {
            before = c.notes;
            game->writeFile("cloud/slot.dat", before);
        }
        fs::create_directories(save / "cloud");
        fs::create_symlink(save / "cloud/slot.dat", save / "slot.dat");
        CScriptedServer server(saveServer("OK,2147483647", answerWith("200 OK", copy)));
        game->engine().getVariables().setString("s.result", "untouched");
        CScriptBlock tag("unison", 1);
        tag.params = {{"file", "slot.dat"}, {"server", server.url("/save")}};
        game->engine().executeTag(false, tag);
        game->stepThroughServerExchange();
        EXPECT_EQ(game->variable("s.result"), "untouched");
        EXPECT_EQ(readSaveFile("slot.dat"), copy);
        if (c.reason[0] == '\0') {
            EXPECT_TRUE(fs::is_symlink(save / "slot.dat"));
            EXPECT_EQ(readSaveFile("cloud/slot.dat"), copy);
            EXPECT_FALSE(game->logContains(replaced));
        } else {
            EXPECT_FALSE(fs::is_symlink(save / "slot.dat"));
            EXPECT_EQ(fs::exists(save / "cloud/slot.dat"), c.notes != nullptr);
            EXPECT_EQ(readSaveFile("cloud/slot.dat"), before);
            EXPECT_TRUE(game->logContains(replaced + "（" + c.reason + "）"));
        }
    }
}

// The exchange takes the player's link as a save does, also where it leads out of the save folder (a slot
// kept in a synchronised folder, linked itself or through a folder link): the server's newer copy goes
// through it and the link stays, and an older one gets the slot the link leads to. A link out of the folder
// to anything but a save of its kind (the player's notes) is refused before any request, as before.
TEST(SaveServer, TheExchangeTakesThePlayersLinkToASaveOutsideTheSaveFolder) {
    namespace fs = std::filesystem;
    const std::string copy = saveFileHolding("server copy");
    const std::string slot = saveFileHolding("the player's slot");
    const std::string badName = "fileパラメータが不正です（セーブフォルダの中のファイルだけを同期できます）";
    const struct {
        const char* name;
        const char* file;
        bool folderLink;   // else the file itself is the link
        std::string kept;  // what the folder outside holds
        const char* serverTime;
        std::string result;
        std::string after;  // the file outside, after
    } cases[] = {
        {"a linked slot, the server's copy newer", "u.dat", false, slot, "OK,2147483647", "untouched", copy},
        {"a linked slot, the server's copy older", "u.dat", false, slot, "OK,100", "untouched", slot},
        {"a slot in a linked folder", "cloud/u.dat", true, slot, "OK,2147483647", "untouched", copy},
        {"a link to the player's notes", "u.dat", false, "my notes", "OK,2147483647", badName, "my notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto game = startGame({{"main.iet", "[stop]\n"}});
        const fs::path save(CFileBases::getSaveFolder());
        const fs::path outside = testing::makeTestFolder("velmora_synchronised");
        testing::writeFileBelow(outside, "u.dat", c.kept);
        if (c.folderLink) {
            fs::create_symlink(outside, save / "cloud");
        } else {
            fs::create_symlink(outside / "u.dat", save / "u.dat");
        }
        CScriptedServer server(
            saveServer(c.serverTime, answerWith("200 OK", copy), answerWith("200 OK", "OK")));
        game->engine().getVariables().setString("s.result", "untouched");
        CScriptBlock tag("unison", 1);
        tag.params = {{"file", c.file}, {"server", server.url("/save")}};
        game->engine().executeTag(false, tag);
        game->stepThroughServerExchange();
        EXPECT_EQ(game->variable("s.result"), c.result);
        EXPECT_EQ(testing::readFileBelow(outside, "u.dat"), c.after);
        EXPECT_TRUE(fs::is_symlink(c.folderLink ? save / "cloud" : save / "u.dat"));
        const auto requests = server.requests();
        if (c.result == badName) {
            EXPECT_TRUE(requests.empty());
        } else {
            ASSERT_EQ(requests.size(), 2u);
            if (c.after == c.kept) {
                EXPECT_NE(requests[1].find(c.kept), std::string::npos) << "the slot outside went up";
            }
        }
        fs::remove_all(outside);
    }
}

// Opens of one file of a folder, counted from the system's notices (inotify) since the watch began.
class COpenCounter {
public:
    COpenCounter(const std::filesystem::path& folder, std::string name)
        : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name(std::move(name)) {
        EXPECT_GE(fd, 0);
        // The closes too: two opens in a row that nobody has read yet would be noticed as one.
        EXPECT_GE(inotify_add_watch(fd, folder.c_str(), IN_OPEN | IN_CLOSE), 0);
    }
    ~COpenCounter() { close(fd); }
    // The opens noticed since the last call.
    int take() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                return opens;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens += (event->mask & IN_OPEN) != 0 && event->len != 0 && name == event->name;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd;
    std::string name;
};

// A slot the player keeps elsewhere through a link is read once in an exchange, on the exchange's thread:
// not at the tag, and not again to send it or to take the server's copy through the link.
TEST(SaveServer, ALinkedSaveIsReadOnceAndNotAtTheTag) {
    namespace fs = std::filesystem;
    const std::string copy = saveFileHolding("server copy");
    const std::string slot = saveFileHolding("the player's slot");
    for (const std::string serverTime : {"2147483647", "100"}) {
        SCOPED_TRACE(serverTime);
        auto game = startGame({{"main.iet", "[stop]\n"}});
        const fs::path outside = testing::makeTestFolder("velmora_synchronised");
        testing::writeFileBelow(outside, "u.dat", slot);
        fs::create_symlink(outside / "u.dat", fs::path(CFileBases::getSaveFolder()) / "u.dat");
        CScriptedServer server(
            saveServer("OK," + serverTime, answerWith("200 OK", copy), answerWith("200 OK", "OK")));
        game->engine().getVariables().setString("s.result", "untouched");
        CScriptBlock tag("unison", 1);
        tag.params = {{"file", "u.dat"}, {"server", server.url("/save")}};
        COpenCounter opens(outside, "u.dat");
        game->engine().executeTag(false, tag);
        EXPECT_EQ(opens.take(), 0) << "read at the tag";
        game->stepThroughServerExchange();
        EXPECT_EQ(opens.take(), 1);
        EXPECT_EQ(game->variable("s.result"), "untouched");
        EXPECT_EQ(testing::readFileBelow(outside, "u.dat"), serverTime == "100" ? slot : copy);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        if (serverTime == "100") {
            EXPECT_NE(requests[1].find(slot), std::string::npos) << "the slot went up";
        }
        fs::remove_all(outside);
    }
}

// A linked save written while the server answers the information request goes up as it is then, and only
// when it still is a save of its kind: the player's notes put in its place are not sent.
TEST(SaveServer, ALinkedSaveWrittenDuringTheExchangeGoesUpOnlyAsASave) {
    namespace fs = std::filesystem;
    const std::string slot = saveFileHolding("the player's slot");
    const std::string later = saveFileHolding("a later slot");
    const std::string badName = "fileパラメータが不正です（セーブフォルダの中のファイルだけを同期できます）";
    const struct {
        const char* name;
        std::string written;
        std::string result;
        size_t requests;
    } cases[] = {
        {"a later save", later, "untouched", 2},
        {"the player's notes", "my notes", badName, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto game = startGame({{"main.iet", "[stop]\n"}});
        const fs::path outside = testing::makeTestFolder("velmora_synchronised");
        testing::writeFileBelow(outside, "u.dat", slot);
        fs::create_symlink(outside / "u.dat", fs::path(CFileBases::getSaveFolder()) / "u.dat");
        CGatedServer server(saveServer("OK,100", "", answerWith("200 OK", "OK")));
        game->engine().getVariables().setString("s.result", "untouched");
        CScriptBlock tag("unison", 1);
        tag.params = {{"file", "u.dat"}, {"server", server.get().url("/save")}};
        game->engine().executeTag(false, tag);
        ASSERT_TRUE(testing::runUntil([&] {
            game->engine().update(game->clock().getMilliseconds());
            return !server.get().requests().empty();
        }));
        testing::writeFileBelow(outside, "u.dat", c.written);
        server.open();
        game->stepThroughServerExchange();
        EXPECT_EQ(game->variable("s.result"), c.result);
        const auto requests = server.get().requests();
        ASSERT_EQ(requests.size(), c.requests);
        if (c.requests == 2) {
            EXPECT_NE(requests[1].find(c.written), std::string::npos);
        }
        EXPECT_EQ(testing::readFileBelow(outside, "u.dat"), c.written);
        fs::remove_all(outside);
    }
}

// An exchange ends once no byte of it has moved for 30 seconds, on the engine's clock, not at a bound on its
// whole length: a copy that comes down, or a local file that goes up, 64 bytes a second runs to its end
// far past 30 seconds, while a server that stops in the middle of its copy, or of reading the upload, ends
// the exchange 30 seconds later and leaves the local file as it was.
TEST(SaveServer, AnExchangeEndsAfterThirtySecondsOfSilenceNotOfTransfer) {
    const std::string copy = saveFileHolding(noise(4096));
    const std::string local = noise(4096);
    const struct {
        const char* name;
        std::string serverTime;
        size_t taken;
        size_t given;
        std::string error;
        std::string after;
    } cases[] = {
        {"download", "2147483647", SIZE_MAX, SIZE_MAX, "", copy},
        {"upload", "1", SIZE_MAX, SIZE_MAX, "", local},
        {"download stops", "2147483647", SIZE_MAX, 1000, "サーバから応答がありませんでした", local},
        {"upload stops", "1", 1000, SIZE_MAX, "サーバから応答がありませんでした", local},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto game = startGame({{"main.iet", "[stop]\n"}});
        game->writeFile("slot.dat", local);
        auto network = pacedSaveServer(*game, c.serverTime, copy);
        network->pieceBytes = 64;
        // The information request moves freely; the transfer after it at the case's pace.
        auto paced = [&] {
            network->takenBytes = network->requests.empty() ? SIZE_MAX : c.taken;
            network->givenBytes = network->requests.empty() ? SIZE_MAX : c.given;
        };
        network->onConnect = paced;
        const uint32_t started = game->clock().getMilliseconds();
        std::string error;
        game->engine().getSaveData().syncWithServer(error, "slot.dat", "http://saves/save", "a", "b", "c");
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(readSaveFile("slot.dat"), c.after);
        EXPECT_GT(game->clock().getMilliseconds() - started, 30000u);
        if (c.name == std::string("upload")) {
            ASSERT_EQ(network->requests.size(), 2u);
            EXPECT_NE(network->requests[1].find(local), std::string::npos);
        }
    }
}

// An exchange that still moves but crawls ends as a silent one does, once a span of the silence bound has
// moved less than a KiB, within 35 seconds of the request that crawls: an information answer that comes a
// byte a second, a copy that comes down, or a local file that the server reads, 16 bytes a second. At 40
// bytes a second the copy comes down whole, however long it takes.
TEST(SaveServer, AnExchangeThatCrawlsEndsAtTheFloor) {
    const std::string copy = saveFileHolding(noise(4096));
    const std::string local = noise(4096);
    const std::string tooSlow = "サーバとの通信が遅すぎるため、打ち切りました（30 秒で 1024 バイト未満）";
    const struct {
        const char* name;
        std::string serverTime;
        // The request from which the network crawls: 0 the information, 1 the transfer after it.
        size_t crawlFrom;
        size_t pieceBytes;
        std::string error;
        std::string after;
    } cases[] = {
        {"information", "2147483647", 0, 1, tooSlow, local},
        {"download", "2147483647", 1, 16, tooSlow, local},
        {"upload", "1", 1, 16, tooSlow, local},
        {"download above the floor", "2147483647", 1, 40, "", copy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto game = startGame({{"main.iet", "[stop]\n"}});
        game->writeFile("slot.dat", local);
        auto network = pacedSaveServer(*game, c.serverTime, copy);
        // Each request connects anew: the one the case names starts the crawl, those before it move freely.
        uint32_t crawlStarted = 0;
        network->onConnect = [&] {
            const bool crawling = network->requests.size() >= c.crawlFrom;
            network->pieceBytes = crawling ? c.pieceBytes : 4096;
            if (crawling && crawlStarted == 0) {
                crawlStarted = game->clock().getMilliseconds();
            }
        };
        std::string error;
        game->engine().getSaveData().syncWithServer(error, "slot.dat", "http://saves/save", "a", "b", "c");
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(readSaveFile("slot.dat"), c.after);
        if (!c.error.empty()) {
            EXPECT_LT(game->clock().getMilliseconds() - crawlStarted, 35000u);
        } else {
            EXPECT_GT(game->clock().getMilliseconds() - crawlStarted, 35000u);
        }
    }
}

// One clock runs over the whole exchange: against a server that sends every answer a byte every half
// second, each request stays within its own 30 seconds (the information in about 26, the download in about
// 20), but the exchange moves less than a KiB in its first 30 seconds and ends within 35 seconds of its
// start, the local file as it was. The clock moves only as the network does.
TEST(SaveServer, TheFloorCountsOverTheWholeExchange) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    const std::string local = "local copy";
    game->writeFile("slot.dat", local);
    auto network = pacedSaveServer(*game, "4000000000", "BOW");
    network->answerPieceBytes = 1;
    network->stepMilliseconds = 500;
    const uint32_t started = game->clock().getMilliseconds();
    std::string error;
    game->engine().getSaveData().syncWithServer(error, "slot.dat", "http://saves/save", "a", "b", "c");
    EXPECT_EQ(error, "サーバとの通信が遅すぎるため、打ち切りました（30 秒で 1024 バイト未満）");
    EXPECT_LT(game->clock().getMilliseconds() - started, 35000u);
    EXPECT_EQ(readSaveFile("slot.dat"), local);
}

// A request to end stops an exchange where it is, however slowly the server answers and wherever the
// exchange waits (an information answer or a download that drips in, a host name whose lookup never
// answers): the local file stays as it was, nothing of the copy is left behind, and the error says why.
TEST(SaveServer, ARequestToEndStopsTheExchangeWhereItIs) {
    std::vector<std::string> drip = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
    drip.resize(2000, "1\r\na\r\n");
    const std::string copy = saveFileHolding("the server's copy");
    CScriptedServer dripping([drip](const std::string&) { return drip; }, true);
    std::vector<std::string> copyDrip = {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(copy.size()) +
                                         "\r\n\r\n"};
    for (char c : copy) {
        copyDrip.emplace_back(1, c);
    }
    CScriptedServer downloading(saveServer("OK,2147483647"));
    CScriptedServer slowCopy([&copyDrip](const std::string& request) {
        if (request.find("mode=info") != std::string::npos) {
            return std::vector<std::string>{answerWith("200 OK", "OK,2147483647")};
        }
        return copyDrip;
    });
    const struct {
        const char* name;
        CScriptedServer* server;
        // The requests the server has taken when the request to end comes (-1: the lookup never answers).
        int requests;
    } cases[] = {{"dripping information", &dripping, 1},
                 {"dripping download", &slowCopy, 2},
                 {"lookup without answer", &downloading, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto game = startGame({{"main.iet", "[stop]\n"}});
        const std::string local = "local copy";
        game->writeFile("slot.dat", local);
        testing::CNullServicesScope ending;
        std::string url = c.server->url("/save");
        int looks = 0;
        if (c.requests < 0) {
            auto held = std::make_shared<CNullSocketSystem>();
            held->holdResolutions = true;
            game->engine().setNetworkServices(held, std::make_shared<CNullIpcSystem>());
            url = "http://unanswered/save";
            ending.services.endRequestWhen = [&looks] { return ++looks > 20; };
        } else {
            ending.services.endRequestWhen = [&c] {
                return c.server->requests().size() >= size_t(c.requests);
            };
        }
        std::string error;
        game->engine().getSaveData().syncWithServer(error, "slot.dat", url, "a", "b", "c");
        EXPECT_EQ(error, "終了が求められたため、サーバとの通信を中断しました");
        EXPECT_EQ(readSaveFile("slot.dat"), local);
        for (const auto& entry : std::filesystem::directory_iterator(CFileBases::getSaveFolder())) {
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
        }
    }
}

// A local file larger than a save file is not sent: the exchange ends with a logged error and "s.result"
// before anything of it is read.
TEST(SaveServer, ALocalFileLargerThanASaveFileIsNotSent) {
    CScriptedServer server(saveServer("OK,100", "", answerWith("200 OK", "OK")));
    auto game = startGame({{"main.iet", "[stop]\n"}});
    game->writeFile("slot.dat", "");
    std::filesystem::resize_file(std::filesystem::path(CFileBases::getSaveFolder()) / "slot.dat",
                                 savefile::kMaxFileBytes + 1);
    game->engine().getVariables().setString("s.result", "untouched");
    CScriptBlock tag("unison", 1);
    tag.params = {{"file", "slot.dat"}, {"server", server.url("/save")}};
    game->engine().executeTag(false, tag);
    game->stepThroughServerExchange();
    const std::string error = "アップロードするファイルが大きすぎます（" +
                              std::to_string(savefile::kMaxFileBytes) + " バイトまで）";
    EXPECT_EQ(game->variable("s.result"), error);
    EXPECT_TRUE(game->logContains(error));
    EXPECT_EQ(server.requests().size(), 1u) << "the information request only";
}

// The local file goes up whole or not at all: one that shrinks or grows between the size taken and the
// bytes read (a tool rewriting it in place) reads as unreadable, so its torn bytes never go over the
// server's copy and the exchange fails as for a file it cannot open.
TEST(SaveServer, ALocalFileThatChangesSizeWhileReadIsNotSent) {
    class CResizedFile : public CFile {
    public:
        explicit CResizedFile(long resizeTo) : resizeTo(resizeTo) {}
        long getSize() override {
            const long size = CFile::getSize();
            if (resizeTo >= 0) {
                std::filesystem::resize_file(std::filesystem::path(CFileBases::getSaveFolder()) / "slot.dat",
                                             static_cast<uintmax_t>(resizeTo));
            }
            return size;
        }

    private:
        long resizeTo;
    };
    // Larger than what a stream reads ahead when the size is taken.
    const std::string local = noise(100000);
    struct SCase {
        long resizeTo;
        ELocalFile read;
    } cases[] = {{-1, ELocalFile::Read},
                 {50000, ELocalFile::Unreadable},
                 {0, ELocalFile::Unreadable},
                 {150000, ELocalFile::Unreadable}};
    auto game = startGame({{"main.iet", "[stop]\n"}});
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.resizeTo);
        game->writeFile("slot.dat", local);
        CResizedFile file(c.resizeTo);
        file.setBase(EFileBase::Save);
        ASSERT_FALSE(file.open("slot.dat"));
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        EXPECT_EQ(readLocalFile(file, bytes, size), c.read);
        if (c.read == ELocalFile::Read) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), size), local);
        }
    }
}

// "unison" keeps to the save folder: a name that leaves it, or that could break out of the quotation marks
// of the part header, is refused with a logged error before any request, and nothing outside is read or
// written.
TEST(SaveServer, AFileOutsideTheSaveFolderIsNeverSentNorReplaced) {
    const std::filesystem::path outside = testing::makeTestFolder("velmora_unison");
    testing::writeFileBelow(outside, "secret.txt", "secret");
    const std::string copy = saveFileHolding("server copy");
    for (const std::string& name :
         {"../" + outside.filename().string() + "/secret.txt", (outside / "secret.txt").string(),
          std::string("a\"b.dat"), std::string("a\r\nX-Evil: 1\r\n.dat"), std::string("sub/../../x.dat")}) {
        SCOPED_TRACE(name);
        for (const char* serverTime : {"OK,100", "OK,2147483647"}) {
            CScriptedServer server(
                saveServer(serverTime, answerWith("200 OK", copy), answerWith("200 OK", "OK")));
            auto game = unison(server, name);
            const std::string error =
                "fileパラメータが不正です（セーブフォルダの中のファイルだけを同期できます）";
            EXPECT_EQ(game->variable("s.result"), error);
            EXPECT_TRUE(game->logContains(error));
            EXPECT_TRUE(server.requests().empty());
        }
    }
    EXPECT_EQ(testing::readFileBelow(outside, "secret.txt"), "secret");
    std::filesystem::remove_all(outside);
}

TEST(SaveServer, ANewerLocalFileIsUploadedInSevenParts) {
    CScriptedServer server(saveServer("OK,100", "", answerWith("200 OK", "OK,stored")));
    const std::string local = std::string("BOWS\0\x01", 6) + "bytes";
    auto game = unison(server, "sync/slot.dat", &local);
    EXPECT_EQ(game->variable("s.result"), "untouched");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string& post = requests[1];
    EXPECT_EQ(post.substr(0, post.find("\r\n")), "POST /save HTTP/1.1");
    const std::string boundary = testing::headerValue(post, "Content-Type");
    EXPECT_EQ(boundary.rfind("multipart/form-data; boundary=", 0), 0u);
    size_t at = 0;
    for (const std::string& part : std::vector<std::string>{
             "name=\"mode\"\r\n\r\nup\r\n", "name=\"appname\"\r\n\r\nmy game\r\n",
             "name=\"id\"\r\n\r\np1\r\n", "name=\"pass\"\r\n\r\ns&cret\r\n",
             "name=\"filename\"\r\n\r\nslot.dat\r\n", "name=\"filetime\"\r\n\r\n",
             "name=\"file\"; filename=\"sync/slot.dat\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                 local}) {
        const size_t found = post.find(part, at);
        EXPECT_NE(found, std::string::npos) << part;
        at = found == std::string::npos ? at : found;
    }
}

struct SFailureCase {
    const char* info;
    const char* upload;
    const char* error;
};

class SaveServerFailures : public ::testing::TestWithParam<SFailureCase> {};

TEST_P(SaveServerFailures, AreLoggedAndStoredInTheResult) {
    const SFailureCase& c = GetParam();
    CScriptedServer server(saveServer(c.info, "", answerWith("200 OK", c.upload)));
    const std::string local = "local";
    auto game = unison(server, "slot.dat", &local);
    EXPECT_EQ(game->variable("s.result"), c.error);
    EXPECT_TRUE(game->logContains(c.error));
    EXPECT_EQ(readSaveFile("slot.dat"), local);
}

INSTANTIATE_TEST_SUITE_P(Table, SaveServerFailures,
                         ::testing::Values(
                             // The server's own message, cut at its first comma.
                             SFailureCase{"NG,unknown player,really", "", "unknown player"},
                             SFailureCase{"OK", "", "情報取得中にサーバが不正な応答を返しました"},
                             SFailureCase{"", "", "情報取得中にサーバが不正な応答を返しました"},
                             SFailureCase{"OK,100", "NG,disk full", "disk full"},
                             SFailureCase{"OK,100", "ok", "アップロード中にサーバが不正な応答を返しました"},
                             SFailureCase{"OK,100", "", "アップロード中にサーバが不正な応答を返しました"}));

// The server's time is a decimal number of seconds: an answer whose time is anything else ("1e10", hex, none)
// is an invalid answer, and nothing goes up over the server's copy. Blanks and a line end around the number
// are no part of it.
TEST(SaveServer, AServerTimeThatIsNoNumberIsAnInvalidAnswer) {
    const std::string invalid = "情報取得中にサーバが不正な応答を返しました";
    const struct {
        const char* info;
        bool uploads;
    } cases[] = {
        {"OK,1e10", false},   {"OK,0x7fffffff", false}, {"OK,", false},     {"OK,12abc", false},
        {"OK,--5", false},    {"OK, ", false},          {"OK,1 2", false},  {"OK,100", true},
        {"OK,100\r\n", true}, {"OK, 100 ", true},       {"OK,100,x", true}, {"OK,+100", true},
    };
    const std::string local = "local";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        CScriptedServer server(saveServer(c.info, "", answerWith("200 OK", "OK")));
        auto game = unison(server, "slot.dat", &local);
        EXPECT_EQ(game->variable("s.result"), c.uploads ? "untouched" : invalid);
        EXPECT_EQ(game->logContains(invalid), !c.uploads);
        EXPECT_EQ(server.requests().size(), c.uploads ? 2u : 1u);
        EXPECT_EQ(readSaveFile("slot.dat"), local);
    }
}

// The server's message becomes the script's text: one longer than any text a script may hold makes the
// answer an invalid one.
TEST(SaveServer, AServerMessageLongerThanAnyTextIsAnInvalidAnswer) {
    const std::string message = "NG," + std::string(CCompute::kMaxTextBytes + 1, 'm');
    const std::string local = "local";
    const struct {
        const char* what;
        std::string info;
        std::string upload;
        const char* error;
    } cases[] = {
        {"information", message, "", "情報取得中にサーバが不正な応答を返しました"},
        {"upload", "OK,100", message, "アップロード中にサーバが不正な応答を返しました"},
    };
    for (const auto& c : cases) {
        CScriptedServer server(saveServer(c.info, "", answerWith("200 OK", c.upload)));
        auto game = unison(server, "slot.dat", &local);
        EXPECT_EQ(game->variable("s.result"), c.error) << c.what;
        EXPECT_EQ(readSaveFile("slot.dat"), local) << c.what;
    }
}

TEST(SaveServer, EqualTimesTransferNothing) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    game->writeFile("slot.dat", "local");
    const std::time_t local = getFileModifiedTime("slot.dat", nullptr, kEncodingUtf8, EFileBase::Save);
    CScriptedServer server(saveServer("OK," + std::to_string(local)));
    std::string error = "before";
    game->engine().getSaveData().syncWithServer(error, "slot.dat", server.url("/"), "a", "b", "c");
    EXPECT_EQ(error, "");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(readSaveFile("slot.dat"), "local");
}

// The server's URL is read as any other: without a path its requests go to "/", with their query, and its
// fragment never leaves. Its own query stays in the upload's target and goes before the information's.
TEST(SaveServer, TheServersUrlNamesTheTargetOfEachRequest) {
    const struct {
        const char* path;  // after "http://127.0.0.1:PORT"
        const char* information;
        const char* upload;
        bool withoutScheme = false;  // the server written as "127.0.0.1:PORT...", as games may write it
    } cases[] = {
        {"", "GET /?mode=info&appname=a&", "POST / HTTP/1.1"},
        {"/save#top", "GET /save?mode=info&appname=a&", "POST /save HTTP/1.1"},
        {"/save?v=2#top", "GET /save?v=2?mode=info&appname=a&", "POST /save?v=2 HTTP/1.1"},
        {"/save", "GET /save?mode=info&appname=a&", "POST /save HTTP/1.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.withoutScheme ? " without http://" : ""));
        CScriptedServer server(saveServer("OK,100", "", answerWith("200 OK", "OK")));
        auto game = startGame({{"main.iet", "[stop]\n"}});
        game->writeFile("slot.dat", "local");
        std::string error = "before";
        std::string url = server.url(c.path);
        if (c.withoutScheme) {
            url.erase(0, std::string("http://").size());
        }
        game->engine().getSaveData().syncWithServer(error, "slot.dat", url, "a", "b", "c");
        EXPECT_EQ(error, "");
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].rfind(c.information, 0), 0u) << requests[0].substr(0, 60);
        EXPECT_EQ(requests[1].rfind(c.upload, 0), 0u) << requests[1].substr(0, 60);
        EXPECT_EQ(testing::headerValue(requests[0], "Host"), "127.0.0.1:" + std::to_string(server.port()));
    }
}

// Times after 2038-01-19 are times like any other: a server's copy a second newer than a local file of 2100
// comes down, one a second older lets the local file go up, and equal times move nothing.
TEST(SaveServer, TimesAfter2038AreComparedWhole) {
    const std::string copy = saveFileHolding("server copy");
    const std::string local = "local copy";
    const std::chrono::sys_seconds written{std::chrono::seconds{4102444800}};  // 2100-01-01
    const struct {
        int serverAhead;     // the server's time less the local file's
        const char* second;  // the request after the information, its line's start; empty for none
        std::string left;
    } cases[] = {
        {1, "GET /save?mode=down&", copy},
        {-1, "POST /save ", local},
        {0, "", local},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverAhead);
        auto game = startGame({{"main.iet", "[stop]\n"}});
        game->writeFile("slot.dat", local);
        std::filesystem::last_write_time(std::filesystem::path(CFileBases::getSaveFolder()) / "slot.dat",
                                         std::chrono::file_clock::from_sys(written));
        const int64_t localTime = getFileModifiedTime("slot.dat", nullptr, kEncodingUtf8, EFileBase::Save);
        ASSERT_GT(localTime, int64_t{INT32_MAX});
        CScriptedServer server(saveServer("OK," + std::to_string(localTime + c.serverAhead),
                                          answerWith("200 OK", copy), answerWith("200 OK", "OK")));
        runUnison(*game, server, "slot.dat");
        EXPECT_EQ(game->variable("s.result"), "untouched");
        // Told apart, not printed: the copy is a save file's bytes.
        EXPECT_TRUE(readSaveFile("slot.dat") == c.left)
            << (c.left == copy ? "not the copy" : "not the local file");
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), *c.second != '\0' ? 2u : 1u);
        if (*c.second != '\0') {
            EXPECT_EQ(requests[1].rfind(c.second, 0), 0u) << requests[1].substr(0, 60);
        }
        if (c.serverAhead < 0) {
            EXPECT_NE(requests[1].find("name=\"filetime\"\r\n\r\n" + std::to_string(localTime) + "\r\n"),
                      std::string::npos);
        }
    }
}

TEST(SaveServer, ThePasswordNeverReachesTheLog) {
    CScriptedServer server(saveServer("NG,denied"));
    auto game = startGame(
        {{"main.iet", "[var name=t.pw data=top]\n[unison file=slot.dat server=\"" + server.url("/") +
                          "\" appname=a id=b pass=\"$t.pw + 'secret'\"]\n"
                          "[stop]\n"}});
    ASSERT_EQ(game->status(), CVelmora::Stopped);
    EXPECT_EQ(game->variable("s.result"), "denied");
    bool traced = false;
    for (const std::string& line : game->log()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        traced = traced || line.find("[unison") != std::string::npos;
    }
    EXPECT_TRUE(traced);
    EXPECT_TRUE(game->logContains("pass=\"****\""));
    // The server got it all the same.
    ASSERT_FALSE(server.requests().empty());
    EXPECT_NE(server.requests()[0].find("pass=topsecret"), std::string::npos);
}

TEST(SaveServer, AServerThatCannotBeReachedIsAFailure) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    std::string error;
    game->engine().getSaveData().syncWithServer(
        error, "slot.dat", "http://127.0.0.1:" + std::to_string(testing::unusedPort()) + "/", "a", "b", "c");
    EXPECT_FALSE(error.empty());
    game->engine().getSaveData().syncWithServer(error, "slot.dat", "https://127.0.0.1/", "a", "b", "c");
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(saveFileExists("slot.dat"));
}

// A server URL that gives a path and no server names no one: nothing is sent.
TEST(SaveServer, AServerUrlWithoutAServerSendsNothing) {
    CScriptedServer server(saveServer("OK,100"));
    auto game = startGame({{"main.iet", "[stop]\n"}});
    for (const std::string url : {"/save", "http:/save", "file:///save"}) {
        std::string error;
        game->engine().getSaveData().syncWithServer(error, "slot.dat", url, "a", "b", "c");
        EXPECT_EQ(error, "サーバへの接続に失敗しました") << url;
    }
    EXPECT_TRUE(server.requests().empty());
}

// A port beyond 16 bits is no other port: the password never reaches the port it would wrap to.
TEST(SaveServer, APortOutOfRangeSendsNothing) {
    CScriptedServer server(saveServer("OK,100"));
    auto game = startGame({{"main.iet", "[stop]\n"}});
    std::string error;
    game->engine().getSaveData().syncWithServer(
        error, "slot.dat", "http://127.0.0.1:" + std::to_string(server.port() + 65536) + "/", "a", "b", "c");
    EXPECT_EQ(error, "サーバへの接続に失敗しました");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace velmora
