/*
 * Tests the growable byte stream and its shared memory blocks. Writes append to a list of chunks
 * that grow by doubling, and flatten joins them into one block that also becomes the stream's read
 * source. Reads work on an attached block within a read limit; they return true when they could
 * not be satisfied and then leave target and position unchanged.
 */
#include "foundation/CBinaryStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

// Lists chunk capacities in order, so a test can see where each write spilled over.
std::vector<int32_t> chunkSizes(const CBinaryStream& stream) {
    std::vector<int32_t> sizes;
    for (const auto& chunk : stream.getChunks()) {
        sizes.push_back(chunk->getSize());
    }
    return sizes;
}

TEST(CMemory, CreatesZeroFilledBlocksAndWindowsKeepTheArrayAlive) {
    auto block = CMemory::create(8);
    ASSERT_EQ(block->getSize(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(block->getData()[i], 0);
    }
    block->getData()[5] = 42;
    // A 2-byte window from offset 4 shares the array, so after the owning block is released its
    // index 1 still reads byte 5.
    CMemory window(block->getArray(), 4, 2);
    block.reset();
    EXPECT_EQ(window.getData()[1], 42);
    EXPECT_EQ(window.getSize(), 2);
    // A negative size yields an empty block.
    EXPECT_EQ(CMemory::create(-3)->getSize(), 0);
}

TEST(CBinaryStream, ChunksDoubleFromTheMinimumSize) {
    CBinaryStream stream;
    const std::vector<char> bytes(5000, 'x');
    stream.write(bytes.data(), 1);
    // The first chunk gets the 1024-byte minimum even for a single byte.
    EXPECT_EQ(chunkSizes(stream), (std::vector<int32_t>{1024}));
    stream.write(bytes.data(), 1024);
    // 1023 bytes fill the first chunk, and the last byte opens a chunk twice as large, 2048.
    EXPECT_EQ(chunkSizes(stream), (std::vector<int32_t>{1024, 2048}));
    stream.write(bytes.data(), 2047);
    stream.write(bytes.data(), 1);
    // 2047 bytes exactly fill the second chunk, so the next byte opens a 4096 chunk; 1 + 1024 +
    // 2047 + 1 = 3073 bytes were written.
    EXPECT_EQ(chunkSizes(stream), (std::vector<int32_t>{1024, 2048, 4096}));
    EXPECT_EQ(stream.getPosition(), 3073);

    CBinaryStream big;
    big.write(bytes.data(), 5000);
    // A first write larger than the minimum gets a chunk of exactly its size.
    EXPECT_EQ(chunkSizes(big), (std::vector<int32_t>{5000}));
}

TEST(CBinaryStream, FlattenJoinsEverythingWrittenAndBecomesTheReadSource) {
    CBinaryStream stream(4);
    // With nothing written, flatten has no block to return.
    EXPECT_EQ(stream.flatten(), nullptr);
    stream.write("abc", 3);
    stream.write("defgh", 5);
    auto block = stream.flatten();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block->getData()), 8), "abcdefgh");
    EXPECT_EQ(stream.getAttached(), block);
    // Trimmed to what was written, so more writes start a new chunk and a later flatten has them all.
    EXPECT_EQ(chunkSizes(stream), (std::vector<int32_t>{4, 4}));
    stream.write("ij", 2);
    // The new chunk doubles the last capacity, 4 to 8.
    EXPECT_EQ(chunkSizes(stream), (std::vector<int32_t>{4, 4, 8}));
    auto again = stream.flatten();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again->getData()), 10), "abcdefghij");
    EXPECT_EQ(stream.getRemaining(), 0u);
}

TEST(CBinaryStream, ShortReadsLeaveTheTargetAndPositionAlone) {
    CBinaryStream stream;
    stream.attach(CMemory::copyOf("\x01\x02\x03", 3));
    char target[4] = {'a', 'b', 'c', 'd'};
    // Only 3 bytes exist, so asking for 4 fails without copying or moving.
    EXPECT_TRUE(stream.read(target, 4));
    EXPECT_EQ(std::string(target, 4), "abcd");
    EXPECT_EQ(stream.getPosition(), 0);
    EXPECT_FALSE(stream.read(target, 3));
    EXPECT_EQ(std::string(target, 3), "\x01\x02\x03");
    // At the end of the block even one byte fails.
    EXPECT_TRUE(stream.read(target, 1));

    CBinaryStream empty;
    // Without an attached block any non-empty read fails, while a zero-length read succeeds.
    EXPECT_TRUE(empty.read(target, 1));
    EXPECT_FALSE(empty.read(target, 0));
}

TEST(CBinaryStream, ReadLimitAndPositionStayInsideTheBlock) {
    CBinaryStream stream;
    stream.attach(CMemory::copyOf("abcdef", 6));
    stream.setReadLimit(4);
    stream.setPosition(3);
    char c = 0;
    // Position 3 lies below the limit 4, so one byte reads; the next read would pass the limit and
    // fails.
    EXPECT_FALSE(stream.read(&c, 1));
    EXPECT_EQ(c, 'd');
    EXPECT_TRUE(stream.read(&c, 1));
    // Positions clamp to the range 0 to limit: 100 becomes 4 and -5 becomes 0.
    stream.setPosition(100);
    EXPECT_EQ(stream.getPosition(), 4);
    stream.setPosition(-5);
    EXPECT_EQ(stream.getPosition(), 0);
    // The limit itself clamps to the block's 6 bytes.
    stream.setReadLimit(100);
    EXPECT_EQ(stream.getReadLimit(), 6);
}

TEST(CBinaryStream, WritingAfterFlattenNeverOpensReadsPastTheBlock) {
    CBinaryStream stream;
    stream.write("ab", 2);
    stream.flatten();
    // Writing after flatten goes to new chunks rather than the attached block, so nothing new
    // becomes readable without another flatten.
    stream.write("cd", 2);
    char c = 0;
    EXPECT_EQ(stream.getRemaining(), 0u);
    EXPECT_TRUE(stream.read(&c, 1));
}

}  // namespace
}  // namespace velmora
