/*
 * Checks CIconvTextCodec::convert against a corpus file and a table of hand-written cases. Each
 * corpus line gives a source charset, a target charset, a failure flag, the input in hex and the
 * expected output in hex. fromHex and toHex turn these fields into bytes and back, and
 * charsetNamed maps the corpus names to ECharset values. Lines with names it cannot map are
 * skipped. A true result from convert means a problem was reported, and the replacement table
 * expects that result together with marked output; a last test shares one codec among four
 * threads.
 */
#include "platform/posix/CIconvTextCodec.h"

#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// Reads each pair of hex digits as one byte, so "41c3" gives 'A' then 0xC3; "-" stands for empty,
// and an odd trailing digit is dropped because the loop needs i + 1 < size.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    if (hex == "-") {
        return bytes;
    }
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Writes two lowercase digits per byte, so 0xE9 becomes "e9" (0xE9 >> 4 is 14, 0xE9 & 15 is 9),
// and the corpus must use lowercase for the string comparison to match.
std::string toHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 15]);
    }
    return hex;
}

// Returning false makes the caller skip the corpus line instead of failing it.
bool charsetNamed(const std::string& name, ECharset& charset) {
    static const std::map<std::string, ECharset> kNames = {
        {"CP932", ECharset::ShiftJis}, {"EUC-JP", ECharset::EucJp}, {"UTF-8", ECharset::Utf8},
        {"ISO-2022-JP", ECharset::Iso2022Jp}};
    // The corpus bytes are little-endian, so these lines are kept only where the native order
    // matches; elsewhere they are skipped.
    if (name == "UTF-16LE") {
        charset = ECharset::Utf16;
        return std::endian::native == std::endian::little;
    }
    auto it = kNames.find(name);
    if (it == kNames.end()) {
        return false;
    }
    charset = it->second;
    return true;
}

// The corpus holds what the iconv command-line tool answers on whole code tables and on the awkward
// spots: 0x5C and 0x7E as second bytes, half-width katakana, the NEC and IBM rows, user-defined rows,
// four-byte UTF-8, lone surrogates and broken sequences of every kind (make_charset_corpus.py).
TEST(CIconvTextCodec, AgreesWithTheIconvToolOnTheCorpus) {
    // VELMORA_SOURCE_DIR is a string literal joined to the relative path at compile time.
    std::ifstream corpus(VELMORA_SOURCE_DIR "/tests/platform/data/charset_corpus.txt");
    ASSERT_TRUE(corpus.is_open());
    CIconvTextCodec codec;
    std::string line;
    int checked = 0;
    while (std::getline(corpus, line)) {
        std::istringstream fields(line);
        std::string fromName, toName, inputHex, expectedHex;
        int failed = 0;
        fields >> fromName >> toName >> failed >> inputHex >> expectedHex;
        ECharset from, to;
        if (!charsetNamed(fromName, from) || !charsetNamed(toName, to)) {
            continue;
        }
        std::string out;
        // The last argument is false here, while the replacement table passes true.
        const bool reported = codec.convert(from, to, fromHex(inputHex), out, false);
        // A "-" in the expected column means the conversion must produce no bytes at all.
        EXPECT_EQ(toHex(out), expectedHex == "-" ? "" : expectedHex) << fromName << " -> " << toName << " " << inputHex;
        EXPECT_EQ(reported, failed != 0) << fromName << " -> " << toName << " " << inputHex;
        ++checked;
    }
    // Guards against a corpus that is missing lines or mostly skipped, which would otherwise pass
    // with few or no checks.
    EXPECT_GT(checked, 300);
}

struct SReplaced {
    ECharset from, to;
    std::string input, expected;
};

class Replacement : public ::testing::TestWithParam<SReplaced> {};

// The call must report a problem and still fill the output, with one mark per bad spot.
TEST_P(Replacement, MarksEachUnconvertibleSpotOnce) {
    const SReplaced& c = GetParam();
    CIconvTextCodec codec;
    std::string out;
    EXPECT_TRUE(codec.convert(c.from, c.to, c.input, out, true));
    EXPECT_EQ(toHex(out), toHex(c.expected));
}

// With a truncated lead byte at the end (0x81), the whole tail becomes one mark. In the
// ISO-2022-JP case, the escape back to single-byte mode comes before the '?'.
INSTANTIATE_TEST_SUITE_P(
    Table, Replacement,
    ::testing::Values(
        // An unassigned double-byte code: its lead byte is replaced and the second byte read on its own.
        SReplaced{ECharset::ShiftJis, ECharset::Utf8, "A\x85\x40" "B", "A\xEF\xBF\xBD@B"},
        SReplaced{ECharset::ShiftJis, ECharset::Utf8, "A\x81", "A\xEF\xBF\xBD"},
        // A character the target lacks is replaced whole, not byte by byte.
        SReplaced{ECharset::Utf8, ECharset::ShiftJis, "A\xC3\xA9" "B", "A?B"},
        SReplaced{ECharset::Utf8, ECharset::ShiftJis, "A\xF0\x9F\x98\x80" "B", "A?B"},
        SReplaced{ECharset::Utf8, ECharset::EucJp, "\xE2\x91\xA0", "?"},
        SReplaced{ECharset::Utf8, ECharset::Utf8, "A\xFF" "B", "A\xEF\xBF\xBD" "B"},
        SReplaced{ECharset::Utf8, ECharset::Iso2022Jp, "\xE3\x81\x82\xC3\xA9",
                  "\x1B$B$\"\x1B(B?"}));

TEST(CIconvTextCodec, ConvertsFromSeveralThreadsAtOnce) {
    CIconvTextCodec codec;
    std::vector<std::thread> threads;
    // Each thread counts in its own slot, so no element is written by two threads, and the counts
    // are read only after every join.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&codec, &mismatches, t]() {
            for (int i = 0; i < 500; ++i) {
                std::string out;
                // The input holds two double-byte codes, one with 0x5C and one with 0x7E as its
                // second byte; only the output is compared, and the result is ignored.
                codec.convert(ECharset::ShiftJis, ECharset::Utf8, "\x95\x5C\x83\x7E", out, true);
                if (out != "\xE8\xA1\xA8\xE3\x83\x9F") {
                    ++mismatches[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace velmora
