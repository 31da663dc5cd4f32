/*
 * Checks that script blocks and variable stores survive a CSerializer write and read in both
 * tagged and sequential modes, and that old, duplicated, cut or oversized data is read without
 * harm. The helpers `written` and `readBack` form a pair: `written` puts a version byte at tag 1
 * and the object at tag 0, and `readBack` must call `beginRead` and read that byte before
 * `readObject`. The tests treat a false return from a read as success. The hand-built cases write
 * tagged fields one by one to shape data that the normal writer would not produce.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "foundation/CSerializer.h"
#include "script/CScriptBlock.h"
#include "script/CVelmoraVariables.h"

namespace velmora {
namespace {

// Has one parameter holding a comma and a set file, so a round trip can show whether separators
// survive and whether the file is stored.
CScriptBlock sample() {
    CScriptBlock block("lyc", 12);
    block.params["id"] = "bg";
    block.params["file"] = "a,b";
    block.file = "lua";
    return block;
}

// The object is written as a nested object behind one byte of the root, as save data holds it.
std::shared_ptr<CMemory> written(const ISerializable& object, bool sequential) {
    CSerializer writer;
    writer.setSequential(sequential);
    // `readBack` reads this byte before the object, so the two helpers must keep the same layout.
    writer.writeByte('v', 1);
    writer.writeObject(object, 0);
    return writer.finish();
}

bool readBack(const std::shared_ptr<CMemory>& data, ISerializable& object, bool sequential, int mode = 0) {
    CSerializer reader;
    reader.setSequential(sequential);
    // The mode goes straight to `beginRead`; only `CutDataNeverCrashes` passes anything but 0.
    reader.beginRead(mode, data);
    char version = 0;
    reader.readByte(version, 1);
    return reader.readObject(object, 0);
}

TEST(ScriptBlockSerialization, RoundTripsInBothModesWithoutTheFile) {
    for (bool sequential : {false, true}) {
        auto data = written(sample(), sequential);
        CScriptBlock back;
        // The preset file must still be there after the read, which shows that the block's file is
        // neither written nor overwritten.
        back.file = "kept";
        EXPECT_FALSE(readBack(data, back, sequential));
        EXPECT_TRUE(back.equals(sample())) << back.toText();
        EXPECT_EQ(back.file, "kept");
    }
}

TEST(ScriptBlockSerialization, VectorsOfBlocksKeepTheirOrder) {
    // The three blocks have several parameters, none and one, so the order check also covers
    // blocks of different sizes.
    std::vector<CScriptBlock> blocks = {sample(), CScriptBlock("@", 3), CScriptBlock("print", "data", "x", 4)};
    CSerializer writer;
    writer.writeObjectVector(blocks, 0);
    CSerializer reader;
    // The vector sits at tag 0 of a bare root with no version byte, so this uses the tagged read
    // rather than `readBack`.
    reader.beginTaggedRead(writer.finish());
    std::vector<CScriptBlock> back;
    EXPECT_FALSE(reader.readScriptBlockVector(back));
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_TRUE(back[i].equals(blocks[i])) << i;
    }
}

TEST(ScriptBlockSerialization, OlderTextBlocksBecomePrint) {
    CSerializer writer;
    writer.writeByte('v', 1);
    writer.beginObject(0, true);
    writer.writeInt32(int32_t{0}, 1);
    writer.writeInt32(int32_t{5}, 2);
    writer.writeString("Hello", 3);
    writer.writeInt32(int32_t{1}, 4);
    writer.writeString("data");
    writer.writeString("stale");
    writer.endObject();
    CScriptBlock back;
    readBack(writer.finish(), back, false);
    EXPECT_EQ(back.name, "print");
    EXPECT_EQ(back.getParam("data"), "Hello");
    EXPECT_EQ(back.line, 5);
}

TEST(ScriptBlockSerialization, DuplicateKeysKeepTheFirstAndMissingTagsKeepFields) {
    CSerializer writer;
    writer.writeByte('v', 1);
    // Only tag 4 is written, so the name and line keep the values `back` was built with, and the
    // second "k" is dropped.
    writer.beginObject(0, true);
    writer.writeInt32(int32_t{2}, 4);
    writer.writeString("k");
    writer.writeString("first");
    writer.writeString("k");
    writer.writeString("second");
    writer.endObject();
    CScriptBlock back("old", 9);
    readBack(writer.finish(), back, false);
    EXPECT_EQ(back.name, "old");
    EXPECT_EQ(back.line, 9);
    EXPECT_EQ(back.params.size(), 1u);
    EXPECT_EQ(back.getParam("k"), "first");
}

TEST(ScriptBlockSerialization, CutDataNeverCrashes) {
    auto data = written(sample(), false);
    // Reads every prefix from empty up to one byte short, in both modes, and ignores the results;
    // the test fails only if a read crashes.
    for (int32_t keep = 0; keep < data->getSize(); ++keep) {
        auto cut = CMemory::copyOf(data->getData(), static_cast<size_t>(keep));
        for (int mode : {0, 1}) {
            CScriptBlock back;
            readBack(cut, back, false, mode);
        }
    }
}

std::set<std::string> names(const CVelmoraVariables& store) {
    std::set<std::string> out;
    // As the slot test shows, variables held in pushed scopes are not among these entries.
    for (const auto& [name, value] : store.getEntries()) {
        out.insert(name);
    }
    return out;
}

TEST(VariableSerialization, SaveSlotKeepsGameVariablesAndScopes) {
    for (bool sequential : {false, true}) {
        CVelmoraVariables store;
        store.addQuoteChar('\'');
        store.setInt("count", 42);
        store.setString("name", "x");
        store.setInt("g.global", 1);
        store.setInt("s.system", 1);
        store.setInt("t.temp", 1);
        store.pushScope().setString("outer", "1");
        store.pushScope().setInt("inner", 2);
        auto data = written(store, sequential);

        CVelmoraVariables back;
        // `back` starts with its own global, a plain variable and a scope. The read keeps
        // "g.mine", drops "stale", skips the slot's g., s. and t. names, and replaces the scope.
        back.setInt("g.mine", 7);
        back.setInt("stale", 1);
        back.pushScope();
        // Cleared so that the last check shows that loading a slot does not mark the globals as
        // changed.
        back.setGlobalsDirty(false);
        EXPECT_FALSE(readBack(data, back, sequential));
        EXPECT_EQ(names(back), (std::set<std::string>{"count", "name", "g.mine"}));
        EXPECT_TRUE(back.find("count")->isString());  // integers come back as text
        EXPECT_EQ(back.getInt("count"), 42);
        EXPECT_EQ(back.getQuoteChars(), std::set<char>{'\''});
        EXPECT_EQ(back.evaluate("'a'+name"), "ax");
        // `back` already had one scope pushed, so a count of 2 means the loaded scopes replaced it
        // rather than being added to it.
        ASSERT_EQ(back.getScopeCount(), 2u);
        EXPECT_EQ(back.getInt("inner"), 2);
        back.popScope();
        EXPECT_EQ(back.getString("outer"), "1");
        EXPECT_FALSE(back.isGlobalsDirty());
    }
}

TEST(VariableSerialization, PrefixedMapsCarryGlobalsAndSystemVariables) {
    CVelmoraVariables store;
    store.setInt("g.a", 1);
    store.setString("g.b", "two");
    store.setInt("s.c", 3);
    store.setInt("game", 4);
    CSerializer writer;
    // Each call writes only the names under its prefix at its own tag, so "game" goes nowhere and
    // the tag-2 load yields just the two g. names.
    store.savePrefixed(writer, 2, "g.");
    store.savePrefixed(writer, 1, "s.");
    CSerializer reader;
    reader.beginTaggedRead(writer.finish());
    CVelmoraVariables back;
    back.loadPrefixed(reader, 2);
    EXPECT_EQ(names(back), (std::set<std::string>{"g.a", "g.b"}));
    EXPECT_FALSE(back.isGlobalsDirty());
    back.loadPrefixed(reader, 1);
    EXPECT_EQ(back.getString("g.b"), "two");
    EXPECT_EQ(back.getInt("s.c"), 3);
}

TEST(VariableSerialization, ClaimedCountsLargerThanTheDataStop) {
    for (bool sequential : {false, true}) {
        CSerializer writer;
        writer.setSequential(sequential);
        writer.writeByte('v', 1);
        writer.beginObject(0, true);
        writer.writeInt32(int32_t{0}, 1);
        writer.writeInt32(int32_t{0}, 2);
        // The count at tag 3 claims far more entries than follow it. The read has to stop at the
        // end of the data and not grow the scopes toward that count.
        writer.writeInt32(int32_t{0x7FFFFFFF}, 3);
        writer.endObject();
        CVelmoraVariables back;
        readBack(writer.finish(), back, sequential);
        EXPECT_LT(back.getScopeCount(), 16u);
    }
}

}  // namespace
}  // namespace velmora
