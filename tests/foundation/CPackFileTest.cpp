/*
 * Tests that CPackFile and CVelmoraPackFile find entries in pack archives and read them byte for
 * byte. Fixture archives are copied into a temporary game folder, and what is read is compared
 * with expected files named by the hex of each entry name. The tests cover lookup order (loose
 * files, companions, archives named by a folder), seek and tell bounds, scrambled data, remembered
 * misses, spellings of a name, magic paths, cloning and reading from several threads. The main
 * archive path, index key and negative cache are static, so tests call setMainArchivePath,
 * resetArchives or clearNegativeCache to put them in the state they need.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "TempGameFolder.h"
#include "foundation/CFileFactory.h"
#include "foundation/CPackFile.h"
#include "foundation/CSha1.h"
#include "foundation/CVelmoraPackFile.h"

namespace velmora {
namespace {

// The fixtures are read from under the build directory named by VELMORA_BINARY_DIR, not from the
// source tree.
const std::filesystem::path kFixtures =
    std::filesystem::path(VELMORA_BINARY_DIR) / "tests/foundation/pack_fixtures";

// The entries every versioned fixture holds (see tests/tools/make_pack_fixtures.py).
const std::vector<std::string> kEntries = {"a.txt",         "empty.bin",         "ten.bin",
                                           "bg\\title.png", "data\\deep\\x.dat", "\x95\x5C\\sjis.txt"};

// Writes each byte as two lowercase hex digits, high nibble first, so any entry name, backslashes
// and Shift_JIS bytes included, becomes a plain file name: "a.txt" gives "612e747874".
std::string hexOf(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        // c is unsigned char, so c >> 4 stays in 0..15 even for bytes such as 0x95.
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// If the expected file does not open, the stream yields nothing and the result is empty, so a
// missing fixture shows up as a content mismatch rather than as an error.
std::string expectedContent(const std::string& entry) {
    std::ifstream in(kFixtures / "expected" / (hexOf(entry) + ".bin"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads to the end in chunks of the given size.
std::string readInChunks(CFile& file, unsigned chunk) {
    std::string out;
    std::vector<char> buffer(chunk);
    // The loop ends at the first read that returns 0, so it relies on read giving 0 only at the
    // end of the entry or on failure.
    while (unsigned n = file.read(buffer.data(), chunk)) {
        out.append(buffer.data(), n);
    }
    return out;
}

// Runs each test in a temporary game folder where fixtures are installed under the names the game
// looks for.
class CPackFileTest : public TempGameFolderTest {
protected:
    void SetUp() override {
        TempGameFolderTest::SetUp();
        // Set so that the 0x5C byte in the last kEntries name counts as the second byte of a
        // character, not as a separator.
        g_textEncoding = kEncodingShiftJis;
    }

    void install(const std::string& fixture, const std::string& as) {
        // copy_file with default options fails if the target exists, so each name can be installed
        // only once per test.
        std::filesystem::copy_file(kFixtures / fixture, folder / as);
    }
    void useMainArchive(const std::string& fixture, const std::string& as = "root.pfs") {
        install(fixture, as);
        CPackFile::setMainArchivePath(as);
    }
};

class CPackFileVersionTest : public CPackFileTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CPackFileVersionTest, EveryEntryReadsByteExactInAnyChunkSize) {
    useMainArchive(GetParam());
    for (const std::string& name : kEntries) {
        std::string expected = expectedContent(name);
        for (unsigned chunk : {1u, 3u, 7u, 19u, 20u, 21u, 4096u, 1u << 20}) {
            CVelmoraPackFile file;
            // open returns false on success and true on failure, in every test here.
            ASSERT_FALSE(file.open(name.c_str())) << GetParam() << " " << name;
            EXPECT_EQ(file.getSize(), static_cast<long>(expected.size()));
            EXPECT_EQ(readInChunks(file, chunk), expected) << GetParam() << " " << name << " chunk " << chunk;
            // After the last chunk, tell reports the entry's size, which is the end position.
            EXPECT_EQ(file.tell(), static_cast<long>(expected.size()));
        }
    }
    CVelmoraPackFile file;
    // A name in neither the archive nor the folder fails.
    EXPECT_TRUE(file.open("not-there.txt"));
}

INSTANTIATE_TEST_SUITE_P(AllVersions, CPackFileVersionTest,
                         ::testing::Values("v0.pfs", "v1.pfs", "v2.pfs", "v3.pfs", "v4.pfs", "v5.pfs",
                                           "v6.pfs", "v7.pfs", "v8.pfs", "v9.pfs", "offset28.exe",
                                           "trailer.exe", "scrambled.exe", "linux.bin"));

TEST_F(CPackFileTest, ForwardSlashesFindBackslashedEntries) {
    useMainArchive("v6.pfs");
    CPackFile file;
    ASSERT_FALSE(file.open("data/deep/x.dat"));
    // getPath keeps the spelling that was asked for; getPhysicalPath names the archive file the
    // bytes come from.
    EXPECT_EQ(file.getPath(), "data/deep/x.dat");
    EXPECT_EQ(file.getPhysicalPath(), "root.pfs");
    EXPECT_EQ(readInChunks(file, 100), expectedContent("data\\deep\\x.dat"));
}

TEST_F(CPackFileTest, LooseFileComesBeforeTheArchive) {
    useMainArchive("v0.pfs");
    writeFile("bg/title.png", "loose");
    CPackFile file;
    ASSERT_FALSE(file.open("bg\\title.png"));
    // A loose file wins: its physical path is the requested name, and its size is that of the
    // 5-byte loose file, not of the archive entry.
    EXPECT_EQ(file.getPhysicalPath(), "bg\\title.png");
    EXPECT_EQ(file.getSize(), 5);
    EXPECT_EQ(readInChunks(file, 2), "loose");
}

TEST_F(CPackFileTest, SeekTellAndReadStayInsideTheEntry) {
    useMainArchive("v8.pfs");
    CPackFile file;
    ASSERT_FALSE(file.open("ten.bin"));
    char buffer[4];
    // ten.bin holds 10 bytes, so reads of 4 return 4, 4, 2 and then 0.
    EXPECT_EQ(file.read(buffer, 4), 4u);
    EXPECT_EQ(file.read(buffer, 4), 4u);
    EXPECT_EQ(file.read(buffer, 4), 2u);
    EXPECT_EQ(file.read(buffer, 4), 0u);
    EXPECT_EQ(file.tell(), 10);
    // A relative move out of the entry fails and moves nothing.
    EXPECT_EQ(file.seek(5, 1), -1);
    EXPECT_EQ(file.tell(), 10);
    // 10 - 11 lands before the start, so this relative move fails too.
    EXPECT_EQ(file.seek(-11, 1), -1);
    // Whence 2 counts from the end: 10 - 3 gives 7.
    EXPECT_EQ(file.seek(-3, 2), 0);
    EXPECT_EQ(file.tell(), 7);
    ASSERT_EQ(file.read(buffer, 4), 3u);
    EXPECT_EQ(buffer[0], 7);
    // After the 3-byte read the position is 10, and 10 - 4 gives 6.
    EXPECT_EQ(file.seek(-4, 1), 0);
    EXPECT_EQ(file.tell(), 6);
    // Outside the window nothing is read, and tell says so.
    EXPECT_EQ(file.seek(100, 0), 0);
    EXPECT_EQ(file.tell(), -1);
    EXPECT_EQ(file.read(buffer, 4), 0u);
    EXPECT_EQ(file.close(), 0);
    // After close the size is 0 and any seek fails.
    EXPECT_EQ(file.getSize(), 0);
    EXPECT_EQ(file.seek(0, 0), -1);
}

TEST_F(CPackFileTest, ScrambledDataUsesTheKeyByPositionInTheEntry) {
    useMainArchive("v4.pfs");
    std::string expected = expectedContent("bg\\title.png");
    CPackFile file;
    ASSERT_FALSE(file.open("bg\\title.png"));
    ASSERT_EQ(file.seek(25, 0), 0);
    char plain = 0;
    ASSERT_EQ(file.read(&plain, 1), 1u);
    EXPECT_EQ(plain, expected[25]);

    // With raw reading on, the bytes come back as stored, without the data key applied.
    file.setRaw(true);
    ASSERT_EQ(file.seek(25, 0), 0);
    char stored = 0;
    ASSERT_EQ(file.read(&stored, 1), 1u);
    std::shared_ptr<CPackFile::CPackFileInfo> archive = file.loadPack("root.pfs");
    ASSERT_NE(archive, nullptr);
    EXPECT_TRUE(archive->scrambled);
    // The key byte is chosen by the position within the entry, not within the archive file: entry
    // byte 25 is decoded with dataKey[5].
    EXPECT_EQ(static_cast<uint8_t>(stored) ^ archive->dataKey[5], static_cast<uint8_t>(expected[25]));
}

// The main archive and its numbered companions: a name held by several is read from the
// highest-numbered companion, and the main archive gives only the names that no companion holds.
TEST_F(CPackFileTest, CompanionsOverrideInAscendingNumber) {
    useMainArchive("comp.pfs", "game.pfs");
    install("comp.pfs.000", "game.pfs.000");
    install("comp.pfs.002", "game.pfs.002");
    struct {
        const char* name;
        const char* content;
        const char* physical;
    } cases[] = {
        {"all.txt", "companion 2", "game.pfs.002"}, {"first.txt", "companion 0", "game.pfs.000"},
        {"main.txt", "only main", "game.pfs"},      {"zero.txt", "zero", "game.pfs.000"},
        {"two.txt", "two", "game.pfs.002"},
    };
    for (const auto& c : cases) {
        CPackFile file;
        ASSERT_FALSE(file.open(c.name)) << c.name;
        EXPECT_EQ(readInChunks(file, 3), c.content) << c.name;
        EXPECT_EQ(file.getPhysicalPath(), c.physical) << c.name;
    }
    std::vector<std::string> names;
    // Listing the main archive merges the companions' names, each name once.
    ASSERT_FALSE(CPackFile().listPackEntries("game.pfs", names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"all.txt", "first.txt", "main.txt", "two.txt", "zero.txt"}));
}

TEST_F(CPackFileTest, IndexKeyFromTheCommandLineOpensOtherArchives) {
    useMainArchive("otherkey.pfs");
    CPackFile file;
    ::testing::internal::CaptureStderr();
    // The fixture's index needs another key, so reading it with the default key fails and logs
    // that the archive is damaged.
    EXPECT_TRUE(file.open("a.txt"));  // the default key reads garbage
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("damaged"), std::string::npos) << log;
    // Drops the archive that was read with the default key, so the next open reads its index again
    // with the key set below.
    CPackFile::resetArchives();
    CPackFile::setMainArchivePath("root.pfs");
    CPackFile::setIndexKey({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                            0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01, 0x23, 0x45, 0x67});
    ASSERT_FALSE(file.open("a.txt"));
    EXPECT_EQ(readInChunks(file, 5), "hello");
}

TEST_F(CPackFileTest, FoldersOfThePathNameArchivesAndMissesAreRemembered) {
    // With no main archive, "a/b/c.png" can only come from an archive named by one of its folders,
    // here "a.pfs".
    CPackFile::setMainArchivePath("");
    CPackFile file;
    EXPECT_TRUE(file.open("a/b/c.png"));
    install("prefix.pfs", "a.pfs");
    // The miss is remembered until the cache is cleared.
    EXPECT_TRUE(file.open("a/b/c.png"));
    CPackFile::clearNegativeCache();
    // Once the cache is cleared, the archive installed after the miss is found.
    ASSERT_FALSE(file.open("a/b/c.png"));
    EXPECT_EQ(readInChunks(file, 64), "in the prefix archive");
    EXPECT_EQ(file.getPhysicalPath(), "a.pfs");
    // A name without a folder is never remembered as missing.
    EXPECT_TRUE(file.open("late.txt"));
    writeFile("late.txt", "late");
    EXPECT_FALSE(file.open("late.txt"));
}

// An entry is found by every spelling of its name ("./", empty segments), the same entry each time: the
// lookup of a save's or a script's caret too.
TEST_F(CPackFileTest, EverySpellingOfANameFindsTheEntry) {
    useMainArchive("v9.pfs");
    // A prefix of 1000 "./" segments checks that any run of such segments is dropped from the
    // name.
    const std::string dots = repeated("./", 1000);
    CPackFile reference;
    ASSERT_FALSE(reference.open("data\\deep\\x.dat"));
    for (const std::string& name : std::vector<std::string>{"./data/deep/x.dat", ".\\data\\\\deep\\.\\x.dat",
                                                            "data//deep/./x.dat", dots + "data/deep/x.dat"}) {
        CPackFile file;
        ASSERT_FALSE(file.open(name.c_str())) << name;
        EXPECT_EQ(file.getPath(), name);
        // Every spelling yields the reference's identity, so caches keyed by identity treat them
        // as one file.
        EXPECT_EQ(file.getIdentity(), reference.getIdentity());
        EXPECT_EQ(readInChunks(file, 100), expectedContent("data\\deep\\x.dat"));
    }
}

// An archive named in several spellings (a folder of a path in another letter case, "./") is read once.
TEST_F(CPackFileTest, EverySpellingOfAnArchiveIsOneRecord) {
    CPackFile::setMainArchivePath("");
    install("prefix.pfs", "a.pfs");
    CPackFile file;
    const std::shared_ptr<CPackFile::CPackFileInfo> record = file.loadPack("a.pfs");
    ASSERT_NE(record, nullptr);
    // Another letter case and a "./" prefix return the very same shared record, not a second load.
    EXPECT_EQ(file.loadPack("A.PFS"), record);
    EXPECT_EQ(file.loadPack("./a.pfs"), record);
    for (const char* name : {"A/b/c.png", "./a/b/c.png"}) {
        ASSERT_FALSE(file.open(name)) << name;
        EXPECT_EQ(readInChunks(file, 64), "in the prefix archive");
    }
}

// Counts the archives a lookup tries to load.
class CCountingPackFile : public CPackFile {
public:
    // Counts each index load before passing it on, so loads tells how many archives a lookup
    // tried.
    std::shared_ptr<CPackFileInfo> loadPackIndex(const std::string& archivePath, bool noCompanions) override {
        ++loads;
        return CPackFile::loadPackIndex(archivePath, noCompanions);
    }
    int loads = 0;
};

// A folder of the path can name an archive ("data.pfs" or "data" for "data/x"), but an archive is a loose
// file: below a folder that does not exist there is none, so a name of many folders costs no more tries
// than the game has folders along it.
TEST_F(CPackFileTest, ArchivesAreLookedForOnlyAlongFoldersThatExist) {
    CPackFile::setMainArchivePath("");
    std::filesystem::create_directories(folder / "deep" / "er");
    install("prefix.pfs", "deep/er/a.pfs");
    CCountingPackFile nested;
    ASSERT_FALSE(nested.open("deep/er/a/b/c.png"));
    EXPECT_EQ(readInChunks(nested, 64), "in the prefix archive");
    // The physical path is reported with backslashes, whichever separator the request used.
    EXPECT_EQ(nested.getPhysicalPath(), "deep\\er\\a.pfs");

    // None of the 2000 "x" folders exists, so only the first level can name an archive.
    const std::string name = repeated("x/", 2000) + "pic.png";
    CCountingPackFile file;
    EXPECT_TRUE(file.open(name.c_str()));
    // "x" and "x.pfs", the only folder that could hold one.
    EXPECT_LE(file.loads, 2);
}

TEST_F(CPackFileTest, MissingMainArchiveIsForgotten) {
    CPackFile::setMainArchivePath("nowhere.pfs");
    CPackFile file;
    EXPECT_TRUE(file.open("a.txt"));
    // A main archive that cannot be opened is cleared after the first failed lookup.
    EXPECT_EQ(CPackFile::getMainArchivePath(), "");
}

TEST_F(CPackFileTest, MagicPaths) {
    writeFile("sound/voice/a.ogg", "voice");
    writeFile("dir", "dir as file");
    // A magic name maps a ":name" prefix to a folder, or to a file when the name stands alone, as
    // ":name" does below.
    CVelmoraPackFile::setMagicPath("voice", "sound/voice");
    CVelmoraPackFile::setMagicPath("name", "dir");
    CVelmoraPackFile file;
    ASSERT_FALSE(file.open(":voice/a.ogg"));
    EXPECT_EQ(readInChunks(file, 8), "voice");
    ASSERT_FALSE(file.open(":name"));
    EXPECT_EQ(readInChunks(file, 32), "dir as file");
    // An empty magic name, a separator right after the colon, or an unknown name fails and leaves
    // the file closed.
    for (const char* bad : {":/x", ":\\x", ":", ":nosuch/x"}) {
        EXPECT_TRUE(file.open(bad)) << bad;
        EXPECT_FALSE(file.isOpen());
    }
    // Mapping a name to an empty path removes it.
    CVelmoraPackFile::setMagicPath("voice", "");
    EXPECT_TRUE(file.open(":voice/a.ogg"));
}

// A magic name ends at the first separator that is a character of its own: the second byte 0x5C of a
// Shift_JIS character ("\x95\x5C" is 表) is none.
TEST_F(CPackFileTest, AMagicNameHoldsWholeCharacters) {
    writeFile("sound/voice/a.ogg", "voice");
    CVelmoraPackFile::setMagicPath("\x95\x5C", "sound/voice");
    // "\x95" is registered to a missing path, so a lookup that cut the name at the 0x5C byte would
    // hit it and fail.
    CVelmoraPackFile::setMagicPath("\x95", "nowhere");
    for (const char* name : {":\x95\x5C/a.ogg", ":\x95\x5C\\a.ogg"}) {
        CVelmoraPackFile file;
        ASSERT_FALSE(file.open(name)) << name;
        EXPECT_EQ(readInChunks(file, 8), "voice") << name;
    }
}

TEST_F(CPackFileTest, CloneAndFactories) {
    useMainArchive("v5.pfs");
    // The pack factory creates a CVelmoraPackFile, so the file reads from archives.
    std::shared_ptr<CFile> file = CVelmoraPackFileFactory().create();
    ASSERT_FALSE(file->open("bg\\title.png"));
    ASSERT_EQ(file->seek(1000, 0), 0);
    // The clone keeps the position of 1000 and stays readable after the original is closed.
    std::unique_ptr<CFile> copy = file->clone(true);
    ASSERT_NE(dynamic_cast<CVelmoraPackFile*>(copy.get()), nullptr);
    file->close();
    EXPECT_EQ(copy->tell(), 1000);
    EXPECT_EQ(readInChunks(*copy, 333), expectedContent("bg\\title.png").substr(1000));
    // The base factory makes a file that is no CPackFile, so it never reads from archives.
    EXPECT_EQ(dynamic_cast<CPackFile*>(CFileFactory().create().get()), nullptr);
}

TEST_F(CPackFileTest, ThreadsOpenAndReadAtTheSameTime) {
    useMainArchive("v9.pfs");
    install("comp.pfs", "second.pfs");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each of four threads runs 50 rounds. The index (t + i) % 6 starts the threads on
        // different entries, so the same archive is opened and read from several threads at once.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string& name = kEntries[(t + i) % kEntries.size()];
                CVelmoraPackFile file;
                if (file.open(name.c_str()) || readInChunks(file, 4096) != expectedContent(name)) {
                    ++wrong;
                }
                CVelmoraPackFile other;
                // "second/main.txt" is found through the archive "second.pfs", named by the
                // folder, while other threads read the main archive.
                if (other.open("second/main.txt") || readInChunks(other, 16) != "only main") {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Failures are counted atomically and checked only after every thread has joined.
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace velmora
