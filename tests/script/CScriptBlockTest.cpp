#include "script/CScriptBlock.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "foundation/TextEncoding.h"

namespace velmora {
namespace {

// Vectors of blocks grow by moving, never by copying.
static_assert(std::is_nothrow_move_constructible_v<CScriptBlock> && std::is_copy_constructible_v<CScriptBlock>);

CScriptBlock lyc() {
    CScriptBlock block("lyc", 12);
    block.params["id"] = "bg";
    block.params["file"] = "a,b";
    return block;
}

TEST(ScriptBlock, TextFormsWalkParametersInByteOrder) {
    EXPECT_EQ(lyc().toText(), R"([lyc file="a,b" id="bg"])");
    EXPECT_EQ(lyc().toCommaList(kEncodingShiftJis), "lyc,file,a\\,b,id,bg");
    EXPECT_EQ(CScriptBlock("name").toText(), "[name]");
    EXPECT_EQ(CScriptBlock("name").toCommaList(kEncodingUtf8), "name");

    CScriptBlock bytes("b");
    bytes.params["\xE3"] = "high";
    bytes.params["Z"] = "low";
    bytes.params["ZZ"] = "longer";
    EXPECT_EQ(bytes.toText(), "[b Z=\"low\" ZZ=\"longer\" \xE3=\"high\"]");
}

// A log line takes the start of a block's text: however long the block, no more is made.
TEST(ScriptBlock, TheTextFormStopsAtItsLimit) {
    const std::string whole = lyc().toText();
    for (size_t limit : {size_t{0}, size_t{1}, size_t{4}, size_t{10}, whole.size() - 1, whole.size()}) {
        EXPECT_EQ(lyc().toText(limit), whole.substr(0, limit)) << limit;
    }
    CScriptBlock huge("t", "data", std::string(1 << 20, 'x'), 1);
    EXPECT_EQ(huge.toText(16), "[t data=\"xxxxxxx");
}

TEST(ScriptBlock, CommaListLeavesTrailingBytesAlone) {
    // "," is never a second byte (no byte below 0x40 is): after a lone lead byte it is escaped as any other.
    CScriptBlock block("t", "v", "\x81,x,y", 1);
    EXPECT_EQ(block.toCommaList(kEncodingShiftJis), "t,v,\x81\\,x\\,y");
    EXPECT_EQ(block.toCommaList(kEncodingUtf8), "t,v,\x81\\,x\\,y");
}

TEST(ScriptBlock, EqualityIgnoresTheFile) {
    CScriptBlock a = lyc();
    CScriptBlock b = lyc();
    b.file = "other.iet";
    EXPECT_TRUE(a.equals(b));
    b.params["id"] = "fg";
    EXPECT_FALSE(a.equals(b));
    b = lyc();
    b.params["x"] = "";
    EXPECT_FALSE(a.equals(b));
    b = lyc();
    b.line = 13;
    EXPECT_FALSE(a.equals(b));
}

TEST(ScriptBlock, MovingLeavesOnlyTheLine) {
    CScriptBlock source = lyc();
    source.file = "f";
    CScriptBlock target(std::move(source));
    EXPECT_EQ(target.toText(), R"([lyc file="a,b" id="bg"])");
    EXPECT_EQ(target.file, "f");
    EXPECT_TRUE(source.name.empty());
    EXPECT_TRUE(source.params.empty());
    EXPECT_TRUE(source.file.empty());
    EXPECT_EQ(source.line, 12);

    CScriptBlock assigned;
    assigned = std::move(target);
    EXPECT_EQ(assigned.getParam("id"), "bg");
    EXPECT_TRUE(target.params.empty());
    EXPECT_EQ(assigned.getParam("missing"), "");
}

}  // namespace
}  // namespace velmora
