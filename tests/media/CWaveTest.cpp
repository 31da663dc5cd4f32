// The WAVE reader on committed files and on headers built chunk by chunk, and the intro and loop pairing.
#include <gtest/gtest.h>

#include "foundation/LimitNotes.h"
#include "media/CWave.h"
#include "tests/media/SoundFixtures.h"
#include "tests/media/SoundTestSupport.h"

namespace velmora {
namespace {

using testing::makeWave;
using testing::patternBytes;
using testing::riffWave;
using testing::SMemoryFolder;
using testing::waveChunk;
using testing::waveFormat;

// Gives the reader only when open succeeds, else null, so tests can compare with nullptr. open
// returns true on failure, so a missing file and a refused one both end here as null.
std::shared_ptr<CWave> openWave(std::shared_ptr<const SMemoryFolder> folder, const std::string& name) {
    auto wave = std::make_shared<CWave>();
    auto file = testing::openMemoryFile(folder, name);
    if (!file || wave->open(file)) {
        return nullptr;
    }
    return wave;
}

// The single file is named "x.wav", which does not end in "_a". By the partner-name rule tested at
// the end, it therefore never gets a loop part.
std::shared_ptr<CWave> openWaveBytes(const std::string& bytes) {
    return openWave(std::make_shared<SMemoryFolder>(SMemoryFolder{{"x.wav", bytes}}), "x.wav");
}

// Each committed WAVE fixture must report its format and size and read back exactly the raw dump
// of its data chunk.
TEST(CWave, FixturesReadBackTheirDataByteForByte) {
    struct SCase {
        const char* name;
        int rate, channels, bits;
    };
    for (const SCase& c : {SCase{"stereo16", 44100, 2, 16}, SCase{"mono8", 11025, 1, 8}}) {
        SCOPED_TRACE(c.name);
        const std::string raw = testing::readSoundFixture(std::string(c.name) + ".raw");
        auto wave = openWave(std::make_shared<SMemoryFolder>(SMemoryFolder{
                                 {"f.wav", testing::readSoundFixture(std::string(c.name) + ".wav")}}),
                             "f.wav");
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->getSampleRate(), c.rate);
        EXPECT_EQ(wave->getChannels(), c.channels);
        EXPECT_EQ(wave->getBitsPerSample(), c.bits);
        EXPECT_EQ(wave->getSize(), static_cast<int>(raw.size()));
        EXPECT_EQ(wave->getLoopSize(), 0);
        // Odd chunk sizes, so that reads end inside sample frames.
        EXPECT_TRUE(testing::readWhole(*wave, 1001) == raw);
        wave->rewind();
        // The 7-byte reads end inside the 4-byte stereo frames, yet the bytes still match the dump
        // byte for byte, with nothing lost or doubled.
        EXPECT_TRUE(testing::readWhole(*wave, 7) == raw);
    }
}

// Each case is a header built chunk by chunk. The case records whether it opens and which refusal
// text the reader gives for the log.
TEST(CWave, HeadersThatOpenAndHeadersThatDoNot) {
    const std::string data = patternBytes(64, 1);
    const std::string fmt = waveChunk("fmt ", waveFormat(2, 22050, 16));
    // A LIST chunk holding an INFO entry is a chunk the reader has no use for, so it must step
    // over it whether it comes before or after the format.
    const std::string list = waveChunk("LIST", "INFOISFT\x04\0\0\0abc\0");
    std::string longFormat = waveFormat(1, 8000, 8) + std::string("\0\0", 2);  // with its extra-size field
    // Empty chunks by the thousand around the format: up to 1,024 are skipped before it and again before
    // the data, one more and the file does not open.
    std::string junk1024;
    // Each empty chunk is just its 8-byte header, so 1,024 of them put 8,192 bytes between the
    // RIFF header and the chunk the reader is looking for.
    for (int i = 0; i < 1024; ++i) {
        junk1024 += waveChunk("junk", "");
    }
    // One chunk past the count the reader skips. The file is refused with an empty refusal text,
    // and the limit note reports it instead.
    const std::string junk1025 = junk1024 + waveChunk("junk", "");
    struct SCase {
        const char* what;
        std::string bytes;
        bool opens;
        // Why a WAVE file does not open, for the log; nothing for a file that opens or is no WAVE file.
        std::string refusal;
    };
    // These refusal texts are shared by several cases. They are compared as whole strings, so any
    // change to the wording breaks the cases that use them.
    const std::string noFormat = "damaged WAVE file: no format chunk";
    const std::string noData = "damaged WAVE file: no data chunk after its format";
    const std::string mismatch = "damaged WAVE file: its byte rate or block size does not fit its format";
    // Files that are not RIFF or not WAVE get an empty refusal, as does any file that opens. A
    // chunk size running past the end of the file hides the format, so that case reports a missing
    // format chunk.
    const SCase cases[] = {
        {"plain", makeWave(2, 22050, 16, data), true, ""},
        {"other chunks before and after the format", riffWave(list + fmt + list + waveChunk("data", data)),
         true, ""},
        {"a longer format chunk", riffWave(waveChunk("fmt ", longFormat) + waveChunk("data", data)), true,
         ""},
        {"8-bit mono", makeWave(1, 8000, 8, data), true, ""},
        {"an odd chunk without its pad byte",
         riffWave(waveChunk("junk", "abc") + fmt + waveChunk("data", data)), true, ""},
        // The pad byte is read as the first byte of the next header, which then names no chunk.
        {"an odd chunk with its pad byte",
         riffWave(waveChunk("junk", "abc") + std::string(1, '\0') + fmt + waveChunk("data", data)), false,
         noFormat},
        {"data before the format", riffWave(waveChunk("data", data) + fmt), false, noData},
        {"float samples", riffWave(waveChunk("fmt ", waveFormat(2, 22050, 32, 3)) + waveChunk("data", data)),
         false, "unsupported WAVE format: float, 32-bit"},
        {"extensible format",
         riffWave(waveChunk("fmt ", waveFormat(2, 22050, 16, 0xFFFE)) + waveChunk("data", data)), false,
         "unsupported WAVE format: extensible, 16-bit"},
        {"sox's 32-bit default", testing::makeExtensibleWave(2, 44100, 32, data), false,
         "unsupported WAVE format: extensible, 32-bit"},
        {"sox's six channels", testing::makeExtensibleWave(6, 48000, 24, data), false,
         "unsupported WAVE format: extensible, 24-bit, 6 channels"},
        {"IMA ADPCM", riffWave(waveChunk("fmt ", waveFormat(1, 22050, 4, 0x11)) + waveChunk("data", data)),
         false, "unsupported WAVE format: compressed (format 0x0011), 4-bit"},
        {"six channels", makeWave(6, 22050, 16, data), false, "unsupported WAVE format: 6 channels"},
        {"rates that disagree",
         riffWave(waveChunk("fmt ", waveFormat(2, 22050, 16).replace(8, 4, testing::littleEndian(1000, 4))) +
                  waveChunk("data", data)),
         false, mismatch},
        {"block size that disagrees",
         riffWave(waveChunk("fmt ", waveFormat(2, 22050, 16).replace(12, 2, testing::littleEndian(2, 2))) +
                  waveChunk("data", data)),
         false, mismatch},
        {"no data chunk", riffWave(fmt), false, noData},
        {"a format chunk cut short", riffWave(waveChunk("fmt ", waveFormat(2, 22050, 16).substr(0, 10))),
         false, "damaged WAVE file: its format chunk is cut short"},
        {"not RIFF", "RIFX" + makeWave(2, 22050, 16, data).substr(4), false, ""},
        {"not WAVE", makeWave(2, 22050, 16, data).replace(8, 4, "AVI "), false, ""},
        {"only the magic", "RIFF", false, ""},
        {"empty", "", false, ""},
        {"1,024 chunks before the format and before the data",
         riffWave(junk1024 + fmt + junk1024 + waveChunk("data", data)), true, ""},
        // The limit's note tells these.
        {"1,025 chunks before the format", riffWave(junk1025 + fmt + waveChunk("data", data)), false, ""},
        {"1,025 chunks before the data", riffWave(fmt + junk1025 + waveChunk("data", data)), false, ""},
        {"a chunk size beyond the file",
         riffWave(waveChunk("junk", "", 0xFFFFFFF0u) + fmt + waveChunk("data", data)), false, noFormat},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto folder = std::make_shared<SMemoryFolder>(SMemoryFolder{{"x.wav", c.bytes}});
        auto wave = std::make_shared<CWave>();
        // open returns false on success, so its negation is compared with the case's expected
        // outcome.
        EXPECT_EQ(!wave->open(testing::openMemoryFile(folder, "x.wav")), c.opens);
        EXPECT_EQ(wave->getRefusal(), c.refusal);
        if (c.opens) {
            // Ten-byte reads must give exactly the 64 data bytes. Chunks after the data, and the
            // padding bytes of the format, must not reach the output.
            EXPECT_TRUE(testing::readWhole(*wave, 10) == data);
        }
    }
    // Drains the notes the two 1,025-chunk cases left, so they do not show up in a later test's
    // count.
    takeLimitNotes();
}

// A file refused for its chunks says so, for the tag that opened it to log; one that is merely damaged
// does not.
TEST(CWave, AFileRefusedForItsChunksNamesTheLimit) {
    const std::string data = patternBytes(64, 1);
    const std::string fmt = waveChunk("fmt ", waveFormat(2, 22050, 16));
    std::string junk1025;
    for (int i = 0; i < 1025; ++i) {
        junk1025 += waveChunk("junk", "");
    }
    // Clears any notes left over, so the count checked below holds only this open's.
    takeLimitNotes();
    EXPECT_EQ(openWaveBytes(riffWave(fmt + junk1025 + waveChunk("data", data))), nullptr);
    const std::vector<SLimitNote> notes = takeLimitNotes();
    ASSERT_EQ(notes.size(), 1u);
    // The note carries the limit, 1,024, not the 1,025 chunks the file holds.
    EXPECT_EQ(notes[0].value, 1024);
    // A file with a format but no data is damaged, not over a limit. It is refused without a note.
    EXPECT_EQ(openWaveBytes(riffWave(fmt)), nullptr);
    EXPECT_TRUE(takeLimitNotes().empty());
}

TEST(CWave, ATruncatedFileDeliversWhatItHoldsAndNeverItsLoopPart) {
    const std::string data = patternBytes(1000, 2);
    // The header still declares 1,000 data bytes, but cutting 400 bytes from the end leaves only
    // 600 of them in the file.
    std::string intro = makeWave(1, 8000, 8, data);
    intro.resize(intro.size() - 400);
    auto folder = std::make_shared<SMemoryFolder>(
        SMemoryFolder{{"cut_a.wav", intro}, {"cut_b.wav", makeWave(1, 8000, 8, patternBytes(50, 3))}});
    auto wave = openWave(folder, "cut_a.wav");
    ASSERT_TRUE(wave);
    // getSize reports the declared 1,000, not the 600 the file actually holds.
    EXPECT_EQ(wave->getSize(), 1000);  // as declared
    // The partner "cut_b.wav" opens, so its 50 bytes are counted as the loop part even though the
    // intro is short.
    EXPECT_EQ(wave->getLoopSize(), 50);
    EXPECT_TRUE(testing::readWhole(*wave, 256) == data.substr(0, 600));
    uint8_t byte;
    // After the 600 bytes the intro actually holds, a read gives 0. The loop part is only entered
    // when the intro is read to its declared end.
    EXPECT_EQ(wave->read(&byte, 1), 0);

    // A declared size beyond what an int holds reads as the largest one.
    auto huge = openWaveBytes(
        riffWave(waveChunk("fmt ", waveFormat(1, 8000, 8)) + waveChunk("data", "xyz", 0xFFFFFFF0u)));
    ASSERT_TRUE(huge);
    // 0xFFFFFFF0 is larger than INT32_MAX, so the size is clamped to it. Only "xyz" is actually
    // present, and that is all a read returns.
    EXPECT_EQ(huge->getSize(), INT32_MAX);
    EXPECT_TRUE(testing::readWhole(*huge, 2) == "xyz");
}

// A 300-byte intro paired with a 200-byte loop part. The reads are sized so that one of them spans
// the boundary between the two.
TEST(CWave, TheIntroRunsIntoItsLoopPartWithinOneRead) {
    const std::string intro = patternBytes(300, 4), loop = patternBytes(200, 5);
    auto folder = std::make_shared<SMemoryFolder>(SMemoryFolder{
        {"bgm/title_a.wav", makeWave(1, 8000, 8, intro)}, {"bgm/title_b.wav", makeWave(1, 8000, 8, loop)}});
    auto wave = openWave(folder, "bgm/title_a.wav");
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->getSize(), 300);
    EXPECT_EQ(wave->getLoopSize(), 200);
    std::string first(250, '\0');
    // Reading 250 bytes leaves 50 of the intro unread for the next read.
    ASSERT_EQ(wave->read(reinterpret_cast<uint8_t*>(first.data()), 250), 250);
    std::string second(100, '\0');
    // 50 bytes of the intro, then the first 50 of the loop part.
    ASSERT_EQ(wave->read(reinterpret_cast<uint8_t*>(second.data()), 100), 100);
    EXPECT_TRUE(first + second == intro + loop.substr(0, 50));
    // The remaining 150 bytes of the loop part, after which the sound ends.
    EXPECT_TRUE(testing::readWhole(*wave, 64) == loop.substr(50));
    // Once in the loop part, a rewind restarts the loop part, never the intro.
    wave->rewind();
    // The rewind delivers all 200 bytes of the loop part, with nothing from the intro.
    EXPECT_TRUE(testing::readWhole(*wave, 64) == loop);
}

