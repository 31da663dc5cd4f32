// Two copies of one game on one save folder: a commit of the global and system files keeps what the other
// copy wrote since this one read or wrote the file, and writes this run's own changes over it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "GlobalFileSupport.h"
#include "platform/FolderLock.h"
#include "save/CGlobalFileWriter.h"
#include "script/CVelmora.h"

namespace velmora {
namespace {

class GlobalFileMerge : public ::testing::TestWithParam<SGlobalKind> {};

// The test plays the other copy: it writes the file while the game runs, as that copy's commit would.
void writeAsTheOtherCopy(const SGlobalKind& c, const TMarkList& marks, const TVariableList& variables) {
    testing::writeFileBelow(CFileBases::getSaveFolder(), c.name, makeGlobalFile(c.kind, marks, variables));
}

std::set<int> marksOf(const SGlobalFile& file, const std::string& script) {
    auto found = file.marks.find(script);
    return found != file.marks.end() ? found->second : std::set<int>();
}

void expectVariables(const SGlobalFile& file, const TVariableList& present,
                     const std::vector<std::string>& absent, const char* what) {
    for (const auto& [name, value] : present) {
        auto found = file.variables.find(name);
        EXPECT_TRUE(found != file.variables.end() && found->second == value) << what << ": " << name;
    }
    for (const std::string& name : absent) {
        EXPECT_EQ(file.variables.count(name), 0u) << what << ": " << name;
    }
}

TEST_P(GlobalFileMerge, KeepsWhatTheOtherCopyWroteAndWritesItsOwnChangesOverIt) {
    const SGlobalKind& c = GetParam();
    const std::string p = c.prefix;
    const bool marks = c.kind == 'G';
    const TMarkList read = {{"a.iet", {1}}};
    auto game = startGame({{"main.iet", "[stop]\n"},
                           {c.name, makeGlobalFile(c.kind, read,
                                                   {{p + "shared", "0"},
                                                    {p + "gone_there", "1"},
                                                    {p + "gone_here", "1"},
                                                    {p + "untouched", "0"}})}},
                          kErrorLogIni);
    CVelmora& e = game->engine();
    CSaveData& data = e.getSaveData();
    CVelmoraVariables& store = e.getVariables();

    // This copy's own changes: a new variable, a changed one, one removed, a new mark.
    store.setString(p + "mine", "here");
    store.setString(p + "shared", "here");
    store.remove(p + "gone_here");
    e.readMarks.mark("a.iet", 2);
    // Meanwhile the other copy removed one, changed one this copy never touched, added one and read a script.
    writeAsTheOtherCopy(
        c, {{"a.iet", {1}}, {"b.iet", {5}}},
        {{p + "shared", "0"}, {p + "gone_here", "1"}, {p + "untouched", "there"}, {p + "theirs", "1"}});
    data.save(false, true, "");
    data.flushWrites();
    SGlobalFile file = decodeGlobalFile(readSaveFile(c.name));
    ASSERT_TRUE(file.valid);
    expectVariables(
        file, {{p + "mine", "here"}, {p + "shared", "here"}, {p + "untouched", "there"}, {p + "theirs", "1"}},
        {p + "gone_here", p + "gone_there"}, "first commit");
    if (marks) {
        EXPECT_EQ(marksOf(file, "a.iet"), (std::set<int>{1, 2}));
        EXPECT_EQ(marksOf(file, "b.iet"), (std::set<int>{5}));
    }

    // The other copy writes again: a variable this copy changed before its last commit, and not since, takes
    // the other copy's value; what this copy changes now goes over the other's.
    TVariableList theirs(file.variables.begin(), file.variables.end());
    for (auto& [name, value] : theirs) {
        if (name == p + "shared" || name == p + "mine") {
            value = "there again";
        }
    }
    theirs.emplace_back(p + "theirs2", "1");
    writeAsTheOtherCopy(c, marks ? TMarkList{{"b.iet", {5, 6}}} : TMarkList{}, theirs);
    store.setString(p + "mine", "here again");
    e.readMarks.mark("c.iet", 0);
    data.save(false, true, "");
    data.flushWrites();
    file = decodeGlobalFile(readSaveFile(c.name));
    ASSERT_TRUE(file.valid);
    expectVariables(file,
                    {{p + "mine", "here again"},
                     {p + "shared", "there again"},
                     {p + "theirs", "1"},
                     {p + "theirs2", "1"}},
                    {p + "gone_here", p + "gone_there"}, "second commit");
    if (marks) {
        // Read marks are never taken back: the scripts of both copies stay read.
        EXPECT_EQ(marksOf(file, "a.iet"), (std::set<int>{1, 2}));
        EXPECT_EQ(marksOf(file, "b.iet"), (std::set<int>{5, 6}));
        EXPECT_EQ(marksOf(file, "c.iet"), (std::set<int>{0}));
    }
}

// A file that another copy left damaged, or removed, is replaced by this copy's own variables, as before.
TEST_P(GlobalFileMerge, WritesItsOwnVariablesOverAFileItCannotRead) {
    const SGlobalKind& c = GetParam();
    const std::string p = c.prefix;
    for (const char* damage : {"damaged", "removed"}) {
        SCOPED_TRACE(damage);
        auto game =
            startGame({{"main.iet", "[stop]\n"}, {c.name, makeGlobalFile(c.kind, {}, {{p + "old", "1"}})}},
                      kErrorLogIni);
        CVelmora& e = game->engine();
        e.getVariables().setString(p + "new", "1");
        const std::filesystem::path path = std::filesystem::path(CFileBases::getSaveFolder()) / c.name;
        if (std::string(damage) == "damaged") {
            testing::writeFileBelow(CFileBases::getSaveFolder(), c.name, "BOW and nothing else");
        } else {
            std::filesystem::remove(path);
        }
        e.getSaveData().save(false, true, "");
        e.getSaveData().flushWrites();
        const SGlobalFile file = decodeGlobalFile(readSaveFile(c.name));
        ASSERT_TRUE(file.valid);
        expectVariables(file, {{p + "old", "1"}, {p + "new", "1"}}, {}, damage);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, GlobalFileMerge, ::testing::ValuesIn(kGlobalKinds),
                         [](const auto& info) { return std::string(1, info.param.kind); });

// Two copies that commit at the same instant: the one that comes second waits while the first reads, merges
// and replaces the file, and then merges what the first wrote.
TEST(GlobalFileMerge, ACommitWaitsWhileAnotherCopyReplacesTheFile) {
    auto game = startGame({{"main.iet", "[stop]\n"}}, kErrorLogIni);
    CVelmora& e = game->engine();
    CSaveData& data = e.getSaveData();
    data.flushWrites();
    e.getVariables().setString("g.mine", "1");
    {
        const CFolderLock other(CFileBases::getSaveFolder());
        ASSERT_TRUE(other.isHeld());
        data.save(false, true, "");
        data.commitGlobals();
        // The game's writer waits for the lock (a failure bound only: it is seen waiting at once).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (data.getGlobalFiles().getLockWaits() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(data.getGlobalFiles().getLockWaits(), 0u);
        writeAsTheOtherCopy(kGlobalKinds[0], {{"b.iet", {3}}}, {{"g.theirs", "1"}});
    }
    data.flushWrites();
    const SGlobalFile file = decodeGlobalFile(readSaveFile("saveg.dat"));
    ASSERT_TRUE(file.valid);
    expectVariables(file, {{"g.mine", "1"}, {"g.theirs", "1"}}, {}, "after the other copy");
    EXPECT_EQ(marksOf(file, "b.iet"), (std::set<int>{3}));
    EXPECT_EQ(file.marks.count("main.iet"), 1u);
}

}  // namespace
}  // namespace velmora
