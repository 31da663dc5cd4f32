// Two copies of one game on one save folder: a commit of the global and system files keeps what the other
// copy wrote since this one read or wrote the file, and writes this run's own changes over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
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
        // A damaged file that this copy replaced is named; a removed one is no damage.
        e.getSaveData().flushWrites();
        const std::string told = std::string("このコピーの内容で置き換えました file:") + c.name;
        EXPECT_EQ(game->logCount(told), std::string(damage) == "damaged" ? 1u : 0u) << damage;
    }
}

// A folder in the file's place is no file that this copy replaced or wrote: the write fails and says so, and
// nothing says that the file was replaced, or written without the lock where another copy held it past the
// end's wait.
TEST_P(GlobalFileMerge, AFolderInTheFilesPlaceIsToldAsAFailedWriteOnly) {
    const SGlobalKind& c = GetParam();
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "another copy holds the lock" : "under the lock");
        auto game = startGame({{"main.iet", "[stop]\n"}});
        CVelmora& e = game->engine();
        CSaveData& data = e.getSaveData();
        data.flushWrites();
        const std::filesystem::path folder = CFileBases::getSaveFolder();
        testing::writeFileBelow(folder / c.name, "keep.txt", "kept");
        std::optional<CFolderLock> other;
        if (locked) {
            other.emplace(folder.string());
            ASSERT_TRUE(other->isHeld());
        }
        e.getVariables().setString(std::string(c.prefix) + "new", "1");
        data.save(false, true, "");
        EXPECT_TRUE(data.finishWrites());
        EXPECT_EQ(game->logCount(std::string("セーブデータを書き込めませんでした file:") + c.name), 1u);
        EXPECT_EQ(game->logCount(std::string("このコピーの内容で置き換えました file:") + c.name), 0u);
        EXPECT_EQ(game->logCount(std::string("ロックなしで書き込みました file:") + c.name), 0u);
    }
}

