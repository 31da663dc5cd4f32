// The layer history's two editing operations and the saved form of text tween records.
#include <gtest/gtest.h>

#include "SaveTestSupport.h"
#include "script/CVelmora.h"
#include "text/CTextTweenInfo.h"

namespace velmora {
namespace {

// Builds a script block with the given name and sets its params one by one, so a key listed twice
// keeps its last value; the second constructor argument is 1 in every call here.
CScriptBlock block(const std::string& name,
                   std::initializer_list<std::pair<const std::string, std::string>> params) {
    CScriptBlock b(name, 1);
    for (const auto& [key, value] : params) {
        b.params[key] = value;
    }
    return b;
}

// Each test gets a fresh game whose script only stops, plus a reference to that engine's save
// data. game is declared before data, so it is built first; data's initializer dereferences it and
// would fail the other way round.
class ReplayHistory : public ::testing::Test {
protected:
    ReplayHistory() : game(startGame({{"main.iet", "[stop]\n"}})), data(game->engine().getSaveData()) {}

    // Lists the history of id oldest first as name, or name:type when the block has a type, so a
    // test can compare the order and kind of entries in one vector.
    std::vector<std::string> names(const std::string& id) {
        std::vector<std::string> out;
        for (const CScriptBlock& b : data.tagHistory[id]) {
            out.push_back(b.name + (b.hasParam("type") ? ":" + b.getParam("type") : ""));
        }
        return out;
    }

