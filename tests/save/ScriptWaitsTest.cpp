// The script's waits in a running game: a wait that the game's Lua starts around a save's wait nests with it,
// whichever ends first; a Lua call's exchanges with a save server all run, and a tag that reads a file whose
// exchange has not ended waits for it; a small save costs no frame of its own.
#include <gtest/gtest.h>

#include <functional>

#include "SaveServerSupport.h"
#include "SaveTestSupport.h"
#include "foundation/FilePaths.h"
#include "script/CVelmora.h"
#include "tests/net/NetTestSupport.h"

namespace velmora {
namespace {

using testing::answerWith;
using testing::runUntil;

// Runs frames, without moving the clock, until done holds; every frame must end.
bool frameUntil(CEngineHarness& game, const std::function<bool()>& done) {
    return runUntil([&] {
        CFrameGuard guard(std::chrono::seconds(20));
        game.engine().update(game.clock().getMilliseconds());
        return done();
    });
}

void frames(CEngineHarness& game, int count) {
    for (int i = 0; i < count; ++i) {
        CFrameGuard guard(std::chrono::seconds(20));
        game.engine().update(game.clock().getMilliseconds());
    }
}

std::string luaUnison(const std::string& file, const testing::CScriptedServer& server) {
    return "{'unison', file = '" + file + "', server = '" + server.url("/save") +
           "', appname = 'a', id = 'b', pass = 'c'}";
}

// A wait that Lua starts while a save's wait is in force, or just before it begins (the onSave hook runs
// inside the save tag), ends in its own time: whichever of the two ends first, the script waits on for the
// other, and the tag after the save runs once, when both are done. The writer is held and the server gated,
// so that the test chooses the order.
TEST(ScriptWaits, AWaitLuaStartsAroundASavesWaitNestsWithIt) {
    const struct {
        const char* name;
        const char* hook;  // the hook that starts the other wait
        bool httpget;      // else unison
        bool saveEndsFirst;
    } cases[] = {
        {"onSave starts unison, the save ends first", "onSave", false, true},
        {"onSave starts unison, the exchange ends first", "onSave", false, false},
        {"onSave starts httpget, the save ends first", "onSave", true, true},
        {"onSave starts httpget, the answer comes first", "onSave", true, false},
        {"onEnterFrame starts unison during the save, the save ends first", "onEnterFrame", false, true},
        {"onEnterFrame starts unison during the save, the exchange ends first", "onEnterFrame", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CGatedServer server(c.httpget ? testing::CScriptedServer::Script([](const std::string&) {
            return std::vector<std::string>{answerWith("200 OK", "answered")};
        })
                                      : saveServer("NG,denied"));
        const std::string other = c.httpget ? "{'httpget', url = '" + server.get().url("/ask") +
                                                  "', varname_data = 't.answer'}"
                                            : luaUnison("u.dat", server.get());
        // onEnterFrame starts the exchange once the script waits for its save (status 10).
        const std::string lua = "started = false\n"
                                "function arm(e) e:setEventHandler{" + std::string(c.hook) + " = 'hook'} end\n"
                                "function hook(e)\n"
                                "  if started or (" + std::string(c.hook == std::string("onEnterFrame") ? "true" : "false") +
                                " and e:getScriptStatus() ~= 10) then return end\n"
                                "  started = true\n"
                                "  e:tag(" + other + ")\n"
                                "end\n";
        CEngineHarness game({{"main.iet", "[lua]\n" + lua + "[/lua]\n[var name=s.result data=untouched]\n"
                                          "[calllua function=arm]\n[save file=a.dat]\n[var name=t.after data=$t.after+1]\n"
                                          "[stop]\n"}},
                            kSaveGameIni);
        ASSERT_FALSE(game.boot());
        CWriterHold hold(game.engine().getSaveData().getWriter());
        auto otherEnded = [&] {
            return c.httpget ? game.variable("t.answer") == "answered" : game.variable("s.result") == "denied";
        };
        ASSERT_TRUE(frameUntil(game, [&] { return server.get().requests().size() == 1; }));
        frames(game, 3);
        EXPECT_EQ(game.variable("t.after"), "");
        if (c.saveEndsFirst) {
            hold.release();
            ASSERT_TRUE(saveFileExists("a.dat"));
            frames(game, 3);
            EXPECT_EQ(game.variable("t.after"), "") << "the other wait is still in force";
            server.open();
        } else {
            server.open();
            ASSERT_TRUE(frameUntil(game, otherEnded));
            frames(game, 3);
            EXPECT_EQ(game.variable("t.after"), "") << "the save's wait is still in force";
            hold.release();
        }
        ASSERT_TRUE(frameUntil(game, [&] { return game.status() == CVelmora::Stopped; }));
        EXPECT_EQ(game.variable("t.after"), "1") << "the tag after the save runs once";
        EXPECT_TRUE(otherEnded());
    }
}

// One Lua call that syncs two files: both are exchanged, the second after the first, and the script waits
// for both; nothing is refused.
TEST(ScriptWaits, EveryUnisonOfALuaCallIsExchanged) {
    testing::CScriptedServer server(saveServer("OK,100", "", answerWith("200 OK", "OK")));
    const std::string lua = "function sync(e)\n  e:tag(" + luaUnison("u.dat", server) + ")\n  e:tag(" +
                            luaUnison("v.dat", server) + ")\nend\n";
    CEngineHarness game({{"main.iet", "[lua]\n" + lua + "[/lua]\n[var name=s.result data=untouched]\n"
                                      "[calllua function=sync]\n[var name=t.after data=1]\n[stop]\n"}},
                        kSaveGameIni);
    game.writeFile("u.dat", saveFileHolding("u"));
    game.writeFile("v.dat", saveFileHolding("v"));
    ASSERT_FALSE(game.boot());
    ASSERT_TRUE(frameUntil(game, [&] { return game.status() == CVelmora::Stopped; }));
    EXPECT_EQ(game.variable("s.result"), "untouched");
    EXPECT_EQ(game.logCount("前の unison"), 0u);
    size_t uploads = 0;
    for (const std::string& request : server.requests()) {
        uploads += request.rfind("POST ", 0) == 0;
    }
    EXPECT_EQ(uploads, 2u);
    EXPECT_EQ(game.variable("t.after"), "1");
}

// A Lua call that syncs a slot and then loads it loads what the exchange leaves: the server's newer copy.
TEST(ScriptWaits, ALoadOfASlotWhoseExchangeRunsWaitsForIt) {
    const std::string script = "[stop]\n*go\n[calllua function=f]\n[var name=t.after data=1]\n[stop]\n";
    // The server's copy: the same game, saved with mark=server.
    std::string copy;
    {
        CEngineHarness maker({{"main.iet", script}}, kSaveGameIni);
        ASSERT_FALSE(maker.boot());
        maker.step();
        maker.engine().getVariables().setString("mark", "server");
        maker.engine().getSaveData().save(true, false, "slot.dat");
        copy = readSaveFile("slot.dat");
    }
    ASSERT_FALSE(copy.empty());
    CGatedServer server(saveServer("OK,2147483647", answerWith("200 OK", copy)));
    const std::string lua = "function f(e)\n  e:tag(" + luaUnison("slot.dat", server.get()) +
                            ")\n  e:tag{'load', file = 'slot.dat'}\nend\n";
    CEngineHarness game({{"main.iet", "[lua]\n" + lua + "[/lua]\n" + script}}, kSaveGameIni);
    ASSERT_FALSE(game.boot());
    game.step();
    game.engine().getVariables().setString("mark", "local");
    game.engine().getSaveData().save(true, false, "slot.dat");
    game.engine().getSaveData().flushWrites();
    ASSERT_FALSE(game.engine().jumpTo("go", ""));
    ASSERT_TRUE(frameUntil(game, [&] { return server.get().requests().size() == 1; }));
    frames(game, 3);
    EXPECT_EQ(game.variable("mark"), "local") << "nothing is loaded before the exchange ends";
    EXPECT_EQ(game.variable("t.after"), "");
    server.open();
    ASSERT_TRUE(frameUntil(game, [&] { return game.variable("mark") == "server"; }));
    EXPECT_EQ(readSaveFile("slot.dat"), copy);
    frames(game, 2);
    EXPECT_EQ(game.status(), CVelmora::Stopped);
    EXPECT_EQ(game.variable("t.after"), "") << "the loaded game goes on where it was saved";
}

// A save whose slot is written within its frame costs the script no frame: fifty saves of a small slot in a
// loop run in a few frames, not one frame each.
TEST(ScriptWaits, SmallSavesCostNoFrameOfTheirOwn) {
    CEngineHarness game({{"main.iet", "[var name=t.n data=0]\n[loop estimate=$t.n<50]\n[save file=loop.dat]\n"
                                      "[var name=t.n data=$t.n+1]\n[/loop]\n[stop]\n"}},
                        kSaveGameIni);
    ASSERT_FALSE(game.boot());
    int count = 0;
    while (game.status() != CVelmora::Stopped && count < 1000) {
        game.step();
        ++count;
    }
    EXPECT_EQ(game.variable("t.n"), "50");
    EXPECT_LE(count, 25) << "frames for 50 saves";
}

}  // namespace
}  // namespace velmora
