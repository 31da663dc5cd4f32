// The global and system files of a long game: written once a frame off the frame, their read marks kept
// encoded and followed change by change, replaced whole or not at all, waited for by loads and the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <vector>

#include "GlobalFileSupport.h"
#include "foundation/SystemServices.h"
#include "lua/CLua.h"
#include "platform/null/CNullSystemServices.h"
#include "save/CGlobalFileWriter.h"
#include "script/CVelmora.h"
#include "tests/lua/LuaTestSupport.h"

namespace velmora {
namespace {

std::map<std::string, std::set<int>> marksOf(CVelmora& engine) {
    std::map<std::string, std::set<int>> out;
    for (const std::string& file : engine.readMarks.getFiles()) {
        out[file] = engine.readMarks.getIndexes(file);
    }
    return out;
}

// Enough marks that writing them takes the writer a while: a reader that did not wait would miss them.
void markMany(CVelmora& engine, int count) {
    for (int i = 0; i < count; ++i) {
        engine.readMarks.mark("long.iet", i * 3);
    }
}

TEST(GlobalSave, ManySavesInOneFrameWriteTheFilesOnce) {
    // Saves from Lua do not wait for their slots: all of them run in the first frame.
    auto game = startGame({{"main.iet",
                            "[lua]\nfunction saves(self) self:tag{'save', file = 'one.dat'} "
                            "self:tag{'var', name = 'g.b', data = '2'} self:tag{'save', file = 'two.dat'} end\n"
                            "[/lua]\n[var name=g.a data=1]\n[calllua function=saves]\n[var name=g.c data=3]\n@\n"}});
    ASSERT_EQ(game->status(), CVelmora::ClickWait);
    CSaveData& data = game->engine().getSaveData();
    data.flushWrites();
    const CGlobalFileWriter& files = data.getGlobalFiles();
    EXPECT_EQ(files.getGlobalWrites(), 1u);
    EXPECT_EQ(files.getSystemWrites(), 1u);
    EXPECT_TRUE(saveFileExists("one.dat"));
    EXPECT_TRUE(saveFileExists("two.dat"));
    const SGlobalFile global = decodeGlobalFile(readSaveFile("saveg.dat"));
    ASSERT_TRUE(global.valid);
    EXPECT_EQ(global.variables,
              (std::map<std::string, std::string>{{"g.a", "1"}, {"g.b", "2"}, {"g.c", "3"}}));

    // Frames that change nothing write nothing.
    game->step(3);
    data.flushWrites();
    EXPECT_EQ(files.getGlobalWrites(), 1u);

    // Saves outside a frame wait for the end of the next one.
    game->engine().getVariables().setString("g.d", "4");
    for (int i = 0; i < 5; ++i) {
        data.save(false, true, "");
    }
    CSaveWriter::waitForAll();
    EXPECT_EQ(files.getGlobalWrites(), 1u);
    game->step();
    data.flushWrites();
    EXPECT_EQ(files.getGlobalWrites(), 2u);
    EXPECT_EQ(decodeGlobalFile(readSaveFile("saveg.dat")).variables.at("g.d"), "4");
}

TEST(GlobalSave, AWriteThatWaitsTakesInTheNewerSnapshots) {
    const std::filesystem::path folder = testing::makeTestFolder("velmora_global");
    CFileBases::setSaveFolder(folder.string());
    {
        auto files = std::make_shared<CGlobalFileWriter>();
        CSaveWriter writer;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        writer.postTask("busy", [released]() {
            released.wait();
            return false;
        });
        for (int i = 0; i < 3; ++i) {
            CGlobalFileWriter::SSnapshot snapshot;
            SReadMarkChanges::SFile& marks = snapshot.marks.files.emplace_back();
            marks.name = "a.iet";
            marks.added = {i, 10 + i};
            CVelmoraVariables variables;
            variables.setString("g.step", std::to_string(i));
            variables.setString("s.step", std::to_string(i));
            snapshot.globals = variables.takeChanges("g.");
            snapshot.system = variables.takeChanges("s.");
            files->post(writer, std::move(snapshot));
        }
        release.set_value();
        writer.waitIdle();
        EXPECT_TRUE(writer.takeFailures().empty());
        EXPECT_EQ(files->getGlobalWrites(), 1u);
        EXPECT_EQ(files->getSystemWrites(), 1u);
        const SGlobalFile global = decodeGlobalFile(testing::readFileBelow(folder, "saveg.dat"));
        ASSERT_TRUE(global.valid);
        EXPECT_EQ(global.marks.at("a.iet"), (std::set<int>{0, 1, 2, 10, 11, 12}));
        EXPECT_EQ(global.variables.at("g.step"), "2");
        auto system = openPayload(testing::readFileBelow(folder, "system.dat"));
        ASSERT_NE(system, nullptr);
        std::map<std::string, std::string> systemVariables;
        EXPECT_FALSE(system->readStringMap(systemVariables, 1));
        EXPECT_EQ(systemVariables.at("s.step"), "2");
    }
    CFileBases::reset();
    std::filesystem::remove_all(folder);
}

// Every way the read marks change, each followed by a global save: the file always lists exactly the
// engine's marks, each once.
TEST(GlobalSave, TheFileFollowsEveryChangeOfTheReadMarks) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    CVelmora& e = game->engine();
    CSaveData& data = e.getSaveData();
    std::string written;
    const struct {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"a few new marks",
         [&] {
             for (int i = 0; i < 10; ++i) e.readMarks.mark("a.iet", i);
         }},
        {"marks already there", [&] { e.readMarks.mark("a.iet", 3); }},
        {"more new marks than the bits hold",
         [&] {
             for (int i = 1000; i < 3000; ++i) e.readMarks.mark("a.iet", i);
             e.readMarks.mark("b.iet", 5);
         }},
        {"marks set anew",
         [&] {
             e.readMarks.setIndexes("c.iet", {1, 2, 3});
             e.readMarks.setIndexes("a.iet", {7});
             e.readMarks.mark("a.iet", 8);
         }},
        {"all marks dropped",
         [&] {
             e.readMarks.clear();
             e.readMarks.mark("d.iet", 4);
         }},
        {"marks dropped and made again",
         [&] {
             e.readMarks.clear();
             e.readMarks.mark("d.iet", 4);
             e.readMarks.mark("e.iet", 0);
         }},
        {"an older file loaded",
         [&] {
             ASSERT_FALSE(
                 data.loadBytes(reinterpret_cast<const uint8_t*>(written.data()), written.size(), "old.dat"));
         }},
    };
    for (const auto& step : steps) {
        step.change();
        data.save(false, true, "");
        data.flushWrites();
        const std::string bytes = readSaveFile("saveg.dat");
        const SGlobalFile global = decodeGlobalFile(bytes);
        ASSERT_TRUE(global.valid) << step.what;
        EXPECT_EQ(global.marks, marksOf(e)) << step.what;
        size_t marks = 0;
        for (const auto& [file, indexes] : global.marks) {
            marks += indexes.size();
        }
        EXPECT_EQ(global.listed, marks) << step.what;
        if (written.empty()) {
            written = bytes;
        }
    }
}