// "a_b.wav" is not a WAVE file, and "v001_A.wav" ends in a capital "_A", so neither finds a
// partner. Each intro still opens, with a loop size of 0.
TEST(CWave, APartnerThatDoesNotOpenLeavesTheIntroAlone) {
    auto folder = std::make_shared<SMemoryFolder>(SMemoryFolder{{"a_a.wav", makeWave(1, 8000, 8, "abcd")},
                                                                {"a_b.wav", "not a wave"},
                                                                {"v001_A.wav", makeWave(1, 8000, 8, "ab")},
                                                                {"v001_B.wav", makeWave(1, 8000, 8, "cd")}});
    for (const char* name : {"a_a.wav", "v001_A.wav"}) {
        SCOPED_TRACE(name);
        auto wave = openWave(folder, name);
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->getLoopSize(), 0);
    }
}

// loopPartName maps a name ending in "_a" (before any extension) to the same name with "_b". It
// gives an empty string when the name has no partner. The Shift_JIS cases check that a "_" byte
// inside a two-byte character does not count.
TEST(LoopPart, NamesOfPartners) {
    const std::pair<const char*, const char*> cases[] = {
        {"bgm/title_a.ogg", "bgm/title_b.ogg"},
        {"voice/v001_A.ogg", ""},  // case-sensitive
        {"bgm_a", "bgm_b."},       // no extension: the dot stays
        {"_a.ogg", "_b.ogg"},
        {"a", ""},
        {"title_b.ogg", ""},  // a loop part never chains further
        {"dir_a/title.ogg", ""},
        {"x_a.tar.gz", ""},
        {"sound\\bgm_a.wav", "sound\\bgm_b.wav"},
        // Whole characters: in Shift_JIS "\x83\x5F" (ダ) ends in the byte of "_".
        {"\x83\x5F\x61.ogg", ""},
        {"\x83\x5F_a.ogg", "\x83\x5F_b.ogg"},
    };
    // Each case is checked independently, and its path is printed so that a failure names the
    // input.
    for (const auto& [path, partner] : cases) {
        EXPECT_EQ(loopPartName(path), partner) << path;
    }
}

}  // namespace
}  // namespace velmora
