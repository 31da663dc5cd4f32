/*
 * Tests for CScriptFile, the block list a parse fills. Changing a copied block leaves the file and
 * other copies as they were. Blocks saved from a file, in both serializer modes, match blocks
 * built by hand. Parameters print in byte order of their names, and structure jumps hold block
 * indices. Equal names share one string, and a large script stays within three bytes of memory per
 * script byte. A large file's blocks read back from its page slabs, which are returned once the
 * last copy is gone.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/CSerializer.h"
#include "foundation/TextEncoding.h"
#include "platform/PageMemory.h"
#include "script/CScriptFile.h"
#include "script/CVelmoraParser.h"

namespace velmora {
namespace {

// Runs a UTF-8 parser over the whole text and returns only its blocks, so the parser's labels and
// warnings are not seen by tests that use this helper.
CScriptFile parse(const std::string& text) {
    CVelmoraParser parser;
    parser.setEncoding(kEncodingUtf8);
    parser.setText(text.c_str());
    parser.parse();
    return parser.blocks;
}

// Both save modes, as slot records hold blocks.
std::string bytesOf(const CScriptBlock& block) {
    std::string bytes;
    // Each pass uses a fresh writer, plain first and then sequential. The two outputs are joined
    // as "plain|sequential|", so a difference in either mode makes the strings differ.
    for (bool sequential : {false, true}) {
        CSerializer writer;
        writer.setSequential(sequential);
        writer.writeObject(block, 0);
        auto data = writer.finish();
        bytes.append(reinterpret_cast<const char*>(data->getData()), static_cast<size_t>(data->getSize()));
        bytes += '|';
    }
    return bytes;
}

TEST(ScriptFile, ACopyThatChangesLeavesTheFileAndOtherCopiesAlone) {
    CScriptFile file = parse("[lyc id=bg file=\"room\"]\n\xE3\x81\x82Hello\n");
    ASSERT_EQ(file.size(), 2u);
    CScriptBlock first = file[0];
    CScriptBlock second = first;
    second.params["id"] = "fg";
    second.params["alpha"] = "9";
    // toText prints parameters in byte order of their names, not in the order they were set:
    // alpha, file, id.
    EXPECT_EQ(second.toText(), R"([lyc alpha="9" file="room" id="fg"])");
    EXPECT_EQ(first.toText(), R"([lyc file="room" id="bg"])");
    EXPECT_EQ(file[0].toText(), R"([lyc file="room" id="bg"])");

    // A copy of a changed block changes apart from it too, and erasing is a change like any other.
    CScriptBlock third = second;
    third.params.erase("file");
    third.params["id"] = "mid";
    EXPECT_EQ(second.toText(), R"([lyc alpha="9" file="room" id="fg"])");
    EXPECT_EQ(third.toText(), R"([lyc alpha="9" id="mid"])");

    // Values stay readable after the file and every other copy are gone.
    CScriptBlock text = file[1];
    // After these resets, text and second are the only holders left; their values must still read
    // back.
    file = CScriptFile();
    first = CScriptBlock();
    EXPECT_EQ(text.getParam("data"), "\xE3\x81\x82Hello");
    EXPECT_EQ(second.getParam("file"), "room");
}

TEST(ScriptFile, BlocksOfAFileSaveTheBytesOfBlocksBuiltByHand) {
    CScriptFile file = parse("[lyc id=bg file=\"a,b\" left=-3]\n\xE3\x81\x82 text, with comma\n[r]\n");
    ASSERT_EQ(file.size(), 3u);
    // The parameters are set in a different order from the script's, and the test expects the same
    // bytes anyway.
    CScriptBlock built("lyc", 1);
    built.params["left"] = "-3";
    built.params["file"] = "a,b";
    built.params["id"] = "bg";
    EXPECT_EQ(bytesOf(file[0]), bytesOf(built));
    EXPECT_EQ(bytesOf(file[1]), bytesOf(CScriptBlock("print", "data", "\xE3\x81\x82 text, with comma", 2)));
    EXPECT_EQ(bytesOf(file[2]), bytesOf(CScriptBlock("r", 3)));

    CSerializer writer;
    writer.writeObject(file[0], 0);
    CSerializer reader;
    reader.beginTaggedRead(writer.finish());
    CScriptBlock back;
    // readObject returns false when it succeeds; the block read back must equal the hand-built
    // one.
    EXPECT_FALSE(reader.readObject(back, 0));
    EXPECT_TRUE(back.equals(built)) << back.toText();
}

TEST(ScriptFile, ManyParametersAndStructureJumpsKeepByteOrder) {
    std::string tag = "[many";
    CScriptBlock expected("many", 1);
    // 70 parameters, k0 to k69, all on one tag.
    for (int i = 0; i < 70; ++i) {
        tag += " k" + std::to_string(i) + "=v" + std::to_string(i);
        expected.params["k" + std::to_string(i)] = "v" + std::to_string(i);
    }
    CScriptFile file = parse(tag + "]\n[if exp=1][r][/if]\n[few a=1]\n");
    ASSERT_EQ(file.size(), 4u);
    EXPECT_TRUE(file[0].equals(expected));
    EXPECT_EQ(file[1].toText(), "[if \x0Bindex=\"3\" exp=\"1\"]");
    EXPECT_EQ(file[3].toText(), R"([few a="1"])");
    EXPECT_EQ(file.lineAt(3), 3);
    EXPECT_EQ(file.nameAt(2), "r");
}

TEST(ScriptFile, EqualNamesAreOneText) {
    CScriptFile file = parse("[r]\n[r]\n");
    // Equal names are compared by the address of their string. A CName built apart from the file
    // shares it too, and a different name does not.
    EXPECT_EQ(&file.nameAt(0).str(), &file.nameAt(1).str());
    EXPECT_EQ(&CName("r").str(), &file.nameAt(0).str());
    EXPECT_NE(&CName("rr").str(), &file.nameAt(0).str());
}

// The shape of scenarios: tags with parameters, text lines and click waits.
TEST(ScriptFile, ALargeScriptKeepsAtMostThreeBytesPerScriptByte) {
    std::string text;
    // Appends whole scenes until the text reaches at least 512 KiB (524288 bytes).
    for (int scene = 0; text.size() < (512u << 10); ++scene) {
        text += "*scene" + std::to_string(scene) + "\n[lyc id=bg file=\"bg/room" +
                std::to_string(scene % 17) + "\" alpha=255]\n";
        for (int i = 0; i < 6; ++i) {
            text += "\xE3\x81\x82 is a line of text.[r]\n\xE3\x81\x82nd another one.@\n";
        }
        text += "[if estimate=$f.count>3]\n[var name=f.count data=0]\n[/if]\n[jump label=scene" +
                std::to_string(scene + 1) + "]\n";
    }
    CScriptFile file = parse(text);
    // On average there is at least one block per 40 script bytes, so the memory bound below is
    // measured on a realistic count of blocks.
    EXPECT_GT(file.size(), text.size() / 40);
    EXPECT_LE(file.memoryBytes(), text.size() * 3);
}

// A large file's chunks are cut from page slabs: every block, long value and long parameter run reads
// back as written across the slabs' edges, and the slabs go back to the system with the last copy.
TEST(ScriptFile, ALargeFileReadsBackFromItsSlabsAndGivesThemBack) {
    const size_t slabsBefore = mappedPageSlabBytes();
    const std::string longValue(300u << 10, 'x');
    {
        CScriptFile file;
        // Reserves 16 MiB ahead, so the adds below are cut from page slabs.
        file.prepare(size_t{16} << 20);
        CParamMap::Items many;
        for (int k = 0; k < 100; ++k) {
            many.emplace_back("k" + std::to_string(1000 + k), "v" + std::to_string(k));
        }
        constexpr int kBlocks = 300000;
        for (int i = 0; i < kBlocks; ++i) {
            // Blocks 7, 50007, ..., 250007: six blocks, each with the 100-parameter run.
            if (i % 50000 == 7) {
                file.add("many", i, many);
            } else {
                // Block 12345 carries a 300 KiB value, long enough to cross a slab edge.
                file.add("b" + std::to_string(i % 7), i, "value", i == 12345 ? longValue : "v" + std::to_string(i));
            }
        }
        EXPECT_GT(mappedPageSlabBytes(), slabsBefore);
        EXPECT_GE(file.memoryBytes(), mappedPageSlabBytes() - slabsBefore);
        CScriptFile copy = file;
        // The copy alone now keeps the slabs alive.
        file = CScriptFile();
        ASSERT_EQ(copy.size(), static_cast<size_t>(kBlocks));
        for (int i = 0; i < kBlocks; ++i) {
            CScriptBlock block = copy[static_cast<size_t>(i)];
            ASSERT_EQ(block.line, i);
            if (i % 50000 == 7) {
                ASSERT_EQ(block.params.size(), many.size());
                // k1099 is the last of k1000 to k1099, so its value is v99.
                ASSERT_EQ(block.params.at("k1099").view(), "v99");
            } else {
                ASSERT_EQ(std::string_view(block.name), "b" + std::to_string(i % 7));
                ASSERT_EQ(block.params.at("value").view(), i == 12345 ? longValue : "v" + std::to_string(i));
            }
        }
    }
    // With the last copy gone at the end of the scope, mapped slab bytes return to the baseline.
    EXPECT_EQ(mappedPageSlabBytes(), slabsBefore);
}

}  // namespace
}  // namespace velmora