// Every flush to the disk fails.
class CFailingDisk : public CNullSystemServices {
public:
    bool flushToDisk(std::FILE*) override { return true; }
};

TEST(GlobalSave, AFailedWriteLeavesTheOldFileAndTheNextOneCatchesUp) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    CVelmora& e = game->engine();
    CSaveData& data = e.getSaveData();
    e.getVariables().setString("g.v", "old");
    e.readMarks.mark("a.iet", 1);
    data.save(false, true, "");
    data.flushWrites();
    const std::string before = readSaveFile("saveg.dat");
    ASSERT_TRUE(decodeGlobalFile(before).valid);

    ISystemServices* services = getSystemServices();
    CFailingDisk failing;
    setSystemServices(&failing);
    e.getVariables().setString("g.v", "new");
    e.readMarks.mark("a.iet", 42);
    data.save(false, false, "");
    data.flushWrites();
    setSystemServices(services);

    EXPECT_TRUE(game->logContains("セーブデータを書き込めませんでした file:saveg.dat"));
    EXPECT_EQ(readSaveFile("saveg.dat"), before);
    // No temporary file is left.
    for (const auto& entry : std::filesystem::directory_iterator(CFileBases::getSaveFolder())) {
        EXPECT_EQ(entry.path().extension(), entry.path().filename() == "main.iet" ? ".iet" : ".dat")
            << entry.path();
    }

    // The marks of the failed write are not lost: the next write has them.
    data.save(false, true, "");
    data.flushWrites();
    const SGlobalFile after = decodeGlobalFile(readSaveFile("saveg.dat"));
    ASSERT_TRUE(after.valid);
    EXPECT_EQ(after.variables.at("g.v"), "new");
    EXPECT_EQ(after.marks.at("a.iet"), (std::set<int>{1, 42}));
}

