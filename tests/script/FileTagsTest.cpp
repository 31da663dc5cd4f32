// "file" (copy, delete, clear_cache), "macroadd" and "macrodel".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "TagTestSupport.h"
#include "foundation/CPackFile.h"
#include "foundation/FilePaths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The .pfs fixtures are read from the build tree named by VELMORA_BINARY_DIR.
const fs::path kFixtures = fs::path(VELMORA_BINARY_DIR) / "tests/foundation/pack_fixtures";

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Byte i is (i*7+3) mod 256, so bytes 0, 1, 2 are 3, 10, 17. A dropped, repeated or shifted chunk
// then changes the content.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    }
    return bytes;
}

// Lists every file and folder below folder, recursively, as paths relative to it, so "adir" and
// "adir/inside.txt" both appear.
std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.insert(fs::relative(entry.path(), folder).string());
    }
    return names;
}

// The archive table is process-wide: every test starts and ends without loaded archives.
class FileTagsTest : public ::testing::Test {
protected:
    // Reset on both sides, so that neither an archive from an earlier test nor one this test loads
    // leaks into another test.
    void SetUp() override { CPackFile::resetArchives(); }
    void TearDown() override { CPackFile::resetArchives(); }
};

TEST_F(FileTagsTest, CopyTakesEveryByteAcrossTheBufferSizeAndMakesFolders) {
    // The sizes sit at and either side of 1048576 bytes. This way an empty copy, exact whole
    // chunks, one spare byte and a partial last chunk are all covered.
    for (size_t size : {size_t{0}, size_t{5}, size_t{1048576}, size_t{1048577}, size_t{3 * 1048576 + 7}}) {
        // A new harness per size gives each size a fresh folder and engine.
        CEngineHarness game(
            {{"main.iet", "[file command=copy src=data/src.bin dst=out/deep/copy.bin]\n[stop]\n"},
             {"data/src.bin", pattern(size)}},
            kUtf8Game);
        // boot returns true when the boot script fails to load, hence ASSERT_FALSE. One step then
        // runs the script up to its stop.
        ASSERT_FALSE(game.boot());
        game.step();
        fs::path folder = CFileBases::getGameFolder();
        EXPECT_EQ(readFile(folder / "out/deep/copy.bin"), pattern(size)) << size;
        EXPECT_FALSE(game.logContains("] ")) << size;
        EXPECT_EQ(entriesOf(folder / "out/deep"), std::set<std::string>{"copy.bin"});  // no temporary left
    }
}

TEST_F(FileTagsTest, CopyReplacesAnExistingFileWhole) {
    CEngineHarness game({{"main.iet", "[file command=copy src=new.txt dst=old.txt]\n[stop]\n"},
                         {"new.txt", "new"},
                         {"old.txt", "the old and longer content"}},
                        kUtf8Game);
    ASSERT_FALSE(game.boot());
    game.step();
    // The copy must replace the file, not overwrite it in place: nothing of the longer old content
    // may survive past the three new bytes.
    EXPECT_EQ(readFile(fs::path(CFileBases::getGameFolder()) / "old.txt"), "new");
}

