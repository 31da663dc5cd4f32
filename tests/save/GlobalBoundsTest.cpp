// The bounds of the global and system files: a file that an earlier build of the engine wrote is read whole
// and written back whole, and an entry past a bound is dropped alone, named in the log, wherever it stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "GlobalFileSupport.h"
#include "save/CGlobalFileWriter.h"
#include "script/CVelmora.h"

namespace velmora {
namespace {

class GlobalFileBounds : public ::testing::TestWithParam<SGlobalKind> {};

// "PREFIXflag000" to "PREFIXflag099": the flags of a game, after every name that begins with a to e.
TVariableList hundredFlags(const std::string& prefix) {
    TVariableList flags;
    for (int i = 0; i < 100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%sflag%03d", prefix.c_str(), i);
        flags.emplace_back(name, std::to_string(i));
    }
    return flags;
}

// The file's variables as the game has them after its start, and as its next write leaves them on the disk.
void expectKeptWhole(const SGlobalKind& c, const TVariableList& variables, const char* what) {
    CEngineHarness game({{"main.iet", "[stop]\n"}, {c.name, makeGlobalFile(c.kind, {}, variables)}},
                        kErrorLogIni);
    ASSERT_FALSE(game.boot()) << what;
    game.step();
    CVelmoraVariables& store = game.engine().getVariables();
    size_t kept = 0;
    for (const auto& [name, value] : variables) {
        const CVariant* found = store.find(name);
        kept += found != nullptr && found->getText() == value ? 1 : 0;
    }
    EXPECT_EQ(kept, variables.size()) << what;
    EXPECT_EQ(game.takeLog(), std::vector<std::string>()) << what;
    CSaveData& data = game.engine().getSaveData();
    data.save(false, true, "");
    data.flushWrites();
    const SGlobalFile written = decodeGlobalFile(readSaveFile(c.name));
    ASSERT_TRUE(written.valid) << what;
    size_t writtenWhole = 0;
    for (const auto& [name, value] : variables) {
        auto found = written.variables.find(name);
        writtenWhole += found != written.variables.end() && found->second == value ? 1 : 0;
    }
    EXPECT_EQ(writtenWhole, variables.size()) << what;
}

// count variables "PREFIXvNNNNNNN" of value "1".
TVariableList manyVariables(const std::string& prefix, size_t count) {
    TVariableList many;
    many.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%sv%07zu", prefix.c_str(), i);
        many.emplace_back(name, "1");
    }
    return many;
}

// count variables "PREFIXlargeNNN" of 64 KiB each, name and value.
TVariableList largeVariables(const std::string& prefix, int count) {
    TVariableList large;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%slarge%03d", prefix.c_str(), i);
        large.emplace_back(name, std::string((size_t{64} << 10) - std::string(name).size(), 'v'));
    }
    return large;
}

// Files within the largest bounds any build of the engine had (1,048,576 variables and 16 MiB of their names
// and values), written in name order as builds write them: a variable of 9 MiB before a game's flags, and
// nearly as many variables and bytes as that build kept (room left for the variables the engine sets itself,
// "s.engineversion" and the like, which come first). Each is read whole and written back whole.
TEST_P(GlobalFileBounds, AFileAnEarlierBuildWroteIsReadAndWrittenBackWhole) {
    const SGlobalKind& c = GetParam();
    const std::string prefix = c.prefix;

    TVariableList blobFirst = {{prefix + "blob", std::string(size_t{9} << 20, 'b')}};
    const TVariableList flags = hundredFlags(prefix);
    blobFirst.insert(blobFirst.end(), flags.begin(), flags.end());
    expectKeptWhole(c, blobFirst, "flags behind a 9 MiB variable");

    expectKeptWhole(c, manyVariables(prefix, 1048576 - 64), "1,048,512 variables");
    expectKeptWhole(c, largeVariables(prefix, 255), "16 MiB less 64 KiB of names and values");
}