TEST(GlobalSave, ALoadRightAfterAWriteReadsTheNewFile) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    CVelmora& e = game->engine();
    ASSERT_FALSE(saveFileExists("saveg.dat"));
    markMany(e, 200000);
    e.getVariables().setString("g.x", "7");
    e.getSaveData().save(false, false, "");
    game->step();  // the frame's end hands the write over
    // Changes that ask for no save.
    e.getVariables().remove("g.x");
    e.readMarks.clear();
    ASSERT_FALSE(e.getSaveData().load("saveg.dat", false));
    EXPECT_EQ(game->variable("g.x"), "7");
    EXPECT_EQ(e.readMarks.getIndexes("long.iet").size(), 200000u);
}

// Lua functions for a frame that runs long: "passTime(ms)" turns the test's clock, "lookForGlobals()" sets
// the global "seen" to whether "saveg.dat" is on the disk once the writes handed over so far are done
// (without handing over anything itself).
int passTime(lua_State* L) {
    static_cast<CManualClock*>(lua_touserdata(L, lua_upvalueindex(1)))
        ->advance(static_cast<uint32_t>(luaL_checkinteger(L, 1)));
    return 0;
}

int lookForGlobals(lua_State* L) {
    CSaveWriter::waitForAll();
    lua_pushboolean(
        L, std::filesystem::exists(std::filesystem::path(CFileBases::getSaveFolder()) / "saveg.dat"));
    lua_setglobal(L, "seen");
    return 0;
}

struct SLateCase {
    const char* what;
    // Runs in one frame after a save that makes the global files due; LAG stands for the time it lets pass.
    std::string script;
    uint32_t lag;
    bool written;
};

// Saves of one frame still share one write of the global files, but a frame that runs long does not hold
// them back for more than a short, fixed time: the script's next block or the next save hands them over.
TEST(GlobalSave, AFrameThatRunsLongStillWritesTheFilesSoon) {
    const uint32_t bound = CSaveData::kGlobalFilesLatency;
    const SLateCase cases[] = {
        {"next block, in time", "[calllua function=wait]\n[var name=x data=1]\n[calllua function=look]\n",
         bound - 1, false},
        {"next block, late", "[calllua function=wait]\n[var name=x data=1]\n[calllua function=look]\n", bound,
         true},
        {"next save in Lua, late", "[calllua function=saveAgain]\n", bound, true},
        {"next save in Lua, in time", "[calllua function=saveAgain]\n", bound - 1, false},
    };
    for (const SLateCase& c : cases) {
        auto game = std::make_unique<CEngineHarness>(
            std::initializer_list<std::pair<const std::string, std::string>>{
                {"main.iet",
                 "[lua]\nfunction wait(self) passTime(lag) end\n"
                 "function saveAgain(self) passTime(lag) self:tag{'save', file = 'two.dat'} "
                 "lookForGlobals() end\n"
                 "function look(self) lookForGlobals() end\n[/lua]\n"
                 "[var name=g.a data=1]\n[save]\n" +
                     c.script + "[stop]\n"}},
            kSaveGameIni);
        ASSERT_FALSE(game->boot());
        lua_State* L = game->engine().getLua().getState();
        lua_pushlightuserdata(L, &game->clock());
        lua_pushcclosure(L, passTime, 1);
        lua_setglobal(L, "passTime");
        lua_pushcfunction(L, lookForGlobals);
        lua_setglobal(L, "lookForGlobals");
        lua_pushinteger(L, static_cast<lua_Integer>(c.lag));
        lua_setglobal(L, "lag");
        game->step();
        ASSERT_EQ(game->status(), CVelmora::Stopped) << c.what;
        EXPECT_EQ(luaText(*game, "seen"), c.written ? "true" : "false") << c.what;
        // Once the frame is over the files are there either way, written once.
        CSaveData& data = game->engine().getSaveData();
        data.flushWrites();
        EXPECT_TRUE(saveFileExists("saveg.dat")) << c.what;
        EXPECT_EQ(data.getGlobalFiles().getGlobalWrites(), 1u) << c.what;
    }
}

// The name of the i-th variable of a crowded file: seven digits, so that the names are in order as the
// engine writes them.
std::string crowdName(const std::string& prefix, size_t i) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07zu", i);
    return prefix + "crowd" + digits;
}

