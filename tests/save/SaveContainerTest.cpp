// The "BOW" container: the bytes the engine writes against ones built independently with zlib and
// struct, every version it reads, and damaged headers and bodies it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "SaveTestSupport.h"
#include "foundation/CMemory.h"
#include "save/SaveContainer.h"
#include "script/CVelmora.h"

namespace velmora {
namespace {

// Starts a game whose script only stops, so each test adds the state it saves.
std::unique_ptr<CEngineHarness> emptyGame() {
    return startGame({{"main.iet", "[stop]\n"}});
}

// Clearing readMarks first leaves exactly indexes 0 and 2 of a.iet and g.x=5 in the global file,
// which must then match the stored fixture byte for byte.
TEST(SaveContainer, GlobalFileIsByteForByteTheReferenceOne) {
    auto game = emptyGame();
    CVelmora& e = game->engine();
    e.readMarks.clear();
    e.readMarks.mark("a.iet", 0);
    e.readMarks.mark("a.iet", 2);
    e.getVariables().setString("g.x", "5");
    e.getSaveData().save(false, true, "");
    // Waits until the pending write is on disk, so readSaveFile sees the file this save produced.
    e.getSaveData().flushWrites();
    // Header, raw size, the zlib stream at level 9 and the payload inside it all agree.
    EXPECT_EQ(readSaveFile("saveg.dat"), fixture("global_1003.dat"));
}

// The bytes (i * 7919) % 251 run from 0 to 250 and change from one to the next, so a mixed
// 100000-byte body goes through zlib and back.
TEST(SaveContainer, EncodedPayloadsComeBackWhole) {
    std::string payload;
    for (int i = 0; i < 100000; ++i) {
        payload += static_cast<char>((i * 7919) % 251);
    }
    auto memory = CMemory::copyOf(payload.data(), payload.size());
    std::vector<uint8_t> file;
    // encodeSaveContainer and decodeSaveContainer return false on success. The file opens with BOW
    // and the kind letter and must be longer than its 12 header bytes.
    ASSERT_FALSE(encodeSaveContainer('S', *memory, file));
    ASSERT_GT(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "BOWS");
    SSaveContainer read;
    ASSERT_FALSE(decodeSaveContainer(file.data(), file.size(), read));
    EXPECT_EQ(read.kind, 'S');
    EXPECT_EQ(read.version, 1003);
    EXPECT_EQ(read.readMode, 0);
    ASSERT_NE(read.payload, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.payload->getData()), read.payload->getSize()),
              payload);
}

// One fixture and the result of loading it. variable and value are null when nothing is checked
// after the load.
struct SVersionCase {
    const char* file;
    bool loads;
    // What the file holds once loaded: the global variable or the system one.
    const char* variable;
    const char* value;
};

class SaveFileVersions : public ::testing::TestWithParam<SVersionCase> {};

// readMarks is cleared first, so only a global file can bring the marks for a.iet back. load
// returns true when it refuses, and a refused file must leave g.x unset.
TEST_P(SaveFileVersions, LoadOrRefuse) {
    const SVersionCase& c = GetParam();
    auto game = emptyGame();
    CVelmora& e = game->engine();
    e.readMarks.clear();
    game->writeFile("test.dat", fixture(c.file));
    const bool failed = e.getSaveData().load("test.dat", false);
    EXPECT_EQ(failed, !c.loads) << c.file;
    if (c.variable != nullptr) {
        EXPECT_EQ(game->variable(c.variable), c.value) << c.file;
    }
    // A fixture counts as global when its name starts with global_; rfind at position 0 tests for
    // that prefix.
    const bool global = std::string(c.file).rfind("global_", 0) == 0;
    EXPECT_EQ(e.readMarks.getIndexes("a.iet"), global ? std::set<int>({0, 2}) : std::set<int>()) << c.file;
    if (!c.loads) {
        EXPECT_FALSE(hasVariable(*game, "g.x")) << c.file;
    }
}

// Versions 1000, 1001, 1002, 1003 and 1099 load, while 999 and 1100 are refused; the other refused
// files are damaged in their header, raw size or body.
INSTANTIATE_TEST_SUITE_P(Table, SaveFileVersions,
                         ::testing::Values(SVersionCase{"global_1003.dat", true, "g.x", "5"},
                                           SVersionCase{"global_1002.dat", true, "g.x", "5"},
                                           SVersionCase{"global_1099.dat", true, "g.x", "5"},
                                           // Uncompressed, the index at the end.
                                           SVersionCase{"global_1001.dat", true, "g.x", "5"},
                                           // Uncompressed, each object's tag table in front of it.
                                           SVersionCase{"global_1000.dat", true, "g.x", "5"},
                                           SVersionCase{"system_1003.dat", true, "s.volume", "700"},
                                           // Read as nothing, but loaded.
                                           SVersionCase{"unknown_kind.dat", true, nullptr, nullptr},
                                           SVersionCase{"bad_version_999.dat", false, nullptr, nullptr},
                                           SVersionCase{"bad_version_1100.dat", false, nullptr, nullptr},
                                           SVersionCase{"bad_magic.dat", false, nullptr, nullptr},
                                           SVersionCase{"short.dat", false, nullptr, nullptr},
                                           SVersionCase{"short_1002.dat", false, nullptr, nullptr},
                                           SVersionCase{"negative_raw.dat", false, nullptr, nullptr},
                                           SVersionCase{"huge_raw.dat", false, nullptr, nullptr},
                                           SVersionCase{"raw_short.dat", false, nullptr, nullptr},
                                           SVersionCase{"raw_long.dat", false, nullptr, nullptr},
                                           SVersionCase{"cut_body.dat", false, nullptr, nullptr},
                                           SVersionCase{"flipped_body.dat", false, nullptr, nullptr}));

