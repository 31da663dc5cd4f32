/*
 * Tests the text conversion helpers. Game encodings go to and from UTF-8 through a process-wide
 * codec; setTextCodec replaces it and resetTextCodec restores the platform codec. TearDown always
 * resets, so a recording codec never leaks into later tests. The convertText results show that
 * false means success and true means something was not converted.
 */
#include "foundation/TextConversion.h"

#include <gtest/gtest.h>

#include "foundation/TextEncoding.h"

namespace velmora {
namespace {

// Records what it was asked and answers with a fixed text.
class CRecordingCodec : public ITextCodec {
public:
    // Ignores the last flag, records its arguments and always succeeds with "converted", so a test
    // can tell whether the codec was reached and with which charsets.
    bool convert(ECharset from, ECharset to, std::string_view input, std::string& output, bool) override {
        lastFrom = from;
        lastTo = to;
        lastInput.assign(input);
        output = "converted";
        return false;
    }
    ECharset lastFrom = ECharset::Utf8;
    ECharset lastTo = ECharset::Utf8;
    std::string lastInput;
};

class TextConversion : public ::testing::Test {
protected:
    void TearDown() override { resetTextCodec(); }
};

TEST_F(TextConversion, GameEncodingsConvertThroughTheProcessCodec) {
    EXPECT_EQ(encodingToUtf8("\x95\x5C\x83\x7E", kEncodingShiftJis), "\xE8\xA1\xA8\xE3\x83\x9F");
    EXPECT_EQ(utf8ToEncoding("\xE8\xA1\xA8\xE3\x83\x9F", kEncodingShiftJis), "\x95\x5C\x83\x7E");
    EXPECT_EQ(encodingToUtf8("\xC9\xBD", kEncodingEucJp), "\xE8\xA1\xA8");
    EXPECT_EQ(utf8ToEncoding("\xC3\xA9", kEncodingShiftJis), "?");
    EXPECT_EQ(encodingToUtf8("\x85\x40", kEncodingShiftJis), "\xEF\xBF\xBD@");
}

TEST_F(TextConversion, Utf8GamesPassTextThroughUnchecked) {
    auto codec = std::make_shared<CRecordingCodec>();
    setTextCodec(codec);
    // UTF-8 games skip the codec entirely: an invalid byte passes through unchanged and the
    // recorder never sees input, while EUC-JP still goes through it.
    EXPECT_EQ(encodingToUtf8("a\xFF", kEncodingUtf8), "a\xFF");
    EXPECT_EQ(utf8ToEncoding("a\xFF", kEncodingUtf8), "a\xFF");
    EXPECT_TRUE(codec->lastInput.empty());
    EXPECT_EQ(encodingToUtf8("x", kEncodingEucJp), "converted");
    EXPECT_EQ(codec->lastFrom, ECharset::EucJp);
    EXPECT_EQ(codec->lastTo, ECharset::Utf8);
}

TEST_F(TextConversion, ResetReturnsToThePlatformCodec) {
    setTextCodec(std::make_shared<CRecordingCodec>());
    EXPECT_EQ(convertText("a", ECharset::Utf8, ECharset::ShiftJis), "converted");
    resetTextCodec();
    // After the reset, the platform codec leaves plain ASCII unchanged.
    EXPECT_EQ(convertText("a", ECharset::Utf8, ECharset::ShiftJis), "a");
}

TEST_F(TextConversion, Utf16RoundTripsSurrogatePairs) {
    // A code point beyond the basic plane becomes a surrogate pair and comes back intact.
    const std::u16string wide = utf8ToUtf16("A\xF0\x9F\x98\x80\xE6\x97\xA5");
    EXPECT_EQ(wide, u"A\U0001F600\u65E5");
    EXPECT_EQ(utf16ToUtf8(wide), "A\xF0\x9F\x98\x80\xE6\x97\xA5");
    // A lone low surrogate is not dropped; it yields a three-byte replacement.
    EXPECT_EQ(utf16ToUtf8(u"A\xDC00"), "A\xEF\xBF\xBD");
}

TEST_F(TextConversion, ReportsWhatCouldNotBeConverted) {
    std::string out;
    // A complete conversion returns false with the output filled.
    EXPECT_FALSE(convertText("\x87\x40", ECharset::ShiftJis, ECharset::Utf8, out));
    EXPECT_EQ(out, "\xE2\x91\xA0");
    // With the last argument false, the trailing lone lead byte makes it return true, and the
    // output keeps only "a".
    EXPECT_TRUE(convertText("a\x81", ECharset::ShiftJis, ECharset::Utf8, out, false));
    EXPECT_EQ(out, "a");
}

// 日本 in Shift_JIS (93 FA 96 7B), UTF-8 and EUC-JP (C6 FC CB DC), as iconv gives them.
TEST_F(TextConversion, NamedConversionsOfTheInterpreter) {
    // These are the interpreter's named helpers; charsets are passed to them as int casts of
    // ECharset.
    EXPECT_EQ(shiftJisToUtf8("\x93\xFA\x96\x7B"), "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(convertEncoding("\xE6\x97\xA5\xE6\x9C\xAC", static_cast<int>(ECharset::Utf8),
                              static_cast<int>(ECharset::EucJp)),
              "\xC6\xFC\xCB\xDC");
}

}  // namespace
}  // namespace velmora