// A global file of the kind with count variables of crowdName, as the engine writes one.
std::string globalFileWithVariables(char kind, const std::string& prefix, size_t count,
                                    const std::string& value = "1") {
    TVariableList variables;
    variables.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        variables.emplace_back(crowdName(prefix, i), value);
    }
    return makeGlobalFile(kind, {}, variables);
}

size_t countVariablesBeginning(CVelmora& engine, const std::string& prefix) {
    size_t count = 0;
    for (const auto& entry : engine.getVariables().getEntries()) {
        count += entry.first.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return count;
}

struct SCrowdedFile {
    const char* name;
    char kind;
    const char* prefix;
};

class GlobalFileVariables : public ::testing::TestWithParam<SCrowdedFile> {};

// A global file brings no more variables than the bound, however many it lists: the rest is dropped with
// one logged error that names the file, and the game starts.
TEST_P(GlobalFileVariables, AreReadUpToTheirBound) {
    const SCrowdedFile& c = GetParam();
    const size_t bound = CVelmoraVariables::kMaxSavedVariables;
    CEngineHarness game(
        {{"main.iet", "[stop]\n"}, {c.name, globalFileWithVariables(c.kind, c.prefix, bound + 3)}},
        "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\nNO_SAVE=1\n");
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(game.status(), CVelmora::Stopped);
    CVelmora& e = game.engine();
    EXPECT_EQ(countVariablesBeginning(e, std::string(c.prefix) + "crowd"), bound);
    EXPECT_EQ(game.variable(crowdName(c.prefix, 0)), "1");
    EXPECT_EQ(game.variable(crowdName(c.prefix, bound - 1)), "1");
    EXPECT_FALSE(hasVariable(game, crowdName(c.prefix, bound)));
    const std::vector<std::string> log = game.takeLog();
    ASSERT_EQ(log.size(), 1u) << (log.empty() ? "" : log.back());
    EXPECT_NE(log[0].find("変数が多すぎます（" + std::to_string(bound) + " 個まで）"), std::string::npos)
        << log[0];
    EXPECT_NE(log[0].find(c.name), std::string::npos) << log[0];
}

std::string mebibytes(size_t bytes) {
    return std::to_string(bytes >> 20);
}

// How many variables of crowdName with values of valueBytes fit the bound of a file's bytes.
size_t variablesWithinBytes(const std::string& prefix, size_t valueBytes) {
    return CVelmoraVariables::kMaxSavedVariableBytes / (crowdName(prefix, 0).size() + valueBytes);
}

// Nor more bytes of names and values than their bound: long values at the bound of their number would fill
// the memory at every start. The rest is dropped with one logged error that names the file.
TEST_P(GlobalFileVariables, AreReadUpToTheirBytes) {
    const SCrowdedFile& c = GetParam();
    const std::string value(64 << 10, 'v');
    const size_t fit = variablesWithinBytes(c.prefix, value.size());
    CEngineHarness game(
        {{"main.iet", "[stop]\n"}, {c.name, globalFileWithVariables(c.kind, c.prefix, fit + 40, value)}},
        "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\nNO_SAVE=1\n");
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(countVariablesBeginning(game.engine(), std::string(c.prefix) + "crowd"), fit);
    EXPECT_EQ(game.variable(crowdName(c.prefix, fit - 1)), value);
    const std::vector<std::string> log = game.takeLog();
    ASSERT_EQ(log.size(), 1u) << (log.empty() ? "" : log.back());
    EXPECT_NE(
        log[0].find("変数のデータが多すぎます（" + mebibytes(CVelmoraVariables::kMaxSavedVariableBytes) + " MiB まで）。" +
                    crowdName(c.prefix, fit) + " ほか 39 個 を読み込みません"),
        std::string::npos)
        << log[0];
    EXPECT_NE(log[0].find(c.name), std::string::npos) << log[0];
}

// The engine writes a global file within the bounds its load reads, keeping (of variables all set by the
// game) the first in name order, and says so once, not at every write.
TEST_P(GlobalFileVariables, AreWrittenWithinTheBoundsTheirLoadReads) {
    const SCrowdedFile& c = GetParam();
    const std::string value(64 << 10, 'v');
    const size_t fit = variablesWithinBytes(c.prefix, value.size());
    auto game = startGame({{"main.iet", "@\n[stop]\n"}});
    CVelmora& e = game->engine();
    // Made in reverse, so that the store's order is not the names'.
    for (size_t i = fit + 40; i-- > 0;) {
        e.getVariables().setString(crowdName(c.prefix, i), value);
    }
    game->takeLog();
    for (int save = 0; save < 2; ++save) {
        e.getSaveData().save(false, true, "");
        e.getSaveData().flushWrites();
    }
    const std::vector<std::string> log = game->takeLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const std::string& line) {
                                return line.find("変数のデータが多すぎます（" +
                                                 mebibytes(CVelmoraVariables::kMaxSavedVariableBytes) + " MiB まで）。" +
                                                 crowdName(c.prefix, fit) + " ほか 39 個 を保存しません") !=
                                           std::string::npos &&
                                       line.find(c.name) != std::string::npos;
                            }),
              1);
    char kind = 0;
    const auto reader = openPayload(readSaveFile(c.name), &kind);
    ASSERT_NE(reader, nullptr);
    std::map<std::string, std::string> saved;
    reader->readStringMap(saved, kind == 'G' ? 2 : 1);
    size_t crowd = 0;
    for (const auto& [name, text] : saved) {
        crowd += name.compare(0, std::string(c.prefix).size() + 5, std::string(c.prefix) + "crowd") == 0 ? 1 : 0;
    }
    EXPECT_EQ(crowd, fit);
    EXPECT_EQ(saved.count(crowdName(c.prefix, fit - 1)), 1u);
    EXPECT_EQ(saved.count(crowdName(c.prefix, fit)), 0u);
}