// loadedVersion follows each accepted header even when the body then fails. It reads 1001 after
// old.dat and 1003 after the cut body, then stays 1003 after bad.dat, whose version 1100 is
// rejected.
TEST(SaveContainer, LoadedVersionFollowsEveryHeaderThatChecksOut) {
    auto game = emptyGame();
    CSaveData& data = game->engine().getSaveData();
    game->writeFile("old.dat", fixture("global_1001.dat"));
    game->writeFile("cut.dat", fixture("cut_body.dat"));
    game->writeFile("bad.dat", fixture("bad_version_1100.dat"));
    EXPECT_FALSE(data.load("old.dat", false));
    EXPECT_EQ(data.loadedVersion, 1001);
    // A damaged body is refused, but its header was read.
    EXPECT_TRUE(data.load("cut.dat", false));
    EXPECT_EQ(data.loadedVersion, 1003);
    EXPECT_TRUE(data.load("bad.dat", false));
    EXPECT_EQ(data.loadedVersion, 1003);
}

// The header alone tells a save file of a kind from anything else that a link may lead to: every file the
// engine writes passes for its own kind only, and another program's file (even one that begins "BOW") fails.
TEST(SaveContainer, TheHeaderTellsASaveFileOfItsKind) {
    // Wraps payload in a container of the given kind, expects success, and returns the file as a
    // string.
    const auto encode = [](char kind, const std::string& payload) {
        std::vector<uint8_t> file;
        EXPECT_FALSE(encodeSaveContainer(kind, *CMemory::copyOf(payload.data(), payload.size()), file));
        return std::string(file.begin(), file.end());
    };
    // The header holds BOW and the kind, the version as a little-endian int32 at byte 4, and the
    // raw size as one at byte 8; zlib starts at byte 12. The raw size 100000 is 0x000186A0, so
    // 0x80 in byte 11 sets its sign bit, and 0xff in bytes 8 to 10 makes it 0x00FFFFFF, which is
    // 16777215.
    const std::string slot = encode('S', std::string(100000, 's'));
    std::string negative = slot;
    negative[11] = '\x80';
    std::string tooLarge = slot;
    tooLarge[8] = '\xff';
    tooLarge[9] = '\xff';
    tooLarge[10] = '\xff';
    // Byte 12 is the zlib CMF byte, and 'B' puts a method other than deflate in its low four bits.
    // Byte 13 is FLG, and 0x20 is its preset-dictionary bit.
    std::string noZlib = slot;
    noZlib[12] = 'B';
    std::string dictionary = slot;
    dictionary[13] = static_cast<char>(dictionary[13] | 0x20);
    // When size is not zero, it is passed as the file's length in place of the bytes' own. The
    // version bytes 0xE9 0x03 read little-endian as 233 + 3 × 256 = 1001.
    const struct {
        const char* what;
        std::string file;
        char kind;
        bool reads;
        uint64_t size = 0;  // the file's size when not that of the bytes
    } cases[] = {
        {"a slot", slot, 'S', true},
        {"a slot for a global file", slot, 'G', false},
        {"a global file", encode('G', "g"), 'G', true},
        {"a system file", encode('X', ""), 'X', true},
        {"a system file for a slot", encode('X', ""), 'S', false},
        {"version 1001, uncompressed", std::string("BOWS\xE9\x03\0\0", 8) + "payload", 'S', true},
        {"version 1000, header only", std::string("BOWG\xE8\x03\0\0", 8), 'G', true},
        {"version 999", std::string("BOWS\xE7\x03\0\0", 8) + "payload", 'S', false},
        {"version 1100", std::string("BOWS\x4C\x04\0\0", 8) + "payload", 'S', false},
        {"cut in the raw size", slot.substr(0, 10), 'S', false},
        {"cut after the raw size", slot.substr(0, 12), 'S', false},
        {"a negative raw size", negative, 'S', false},
        {"a raw size beyond a payload", tooLarge, 'S', false},
        {"a raw size the body cannot hold", slot.substr(0, 20), 'S', false},
        {"no zlib stream", noZlib, 'S', false},
        {"a preset dictionary", dictionary, 'S', false},
        {"a file larger than a save", slot, 'S', false, savefile::kMaxFileBytes + 1},
        {"a text file", "export EDITOR=vi\n", 'S', false},
        {"BOW alone", "BOW", 'S', false},
        {"nothing", "", 'S', false},
    };
    // Only the first kSaveHeaderProbeBytes are passed, with the whole length given apart, so each
    // verdict comes from the header and the size alone.
    for (const auto& c : cases) {
        const std::string start = c.file.substr(0, kSaveHeaderProbeBytes);
        EXPECT_EQ(headerReadsAs(c.kind, reinterpret_cast<const uint8_t*>(start.data()), start.size(),
                                c.size != 0 ? c.size : c.file.size()),
                  c.reads)
            << c.what;
    }
}

}  // namespace
}  // namespace velmora
