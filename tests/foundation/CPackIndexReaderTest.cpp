#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "TempGameFolder.h"
#include "foundation/CPackIndexReader.h"
#include "foundation/ContentCheck.h"
#include "foundation/TextEncoding.h"

namespace velmora {
namespace {

const std::filesystem::path kFixtures =
    std::filesystem::path(VELMORA_BINARY_DIR) / "tests/foundation/pack_fixtures";

std::string fixture(const std::string& name) {
    std::ifstream in(kFixtures / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CMemoryBytes : public IArchiveBytes {
public:
    explicit CMemoryBytes(std::string data) : data(std::move(data)) {}
    int64_t getSize() override { return static_cast<int64_t>(data.size()); }
    bool readAt(int64_t offset, void* buffer, size_t size) override {
        if (offset < 0 || static_cast<size_t>(offset) > data.size() || size > data.size() - offset) {
            return true;
        }
        std::memcpy(buffer, data.data() + offset, size);
        return false;
    }
    std::string data;
};

std::string u32(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>(v >> (8 * i));
    }
    return out;
}

struct SEntry {
    std::string name;
    uint32_t offset;
    uint32_t size;
};

// A version "1" archive: the legacy serialized index of name, offset and size triples, then data.
std::string version1(const std::vector<SEntry>& entries, const std::string& data,
                     uint32_t countOverride = 0) {
    std::string index =
        u32(0) + u32(countOverride != 0 ? countOverride : static_cast<uint32_t>(entries.size()));
    for (const SEntry& e : entries) {
        index += u32(static_cast<uint32_t>(e.name.size())) + e.name + u32(e.offset) + u32(e.size);
    }
    return "pf1" + u32(static_cast<uint32_t>(index.size())) + index + data;
}

// A version "0" archive with fixed records; offsets relative to the archive start.
std::string version0(const std::vector<SEntry>& entries, const std::string& data) {
    std::string out = "pf0" + u32(static_cast<uint32_t>(entries.size()));
    for (const SEntry& e : entries) {
        std::string name = e.name;
        name.resize(260, '\0');
        out += name + u32(e.offset) + u32(e.size);
    }
    return out + data;
}

CPackIndexReader::EResult readArchive(const std::string& bytes, CPackFile::CPackFileInfo& info,
                                      std::string& problem) {
    CMemoryBytes source(bytes);
    info = CPackFile::CPackFileInfo();
    info.archivePath = "x.pfs";
    return CPackIndexReader::read(source, CPackFile::getDefaultIndexKey(), info, problem);
}

void expectWithinFile(const CPackFile::CPackFileInfo& info, size_t fileSize) {
    info.index.forEach([fileSize](std::string_view name, const CPackIndex::SLocation& e) {
        EXPECT_GE(e.offset, 0) << name;
        EXPECT_GE(e.size, 0) << name;
        EXPECT_LE(static_cast<uint64_t>(e.offset + e.size), fileSize) << name;
        EXPECT_EQ(e.archivePath, "");  // the archive's own entries
    });
}

TEST(CPackIndexReaderTest, NotArchives) {
    CPackFile::CPackFileInfo info;
    std::string problem;
    for (const std::string& bytes :
         {std::string(), std::string("pf"), std::string("pfx...."), std::string("MQ\0\0pf0", 7),
          std::string("PNG image"), std::string("MZ")}) {
        EXPECT_EQ(readArchive(bytes, info, problem), CPackIndexReader::EResult::NotArchive) << bytes;
    }
    // An executable whose recorded start points past its end.
    std::string exe = "MZ" + std::string(26, '\0') + u32(1000) + std::string(32, '\0');
    EXPECT_EQ(readArchive(exe, info, problem), CPackIndexReader::EResult::NotArchive);
}

TEST(CPackIndexReaderTest, CountsAndLengthsBeyondTheFileAreDamage) {
    CPackFile::CPackFileInfo info;
    std::string problem;
    EXPECT_EQ(readArchive("pf0" + u32(0xFFFFFFFFu), info, problem), CPackIndexReader::EResult::Damaged);
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(readArchive("pf6" + u32(0x7FFFFFF0u) + "abc", info, problem),
              CPackIndexReader::EResult::Damaged);
    EXPECT_EQ(readArchive("pf6" + std::string("\x01\x00", 2), info, problem),
              CPackIndexReader::EResult::Damaged);
    // A huge count inside a short serialized index reads what is there, and no more.
    EXPECT_EQ(readArchive(version1({{"a", 0, 0}}, "", 0x7FFFFFFFu), info, problem),
              CPackIndexReader::EResult::Loaded);
    EXPECT_LE(info.index.size(), 1u);
}

TEST(CPackIndexReaderTest, EntriesLeavingTheArchiveAreDropped) {
    const std::string data = "0123456789";
    std::string header = version0({}, "");
    struct {
        const char* name;
        bool kept;
    } names[] = {{"ok.txt", true},    {"..\\evil.txt", false}, {"a\\..\\b", false}, {"\\abs.txt", false},
                 {"/abs.txt", false}, {"C:\\win.ini", false},  {"a..b.txt", true},  {"dir\\..x", true}};
    std::vector<SEntry> entries;
    uint32_t base = 7 + 268u * (std::size(names) + 2);
    for (const auto& n : names) {
        entries.push_back({n.name, base, 4});
    }
    entries.push_back({"past-end", base + 8, 4});
    entries.push_back({"far", 0xFFFFFFF0u, 4});
    std::string archive = version0(entries, data);
    CPackFile::CPackFileInfo info;
    std::string problem;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(readArchive(archive, info, problem), CPackIndexReader::EResult::Loaded);
    ::testing::internal::GetCapturedStderr();
    for (const auto& n : names) {
        EXPECT_EQ(info.index.contains(n.name), n.kept) << n.name;
    }
    EXPECT_FALSE(info.index.contains("past-end"));
    EXPECT_FALSE(info.index.contains("far"));
    EXPECT_NE(problem.find("7 entries skipped"), std::string::npos) << problem;
    expectWithinFile(info, archive.size());

    CPackFile::CPackFileInfo serialized;
    std::string data1 = "abcd";
    std::string v1 = version1({{"..\\x", 0, 4}, {"fine", 0, 4}}, data1);
    uint32_t dataStart = static_cast<uint32_t>(v1.size() - data1.size());
    v1 = version1({{"..\\x", dataStart, 4}, {"fine", dataStart, 4}}, data1);
    ASSERT_EQ(readArchive(v1, serialized, problem), CPackIndexReader::EResult::Loaded);
    EXPECT_EQ(serialized.index.size(), 1u);
    EXPECT_TRUE(serialized.index.contains("fine"));
}

// No packer writes a name holding a zero byte: such an entry is damage. Where the entry data is scrambled
// with a key drawn from the index bytes, no entry would read right, so the whole archive is damaged;
// elsewhere the entry is skipped and said so.
TEST(CPackIndexReaderTest, ANameHoldingAZeroByteIsDamage) {
    for (int version : {1, 2, 4, 6, 8}) {
        std::string bytes = fixture("v" + std::to_string(version) + ".pfs");
        const size_t name = bytes.find("ten.bin");
        ASSERT_NE(name, std::string::npos) << version;
        bytes[name + 1] = '\0';
        CPackFile::CPackFileInfo info;
        std::string problem;
        const bool scrambled = version == 4 || version == 8;
        EXPECT_EQ(readArchive(bytes, info, problem),
                  scrambled ? CPackIndexReader::EResult::Damaged : CPackIndexReader::EResult::Loaded)
            << version;
        EXPECT_NE(problem.find(scrambled ? "an entry name holds a zero byte"
                                         : "1 entries skipped (damaged names holding a zero byte)"),
                  std::string::npos)
            << version << ": " << problem;
        EXPECT_EQ(info.index.size(), scrambled ? 0u : 5u) << version;
        EXPECT_EQ(info.index.contains("a.txt"), !scrambled) << version;
    }
}

TEST(CPackIndexReaderTest, ShiftJisTrailBytesAreNotSeparators) {
    g_textEncoding = kEncodingShiftJis;
    EXPECT_TRUE(CPackIndexReader::isAcceptableName("\x95\x5C..\\a", kEncodingShiftJis));
    EXPECT_FALSE(CPackIndexReader::isAcceptableName("\x95\x5C\\..\\a", kEncodingShiftJis));
}

class CPackIndexDamageTest : public ::testing::TestWithParam<std::string> {};

// Every prefix of a good archive and thousands of damaged copies: each loads, is refused, or is no
// archive, and nothing that loads points outside the file. The sanitizers watch every read.
TEST_P(CPackIndexDamageTest, TruncatedAndCorruptedArchivesNeverReadOutside) {
    const std::string good = fixture(GetParam());
    ASSERT_FALSE(good.empty());
    CPackFile::CPackFileInfo info;
    std::string problem;
    ASSERT_EQ(readArchive(good, info, problem), CPackIndexReader::EResult::Loaded);
    for (size_t length = 0; length < good.size(); ++length) {
        std::string cut = good.substr(0, length);
        readArchive(cut, info, problem);
        expectWithinFile(info, cut.size());
    }
    std::mt19937 random(1234);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = good;
        int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f) {
            damaged[random() % std::min<size_t>(damaged.size(), 400)] = static_cast<char>(random());
        }
        readArchive(damaged, info, problem);
        expectWithinFile(info, damaged.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CPackIndexDamageTest,
                         ::testing::Values("comp.pfs", "comp.pfs.000", "comp.pfs.002", "prefix.pfs"));

class CPackArchiveFileTest : public TempGameFolderTest {};

TEST_F(CPackArchiveFileTest, DamagedOrMisplacedArchivesAreLoggedFailures) {
    std::filesystem::create_directories(folder / "root.pfs");  // a folder where the archive should be
    writeFile("broken.pfs", "pf6" + u32(5000) + "short");
    CPackFile::setMainArchivePath("root.pfs");
    CPackFile file;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(file.open("a.txt"));
    EXPECT_EQ(CPackFile::getMainArchivePath(), "");
    std::string folderLog = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(folderLog.find("\"root.pfs\" is a folder"), std::string::npos) << folderLog;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(file.loadPack("broken.pfs"), nullptr);
    std::vector<std::string> names;
    EXPECT_TRUE(file.listPackEntries("broken.pfs", names));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("\"broken.pfs\" cannot be used"), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot be used"), log.rfind("cannot be used")) << "told about once: " << log;
}

// Start-up asks whether the pack it reads the game from, or a companion of it, is damaged.
TEST_F(CPackArchiveFileTest, DamageOfAnArchiveOrItsCompanionsIsFound) {
    const std::string whole = fixture("v6.pfs");
    std::string spoiled = fixture("v8.pfs");
    spoiled[spoiled.find("ten.bin")] = '\0';
    const std::string notArchive = "pq" + whole.substr(2);
    struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        bool mustBeArchive;
        const char* file;  // null: no damage
        const char* problem;
    } cases[] = {
        {"a whole archive with a whole companion",
         {{"g.pfs", whole}, {"g.pfs.004", whole}},
         true,
         nullptr,
         ""},
        {"a damaged archive", {{"g.pfs", spoiled}}, false, "g.pfs", "zero byte"},
        {"a damaged companion", {{"g.pfs", whole}, {"g.pfs.004", spoiled}}, true, "g.pfs.004", "zero byte"},
        {"a companion with entries skipped",
         {{"g.pfs", whole}, {"g.pfs.000", version1({{"..\\x", 0, 0}}, "")}},
         true,
         "g.pfs.000",
         "1 entries skipped"},
        {"no archive where one must be", {{"g.pfs", notArchive}}, true, "g.pfs", "not a pack archive"},
        {"no archive where one may be", {{"g.pfs", notArchive}}, false, nullptr, ""},
        {"no file at all", {}, true, nullptr, ""},
    };
    for (const auto& c : cases) {
        CPackFile::resetArchives();
        for (const auto& [name, bytes] : c.files) {
            writeFile(name, bytes);
        }
        std::string file;
        std::string problem;
        ::testing::internal::CaptureStderr();
        const bool found = CPackFile::findDamage("g.pfs", c.mustBeArchive, file, problem);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(found, c.file != nullptr) << c.what;
        if (found && c.file != nullptr) {
            EXPECT_EQ(file, c.file) << c.what;
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
        }
        for (const auto& [name, bytes] : c.files) {
            std::filesystem::remove(folder / name);
        }
    }
}

// Bytes that look random, as a file read through a key that does not match its data does.
std::string noiseBytes(size_t size, unsigned seed) {
    std::string noise;
    std::mt19937 random(seed);
    for (size_t i = 0; i < size; ++i) {
        noise.push_back(static_cast<char>(random()));
    }
    return noise;
}

// text XORed with a 20-byte key stream: what a file of a data-scrambled pack gives when its key was drawn
// from an index that changed after the pack was written.
std::string underWrongKey(const std::string& text, unsigned seed) {
    const std::string key = noiseBytes(20, seed);
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    }
    return out;
}

// A compiled script: "VSB", a byte, a zero byte, the record count, then a "lua" block and a "stop" block.
std::string compiledScript() {
    auto field = [](const std::string& text) {
        return u32(static_cast<uint32_t>(text.size())) + text + '\0';
    };
    return std::string("VSB\x01\0", 5) + u32(2) + u32(0) + field("lua") + u32(1) + u32(1) + field("script") +
           field("print('compiled')") + u32(0) + field("stop") + u32(2) + u32(0);
}

std::string repeated(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// UTF-16 little-endian without a byte-order mark.
std::string utf16le(std::u16string_view text) {
    std::string out;
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

std::string utf16(const std::string& ascii, bool bigEndian, bool mark) {
    std::string out = mark ? (bigEndian ? std::string("\xfe\xff") : std::string("\xff\xfe")) : std::string();
    for (char c : ascii) {
        out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    }
    return out;
}

// A pack whose index still reads but whose entries decode to noise (their key comes from a damaged index) is
// told by its text files: a settings file or script that is noise rather than text. Every real file reads
// as text: any encoding whatever the settings say, with a byte-order mark, in UTF-16, compiled, with a
// stray byte, padding or bytes appended; a file too short to tell is not refused.
TEST_F(CPackArchiveFileTest, TextFilesOfAPackThatAreNoiseAreDamage) {
    const std::string settings = "[WINDOWS]\nWIDTH=640\nHEIGHT=360\nCHARSET=UTF-8\n";
    const std::string script = "[lua]\nio.stderr:write('ran\\n')\n[/lua]\n[wait time=10]\n[stop]\n";
    const std::string japanese =
        "[print data=\"\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86\xe6\xbc\xa2\xe5\xad\x97\"]\n@\n";
    const struct {
        const char* what;
        std::string text;
        bool garbled;
    } cases[] = {
        {"settings", settings, false},
        {"Shift_JIS with half-width kana", "[print data=\"\x82\xa0\x82\xa2\xb1\xb2\"]\r\n\t[@]\x1a", false},
        {"EUC-JP", "[print data=\"\xa4\xa2\xa4\xa4\x8e\xb1\"]\n", false},
        {"UTF-8 with its mark", "\xef\xbb\xbf[print data=\"\xe3\x81\x82\xf0\x9f\x98\x80\"]\n", false},
        {"a stray byte in a long text", std::string(200, 'a') + '\x01', false},
        {"a compiled script", compiledScript(), false},
        {"UTF-8 in a game whose settings name no encoding", japanese + japanese, false},
        {"a 30-byte script ending in a zero byte", std::string("[wait time=10]\n[wait time=1]\n") + '\0',
         false},
        {"settings followed by a zero byte", settings + '\0', false},
        {"settings with a byte-order mark", "\xef\xbb\xbf" + settings, false},
        {"a script followed by 512 zero bytes", script + std::string(512, '\0'), false},
        {"UTF-16 settings with their mark", utf16(settings, false, true), false},
        {"big-endian UTF-16 settings with their mark", utf16(settings, true, true), false},
        {"UTF-16 settings without a mark", utf16(settings, false, false), false},
        {"settings with bytes appended", settings + noiseBytes(300, 7), false},
        {"Shift_JIS read as UTF-8", "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8\x82\xa9\x82\xab\x82\xad\n",
         false},
        {"a short file of noise, too short to tell", "\x1b\x33\x10o\xf0]\n", false},
        // Text whose bytes repeat with a period that divides the key's.
        {"Shift_JIS opening with a centred line",
         repeated("\x81\x40", 40) +
             repeated("\x83\x5e\x81\x40\x83\x43\x81\x40\x83\x67\x81\x40\x83\x8b\x81\x40\x83\x58\x81\x40"
                      "\x83\x4e\x81\x40\x83\x8a\x81\x40\x83\x76\x81\x40\x83\x67\x81\x40\x83\x65\x81\x40"
                      "\x83\x58\x81\x40\x83\x67",
                      5) +
             "\r\n" + script,
         false},
        {"Shift_JIS under a comment line of dashes", ";" + repeated("\x81\x5c", 150) + "\r\n" + script,
         false},
        {"UTF-8 lines of 20 bytes", repeated("\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86[rp]abcdef\n", 16) + script,
         false},
        {"UTF-16 settings without a mark, with full-width spaces",
         utf16le(u"; \u30b2\u30fc\u30e0\u8a2d\u5b9a\u3000\u3000\u3000\u3000\u3000\r\n"
                 u"[WINDOWS]\r\nWIDTH=640\r\nHEIGHT=360\r\n"),
         false},
        {"UTF-16 holding U+3000 without a mark",
         utf16le(
             u"\u3000\u3000\u3000\u3000\u3000\u3000\u3000\u3000\u30bf\u30a4\u30c8\u30eb\r\n[WINDOWS]\r\n"),
         false},
        {"EUC-JP supplementary kanji",
         "[print data=\"\x8f\xa7\xfd\x8f\xa7\xfe\x8f\xb0\xfd\x8f\xb0\xfe\x8f\xb1\xfd\x8f\xb1\xfe\x8f\xb2\xfd"
         "\x8f\xb2\xfe\x8f\xb3\xfd\x8f\xb3\xfe\x8f\xb4\xfd\x8f\xb4\xfe\"]\n[stop]\n",
         false},
        {"noise", noiseBytes(300, 46), true},
        {"noise of settings' length", noiseBytes(46, 47), true},
        {"settings read through a wrong key", underWrongKey(settings, 48), true},
        {"a script read through a wrong key", underWrongKey(script, 49), true},
        {"Japanese read through a wrong key", underWrongKey(japanese + japanese, 50), true},
        {"UTF-16 read through a wrong key", underWrongKey(utf16(settings, false, true), 51), true},
    };
    // The header (7 bytes) and the index of one entry named "main.iet" (28) come before the data.
    constexpr uint32_t kTextStart = 7 + 28;
    for (const auto& c : cases) {
        CPackFile::resetArchives();
        writeFile("g.pfs",
                  version1({{"main.iet", kTextStart, static_cast<uint32_t>(c.text.size())}}, c.text));
        CPackFile::setMainArchivePath("g.pfs");
        std::string file;
        std::string problem;
        EXPECT_EQ(CPackFile::findGarbledText({"system.ini", "main"}, file, problem), c.garbled) << c.what;
        if (c.garbled) {
            EXPECT_NE(file.find("g.pfs"), std::string::npos) << c.what << ": " << file;
            EXPECT_NE(problem.find("main.iet does not read as text"), std::string::npos)
                << c.what << ": " << problem;
            // Noise in a file does not show that the index is damaged: the data may be.
            EXPECT_EQ(problem.find("its index does not match"), std::string::npos)
                << c.what << ": " << problem;
        }
    }
    std::filesystem::remove(folder / "g.pfs");
}

// Text read through a wrong key is noise whatever the key: only a key that happens to leave every character
// of a short file one of some encoding's lets it pass (fewer than one in a hundred), and none does for a
// page of a script.
TEST_F(CPackArchiveFileTest, TextReadThroughAnyWrongKeyIsNoise) {
    const std::string settings = "[WINDOWS]\nWIDTH=640\nHEIGHT=360\nCHARSET=UTF-8\n";
    const std::string japanese =
        "[print data=\"\x82\xa0\x82\xa2\x82\xa4\x8a\xbf\x8e\x9a\x82\xc5\x82\xb7\x81"
        "B\"]\r\n@\r\n"
        "[lyc id=bg file=image\\bg.png]\r\n[lyprop id=bg left=0 top=0]\r\n[trans time=500]\r\n"
        "\x8d\xa1\x93\xfa\x82\xcd\x82\xa2\x82\xa2\x93\x56\x8b\x43\x82\xc5\x82\xb7\x82\xcb\x81"
        "B[r]\r\n"
        "[wait time=300]\r\n[stop]\r\n";
    const struct {
        const char* what;
        std::string text;
        int mostPassing;  // of the keys below
    } cases[] = {
        {"settings of 45 bytes", settings, 20},
        {"a Shift_JIS script", japanese, 0},
        {"UTF-16 settings", utf16(settings + settings, false, true), 20},
    };
    constexpr unsigned kKeys = 2000;
    for (const auto& c : cases) {
        ASSERT_EQ(judgeText(c.text), ETextVerdict::Text) << c.what;
        int passing = 0;
        for (unsigned seed = 0; seed < kKeys; ++seed) {
            passing += judgeText(underWrongKey(c.text, 1000 + seed)) != ETextVerdict::Noise ? 1 : 0;
        }
        EXPECT_LE(passing, c.mostPassing) << c.what;
    }
}

// A version "1" archive of named files, laid out one after another behind the index.
std::string archiveOf(const std::vector<std::pair<std::string, std::string>>& files) {
    uint32_t start = 7 + 8;
    for (const auto& [name, bytes] : files) {
        start += 4 + static_cast<uint32_t>(name.size()) + 8;
    }
    std::vector<SEntry> entries;
    std::string data;
    for (const auto& [name, bytes] : files) {
        entries.push_back(
            {name, start + static_cast<uint32_t>(data.size()), static_cast<uint32_t>(bytes.size())});
        data += bytes;
    }
    return version1(entries, data);
}

// A companion whose index no longer matches its data (every file decodes to noise) is damage, told by the
// files whose formats carry a signature and by the scripts and settings; a real companion never is: files
// named for another format, placeholders, empty files, or one damaged file among whole ones.
TEST_F(CPackArchiveFileTest, ACompanionWhoseFilesAllDecodeToNoiseIsDamage) {
    const std::string ogg = "OggS" + std::string(2, '\0') + noiseBytes(600, 70);
    const std::string wav = std::string("RIFF\x24\x10\0\0WAVEfmt ", 16) + noiseBytes(600, 71);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + noiseBytes(600, 72);
    const std::string script = "[lua]\nio.stderr:write('ran\\n')\n[/lua]\n[wait time=10]\n[stop]\n";
    auto scrambled = [](const std::string& bytes, unsigned seed) { return underWrongKey(bytes, seed); };
    const std::string whole = fixture("v6.pfs");
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        bool damaged;
    } cases[] = {
        {"sounds, voices and a movie",
         {{"bgm\\a.ogg", ogg}, {"se\\b.wav", wav}, {"voice\\c.ogg", ogg}, {"movie\\op.ogv", ogg}},
         false},
        {"the same, every file decoding to noise",
         {{"bgm\\a.ogg", scrambled(ogg, 1)},
          {"se\\b.wav", scrambled(wav, 1)},
          {"voice\\c.ogg", scrambled(ogg, 1)},
          {"movie\\op.ogv", scrambled(ogg, 1)}},
         true},
        {"scripts and pictures decoding to noise",
         {{"patch.iet", scrambled(script, 2)}, {"bg\\a.png", scrambled(png, 2)}},
         true},
        {"files named for another format",
         {{"bgm\\a.ogg", wav}, {"bg\\a.jpg", png}, {"se\\b.wav", ogg}},
         false},
        {"one damaged file among whole ones",
         {{"bgm\\a.ogg", ogg}, {"bgm\\b.ogg", noiseBytes(600, 73)}, {"bgm\\c.ogg", ogg}},
         false},
        {"a single file of noise", {{"voice\\c.ogg", noiseBytes(600, 74)}}, false},
        {"placeholders of text",
         {{"bgm\\a.ogg", "placeholder: no music yet\n"}, {"se\\b.wav", "dummy file, see readme\n"}},
         false},
        {"empty files and files of other kinds",
         {{"bgm\\a.ogg", ""},
          {"se\\b.wav", ""},
          {"data\\x.dat", noiseBytes(600, 75)},
          {"data\\y.bin", noiseBytes(600, 76)}},
         false},
    };
    for (const auto& c : cases) {
        CPackFile::resetArchives();
        writeFile("g.pfs", whole);
        writeFile("g.pfs.000", archiveOf(c.files));
        std::string file;
        std::string problem;
        ::testing::internal::CaptureStderr();
        const bool found = CPackFile::findDamage("g.pfs", true, file, problem);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(found, c.damaged) << c.what << ": " << file << ": " << problem;
        if (found && c.damaged) {
            EXPECT_EQ(file, "g.pfs.000") << c.what;
            EXPECT_NE(problem.find("its files decode to noise"), std::string::npos)
                << c.what << ": " << problem;
        }
    }
    // The main archive's own files are judged as a companion's are.
    CPackFile::resetArchives();
    std::filesystem::remove(folder / "g.pfs.000");
    writeFile("g.pfs", archiveOf({{"a.ogg", scrambled(ogg, 3)}, {"b.ogg", scrambled(ogg, 3)}}));
    std::string file;
    std::string problem;
    EXPECT_TRUE(CPackFile::findDamage("g.pfs", true, file, problem));
    EXPECT_EQ(file, "g.pfs");
    std::filesystem::remove(folder / "g.pfs");
}

// Every entry of an archive is a file of its own, whatever bytes it shares with another: an empty entry lies
// where the next one begins, and two entries may point at the same bytes. The caches that keep what a
// file gave (pictures, fonts, scripts) know a file by its identity, so no two entries share one; the same
// entry opened again keeps its own.
TEST_F(CPackArchiveFileTest, EveryEntryIsItsOwnFile) {
    const std::string picture = "\x89PNG\r\n\x1a\n0123456789";
    // The header (7 bytes), the index's table (4) and count (4), four entries of a 5-byte name (4 + 5 + 8).
    constexpr uint32_t kData = 7 + 8 + 4 * 17;
    const auto size = static_cast<uint32_t>(picture.size());
    writeFile(
        "g.pfs",
        version1({{"e.png", kData, 0}, {"p.png", kData, size}, {"q.png", kData, size}, {"z.png", kData, 0}},
                 picture));
    CPackFile::setMainArchivePath("g.pfs");
    std::vector<std::string> identities;
    for (const char* name : {"e.png", "p.png", "q.png", "z.png"}) {
        CPackFile file;
        ASSERT_FALSE(file.open(name)) << name;
        EXPECT_EQ(file.getSize(), std::string(name) == "e.png" || std::string(name) == "z.png" ? 0 : size);
        const std::string identity = file.getIdentity();
        ASSERT_FALSE(identity.empty()) << name;
        EXPECT_EQ(std::count(identities.begin(), identities.end(), identity), 0) << name << ": " << identity;
        identities.push_back(identity);
        CPackFile again;
        ASSERT_FALSE(again.open((std::string("./") + name).c_str()));
        EXPECT_EQ(again.getIdentity(), identity) << name;
    }
    std::filesystem::remove(folder / "g.pfs");
}

// Files too short to tell alone are judged together; a loose file of the same name does not hide the
// pack's own (a pack beside a loose game is told by what it holds), nor is a loose file judged.
TEST_F(CPackArchiveFileTest, ShortTextFilesAreJudgedTogetherAndLooseFilesHideNothing) {
    const std::string settings = "[WINDOWS]\nWIDTH=640\nHEIGHT=360\nCHARSET=UTF-8\n";
    // "pf1", the index's length, its table and count, two entries; then the data.
    auto pack = [](const std::string& ini, const std::string& iet) {
        const uint32_t start = 7 + 4 + 4 + (4 + 10 + 8) + (4 + 8 + 8);
        return version1(
            {{"system.ini", start, static_cast<uint32_t>(ini.size())},
             {"main.iet", start + static_cast<uint32_t>(ini.size()), static_cast<uint32_t>(iet.size())}},
            ini + iet);
    };
    const struct {
        const char* what;
        std::string ini;
        std::string iet;
        std::string looseIet;
        bool garbled;
    } cases[] = {
        {"two short texts", "[WINDOWS]\nA=1\n", "[stop]\n", "", false},
        {"two short files of noise", noiseBytes(12, 60), noiseBytes(12, 61), "", true},
        {"a whole pack behind a loose script of noise", settings, "[stop]\n", noiseBytes(300, 62), false},
        {"a pack of noise behind a loose script", noiseBytes(46, 63), noiseBytes(12, 64), "[stop]\n", true},
    };
    for (const auto& c : cases) {
        CPackFile::resetArchives();
        writeFile("g.pfs", pack(c.ini, c.iet));
        if (!c.looseIet.empty()) {
            writeFile("main.iet", c.looseIet);
        }
        CPackFile::setMainArchivePath("g.pfs");
        std::string file;
        std::string problem;
        EXPECT_EQ(CPackFile::findGarbledText({"system.ini", "main.iet"}, file, problem), c.garbled)
            << c.what << ": " << problem;
        std::filesystem::remove(folder / "main.iet");
    }
    std::filesystem::remove(folder / "g.pfs");
}

}  // namespace
}  // namespace velmora