// A variable larger than the bound of a file's bytes, anywhere among the others, is left out alone: those
// after it are read, and the log names it.
TEST_P(GlobalFileBounds, AVariablePastTheBoundIsLeftOutAloneWhenRead) {
    const SGlobalKind& c = GetParam();
    const std::string prefix = c.prefix;
    TVariableList variables = {{prefix + "aa", "first"},
                               {prefix + "big", std::string(CVelmoraVariables::kMaxSavedVariableBytes, 'b')}};
    const TVariableList flags = hundredFlags(prefix);
    variables.insert(variables.end(), flags.begin(), flags.end());
    CEngineHarness game({{"main.iet", "[stop]\n"}, {c.name, makeGlobalFile(c.kind, {}, variables)}},
                        kErrorLogIni + "NO_SAVE=1\n");
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(game.variable(prefix + "aa"), "first");
    EXPECT_FALSE(hasVariable(game, prefix + "big"));
    size_t kept = 0;
    for (const auto& [name, value] : flags) {
        kept += game.variable(name) == value ? 1 : 0;
    }
    EXPECT_EQ(kept, flags.size());
    const std::vector<std::string> log = game.takeLog();
    ASSERT_EQ(log.size(), 1u) << (log.empty() ? "" : log.back());
    EXPECT_NE(log[0].find("変数のデータが多すぎます（"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(prefix + "big を読み込みません"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(c.name), std::string::npos) << log[0];
}

// What a copy keeps of a file it read is what the start read of it, within the bounds, not the file's whole
// payload: a file far past them costs its size only while it is read.
TEST_P(GlobalFileBounds, WhatACopyKeepsOfAFileIsWhatItReadOfIt) {
    const SGlobalKind& c = GetParam();
    const std::string prefix = c.prefix;
    TVariableList variables = {{prefix + "aa", "first"}};
    for (int i = 0; i < 4; ++i) {
        variables.emplace_back(prefix + "big" + std::to_string(i),
                               std::string(CVelmoraVariables::kMaxSavedVariableBytes / 2, 'b'));
    }
    CEngineHarness game({{"main.iet", "[stop]\n"}, {c.name, makeGlobalFile(c.kind, {}, variables)}}, kErrorLogIni);
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(game.variable(prefix + "aa"), "first");
    const size_t kept = game.engine().getSaveData().getGlobalFiles().getImageBytes(c.kind == 'G' ? 0 : 1);
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, CVelmoraVariables::kMaxSavedVariableBytes + 1024);
}

struct SWrittenCase {
    const char* what;
    size_t bigBytes;
    bool bigKept;
};

// A game sets a variable, a long one and another in one run: the next run has each one that fits the file,
// and a variable past the bound goes alone, named in the log of the run that wrote the file.
TEST_P(GlobalFileBounds, AVariablePastTheBoundIsLeftOutAloneWhenWritten) {
    const SGlobalKind& c = GetParam();
    const std::string prefix = c.prefix;
    const SWrittenCase cases[] = {
        {"9 MiB", size_t{9} << 20, true},
        {"past the bound", CVelmoraVariables::kMaxSavedVariableBytes, false},
    };
    for (const SWrittenCase& w : cases) {
        SCOPED_TRACE(w.what);
        std::string file;
        {
            auto game = startGame({{"main.iet", "[stop]\n"}}, kErrorLogIni);
            CVelmoraVariables& store = game->engine().getVariables();
            store.setString(prefix + "aa", "first");
            store.setString(prefix + "big", std::string(w.bigBytes, 'b'));
            store.setString(prefix + "zz", "last");
            const std::filesystem::path folder = CFileBases::getSaveFolder();
            game->engine().getSaveData().save(false, true, "");
            game->engine().getSaveData().flushWrites();
            const std::vector<std::string> log = game->takeLog();
            const size_t named =
                static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const auto& line) {
                    return line.find(prefix + "big を保存しません") != std::string::npos &&
                           line.find(c.name) != std::string::npos;
                }));
            EXPECT_EQ(named, w.bigKept ? 0u : 1u);
            game->endEngine();
            file = testing::readFileBelow(folder, c.name);
        }
        CEngineHarness next({{"main.iet", "[stop]\n"}, {c.name, file}}, kErrorLogIni + "NO_SAVE=1\n");
        ASSERT_FALSE(next.boot());
        EXPECT_EQ(next.variable(prefix + "aa"), "first");
        EXPECT_EQ(next.variable(prefix + "zz"), "last");
        EXPECT_EQ(next.engine().getVariables().getString(prefix + "big").size(), w.bigKept ? w.bigBytes : 0u);
    }
}