TEST_F(FileTagsTest, CopyFailuresAreReportedAndLeaveNoFile) {
    CEngineHarness game({{"main.iet", ""}, {"src.bin", "data"}, {"adir/inside.txt", "kept"}}, kUtf8Game);
    fs::path folder = CFileBases::getGameFolder();
    // outside is a real file beside the game folder, reachable only by climbing with "..".
    // absoluteOutside names a path beside it that must never be created.
    std::string outside = folder.filename().string() + "_outside.bin";
    std::ofstream(folder.parent_path() / outside) << "secret";
    std::string absoluteOutside = (folder.parent_path() / (folder.filename().string() + "_abs.bin")).string();
    // main.iet is rewritten after construction because its paths depend on the folder name, known
    // only once the harness made the folder.
    game.writeFile("main.iet",
                   "[file command=copy src=missing.bin dst=never.bin]\n"
                   "[file command=copy src=../" +
                       outside +
                       " dst=never2.bin]\n"
                       "[file command=copy src=src.bin dst=../escaped.bin]\n"
                       "[file command=copy src=src.bin dst=\"" +
                       absoluteOutside +
                       "\"]\n"
                       "[file command=copy src=src.bin dst=adir]\n"
                       "[file command=copy src=src.bin]\n"
                       "[file command=move src=src.bin dst=moved.bin]\n"
                       "[file]\n"
                       "[var name=after data=1]\n[stop]\n");
    ASSERT_FALSE(game.boot());
    game.step();
    // after being set shows that every failed copy was only reported and the script went on.
    EXPECT_EQ(game.variable("after"), "1");
    EXPECT_TRUE(
        game.logContains("main.iet(1): [file command=\"copy\" dst=\"never.bin\" src=\"missing.bin\"] "
                         "ファイルが見つかりません。"));
    EXPECT_TRUE(game.logContains("main.iet(2): [file command=\"copy\" dst=\"never2.bin\" src=\"../" +
                                 outside + "\"] ファイルが見つかりません。"));
    // The third to sixth copies write above the folder, to an absolute path outside it, onto a
    // folder, or with no destination. Each is matched by its position prefix and message only,
    // since its logged parameters differ.
    for (int line = 3; line <= 6; ++line) {
        std::string position = "main.iet(" + std::to_string(line) + "): [file ";
        bool reported = false;
        for (const std::string& l : game.log()) {
            reported = reported || (l.rfind(position, 0) == 0 &&
                                    l.find("] 書き込み先ファイルが作成できません。") != std::string::npos);
        }
        EXPECT_TRUE(reported) << "line " << line;
    }
    // An unknown command does nothing and reports nothing.
    EXPECT_FALSE(game.logContains("[file command=\"move\" dst=\"moved.bin\" src=\"src.bin\"] "));
    EXPECT_FALSE(game.logContains("[file] "));
    // The game folder must hold exactly what it was given: no destination file and no leftover
    // temporary.
    EXPECT_EQ(entriesOf(folder), (std::set<std::string>{"main.iet", "src.bin", "adir", "adir/inside.txt"}));
    EXPECT_EQ(readFile(folder / "adir/inside.txt"), "kept");
    EXPECT_FALSE(fs::exists(folder.parent_path() / "escaped.bin"));
    EXPECT_FALSE(fs::exists(absoluteOutside));
    fs::remove(folder.parent_path() / outside);
}

TEST_F(FileTagsTest, CopyAndExistenceTestsReachTheSaveFolderByItsFullPath) {
    CEngineHarness game({{"main.iet", ""}, {"src.bin", "to save"}}, kUtf8Game);
    // The save folder is moved beside the game folder after construction. A copy to its full path
    // must land there, file_exists with save=1 must look there, and the same relative name in the
    // game folder must be absent.
    fs::path save = fs::path(CFileBases::getGameFolder()).string() + "_save";
    fs::create_directories(save);
    CFileBases::setSaveFolder(save.string());
    game.writeFile("main.iet", "[file command=copy src=src.bin dst=\"" + (save / "slot/copy.bin").string() +
                                   "\"]\n"
                                   "[var name=inSave system=file_exists file=slot/copy.bin save=1]\n"
                                   "[var name=inGame system=file_exists file=slot/copy.bin]\n[stop]\n");
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(readFile(save / "slot/copy.bin"), "to save");
    EXPECT_EQ(game.variable("inSave"), "1");
    EXPECT_EQ(game.variable("inGame"), "0");
    fs::remove_all(save);
}