    std::unique_ptr<CEngineHarness> game;
    CSaveData& data;
};

// Both lyprop blocks carry id bg, so the second merges into the first instead of adding an entry:
// left 1 becomes 5, top 2 stays, and alpha 9 is added, leaving lyc and one lyprop.
TEST_F(ReplayHistory, RecordMergesIntoTheNewestMatchingEntry) {
    data.recordTag(block("lyc", {{"id", "bg"}, {"file", "room"}}));
    data.recordTag(block("lyprop", {{"id", "bg"}, {"left", "1"}, {"top", "2"}}));
    data.recordTag(block("lyprop", {{"id", "bg"}, {"left", "5"}, {"alpha", "9"}}));
    ASSERT_EQ(data.tagHistory["bg"].size(), 2u);
    const CScriptBlock& merged = data.tagHistory["bg"][1];
    EXPECT_EQ(merged.getParam("left"), "5");
    EXPECT_EQ(merged.getParam("top"), "2");
    EXPECT_EQ(merged.getParam("alpha"), "9");
    // No "id": nothing recorded.
    data.recordTag(block("lyprop", {{"left", "1"}}));
    // Only bg is a key, so the block without id added no entry under any key.
    EXPECT_EQ(data.tagHistory.size(), 1u);
}

TEST_F(ReplayHistory, MatchKeysSkipEntriesThatLackThem) {
    data.recordTag(block("lyevent", {{"id", "b"}, {"mode", "disable"}, {"type", "click"}}));
    // Pushed directly rather than through recordTag, so this newest entry lacks mode, and a match
    // on mode and type must pass over it to the older entry.
    data.tagHistory["b"].push_back(block("lyevent", {{"id", "b"}, {"type", "click"}}));  // no "mode"
    data.recordTag(block("lyevent", {{"id", "b"}, {"mode", "disable"}, {"type", "click"}, {"x", "1"}}),
                   {"mode", "type"}, true);
    ASSERT_EQ(data.tagHistory["b"].size(), 2u);
    EXPECT_EQ(data.tagHistory["b"][0].getParam("x"), "1");
    EXPECT_FALSE(data.tagHistory["b"][1].hasParam("x"));
    // Without a match and without appending, nothing changes.
    data.recordTag(block("lyevent", {{"id", "b"}, {"mode", "disable"}, {"type", "drag"}}), {"mode", "type"},
                   false);
    EXPECT_EQ(data.tagHistory["b"].size(), 2u);
}

// The history of b starts as click, drag, click, click, lytween. With the last argument false only
// the newest click, the fourth entry, goes. With it true every remaining click goes, leaving drag
// and lytween.
TEST_F(ReplayHistory, ForgetRemovesTheNewestMatchOrAll) {
    for (const char* type : {"click", "drag", "click", "click"}) {
        data.tagHistory["b"].push_back(block("lyevent", {{"id", "b"}, {"type", type}}));
    }
    data.tagHistory["b"].push_back(block("lytween", {{"id", "b"}}));
    data.forgetTag("b", "lyevent", {{"type", "click"}}, false);
    EXPECT_EQ(names("b"),
              (std::vector<std::string>{"lyevent:click", "lyevent:drag", "lyevent:click", "lytween"}));
    data.forgetTag("b", "lyevent", {{"type", "click"}}, true);
    EXPECT_EQ(names("b"), (std::vector<std::string>{"lyevent:drag", "lytween"}));
    // An empty match set goes by name alone, so the lytween goes. Forgetting under an id with no
    // history leaves b as it was.
    data.forgetTag("b", "lytween", {}, true);
    data.forgetTag("missing", "lytween", {}, true);
    EXPECT_EQ(names("b"), (std::vector<std::string>{"lyevent:drag"}));
}

TEST_F(ReplayHistory, TextTweenListsRoundTripInTheSlotRecord) {
    CVelmora& e = game->engine();
    CTextTweenInfo tween;
    tween.param = 3;
    tween.entire = true;
    tween.ease = 7;
    tween.diff = 0.25f;
    tween.time = 300;
    tween.delay = 20;
    tween.randomdelay = true;
    tween.yoyo = -1;
    tween.out = true;
    e.textAppearTweens["msg"] = {tween, CTextTweenInfo()};
    e.sceneOutTweens["other"] = {tween};
    e.getSaveData().save(true, false, "slot.dat");
    // Only textAppearTweens is cleared, so the list for msg can only come back from the file. load
    // returns false when it succeeds.
    e.textAppearTweens.clear();
    ASSERT_FALSE(e.getSaveData().load("slot.dat", false));
    ASSERT_EQ(e.textAppearTweens["msg"].size(), 2u);
    const CTextTweenInfo& back = e.textAppearTweens["msg"][0];
    EXPECT_EQ(back.param, 3);
    EXPECT_TRUE(back.entire);
    EXPECT_EQ(back.ease, 7);
    EXPECT_FLOAT_EQ(back.diff, 0.25f);
    EXPECT_EQ(back.time, 300);
    EXPECT_EQ(back.delay, 20);
    EXPECT_TRUE(back.randomdelay);
    EXPECT_EQ(back.yoyo, -1);
    EXPECT_TRUE(back.out);
    // The default-constructed second tween reads back with param 6.
    EXPECT_EQ(e.textAppearTweens["msg"][1].param, 6);
    EXPECT_EQ(e.sceneOutTweens["other"].size(), 1u);
}

TEST_F(ReplayHistory, PageFontStacksBecomeTheLayersStacks) {
    CVelmora& e = game->engine();
    data.pageFontStacks["msg"] = {CFontProperty(), CFontProperty()};
    data.save(true, false, "slot.dat");
    e.fontStacks.clear();
    ASSERT_FALSE(data.load("slot.dat", false));
    EXPECT_EQ(e.fontStacks["msg"].size(), 2u);
    EXPECT_EQ(data.pageFontStacks["msg"].size(), 2u);
    // A layer without a recorded page keeps its default stack.
    EXPECT_EQ(e.fontStacks[""].size(), 1u);
}

// Records of older engines have no format marker and keep diff as an integer.
TEST_F(ReplayHistory, OlderTweenRecordsConvertTheirIntegerDiff) {
    // param picks how stored is read back, and diff is the float expected after that conversion.
    struct SCase {
        int32_t param;
        int32_t stored;
        float diff;
    };
    const SCase cases[] = {
        {2, 128, 128 / 255.0f},  // alpha in 0-255
        {3, 0x18000, 1.5f},      // scale in 16.16 fixed point
        {4, 0x14CCC, 1.29f},     // 1.29998 kept to two decimals, truncated
        {0, 12, 12.0f},          // pixels
    };
    for (const SCase& c : cases) {
        CSerializer writer;
        // The record holds an int32 1 under tag 1, then one object whose int32 fields under tags
        // 5, 3 and 7 hold param, the integer diff and time 250.
        writer.writeInt32(int32_t{1}, 1);
        writer.beginObject(0, true);
        writer.writeInt32(c.param, 5);
        writer.writeInt32(c.stored, 3);
        writer.writeInt32(int32_t{250}, 7);
        writer.endObject();
        CSerializer reader;
        reader.beginRead(0, writer.finish());
        std::vector<CTextTweenInfo> list;
        ASSERT_FALSE(reader.readTweenInfoList(list, 1));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_FLOAT_EQ(list[0].diff, c.diff) << c.param;
        EXPECT_EQ(list[0].time, 250);
        // Fields the record lacks keep the prepared values.
        EXPECT_EQ(list[0].ease, 31);
    }
}

}  // namespace
}  // namespace velmora