// A write that leaves a variable out is told even when the next write, before anyone looked, leaves nothing
// out: the variable was dropped from the file all the same.
TEST_P(GlobalFileBounds, ACutIsToldThoughTheNextWriteLeavesNothingOut) {
    const SGlobalKind& c = GetParam();
    const std::string prefix = c.prefix;
    auto game = startGame({{"main.iet", "[stop]\n"}}, kErrorLogIni);
    CSaveData& data = game->engine().getSaveData();
    CVelmoraVariables& store = game->engine().getVariables();
    data.flushWrites();
    game->takeLog();
    store.setString(prefix + "big", std::string(CVelmoraVariables::kMaxSavedVariableBytes, 'b'));
    data.save(false, true, "");
    data.commitGlobals();
    CSaveWriter::waitForAll();
    store.remove(prefix + "big");
    data.save(false, true, "");
    data.flushWrites();
    EXPECT_EQ(game->logCount(prefix + "big を保存しません file:" + c.name), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, GlobalFileBounds, ::testing::ValuesIn(kGlobalKinds),
                         [](const auto& info) { return std::string(1, info.param.kind); });

// Read marks of scripts whose highest marks fill n times 1,048,576 blocks.
TMarkList fullScripts(size_t n, const char* format) {
    TMarkList marks;
    for (size_t i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, format, i);
        marks.push_back({name, {0, CSaveData::kMaxMarkIndex}});
    }
    return marks;
}

// Read marks as a build with the largest bounds wrote them: 64 scripts whose highest marks fill 67,108,864
// blocks are read whole; 63 of them, which leave room for what the game reads itself, are written back whole.
TEST(GlobalFileMarks, AFileAnEarlierBuildWroteIsReadAndWrittenBackWhole) {
    for (const size_t scripts : {64, 63}) {
        SCOPED_TRACE(scripts);
        const TMarkList marks = fullScripts(scripts, "s%02zu.iet");
        CEngineHarness game(
            {{"main.iet", "[stop]\n"}, {"saveg.dat", makeGlobalFile('G', marks, {{"g.after", "1"}})}},
            kErrorLogIni);
        ASSERT_FALSE(game.boot());
        EXPECT_EQ(game.engine().readMarks.getFiles().size(), marks.size());
        EXPECT_EQ(game.variable("g.after"), "1");
        EXPECT_EQ(game.takeLog(), std::vector<std::string>());
        if (scripts == 64) {
            continue;
        }
        game.step();
        CSaveData& data = game.engine().getSaveData();
        data.save(false, true, "");
        data.flushWrites();
        const SGlobalFile written = decodeGlobalFile(readSaveFile("saveg.dat"));
        ASSERT_TRUE(written.valid);
        size_t whole = 0;
        for (const auto& [name, indexes] : marks) {
            auto found = written.marks.find(name);
            whole += found != written.marks.end() &&
                     found->second == std::set<int>(indexes.begin(), indexes.end());
        }
        EXPECT_EQ(whole, marks.size());
        EXPECT_EQ(written.marks.count("main.iet"), 1u);
    }
}

// Every block of a script up to the highest one a script may have.
std::vector<int32_t> everyBlock(int32_t highest = CSaveData::kMaxMarkIndex) {
    std::vector<int32_t> all(static_cast<size_t>(highest) + 1);
    for (int32_t i = 0; i <= highest; ++i) {
        all[static_cast<size_t>(i)] = i;
    }
    return all;
}