TEST_F(FileTagsTest, DeleteRemovesOnlyInsideTheFoldersAndSaysNothing) {
    CEngineHarness game({{"main.iet", ""}, {"gone.txt", "x"}, {"sub/gone2.txt", "x"}}, kUtf8Game);
    fs::path folder = CFileBases::getGameFolder();
    std::string victim = folder.filename().string() + "_victim.txt";
    std::ofstream(folder.parent_path() / victim) << "keep me";
    // The script text holds an escaped backslash, and the test expects it to reach sub/gone2.txt,
    // so a backslash serves as a folder separator here.
    game.writeFile("main.iet",
                   "[file command=delete target=gone.txt]\n"
                   "[file command=delete target=sub\\\\gone2.txt]\n"
                   "[file command=delete target=../" +
                       victim +
                       "]\n"
                       "[file command=delete target=sub/../../" +
                       victim +
                       "]\n"
                       "[file command=delete target=nothing.txt]\n"
                       "[file command=delete]\n[stop]\n");
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_FALSE(fs::exists(folder / "gone.txt"));
    EXPECT_FALSE(fs::exists(folder / "sub/gone2.txt"));
    EXPECT_TRUE(fs::exists(folder / "main.iet"));
    // Neither climb, direct or through sub, may touch the file beside the folder.
    EXPECT_EQ(readFile(folder.parent_path() / victim), "keep me");
    // Deletion logs nothing, not for a missing file and not for a missing target.
    EXPECT_FALSE(game.logContains("] "));
    fs::remove(folder.parent_path() / victim);
}

// A name holding a NUL byte (in a variable a slot brought back) would be opened, or removed, by the system up
// to the NUL, outside the game, while the check of the whole name saw the ".." after it climb back in.
// It is refused with one line, wherever a tag makes a path of it.
TEST_F(FileTagsTest, NamesHoldingANulByteReachNothing) {
    CEngineHarness game({{"main.iet", ""}, {"x.txt", "inside"}, {"save/keep.txt", "k"}}, kUtf8Game);
    const fs::path folder = CFileBases::getGameFolder();
    const fs::path outside = folder.string() + "_outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
    std::ofstream(outside / "victim.txt") << "keep me";
    std::string climb;
    // Twelve "/.." steps after the outside file climb toward the root; the absolute path of x.txt
    // after them leads back inside the game folder.
    for (int i = 0; i < 12; ++i) {
        climb += "/..";
    }
    const auto hidden = [&](const char* file) {
        return (outside / file).string() + '\0' + climb + (folder / "x.txt").string();
    };
    game.writeFile("main.iet",
                   "[file command=copy src=$f.src dst=save/leak.txt]\n"
                   "[file command=delete target=$f.tgt]\n"
                   "[var name=e system=file_exists file=$f.src]\n"
                   "[var name=c system=file_crc file=$f.src]\n"
                   "[var name=after data=1]\n[stop]\n");
    ASSERT_FALSE(game.boot());
    // The names holding a NUL reach the tags through variables, set after boot and before the
    // first frame runs the script.
    game.engine().getVariables().setString("f.src", hidden("secret.txt"));
    game.engine().getVariables().setString("f.tgt", hidden("victim.txt"));
    game.step();
    EXPECT_EQ(game.variable("after"), "1");
    EXPECT_FALSE(fs::exists(folder / "save" / "leak.txt"));
    EXPECT_EQ(readFile(outside / "victim.txt"), "keep me");
    EXPECT_EQ(readFile(folder / "x.txt"), "inside");
    // The refused name counts as a missing file and yields no checksum.
    EXPECT_EQ(game.variable("e"), "0");
    EXPECT_EQ(game.variable("c"), "");
    // Each of the four tags must report the NUL exactly once, not once per check of the path.
    for (const char* line :
         {"main.iet(1): [file ", "main.iet(2): [file ", "main.iet(3): [var ", "main.iet(4): [var "}) {
        size_t told = 0;
        for (const std::string& l : game.log()) {
            told += l.rfind(line, 0) == 0 && l.find("バイト目に NUL 文字があります。") != std::string::npos
                        ? 1
                        : 0;
        }
        EXPECT_EQ(told, 1u) << line;
    }
    fs::remove_all(outside);
}

