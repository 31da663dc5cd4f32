// The script's waits in a running game: a wait that the game's Lua starts around a save's wait nests with it,
// whichever ends first; a Lua call's exchanges with a save server all run, and a tag that reads a file whose
// exchange has not ended waits for it; a small save costs no frame of its own.
#include <gtest/gtest.h>

#include <functional>

#include "SaveServerSupport.h"
#include "SaveTestSupport.h"
#include "foundation/FilePaths.h"
#include "script/CVelmora.h"
#include "tests/graphics/tags/LayerTagTestSupport.h"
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
    // Slots made by games of their own, before the test's game.
    const std::string uCopy = saveFileHolding("u");
    const std::string vCopy = saveFileHolding("v");
    const std::string lua = "function sync(e)\n  e:tag(" + luaUnison("u.dat", server) + ")\n  e:tag(" +
                            luaUnison("v.dat", server) + ")\nend\n";
    CEngineHarness game({{"main.iet", "[lua]\n" + lua + "[/lua]\n[var name=s.result data=untouched]\n"
                                      "[calllua function=sync]\n[var name=t.after data=1]\n[stop]\n"}},
                        kSaveGameIni);
    game.writeFile("u.dat", uCopy);
    game.writeFile("v.dat", vCopy);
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

// A Lua call that syncs a slot and then loads it loads what the exchange leaves: the server's newer copy. The
// load names the slot as the sync does, or writes a character of it in another form ("〜" U+301C and "～"
// U+FF5E are one file to a lookup).
TEST(ScriptWaits, ALoadOfASlotWhoseExchangeRunsWaitsForIt) {
    const std::string script = "[stop]\n*go\n[calllua function=f]\n[var name=t.after data=1]\n[stop]\n";
    const std::pair<std::string, std::string> names[] = {{"slot.dat", "slot.dat"},
                                                         {"a\u301C.dat", "a\uFF5E.dat"}};
    for (const auto& [synced, loaded] : names) {
        SCOPED_TRACE(loaded);
        // The server's copy: the same game, saved with mark=server.
        std::string copy;
        {
            CEngineHarness maker({{"main.iet", script}}, kSaveGameIni);
            ASSERT_FALSE(maker.boot());
            maker.step();
            maker.engine().getVariables().setString("mark", "server");
            maker.engine().getSaveData().save(true, false, synced);
            copy = readSaveFile(synced);
        }
        ASSERT_FALSE(copy.empty());
        CGatedServer server(saveServer("OK,2147483647", answerWith("200 OK", copy)));
        const std::string lua = "function f(e)\n  e:tag(" + luaUnison(synced, server.get()) +
                                ")\n  e:tag{'load', file = '" + loaded + "'}\nend\n";
        CEngineHarness game({{"main.iet", "[lua]\n" + lua + "[/lua]\n" + script}}, kSaveGameIni);
        ASSERT_FALSE(game.boot());
        game.step();
        game.engine().getVariables().setString("mark", "local");
        game.engine().getSaveData().save(true, false, synced);
        game.engine().getSaveData().flushWrites();
        ASSERT_FALSE(game.engine().jumpTo("go", ""));
        ASSERT_TRUE(frameUntil(game, [&] { return server.get().requests().size() == 1; }));
        frames(game, 3);
        EXPECT_EQ(game.variable("mark"), "local") << "nothing is loaded before the exchange ends";
        EXPECT_EQ(game.variable("t.after"), "");
        server.open();
        ASSERT_TRUE(frameUntil(game, [&] { return game.variable("mark") == "server"; }));
        EXPECT_EQ(readSaveFile(synced), copy);
        frames(game, 2);
        EXPECT_EQ(game.status(), CVelmora::Stopped);
        EXPECT_EQ(game.variable("t.after"), "") << "the loaded game goes on where it was saved";
    }
}

// A save whose slot is written within its frame costs the script no frame: fifty saves of a small slot in a
// loop run in a few frames, not one frame each. A frame's time is made long enough for any disk under load:
// the rule is what is tested, not the disk's speed.
TEST(ScriptWaits, SmallSavesCostNoFrameOfTheirOwn) {
    CEngineHarness game({{"main.iet", "[var name=t.n data=0]\n[loop estimate=$t.n<50]\n[save file=loop.dat]\n"
                                      "[var name=t.n data=$t.n+1]\n[/loop]\n[stop]\n"}},
                        kSaveGameIni);
    ASSERT_FALSE(game.boot());
    game.engine().frameMilliseconds = 60000;
    int count = 0;
    while (game.status() != CVelmora::Stopped && count < 1000) {
        game.step();
        ++count;
    }
    EXPECT_EQ(game.variable("t.n"), "50");
    EXPECT_LE(count, 25) << "frames for 50 saves";
}