// A script whose marks do not fit beside the others is left out alone: the scripts after it that fit are
// read, and the log names it. Scripts take room by the blocks up to their highest mark and by their marks.
TEST(GlobalFileMarks, AScriptPastTheBoundIsLeftOutAloneWhenRead) {
    const int64_t blocks = int64_t{CSaveData::kMaxMarkIndex} + 1;
    struct SCase {
        const char* what;
        TMarkList marks;
    } cases[2];
    // Room for all but half a script's blocks; then a script too many, and a small one.
    cases[0].what = "blocks";
    cases[0].marks = fullScripts(static_cast<size_t>(CSaveData::kMaxMarkBits / blocks) - 1, "big%03zu.iet");
    cases[0].marks.push_back({"half.iet", {0, CSaveData::kMaxMarkIndex / 2}});
    // The same with every block of each script read.
    cases[1].what = "marks";
    for (int64_t i = 0; i < CSaveData::kMaxMarks / blocks - 1; ++i) {
        cases[1].marks.push_back({"read" + std::to_string(i) + ".iet", everyBlock()});
    }
    cases[1].marks.push_back({"half.iet", everyBlock(CSaveData::kMaxMarkIndex / 2)});
    for (SCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.marks.push_back({"toomany.iet", everyBlock()});
        c.marks.push_back({"small.iet", {1, 2}});
        CEngineHarness game(
            {{"main.iet", "[stop]\n"}, {"saveg.dat", makeGlobalFile('G', c.marks, {{"g.after", "1"}})}},
            kErrorLogIni + "NO_SAVE=1\n");
        ASSERT_FALSE(game.boot());
        const CReadMarks& read = game.engine().readMarks;
        EXPECT_EQ(read.getFiles().size(), c.marks.size() - 1);
        EXPECT_EQ(read.getIndexes("small.iet"), (std::set<int>{1, 2}));
        EXPECT_EQ(read.getIndexes("toomany.iet"), std::set<int>());
        EXPECT_EQ(game.variable("g.after"), "1");
        const std::vector<std::string> log = game.takeLog();
        ASSERT_EQ(log.size(), 1u) << (log.empty() ? "" : log.back());
        EXPECT_NE(log[0].find("既読データが多すぎます（"), std::string::npos) << log[0];
        EXPECT_NE(log[0].find("toomany.iet を読み込みません"), std::string::npos) << log[0];
        EXPECT_NE(log[0].find("saveg.dat"), std::string::npos) << log[0];
    }
}

// A write past the bound of the marks' blocks leaves out one old script alone, named once in the log, and
// keeps what the game read in this run.
TEST(GlobalFileMarks, AScriptPastTheBoundIsLeftOutAloneWhenWritten) {
    const TMarkList marks = fullScripts(static_cast<size_t>(CSaveData::kMaxMarkBits >> 20), "s%02zu.iet");
    auto game =
        startGame({{"main.iet", "[stop]\n"}, {"saveg.dat", makeGlobalFile('G', marks, {})}}, kErrorLogIni);
    CSaveData& data = game->engine().getSaveData();
    for (int save = 0; save < 2; ++save) {
        data.save(false, true, "");
        data.flushWrites();
    }
    const std::vector<std::string> log = game->takeLog();
    ASSERT_EQ(log.size(), 1u) << (log.empty() ? "" : log.back());
    EXPECT_NE(log[0].find("既読データが多すぎます（"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(".iet を保存しません file:saveg.dat"), std::string::npos) << log[0];
    const SGlobalFile written = decodeGlobalFile(readSaveFile("saveg.dat"));
    ASSERT_TRUE(written.valid);
    EXPECT_EQ(written.marks.size(), marks.size());
    EXPECT_EQ(written.marks.count("main.iet"), 1u);
}

}  // namespace
}  // namespace velmora