TEST_F(FileTagsTest, CopyReadsArchiveEntriesAndClearCacheSeesAReplacedArchive) {
    CEngineHarness game({{"main.iet", "[file command=copy src=a.txt dst=fromPack.txt]\n[stop]\n"}},
                        kUtf8Game);
    fs::path folder = CFileBases::getGameFolder();
    // root.pfs is in place before boot, so the copy of a.txt reads from the archive loaded then.
    fs::copy_file(kFixtures / "v9.pfs", folder / "root.pfs");
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(readFile(folder / "fromPack.txt"), "hello");

    // Runs a var tag directly through executeTag, outside any script, and returns the value it
    // stored.
    auto exists = [&](const char* file) {
        CScriptBlock block("var", 1);
        block.params = {{"name", "e"}, {"system", "file_exists"}, {"file", file}};
        game.engine().executeTag(false, block);
        return game.variable("e");
    };
    fs::copy_file(kFixtures / "comp.pfs", folder / "root.pfs", fs::copy_options::overwrite_existing);
    // The archive on disk has already changed, but file_exists still answers from the earlier
    // index until clear_cache drops it.
    EXPECT_EQ(exists("main.txt"), "0");  // the index read before is still in use
    game.engine().executeTag(false, CScriptBlock("file", "command", "clear_cache", 1));
    EXPECT_EQ(exists("main.txt"), "1");
    EXPECT_EQ(exists("a.txt"), "0");
}

TEST(MacroTags, MacroFilesAreAddedOnceAndRemovedByName) {
    CEngineHarness game(
        {{"main.iet",
          "[macroadd file=more.iet]\n[macroadd file=extra.iet]\n[macroadd file=more.iet]\n"
          "[macroadd]\n[greet]\n[macrodel file=more.iet]\n[macrodel file=absent.iet]\n[greet]\n[stop]\n"},
         {"macro.iet", "*greet\n[var name=from data=$from+'macro']\n[return]\n"},
         {"more.iet", "*greet\n[var name=from data=$from+'more']\n[return]\n"},
         {"extra.iet", "*other\n[return]\n"}},
        kUtf8Game);
    ASSERT_FALSE(game.boot());
    // from starts empty, so the final text shows exactly which greet ran, and in what order.
    game.engine().getVariables().setString("from", "");
    game.step();
    // The repeated macroadd of more.iet adds no second entry, and the empty one adds nothing. The
    // first greet therefore finds more.iet; after macrodel only the boot's file answers. macrodel
    // of a file not on the list changes nothing.
    EXPECT_EQ(game.variable("from"), "moremacro");  // the later file first, then the boot's file again
    EXPECT_EQ(game.engine().macroFiles, (std::vector<std::string>{"macro.iet", "extra.iet"}));
}

// Every name that is no tag looks through each macro file: the list holds at most kMaxMacroFiles, and a
// file past them is refused with a logged error.
TEST(MacroTags, MacroFilesStopAtTheirLimit) {
    std::string script;
    // Asks for kMaxMacroFiles + 1 files on top of the one entry the list holds after boot. The
    // list fills at kMaxMacroFiles, so the last file kept is m(limit-2). With the 256 the message
    // names, m0 to m254 are kept and m255 and m256 are refused.
    for (size_t i = 0; i <= CVelmora::kMaxMacroFiles; ++i) {
        script += "[macroadd file=m" + std::to_string(i) + ".iet]";
    }
    CEngineHarness game({{"main.iet", script + "\n[stop]\n"}}, kUtf8Game);
    ASSERT_FALSE(game.boot());
    game.step();
    EXPECT_EQ(game.engine().macroFiles.size(), CVelmora::kMaxMacroFiles);
    EXPECT_EQ(game.engine().macroFiles.back(), "m" + std::to_string(CVelmora::kMaxMacroFiles - 2) + ".iet");
    EXPECT_TRUE(game.logContains("マクロファイルが多すぎます（256 個まで）。"));
}

}  // namespace
}  // namespace velmora