// An httpget that writes its answer over a file whose exchange has not ended (a Lua call that syncs a slot
// and then downloads into it) sends its request once the exchange has ended: the file ends as the later tag
// leaves it, not replaced by the server's copy after the download.
TEST(ScriptWaits, ADownloadIntoAFileWhoseExchangeRunsWaitsForIt) {
    const std::string copy = saveFileHolding("the server's copy");
    CGatedServer server(saveServer("OK,2147483647", answerWith("200 OK", copy)));
    testing::CScriptedServer web(answerWith("200 OK", "downloaded"));
    const std::string lua = "function f(e)\n  e:tag(" + luaUnison("slot.dat", server.get()) +
                            ")\n  e:tag{'httpget', url = '" + web.url("/file") +
                            "', filename = 'slot.dat', varname_code = 't.code'}\nend\n";
    CEngineHarness game({{"main.iet", "[lua]\n" + lua + "[/lua]\n[calllua function=f]\n[var name=t.after data=1]\n"
                                      "[stop]\n"},
                         {"slot.dat", saveFileHolding("local")}},
                        kSaveGameIni);
    ASSERT_FALSE(game.boot());
    ASSERT_TRUE(frameUntil(game, [&] { return server.get().requests().size() == 1; }));
    frames(game, 3);
    EXPECT_TRUE(web.requests().empty()) << "the download waits for the exchange";
    server.open();
    ASSERT_TRUE(frameUntil(game, [&] { return game.status() == CVelmora::Stopped; }));
    EXPECT_EQ(web.requests().size(), 1u);
    EXPECT_EQ(game.variable("t.code"), "200");
    EXPECT_EQ(game.variable("t.after"), "1");
    EXPECT_EQ(readSaveFile("slot.dat"), "downloaded");
}

// Frames until done holds, at most limit of them.
bool stepUntil(CEngineHarness& game, const std::function<bool()>& done, int limit = 400) {
    for (int frame = 0; frame < limit && !done(); ++frame) {
        game.step();
    }
    return done();
}

// A tween's event calls a subroutine while the script waits for a synchronous tween, a transition without
// input or a text input; that wait ends while the call runs. The return comes back to the wait ended, and
// the script goes on, in the game and in a slot saved during the call alike.
TEST(ScriptWaits, AWaitThatEndsDuringACallMadeInItIsOverWhenTheCallReturns) {
    const struct {
        const char* what;
        const char* tag;
        bool input;  // the text input, which the test ends
    } waits[] = {
        {"sync tween", "[lytween id=10 param=left from=0 to=200 time=300 sync=1]", false},
        {"transition without input", "[trans type=1 time=300 input=0]", false},
        {"text input", "[ime varname=t.name]", true},
    };
    for (const auto& wait : waits) {
        for (const bool saved : {false, true}) {
            SCOPED_TRACE(std::string(wait.what) + (saved ? ", a slot saved during the call" : ""));
            const std::string script = std::string("[lyc id=10 file=red.png]\n") +
                                       "[lytween id=10 param=top from=0 to=10 time=100 call=1 label=sub]\n" +
                                       wait.tag +
                                       "\n[var name=t.after data=1]\n[stop]\n"
                                       "*sub\n[wait time=1000]\n[var name=t.sub data=1]\n[return]\n";
            CEngineHarness game({{"main.iet", script}}, kSaveGameIni);
            game.writeFile("red.png", testing::solidPng(16, 8, kSurfaceArgb, 0xFFFF0000u));
            ASSERT_FALSE(game.boot());
            CVelmora& e = game.engine();
            ASSERT_TRUE(stepUntil(game, [&] { return !e.getCallStack().empty(); })) << "the event's call";
            ASSERT_EQ(e.getCallStack().back().status, CVelmora::TimedWait);
            if (wait.input) {
                e.onTextInputEnd();
            }
            if (saved) {
                e.getSaveData().save(true, true, "c.dat");
                e.getSaveData().flushWrites();
                CEngineHarness next({{"main.iet", script}, {"c.dat", readSaveFile("c.dat")}}, kSaveGameIni);
                next.writeFile("red.png", testing::solidPng(16, 8, kSurfaceArgb, 0xFFFF0000u));
                ASSERT_FALSE(next.boot());
                ASSERT_FALSE(next.engine().getSaveData().load("c.dat", true));
                EXPECT_TRUE(stepUntil(next, [&] { return next.status() == CVelmora::Stopped; }));
                EXPECT_EQ(next.variable("t.sub"), "1");
                EXPECT_EQ(next.variable("t.after"), "1");
                continue;
            }
            EXPECT_TRUE(stepUntil(game, [&] { return game.status() == CVelmora::Stopped; }));
            EXPECT_EQ(game.variable("t.sub"), "1");
            EXPECT_EQ(game.variable("t.after"), "1") << "the tag after the wait runs once the call returns";
        }
    }
}

}  // namespace
}  // namespace velmora