// A file at its bound of variables keeps the game's own newest one: the game sets a flag that comes after
// every old name, and the next runs read it back, run after run, while the file stays within its bounds.
TEST_P(GlobalFileVariables, KeepTheGamesOwnNewestAtTheirBound) {
    const SCrowdedFile& c = GetParam();
    const std::string flag = std::string(c.prefix) + "zz_flag";
    std::string file = globalFileWithVariables(c.kind, c.prefix, CVelmoraVariables::kMaxSavedVariables);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const std::string script =
            "[var name=t.before data=$" + flag + "]\n[var name=" + flag + " data=1]\n[exit]\n";
        CEngineHarness game({{"main.iet", script}, {c.name, file}}, kSaveGameIni);
        ASSERT_FALSE(game.boot());
        game.step();
        if (run > 0) {
            EXPECT_EQ(game.variable("t.before"), "1");
        }
        const std::filesystem::path folder = CFileBases::getSaveFolder();
        game.endEngine();
        file = testing::readFileBelow(folder, c.name);
        char kind = 0;
        const auto reader = openPayload(file, &kind);
        ASSERT_NE(reader, nullptr);
        std::map<std::string, std::string> saved;
        reader->readStringMap(saved, kind == 'G' ? 2 : 1);
        EXPECT_LE(saved.size(), CVelmoraVariables::kMaxSavedVariables);
        EXPECT_EQ(saved.count(flag) != 0 ? saved.at(flag) : "", "1");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, GlobalFileVariables,
                         ::testing::Values(SCrowdedFile{"saveg.dat", 'G', "g."},
                                           SCrowdedFile{"system.dat", 'X', "s."}),
                         [](const auto& info) { return std::string(1, info.param.kind); });

// A "saveg.dat" whose read marks are files, each with its marks, and one "g." variable after them.
std::string globalFileWithMarks(const TMarkList& files) { return makeGlobalFile('G', files, {{"g.after", "1"}}); }

// The read marks of a global file stop at the bounds of scripts and of marks: what lies within them is
// kept, the rest dropped with one logged error, and the variables behind them are read all the same.
TEST(GlobalSave, ReadMarksAreReadUpToTheirBounds) {
    const size_t files = CSaveData::kMaxMarkFiles;
    // The highest mark a script may have: its bits fill the bound of all marks in this many scripts.
    const int32_t last = CSaveData::kMaxMarkIndex;
    const size_t fullScripts = static_cast<size_t>(CSaveData::kMaxMarkBits / (int64_t{last} + 1));
    struct SCase {
        const char* what;
        std::vector<std::pair<std::string, std::vector<int32_t>>> marks;
        size_t keptFiles;
        bool logged;
    } cases[] = {{"scripts", {}, files, true}, {"marks", {}, fullScripts, true}, {"within", {}, 3, false}};
    for (size_t i = 0; i < files + 2; ++i) {
        cases[0].marks.push_back({"s" + std::to_string(i) + ".iet", {static_cast<int32_t>(i % 7)}});
    }
    for (size_t i = 0; i < fullScripts + 1; ++i) {
        cases[1].marks.push_back({"big" + std::to_string(i) + ".iet", {0, last}});
    }
    cases[2].marks = {{"a.iet", {1, 2}}, {"b.iet", {}}, {"c.iet", {last}}};
    for (const SCase& c : cases) {
        CEngineHarness game({{"main.iet", "[stop]\n"}, {"saveg.dat", globalFileWithMarks(c.marks)}},
                            "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\nNO_SAVE=1\n");
        ASSERT_FALSE(game.boot()) << c.what;
        const CReadMarks& marks = game.engine().readMarks;
        const std::vector<std::string> kept = marks.getFiles();
        EXPECT_EQ(kept.size(), c.keptFiles) << c.what;
        EXPECT_EQ(marks.getIndexes(c.marks[0].first),
                  std::set<int>(c.marks[0].second.begin(), c.marks[0].second.end()))
            << c.what;
        EXPECT_EQ(game.variable("g.after"), "1") << c.what;
        const std::vector<std::string> log = game.takeLog();
        ASSERT_EQ(log.size(), c.logged ? 1u : 0u) << c.what;
        if (c.logged) {
            EXPECT_NE(log[0].find("既読データが多すぎます（" + std::to_string(files) + " ファイル"),
                      std::string::npos)
                << log[0];
            EXPECT_NE(log[0].find("saveg.dat"), std::string::npos) << log[0];
        }
    }
}

