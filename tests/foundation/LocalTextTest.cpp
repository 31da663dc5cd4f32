#include <gtest/gtest.h>

#include <string>

#include "foundation/LocalText.h"
#include "foundation/TextConversion.h"
#include "foundation/TextEncoding.h"

namespace velmora {
namespace {

// A line of ours comes out whole in the game's encoding: the format and our own texts converted, the game's
// texts (already in its encoding) and numbers as they are, in every encoding a game reads.
TEST(LocalText, OurPartsConvertAndTheGamesStayAsTheyAre) {
    const std::string ourWhy = "種類の違うセーブデータです";
    const std::string gameName = "表.dat";  // UTF-8 here, converted below to each game's own
    for (const int encoding : {kEncodingShiftJis, kEncodingEucJp, kEncodingUtf8}) {
        SCOPED_TRACE(encoding);
        const std::string name = utf8ToEncoding(gameName, encoding);
        const std::string line =
            localText(encoding, "読めません（%s） file:%s index:%d", ours(ourWhy), name, -7);
        EXPECT_EQ(line, utf8ToEncoding("読めません（" + ourWhy + "） file:", encoding) + name + " index:-7");
        EXPECT_EQ(localText(encoding, ours(ourWhy)), utf8ToEncoding(ourWhy, encoding));
    }
}

// A game's text that no UTF-8 reading would keep (a Shift_JIS name whose second byte is "\") goes into the
// line byte for byte; a line of any length is whole.
TEST(LocalText, TheGamesBytesAndLongLinesAreKept) {
    const std::string name = "\x95\x5C\x83\x7E.iet";
    EXPECT_EQ(localText(kEncodingShiftJis, "script:%s", name), "script:" + name);
    const std::string longName(20000, 'x');
    EXPECT_EQ(localText(kEncodingShiftJis, "[%s]", longName).size(), longName.size() + 2);
}

}  // namespace
}  // namespace velmora
