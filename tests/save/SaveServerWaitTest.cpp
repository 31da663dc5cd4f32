// "unison" waits as a script does: the exchange runs on a thread of its own while the frames go on, the
// window's close and the game's end stop it at once, a window button keeps its outcome, a save of the file
// meanwhile is never replaced by the server's copy, and the floor ends a server that crawls.
#include <gtest/gtest.h>

#include "GlobalFileSupport.h"
#include "SaveServerSupport.h"
#include "SaveTestSupport.h"
#include "foundation/FilePaths.h"
#include "platform/null/CNullIpcSystem.h"
#include "script/CVelmora.h"
#include "tests/net/NetTestSupport.h"

namespace velmora {
namespace {

using testing::answerWith;
using testing::CScriptedServer;
using testing::runUntil;

const char kStopped[] = "終了が求められたため、サーバとの通信を中断しました";

std::string unisonTag(const CScriptedServer& server, const std::string& file = "slot.dat") {
    return "[unison file=" + file + " server=\"" + server.url("/save") + "\" appname=a id=b pass=c]\n";
}

// Boots a game of main.iet, with slot.dat holding local when given, and runs the first frame.
std::unique_ptr<CEngineHarness> bootGame(const std::string& script, const std::string* local = nullptr) {
    auto game = std::make_unique<CEngineHarness>(
        std::initializer_list<std::pair<const std::string, std::string>>{{"main.iet", script}}, kSaveGameIni);
    if (local != nullptr) {
        game->writeFile("slot.dat", *local);
    }
    EXPECT_FALSE(game->boot());
    game->step();
    return game;
}

// Runs frames until the server has the requests, without moving the clock.
bool frameUntilRequests(CEngineHarness& game, CScriptedServer& server, size_t requests) {
    return runUntil([&] {
        game.engine().update(game.clock().getMilliseconds());
        return server.requests().size() >= requests;
    });
}

// Against a server that trickles its answer (a byte every few milliseconds, for ever) the frame of the tag
// returns and the frames go on while the script waits; the window's close, which no handler of the game
// refuses, ends the game at once: the exchange stops where it is, says so in "s.result" and the log, and the
// local file stays as it was.
TEST(SaveServerWait, TheFramesGoOnWhileAServerTricklesAndTheWindowsCloseStopsTheExchange) {
    std::vector<std::string> trickle = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
    trickle.resize(100000, "1\r\nO\r\n");
    CScriptedServer server([&trickle](const std::string&) { return trickle; }, true);
    const std::string local = "local copy";
    auto game = bootGame("[var name=s.result data=untouched]\n" + unisonTag(server) +
                             "[debugprint data=passed]\n[stop]\n",
                         &local);
    EXPECT_EQ(game->status(), CVelmora::ServerWait);
    ASSERT_TRUE(frameUntilRequests(*game, server, 1));
    game->step(100);
    EXPECT_EQ(game->status(), CVelmora::ServerWait);
    EXPECT_FALSE(game->logContains("passed"));
    EXPECT_EQ(game->variable("s.result"), "untouched");
    EXPECT_FALSE(game->engine().onWindowButton(0));
    game->engine().onWindowDestroyed(false);
    EXPECT_EQ(game->variable("s.result"), kStopped);
    EXPECT_TRUE(game->logContains(kStopped));
    EXPECT_EQ(readSaveFile("slot.dat"), local);
    for (const auto& entry : std::filesystem::directory_iterator(CFileBases::getSaveFolder())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

// A window button that the game handles comes at once too, and its handler runs; the exchange goes on, and
// its outcome is not lost: it reaches "s.result" and the log when the server answers.
TEST(SaveServerWait, AWindowButtonKeepsTheExchangesOutcome) {
    CGatedServer server(saveServer("NG,denied"));
    auto game = bootGame("[setonwindowbutton button=0 label=closing]\n" + unisonTag(server.get()) +
                         "[debugprint data=passed]\n[stop]\n*closing\n[debugprint data=handled]\n[stop]\n");
    ASSERT_TRUE(frameUntilRequests(*game, server.get(), 1));
    EXPECT_TRUE(game->engine().onWindowButton(0));
    game->step();
    EXPECT_TRUE(game->logContains("handled"));
    EXPECT_EQ(game->status(), CVelmora::Stopped);
    server.open();
    EXPECT_TRUE(runUntil([&] {
        game->engine().update(game->clock().getMilliseconds());
        return game->variable("s.result") == "denied";
    }));
    EXPECT_TRUE(game->logContains("denied"));
    EXPECT_FALSE(game->logContains("passed"));
    EXPECT_FALSE(game->engine().getSaveData().isServerExchangeRunning());
}

// The exchange reads the local file as the game last saved it, and waits for that save without holding a
// frame: a save still on its way to the disk (the writer busy) keeps the exchange from starting, the frames
// going on, and the copy uploaded is the one that save wrote.
TEST(SaveServerWait, TheSaveBeforeTheTagIsWaitedForFrameByFrame) {
    CScriptedServer server(saveServer("OK,100", "", answerWith("200 OK", "OK")));
    const std::string local = "old copy";
    auto game = bootGame("[stop]\n", &local);
    CWriterHold hold(game->engine().getSaveData().getWriter());
    game->engine().getSaveData().save(true, false, "slot.dat");
    CScriptBlock tag("unison", 1);
    tag.params = {{"file", "slot.dat"}, {"server", server.url("/save")}};
    game->engine().executeTag(false, tag);
    game->step(5);
    EXPECT_EQ(game->status(), CVelmora::ServerWait);
    EXPECT_TRUE(server.requests().empty());
    hold.release();
    game->stepThroughServerExchange();
    const std::string saved = readSaveFile("slot.dat");
    EXPECT_NE(saved, local);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find(saved), std::string::npos);
}

// A save of the file that comes while the exchange runs (Lua's "tag" can make one while the script waits) is
// newer than the server's copy: the copy does not replace it, and "s.result" says so.
TEST(SaveServerWait, ASaveOfTheFileMeanwhileIsNotReplacedByTheServersCopy) {
    const std::string copy = saveFileHolding("server copy");
    CGatedServer server(saveServer("OK,2147483647", answerWith("200 OK", copy)));
    const std::string local = "old copy";
    auto game = bootGame(unisonTag(server.get()) + "[stop]\n", &local);
    ASSERT_TRUE(frameUntilRequests(*game, server.get(), 1));
    game->engine().getSaveData().save(true, false, "slot.dat");
    server.open();
    game->stepThroughServerExchange();
    EXPECT_EQ(server.get().requests().size(), 2u) << "the copy came down";
    const std::string saved = readSaveFile("slot.dat");
    EXPECT_NE(saved, copy);
    EXPECT_NE(saved, local);
    EXPECT_EQ(game->variable("s.result"), "同期の間にファイルが保存されたため、サーバのデータで置き換えませんでした");
}

// A save asked for just before the tag, whose global files the frame had not handed to the writer yet, is the
// file as the game last saved it, not a save made while the exchange ran: the server's newer copy of the
// global file replaces it, as it does once that save is on the disk.
TEST(SaveServerWait, TheGlobalFilesOfASaveJustBeforeTheTagTakeTheServersNewerCopy) {
    for (const SGlobalKind& file : kGlobalKinds) {
        SCOPED_TRACE(file.name);
        const std::string copy = makeGlobalFile(file.kind, {}, {{std::string(file.prefix) + "server", "1"}});
        CScriptedServer server(saveServer("OK,2147483647", answerWith("200 OK", copy)));
        auto game = bootGame("[var name=" + std::string(file.prefix) + "fresh data=1]\n[save]\n" +
                             "[var name=s.result data=untouched]\n" + unisonTag(server, file.name) +
                             "[debugprint data=passed]\n[stop]\n");
        game->stepThroughServerExchange();
        ASSERT_TRUE(game->logContains("passed"));
        EXPECT_EQ(game->variable("s.result"), "untouched");
        EXPECT_EQ(
            decodeGlobalFile(readSaveFile(file.name)).variables.count(std::string(file.prefix) + "server"),
            1u);
    }
}

// A debug skip does not stand still in the exchange's frame either: the frames return while it runs, and the
// skip goes on after it.
TEST(SaveServerWait, ADebugSkipGoesOnAfterTheExchange) {
    CGatedServer server(saveServer("NG,denied"));
    auto game = std::make_unique<CEngineHarness>(
        std::initializer_list<std::pair<const std::string, std::string>>{
            {"main.iet", unisonTag(server.get()) + "[debugprint data=passed]\n*target\n[stop]\n"}},
        kSaveGameIni);
    ASSERT_FALSE(game->boot());
    game->engine().setDebugSkipTarget(1000);
    game->step();
    ASSERT_TRUE(frameUntilRequests(*game, server.get(), 1));
    EXPECT_EQ(game->status(), CVelmora::ServerWait);
    server.open();
    game->stepThroughServerExchange();
    game->step();
    EXPECT_EQ(game->status(), CVelmora::Stopped);
    EXPECT_TRUE(game->logContains("passed"));
    EXPECT_EQ(game->variable("s.result"), "denied");
}

// The autosave that the window's close writes while the exchange runs keeps the script on the tag, and the
// stop is only logged, "s.result" staying as the script left it: the game continued from it exchanges again
// and reads that outcome, where it went on after the tag reading the stop as the exchange's.
TEST(SaveServerWait, TheAutosaveOfAnEndDuringTheExchangeExchangesAgain) {
    CGatedServer server(saveServer("NG,denied"));
    const std::string script = "[autosave allow=1]\n[var name=s.result data=untouched]\n" +
                               unisonTag(server.get()) + "[debugprint data=\"$'after ' + s.result\"]\n[stop]\n";
    auto game = bootGame(script);
    ASSERT_TRUE(frameUntilRequests(*game, server.get(), 1));
    game->engine().onWindowDestroyed(false);
    game->engine().finishPlayerFiles();
    EXPECT_TRUE(game->logContains(kStopped));
    EXPECT_EQ(game->variable("s.result"), "untouched");
    const std::string autosave = readSaveFile("autosave.dat");
    const std::string system = readSaveFile("system.dat");
    ASSERT_FALSE(autosave.empty());
    ASSERT_FALSE(system.empty());
    game.reset();

    CEngineHarness next({{"main.iet", script}, {"autosave.dat", autosave}, {"system.dat", system}},
                        kSaveGameIni);
    ASSERT_FALSE(next.boot());
    ASSERT_FALSE(next.engine().getSaveData().load("autosave.dat", false));
    server.open();
    EXPECT_TRUE(runUntil([&] {
        next.step();
        return next.status() == CVelmora::Stopped;
    }));
    EXPECT_TRUE(next.logContains("after denied"));
    EXPECT_FALSE(next.logContains(std::string("after ") + kStopped));
    EXPECT_EQ(server.get().requests().size(), 2u) << "the tag runs again";
}

// The floor on the tag's own path: against a server that sends its answer a byte every half second, the
// script is past the tag within 35 seconds, the error in "s.result"; at 10 KiB a second a copy comes down
// whole, however long it takes. The clock moves only as the network does.
TEST(SaveServerWait, AServerThatCrawlsIsLeftWithin35Seconds) {
    const std::string copy = saveFileHolding(noise(512 * 1024));
    const struct {
        const char* name;
        size_t pieceBytes;
        uint32_t stepMilliseconds;
        std::string result;
        bool replaced;
    } cases[] = {
        {"a byte every half second", 1, 500, "サーバとの通信が遅すぎるため、打ち切りました（30 秒で 1024 バイト未満）",
         false},
        {"10 KiB a second", 1024, 100, "untouched", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string local = "local copy";
        auto game = bootGame("[stop]\n", &local);
        auto network = pacedSaveServer(*game, "2147483647", copy);
        network->pieceBytes = c.pieceBytes;
        network->stepMilliseconds = c.stepMilliseconds;
        game->engine().getVariables().setString("s.result", "untouched");
        CScriptBlock tag("unison", 1);
        tag.params = {{"file", "slot.dat"}, {"server", "http://slow/save"}};
        const uint32_t started = game->clock().getMilliseconds();
        game->engine().executeTag(false, tag);
        game->stepThroughServerExchange();
        const uint32_t took = game->clock().getMilliseconds() - started;
        EXPECT_EQ(game->variable("s.result"), c.result);
        EXPECT_EQ(readSaveFile("slot.dat"), c.replaced ? copy : local);
        if (c.replaced) {
            EXPECT_GT(took, 35000u);
        } else {
            EXPECT_LT(took, 35000u);
        }
    }
}

// Once an exchange with a server has gone silent, those queued for that server (at another path of it too)
// end with it, each told in the log and "s.result", instead of waiting their own 30 seconds each; one queued
// for another server still runs. The clock moves only as the network does.
TEST(SaveServerWait, ExchangesQueuedForAServerThatWentSilentEndWithIt) {
    const std::string silent = "サーバから応答がありませんでした";
    auto game = bootGame("[stop]\n");
    auto network = std::make_shared<testing::CPacedNetwork>([](const std::string& request) {
        // The silent server takes the request and never answers.
        return request.find("\r\nHost: other\r\n") != std::string::npos ? answerWith("200 OK", "NG,denied")
                                                                        : std::string();
    });
    network->holdOpen = true;
    game->engine().setNetworkServices(network, std::make_shared<CNullIpcSystem>());
    const uint32_t started = game->clock().getMilliseconds();
    const std::pair<const char*, const char*> exchanges[] = {{"slot1.dat", "http://silent/save"},
                                                             {"slot2.dat", "http://silent/save"},
                                                             {"slot3.dat", "http://other/save"},
                                                             {"slot4.dat", "http://SILENT:80/elsewhere"}};
    for (const auto& [file, server] : exchanges) {
        CScriptBlock tag("unison", 1);
        tag.params = {{"file", file}, {"server", server}};
        game->engine().executeTag(false, tag);
    }
    game->stepThroughServerExchange();
    EXPECT_EQ(game->logCount(silent), 3u);
    EXPECT_EQ(game->variable("s.result"), "denied");
    const uint32_t took = game->clock().getMilliseconds() - started;
    EXPECT_GE(took, 30000u);
    EXPECT_LT(took, 45000u);
    size_t toSilent = 0;
    for (const std::string& request : network->requests) {
        toSilent += request.find("\r\nHost: other\r\n") == std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(toSilent, 1u);
    EXPECT_EQ(network->requests.size(), 2u);
}

}  // namespace
}  // namespace velmora
