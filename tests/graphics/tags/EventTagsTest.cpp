// The "seton…" and "delon…" tags run by the engine on small games: layer events fired by the pointer,
// engine events, sound and movie finishes, what the layer histories keep, and what a loaded slot brings
// back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "media/CSoundManager.h"
#include "media/IVideoLayer.h"
#include "tests/graphics/tags/EventTagTestSupport.h"
#include "tests/media/SoundTestSupport.h"

namespace velmora {
namespace {

using testing::installLayerStandIn;
using testing::layerAt;
using testing::makeLayer;
using testing::run;

constexpr int kLeftButton = 1;

// Every label notes itself in the log and stops.
const char kLabels[] =
    "*top\n[debugprint data=hit-top]\n[stop]\n"
    "*low\n[debugprint data=hit-low]\n[stop]\n"
    "*over\n[debugprint data=hit-over]\n[stop]\n"
    "*out\n[debugprint data=hit-out]\n[stop]\n"
    "*in\n[debugprint data=hit-dragin]\n[stop]\n"
    "*move\n[debugprint data=hit-move]\n[stop]\n"
    "*drop\n[debugprint data=hit-dragout]\n[stop]\n"
    "*kept\n[var name=t.kept data=1]\n[return]\n"
    "*removed\n[var name=t.removed data=1]\n[return]\n";

// Every test boots a fresh harness through start; the helpers below move the harness's pointer,
// step it, and read the lines the kLabels handlers print back from its log.
class EventTags : public ::testing::Test {
protected:
    // Boots a game whose "main.iet" runs script first, with more files; the layers "2" (above) and "1"
    // (below) cover (0, 0) to (20, 20) before the script's first block runs.
    void start(const std::string& script,
               const std::vector<std::pair<std::string, std::string>>& files = {}) {
        game.reset();  // the harness of an earlier start empties the settings the new one made
        // The main script runs the test's script, stops, then holds every label of kLabels;
        // other.iet stops at once and holds the same labels, so a test can jump there and check
        // that a handler still goes back to the file that registered it.
        game = std::make_unique<CEngineHarness>(
            std::initializer_list<std::pair<const std::string, std::string>>{
                {"main.iet", script + "\n[stop]\n" + kLabels},
                {"other.iet", std::string("[stop]\n") + kLabels}},
            testing::kLayerGameIni);
        // Extra files are written before boot so the booted game can already load them, such as
        // se/bell.wav for the sound test.
        for (const auto& [name, contents] : files) {
            game->writeFile(name, contents);
        }
        ASSERT_FALSE(game->boot());
        installLayerStandIn(game->engine());
        // Both layers cover the same 20 by 20 square at the origin, so a click at (5, 5) meets
        // both and penetration alone decides whether the lower one is reached.
        makeLayer(game->engine(), "2", 0, 0, 20, 20);
        makeLayer(game->engine(), "1", 0, 0, 20, 20);
        // makeLayer builds on the back page; the flip brings both layers forward so that pointer
        // events can find them.
        game->engine().getStage().flip();
        // The pointer starts at (50, 50), outside both layers, so this first step runs the
        // script's opening blocks without firing any rollover.
        pointAt(50, 50);
        game->step();
    }

    // Only sets the cursor; nothing reacts until the next step.
    void pointAt(int x, int y) {
        game->inputDevice().cursorX = x;
        game->inputDevice().cursorY = y;
    }

    // One step at the new place first lets hover handlers fire; the log is then emptied so that
    // afterwards it holds only what the click caused.
    void click(int x, int y) {
        pointAt(x, y);
        game->step();
        game->takeLog();
        game->tapKey(kLeftButton);
        game->step();
    }