// A file whose list names a variable twice, breaks off or claims a negative count: the start and every merge
// read the same entry per name, the last one listed, and write each name once; the damage is told, the
// entries there kept.
TEST_P(GlobalFileMerge, AListIsReadOneEntryPerNameByTheStartAndTheMerge) {
    const SGlobalKind& c = GetParam();
    const std::string p = c.prefix;
    const int tag = c.kind == 'G' ? 2 : 1;
    // The list as a damaged file holds it: its count (claimed, when not 0), the names given, then (cut) an
    // entry whose name claims more bytes than the file has.
    auto listFile = [&](const TVariableList& variables, bool cut, int32_t claimed) {
        CSerializer payload;
        if (c.kind == 'G') {
            payload.writeInt32(0, 1);
        }
        payload.writeInt32(claimed != 0 ? claimed : static_cast<int32_t>(variables.size() + (cut ? 1 : 0)),
                           tag);
        for (const auto& [name, value] : variables) {
            payload.writeString(name);
            payload.writeString(value);
        }
        if (cut) {
            payload.writeInt32(0x3FFFFFFF);
        }
        std::vector<uint8_t> file;
        EXPECT_FALSE(encodeSaveContainer(c.kind, *payload.finish(), file));
        return std::string(file.begin(), file.end());
    };
    const struct {
        const char* what;
        TVariableList listed;
        bool cut;
        // What the run sets, what the start saw of "a", and what the file holds after the run's merge.
        TVariableList set;
        const char* seen;
        TVariableList after;
        // The count the list claims, when not its own.
        int32_t claimed = 0;
    } cases[] = {
        {"a name listed twice",
         {{p + "a", "first"}, {p + "a", "second"}},
         false,
         {{p + "z", "1"}},
         "second",
         {{p + "a", "second"}, {p + "z", "1"}}},
        {"a list cut short",
         {{p + "b", "old_b"}, {p + "a", "old_a"}},
         true,
         {{p + "a", "new_a"}},
         "old_a",
         {{p + "a", "new_a"}, {p + "b", "old_b"}}},
        {"a negative count",
         {{p + "a", "42"}, {p + "flag", "1"}, {p + "zz", ""}},
         false,
         {{p + "new", "1"}},
         "42",
         {{p + "a", "42"}, {p + "flag", "1"}, {p + "zz", ""}, {p + "new", "1"}},
         -3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto game = startGame({{"main.iet", "[stop]\n"}, {c.name, listFile(k.listed, k.cut, k.claimed)}},
                              kErrorLogIni);
        CVelmora& e = game->engine();
        EXPECT_EQ(game->variable(p + "a"), k.seen);
        const bool damaged = k.cut || k.claimed < 0;
        EXPECT_EQ(game->logCount("変数の一覧が途中で壊れています"), damaged ? 1u : 0u);
        for (const auto& [name, value] : k.set) {
            e.getVariables().setString(name, value);
        }
        e.getSaveData().save(false, true, "");
        e.getSaveData().flushWrites();
        const std::string written = readSaveFile(c.name);
        const SGlobalFile file = decodeGlobalFile(written);
        ASSERT_TRUE(file.valid);
        expectVariables(file, k.after, {}, k.what);
        // Each name once in the file itself (a map of it would hide a second one).
        auto reader = openPayload(written);
        ASSERT_NE(reader, nullptr);
        int32_t count = 0;
        ASSERT_FALSE(reader->readInt32(count, tag));
        std::map<std::string, int> listed;
        for (int32_t i = 0; i < count; ++i) {
            std::string name;
            std::string value;
            ASSERT_FALSE(reader->readString(name) || reader->readString(value));
            ++listed[name];
        }
        for (const auto& [name, times] : listed) {
            EXPECT_EQ(times, 1) << name;
        }
        // The next start sees the run's own values.
        game->endEngine();
        auto next = startGame({{"main.iet", "[stop]\n"}, {c.name, written}}, kErrorLogIni);
        for (const auto& [name, value] : k.after) {
            EXPECT_EQ(next->variable(name), value) << name;
        }
    }
}

// What this copy wrote last is what its next commits start from (nobody replaced the file since): every
// variable comes back whatever the last value of the list is, an empty one included.
TEST_P(GlobalFileMerge, EveryVariableComesBackFromWhatThisCopyWroteWhateverItsLastValue) {
    const SGlobalKind& c = GetParam();
    const std::string p = c.prefix;
    const struct {
        const char* what;
        // The file the game starts from (none when empty), then what it sets before its first commit.
        TVariableList file;
        TVariableList first;
    } cases[] = {
        {"the last value empty, a Japanese name",
         {},
         {{p + "a", "keep_me"}, {p + "flag", "1"}, {p + "名前", ""}}},
        {"the last value empty", {}, {{p + "a", "keep_me"}, {p + "flag", "1"}, {p + "zzz", ""}}},
        {"the last value not empty", {}, {{p + "a", "keep_me"}, {p + "flag", "1"}, {p + "zzz", "x"}}},
        {"an empty value not last", {}, {{p + "aaa", ""}, {p + "a", "keep_me"}, {p + "flag", "1"}}},
        {"a last value whose bytes read as an offset",
         {},
         {{p + "a", "keep_me"}, {p + "z", std::string("\x08\0\0\0", 4)}}},
        {"the only value empty", {}, {{p + "zzz", ""}}},
        {"no file and one change", {}, {{p + "one", "1"}}},
        {"the file's own last value empty", {{p + "a", "keep_me"}, {p + "名前", ""}}, {{p + "flag", "1"}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto game = k.file.empty()
                        ? startGame({{"main.iet", "[stop]\n"}}, kErrorLogIni)
                        : startGame({{"main.iet", "[stop]\n"}, {c.name, makeGlobalFile(c.kind, {}, k.file)}},
                                    kErrorLogIni);
        CVelmora& e = game->engine();
        CSaveData& data = e.getSaveData();
        TVariableList expected = k.file;
        for (const auto& [name, value] : k.first) {
            e.getVariables().setString(name, value);
            expected.emplace_back(name, value);
        }
        data.save(false, true, "");
        data.flushWrites();
        // Two more commits, each of one change, as a game that saves at its next click waits.
        for (const char* name : {"b", "c"}) {
            e.getVariables().setString(p + name, name);
            expected.emplace_back(p + name, name);
            data.save(false, true, "");
            data.flushWrites();
            const SGlobalFile file = decodeGlobalFile(readSaveFile(c.name));
            ASSERT_TRUE(file.valid);
            expectVariables(file, expected, {}, name);
        }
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

// A list of read marks that breaks off (a count below 0 or beyond its scripts, a script's count below 0 or
// beyond its marks) keeps the scripts before the break, never reads the variables behind it as marks, and is
// told at the start and at the merge, as a variable list is; the variables are read all the same.
TEST(GlobalFileMerge, AReadMarkListThatBreaksOffKeepsWhatItHoldsAndIsTold) {
    // Scripts with the marks written and the count each claims, under the list's claimed count.
    struct SScript {
        std::string name;
        std::vector<int32_t> marks;
        int32_t claimed;
    };
    auto marksFile = [](int32_t claimed, const std::vector<SScript>& scripts) {
        CSerializer payload;
        payload.writeInt32(claimed, 1);
        for (const SScript& script : scripts) {
            payload.writeString(script.name);
            payload.writeInt32(script.claimed);
            for (int32_t mark : script.marks) {
                payload.writeInt32(mark);
            }
        }
        payload.writeInt32(1, 2);
        payload.writeString("g.keep");
        payload.writeString("1");
        std::vector<uint8_t> file;
        EXPECT_FALSE(encodeSaveContainer('G', *payload.finish(), file));
        return std::string(file.begin(), file.end());
    };
    const SScript other{"other.iet", {0, 1, 2}, 3};
    const SScript more{"more.iet", {5}, 1};
    const struct {
        const char* what;
        int32_t claimed;
        std::vector<SScript> scripts;
        // The scripts whose marks stay, and how many scripts came before the break.
        std::vector<std::string> kept;
        size_t beforeBreak;
    } cases[] = {
        {"a count below 0", -1, {other, more}, {"other.iet", "more.iet"}, 2},
        {"a count beyond the scripts", 5, {other, more}, {"other.iet", "more.iet"}, 2},
        {"a script's count below 0", 2, {{"other.iet", {0, 1, 2}, -1}, more}, {}, 0},
        {"a script's count beyond its marks", 2, {other, {"more.iet", {5}, 3}}, {"other.iet", "more.iet"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto game = startGame({{"main.iet", "[stop]\n"}, {"saveg.dat", marksFile(c.claimed, c.scripts)}},
                              kErrorLogIni);
        CVelmora& e = game->engine();
        EXPECT_EQ(game->variable("g.keep"), "1");
        std::vector<std::string> seen = e.readMarks.getFiles();
        seen.erase(std::remove(seen.begin(), seen.end(), "main.iet"), seen.end());
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
                  std::set<std::string>(c.kept.begin(), c.kept.end()));
        EXPECT_EQ(
            game->logCount("既読データの一覧が途中で壊れています。その前の " + std::to_string(c.beforeBreak) +
                           " ファイル分だけを読み込みます file:saveg.dat"),
            1u);
        e.getVariables().setString("g.new", "1");
        e.getSaveData().save(false, true, "");
        e.getSaveData().flushWrites();
        const SGlobalFile file = decodeGlobalFile(readSaveFile("saveg.dat"));
        ASSERT_TRUE(file.valid);
        expectVariables(file, {{"g.keep", "1"}, {"g.new", "1"}}, {}, c.what);
        std::set<std::string> scripts;
        for (const auto& [name, marks] : file.marks) {
            if (name != "main.iet") {
                scripts.insert(name);
            }
        }
        EXPECT_EQ(scripts, std::set<std::string>(c.kept.begin(), c.kept.end()));
        if (!c.kept.empty()) {
            EXPECT_EQ(marksOf(file, "other.iet"), (std::set<int>{0, 1, 2}));
            EXPECT_EQ(marksOf(file, "more.iet"), (std::set<int>{5}));
        }
        EXPECT_EQ(game->logCount("ディスク上の既読データの一覧が途中で壊れていました。その前の " +
                                 std::to_string(c.beforeBreak) + " ファイル分"),
                  1u);
    }
}

}  // namespace
}  // namespace velmora