// The read marks of a file at its bounds keep what the game has just read: marks of scripts that come after
// every old one, made by the run, are there at the next start, run after run.
TEST(GlobalSave, ReadMarksAtTheirBoundsKeepWhatTheGameRead) {
    // Old scripts whose highest marks fill the bound of the marks' bits.
    const int32_t highest = CSaveData::kMaxMarkIndex;
    const auto scripts = static_cast<size_t>(CSaveData::kMaxMarkBits / (int64_t{highest} + 1));
    std::vector<std::pair<std::string, std::vector<int32_t>>> old;
    for (size_t i = 0; i < scripts; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "a%06zu.iet", i);
        old.push_back({name, {0, highest}});
    }
    std::string file = globalFileWithMarks(old);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        CEngineHarness game({{"main.iet", "[jump file=zz.iet]\n"},
                             {"zz.iet", "[var name=t.a data=1]\n[var name=t.b data=2]\n[exit]\n"},
                             {"saveg.dat", file}},
                            kSaveGameIni);
        ASSERT_FALSE(game.boot());
        if (run > 0) {
            EXPECT_TRUE(game.engine().readMarks.isRead("zz.iet", 1));
            EXPECT_TRUE(game.engine().readMarks.isRead("main.iet", 0));
        }
        game.step();
        const std::filesystem::path folder = CFileBases::getSaveFolder();
        game.endEngine();
        file = testing::readFileBelow(folder, "saveg.dat");
        const SGlobalFile global = decodeGlobalFile(file);
        ASSERT_TRUE(global.valid);
        EXPECT_EQ(global.marks.count("zz.iet"), 1u);
        EXPECT_LE(global.marks.size(), CSaveData::kMaxMarkFiles);
    }
}

struct SEndCase {
    const char* what;
    const char* script;
    // Saves outside any frame, just before the end.
    bool saveOutsideAFrame;
};

class GlobalSaveAtTheEnd : public ::testing::TestWithParam<SEndCase> {};

TEST_P(GlobalSaveAtTheEnd, LeavesTheNewestDataOnTheDisk) {
    const SEndCase& c = GetParam();
    auto game = std::make_unique<CEngineHarness>(
        std::initializer_list<std::pair<const std::string, std::string>>{{"main.iet", c.script}},
        kSaveGameIni);
    ASSERT_FALSE(game->boot());
    CVelmora& e = game->engine();
    markMany(e, 200000);
    game->step();
    if (c.saveOutsideAFrame) {
        e.getVariables().setString("g.last", "bye");
        e.getSaveData().save(false, true, "");
    } else {
        ASSERT_EQ(game->status(), CVelmora::Exit);
    }
    const std::filesystem::path folder = CFileBases::getSaveFolder();
    game->endEngine();
    const SGlobalFile global = decodeGlobalFile(testing::readFileBelow(folder, "saveg.dat"));
    ASSERT_TRUE(global.valid);
    EXPECT_EQ(global.variables.at("g.last"), "bye");
    EXPECT_EQ(global.marks.at("long.iet").size(), 200000u);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlobalSaveAtTheEnd,
                         ::testing::Values(SEndCase{"exit", "[var name=g.last data=bye]\n[exit]\n", false},
                                           SEndCase{"outside", "[stop]\n", true}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace velmora