    // Takes the whole log, so a second call sees only lines logged after the first; a match is any
    // line containing "hit-" plus the text, e.g. "top" matches the line printed by *top.
    bool hit(const std::string& what) {
        for (const std::string& line : game->takeLog()) {
            if (line.find("hit-" + what) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Flattens a layer's recorded history into tag names, appending ":label" when the block has
    // one, giving for instance {"lyc", "setonclick:low"}.
    std::vector<std::string> historyNames(const std::string& id) {
        std::vector<std::string> names;
        for (const CScriptBlock& b : game->engine().getSaveData().tagHistory[id]) {
            names.push_back(b.name + (b.hasParam("label") ? ":" + b.getParam("label") : ""));
        }
        return names;
    }

    // Replaced on every start and empty until the first one.
    std::unique_ptr<CEngineHarness> game;
};

// The tag names no file, yet the handler keeps main.iet, so a click made while the caret is in
// other.iet brings it back to main.iet.
TEST_F(EventTags, AClickJumpsToTheLabelInTheFileThatRegisteredIt) {
    start("[setonclick id=2 label=top]\n[jump file=other.iet]");
    ASSERT_EQ(game->status(), CVelmora::Stopped);
    EXPECT_EQ(game->engine().getCaret().file, "other.iet");
    click(5, 5);
    EXPECT_TRUE(hit("top"));
    EXPECT_EQ(game->engine().getCaret().file, "main.iet");
    // The layer was made by makeLayer rather than by lyc, so this registration is its only record,
    // and it carries the file that was filled in.
    const auto& history = game->engine().getSaveData().tagHistory["2"];
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].getParam("file"), "main.iet");
    // (40, 40) lies outside the 20 by 20 layer.
    click(40, 40);
    EXPECT_FALSE(hit("top")) << "beside the layer";
}

TEST_F(EventTags, OnlyAPenetratingClickReachesTheLayerBelow) {
    // Both values are run in one test; each start replaces the harness, so nothing carries over
    // from the first pass.
    for (const char* penetration : {"0", "1"}) {
        start(std::string("[setonclick id=2 label=top penetration=") + penetration +
              "][setonclick id=1 label=low]");
        click(5, 5);
        // The whole log is scanned with log(); the lower handler must have run exactly when
        // penetration is 1.
        const auto log = game->log();
        bool low = false;
        for (const std::string& line : log) {
            low = low || line.find("hit-low") != std::string::npos;
        }
        EXPECT_EQ(low, std::string(penetration) == "1") << penetration;
    }
}

TEST_F(EventTags, HoverAndDragRunTheirHandlersAndTheDragStaysInItsArea) {
    start("[setonrollover id=2 label=over][setonrollout id=2 label=out]");
    pointAt(5, 5);
    game->step();
    EXPECT_TRUE(hit("over"));
    // A second step with the pointer still inside fires nothing, because rollover runs once per
    // entry.
    game->step();
    EXPECT_FALSE(hit("over")) << "once per entry";
    pointAt(30, 30);
    game->step();
    EXPECT_TRUE(hit("out"));

    CVelmora& engine = game->engine();
    auto knob = layerAt(engine, "1");
    knob->setDraggable(true);
    knob->setDragArea(TRect<float>(0.0f, 0.0f, 31.0f, 11.0f));  // left 0 .. 30, top 0 .. 10
    run(engine, "setondragin", {{"id", "1"}, {"label", "in"}, {"file", "main.iet"}});
    run(engine, "setondrag", {{"id", "1"}, {"label", "move"}, {"file", "main.iet"}});
    run(engine, "setondragout", {{"id", "1"}, {"label", "drop"}, {"file", "main.iet"}});
    // Only rollover is taken off layer 2, which keeps its rollout handler; the press at (5, 5)
    // must still reach the drag handlers of layer 1 beneath it.
    run(engine, "delonrollover", {{"id", "2"}});
    pointAt(5, 5);
    game->step();
    game->takeLog();
    // The button is pressed and held rather than tapped, so it stays down through the move below.
    game->inputDevice().press(kLeftButton);
    game->step();
    EXPECT_TRUE(hit("dragin"));
    // The pointer moves by (100, 40) from the press, which would put the layer at (100, 40); the
    // drag area clamps it to left 30, top 10.
    pointAt(105, 45);
    game->step();
    EXPECT_TRUE(hit("move"));
    EXPECT_EQ(knob->getLeft(), 30.0f) << "held inside the drag area";
    EXPECT_EQ(knob->getTop(), 10.0f);
    game->inputDevice().release(kLeftButton);
    game->step();
    EXPECT_TRUE(hit("dragout"));
}

// Neither "none" nor "2.x" names a layer: no history is recorded and the engine's
// not-yet-supported message is not printed.
TEST_F(EventTags, AMissingLayerGetsNothingAndRecordsNothing) {
    start("[setonclick id=none label=top][setonrollover id=2.x label=top][delonclick id=none]");
    EXPECT_TRUE(game->engine().getSaveData().tagHistory.empty());
    EXPECT_FALSE(game->logContains("このタグはまだ使えません。"));
}

TEST_F(EventTags, RegisteringAgainReplacesTheRecordAndARemovalStaysLast) {
    start("[lyc id=b]");
    CVelmora& engine = game->engine();
    auto b = layerAt(engine, "b");
    ASSERT_NE(b, nullptr);
    // Four registrations leave a single setonclick record, holding the last label, low.
    for (const char* label : {"top", "low", "top", "low"}) {
        run(engine, "setonclick", {{"id", "b"}, {"label", label}});
    }
    run(engine, "setonrollover", {{"id", "b"}, {"label", "over"}});
    EXPECT_EQ(historyNames("b"), (std::vector<std::string>{"lyc", "setonclick:low", "setonrollover:over"}));
    // The removal drops the setonclick record and appends a delonclick record, so that a load
    // replays the removal.
    run(engine, "delonclick", {{"id", "b"}});
    EXPECT_FALSE(b->getEventHandler(ILayer::Click));
    EXPECT_TRUE(b->getEventHandler(ILayer::Rollover));
    EXPECT_EQ(historyNames("b"), (std::vector<std::string>{"lyc", "setonrollover:over", "delonclick"}));
    // A handler set by "lyevent" before the removal stays removed at a load: the removal is last.
    run(engine, "lyevent", {{"id", "b"}, {"type", "click"}, {"mode", "init"}, {"label", "top"}});
    // A second removal drops the earlier delonclick and appends a new one after lyevent:top,
    // keeping the removal last.
    run(engine, "delonclick", {{"id", "b"}});
    EXPECT_EQ(historyNames("b"),
              (std::vector<std::string>{"lyc", "setonrollover:over", "lyevent:top", "delonclick"}));
    // A new setonclick takes the place of the delonclick record at the end, while lyevent:top
    // stays.
    run(engine, "setonclick", {{"id", "b"}, {"label", "top"}});
    EXPECT_EQ(historyNames("b"),
              (std::vector<std::string>{"lyc", "setonrollover:over", "lyevent:top", "setonclick:top"}));
    // Replaying registers without recording.
    CScriptBlock replayed("setonclick", 9);
    replayed.params = {{"id", "b"}, {"label", "low"}};
    // The first argument true marks a replay, so the handler is set but the history keeps its four
    // entries.
    engine.executeTag(true, replayed);
    EXPECT_EQ(historyNames("b").size(), 4u);
}

TEST_F(EventTags, EngineEventsAreKeptInTheEngineAndRemoved) {
    start("");
    CVelmora& e = game->engine();
    // Each engine event is paired with the engine field that holds its block: seton stores the
    // block there with file filled in, and delon empties it, leaving the name empty.
    const struct {
        const char* event;
        CScriptBlock* block;
    } cases[] = {
        {"automodein", &e.onAutomodeIn},
        {"automodeout", &e.onAutomodeOut},
        {"commandskipin", &e.onCommandSkipIn},
        {"commandskipout", &e.onCommandSkipOut},
        {"controlskipin", &e.onControlSkipIn},
        {"controlskipout", &e.onControlSkipOut},
        {"hidein", &e.onHideIn},
        {"hideout", &e.onHideOut},
        {"backlogin", &e.onBacklogIn},
        {"backlogout", &e.onBacklogOut},
        {"dirchg", &e.onDirectionChange},
    };
    for (const auto& c : cases) {
        run(e, std::string("seton") + c.event, {{"label", "top"}});
        EXPECT_EQ(c.block->name, std::string("seton") + c.event);
        EXPECT_EQ(c.block->getParam("file"), "main.iet") << c.event;
        run(e, std::string("delon") + c.event, {});
        EXPECT_TRUE(c.block->name.empty()) << c.event;
    }
    // None of these events touch the layer histories.
    EXPECT_TRUE(e.getSaveData().tagHistory.empty());

    // keyrepeat=1 puts the block in pushRepeatHandlers and an absent or 0 keyrepeat puts it in
    // pushHandlers, so key 65 ends up in both maps and 66 only in pushHandlers; delonpush clears
    // the key from both maps.
    run(e, "setonpush", {{"key", "65"}, {"keyrepeat", "1"}, {"label", "top"}});
    run(e, "setonpush", {{"key", "65"}, {"label", "low"}});
    run(e, "setonpush", {{"key", "66"}, {"keyrepeat", "0"}, {"label", "low"}});
    EXPECT_EQ(e.pushRepeatHandlers.count(65), 1u);
    EXPECT_EQ(e.pushHandlers.count(65), 1u);
    EXPECT_EQ(e.pushHandlers.count(66), 1u);
    EXPECT_EQ(e.pushRepeatHandlers.count(66), 0u);
    run(e, "delonpush", {{"key", "65"}});
    EXPECT_EQ(e.pushHandlers.count(65) + e.pushRepeatHandlers.count(65), 0u);

    // With a button number the block is keyed in windowButtonHandlers; without one it fills the
    // single windowButtonHandler.
    run(e, "setonwindowbutton", {{"button", "0"}, {"label", "top"}});
    run(e, "setonwindowbutton", {{"label", "low"}});
    EXPECT_EQ(e.windowButtonHandlers.at(0).getParam("label"), "top");
    EXPECT_EQ(e.windowButtonHandler.getParam("label"), "low");
    run(e, "delonwindowbutton", {{"button", "0"}});
    run(e, "delonwindowbutton", {});
    EXPECT_TRUE(e.windowButtonHandlers.empty());
    EXPECT_TRUE(e.windowButtonHandler.name.empty());
}

TEST_F(EventTags, AKeyRegisteredWithSetonpushJumps) {
    start("[setonpush key=65 label=top]");
    game->takeLog();
    game->tapKey(65);
    game->step(2);  // the press and, for keys decided on release, the release
    EXPECT_TRUE(hit("top"));
}

// A key whose target the game does not have (a label or a script missing, by a jump or a call) is told as a
// jump tag tells it, once for the press, at the line that registered it even when the script has moved to
// another file since; a missing script is told as such. The script stays where it was.
TEST_F(EventTags, AnEventThatLeadsNowhereIsTold) {
    // Judging by the cases, kPlace is printed for a missing label and kFile for a missing script,
    // whether the target is reached by a jump or a call.
    const char kPlace[] = "指定された場所は見つかりません。";
    const char kFile[] = "指定されたファイルが見つかりません。";
    const struct {
        const char* target;
        const char* told;
    } cases[] = {
        {"label=nowhere", kPlace},
        {"file=gone.iet label=top", kFile},
        {"label=nowhere call=1", kPlace},
        {"file=gone.iet call=1", kFile},
        {"file=other.iet label=nowhere", kPlace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        start(std::string("[setonpush key=65 ") + c.target + "]\n[jump file=other.iet]");
        ASSERT_EQ(game->engine().getCaret().file, "other.iet");
        game->takeLog();
        game->tapKey(65);
        game->step(2);
        size_t told = 0;
        for (const std::string& line : game->takeLog()) {
            if (line.find(kPlace) != std::string::npos || line.find(kFile) != std::string::npos) {
                ++told;
                EXPECT_NE(line.find(std::string("main.iet(1): [setonpush")), std::string::npos) << line;
                EXPECT_NE(line.find(c.told), std::string::npos) << line;
            }
        }
        // Exactly one report per case, with the game stopped and no call left pushed, even for the
        // call=1 targets.
        EXPECT_EQ(told, 1u);
        EXPECT_EQ(game->status(), CVelmora::Stopped);
        EXPECT_TRUE(game->engine().getCallStack().empty());
    }
}

// A handler that names neither a tag nor a macro is told at the line that registered it, however the
// registration was made and wherever the script stands when it fires.
TEST_F(EventTags, AMissingHandlerIsToldAtTheLineThatRegisteredIt) {
    const char* registrations[] = {
        "[setonclick id=2 handler=nosuch]",
        "[lyevent id=2 type=click mode=init handler=nosuch]",
        "[setonpush key=65 handler=nosuch]",
    };
    for (const char* registration : registrations) {
        SCOPED_TRACE(registration);
        start(std::string("\n") + registration + "\n[jump file=other.iet]");
        ASSERT_EQ(game->engine().getCaret().file, "other.iet");
        // Each case gets both a click on layer 2 and key 65; only the event that was registered
        // fires, so exactly one report is expected.
        click(5, 5);
        game->tapKey(65);
        game->step(2);
        const std::vector<std::string> lines = game->takeLog();
        size_t told = 0;
        for (const std::string& line : lines) {
            if (line.find("未知のタグ、または未定義のマクロです。") != std::string::npos) {
                ++told;
                EXPECT_NE(line.find("main.iet(2): [nosuch "), std::string::npos) << line;
            }
        }
        EXPECT_EQ(told, 1u);
    }
}

TEST_F(EventTags, SoundFinishesRunTheirHandlersUntilRemoved) {
    // Handlers that call a label and return, so that every finish of the frame is seen.
    start(
        "[seplay id=a file=se/bell][seplay id=b file=se/bell][splay file=se/bell loop=0]"
        "[setonsoundfinish id=a file=main.iet label=a call=1]"
        "[setonsoundfinish id=b file=main.iet label=b call=1][delonsoundfinish id=b]"
        "[setonsoundfinish file=main.iet label=music call=1]"
        "[setonsoundfinish id=none file=main.iet label=none call=1][delonsoundfinish id=none]"
        "[stop]\n*a\n[var name=t.a data=1]\n[return]\n*b\n[var name=t.b data=1]\n[return]\n"
        "*music\n[var name=t.music data=1]\n[return]\n*none\n[var name=t.none data=1]\n[return]",
        {{"se/bell.wav", testing::makeWave(1, 8000, 8, std::string(800, '\x90'))}});
    CVelmora& engine = game->engine();
    // seplay ids a and b open two sound-effect channels, while splay goes to the BGM player, whose
    // finish uses the handler without an id.
    ASSERT_EQ(engine.seChannels.size(), 2u);
    // A tenth of a second of sound, fed to the output in two-second halves: it ends after two seconds.
    for (int i = 0;
         i < 200 && engine.getBgmManager().getState(engine.bgmSoundId) != ESoundPlayerState::Stopped; ++i) {
        game->step();
    }
    // One more step after the BGM stops lets the finish handlers of that frame run.
    game->step();
    EXPECT_EQ(game->variable("t.a"), "1");
    EXPECT_EQ(game->variable("t.music"), "1");
    EXPECT_EQ(game->variable("t.b"), "") << "removed";
    // id=none has no channel, and its registration is removed anyway.
    EXPECT_EQ(game->variable("t.none"), "");
}

// A fixture of the movie tests: a short MJA movie that does not loop.
std::string countingMovie() {
    // Reads the movie as raw bytes from the source tree; if the file cannot be opened the test
    // fails and an empty string is returned.
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/media/data/count.mja", std::ios::binary);
    EXPECT_TRUE(in.good());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(EventTags, ALayerMovieFinishRunsItsHandlerUntilRemoved) {
    start("", {{"mov/count.mja", countingMovie()}});
    CVelmora& engine = game->engine();
    // Each movie layer gets a call handler to its own label in kLabels, *kept or *removed, which
    // sets a variable and returns.
    for (const char* id : {"kept", "removed"}) {
        run(engine, "video", {{"id", id}, {"file", "mov/count.mja"}});
        ASSERT_NE(layerAt(engine, id), nullptr);
        run(engine, "setonvideofinish", {{"id", id}, {"file", "main.iet"}, {"label", id}, {"call", "1"}});
    }
    run(engine, "delonvideofinish", {{"id", "removed"}});
    run(engine, "setonvideofinish", {{"id", "2"}, {"label", "top"}});  // no movie there: nothing
    // Movies advance as their layers are drawn, once the pages have flipped.
    engine.getStage().flip();
    // Loops until the removed movie stops, for at most 120 frames; both layers play the same
    // movie, so kept is expected to have finished by then too.
    for (int i = 0; i < 120 && layerAt(engine, "removed")->isVideoPlaying(); ++i) {
        game->step();
        engine.draw();
    }
    // One more step lets the finish handler of kept run.
    game->step();
    EXPECT_FALSE(layerAt(engine, "kept")->isVideoPlaying());
    EXPECT_EQ(game->variable("t.kept"), "1");
    EXPECT_EQ(game->variable("t.removed"), "");
}

TEST_F(EventTags, ALoadedSlotBringsTheRegistrationsBack) {
    start(
        "[lyc id=b left=0 top=0][setonclick id=b file=main.iet label=top]"
        "[lyc id=c left=40 top=0][setonclick id=c file=main.iet label=low][delonclick id=c]"
        "[setonpush key=65 file=main.iet label=low]");
    CVelmora& engine = game->engine();
    CSaveData& data = engine.getSaveData();
    // Both histories are read before the save so they can be compared after the load.
    const std::vector<std::string> recordedB = historyNames("b");
    const std::vector<std::string> recordedC = historyNames("c");
    // c was never clicked, but its removal is recorded so that a load leaves it without a handler.
    EXPECT_EQ(recordedC, (std::vector<std::string>{"lyc", "delonclick"}));
    data.save(true, true, "slot.dat");
    // Changes made after the save, which the load must undo.
    run(engine, "delonclick", {{"id", "b"}});
    run(engine, "delonpush", {{"key", "65"}});
    // load returns true on failure; replaying the saved histories restores both layers and the key
    // handler.
    ASSERT_FALSE(data.load("slot.dat", true));
    EXPECT_EQ(historyNames("b"), recordedB) << "replaying records nothing";
    EXPECT_EQ(historyNames("c"), recordedC);
    EXPECT_EQ(engine.pushHandlers.count(65), 1u);
    auto b = layerAt(engine, "b");
    auto c = layerAt(engine, "c");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(b->getEventHandler(ILayer::Click));
    EXPECT_FALSE(c->getEventHandler(ILayer::Click));
    // The flip brings the reloaded layers forward so the click at (5, 5) can reach b.
    engine.getStage().flip();
    game->step();
    click(5, 5);
    EXPECT_TRUE(hit("top"));
}

}  // namespace
}  // namespace velmora
