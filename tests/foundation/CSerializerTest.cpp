/*
 * Checks CSerializer against exact bytes and round trips. A tagged stream, as these tests spell it
 * in 32-bit words, is the field data followed by an index: an entry count, one entry per object
 * (its start, its pair count, then tag and absolute offset pairs), and a last word giving where
 * the index begins. Writers add fields with write calls and produce the block with finish. Readers
 * open a block with beginTaggedRead or beginRead and take objects in the order they were written.
 * Read calls return true when a read goes wrong, while a merely absent tag returns false and
 * leaves the target unchanged.
 */
#include "foundation/CSerializer.h"

#include <gtest/gtest.h>

#include "SerializerTestSupport.h"

namespace velmora {
namespace {

using testing::blockOf;
using testing::bytesOf;
using testing::SEmpty;
using testing::SRecord;
using testing::words;

// An element that writes one tagged int32, so the expected bytes stay short.
struct SNumber : ISerializable {
    int32_t value = 0;
    SNumber() = default;
    explicit SNumber(int32_t v) : value(v) {}
    // Every SNumber uses tag 1 inside its own object, so each of its index entries reads start, 1,
    // 1, start.
    void serialize(CSerializer& s) const override { s.writeInt32(value, 1); }
    void deserialize(CSerializer& s) override { s.readInt32(value, 1); }
};

TEST(CSerializer, OneTaggedIntegerGivesTheDocumentedBytes) {
    CSerializer writer;
    writer.writeInt32(7, 3);
    // Field, N = 1, root entry (start 0, one pair 3 -> 0), index offset 4.
    EXPECT_EQ(bytesOf(writer.finish()), words({7, 1, 0, 1, 3, 0, 4}));
}

TEST(CSerializer, ReadingFindsTaggedFieldsAndLeavesAbsentOnesAlone) {
    CSerializer reader;
    reader.beginTaggedRead(blockOf(words({7, 1, 0, 1, 3, 0, 4})));
    // seek answers true for tag 4, which the root entry lacks, yet readInt32 below treats the same
    // absence as no error: it returns false, keeps 99 and leaves hasFailed clear.
    EXPECT_TRUE(reader.seek(4, false));
    int32_t value = 99;
    EXPECT_FALSE(reader.readInt32(value, 4));
    EXPECT_EQ(value, 99);
    EXPECT_FALSE(reader.readInt32(value, 3));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(reader.hasFailed());
}

TEST(CSerializer, StringTagPointsAtItsLength) {
    CSerializer writer;
    writer.writeByte('x', 0);
    writer.writeString("abc", 2);
    // The byte 'x' fills offset 0, so the length word sits at 1 and tag 2 maps to 1, not to the
    // text at 5; the index then starts at 1 + 4 + 3 = 8.
    EXPECT_EQ(bytesOf(writer.finish()), "x" + words({3}) + "abc" + words({1, 0, 1, 2, 1, 8}));
}

TEST(CSerializer, ObjectVectorIndexesElementsBeforeTheRoot) {
    CSerializer writer;
    // Elements are closed before the root, so their entries come first, and the root entry 0, 0
    // lists no pair when writeObjectVector gets no tag.
    writer.writeObjectVector(std::vector<SNumber>{SNumber(5), SNumber(6)});
    // Count 2, the two elements at 4 and 8, then three entries: elements first, the root last.
    EXPECT_EQ(bytesOf(writer.finish()),
              words({2, 5, 6, /*N*/ 3, /*e1*/ 4, 1, 1, 4, /*e2*/ 8, 1, 1, 8, /*root*/ 0, 0, /*offset*/ 12}));
}

TEST(CSerializer, FinishTwiceGivesTheSameBytes) {
    CSerializer writer;
    writer.writeObject(SRecord(1, "one", 1.5f, true), 9);
    const std::string first = bytesOf(writer.finish());
    // finish may be called again on the same writer and must repeat the block exactly.
    EXPECT_EQ(bytesOf(writer.finish()), first);
}

TEST(CSerializer, SequentialWriterRecordsNoTags) {
    CSerializer writer;
    writer.setSequential(true);
    writer.writeInt32(7, 3);
    // Sequential mode still writes an index, but the root entry is start 0 with zero pairs, so a
    // reader must take fields in write order.
    EXPECT_EQ(bytesOf(writer.finish()), words({7, 1, 0, 0, 4}));
}

TEST(CSerializer, TagRecordedTwiceKeepsTheLaterOffset) {
    CSerializer writer;
    writer.writeInt32(1, 5);
    writer.writeInt32(2, 5);
    // Both fields carry tag 5, at offsets 0 and 4; the writer keeps a single pair, 5 -> 4, so the
    // root entry reads 0, 1, 5, 4.
    EXPECT_EQ(bytesOf(writer.finish()), words({1, 2, 1, 0, 1, 5, 4, 8}));
}

TEST(CSerializer, IndexEntryWithATagTwiceKeepsTheFirst) {
    CSerializer reader;
    // The root entry lists two pairs, 5 -> 0 then 5 -> 4; the reader takes the first, so value
    // becomes 1 and not 2.
    reader.beginTaggedRead(blockOf(words({1, 2, 1, 0, 2, 5, 0, 5, 4, 8})));
    int32_t value = 0;
    reader.readInt32(value, 5);
    EXPECT_EQ(value, 1);
}

struct SParent : ISerializable {
    SRecord first, second;
    int32_t tail = 0;
    void serialize(CSerializer& s) const override {
        s.writeInt32(tail, 1);
        s.writeObject(first, 2);
        s.writeObject(second, 3);
    }
    void deserialize(CSerializer& s) override {
        s.readInt32(tail, 1);
        s.readObject(first, 2);
        s.readObject(second, 3);
    }
};

// The parameter is the sequential flag, set alike on writer and reader, while beginRead gets mode
// 0 in both cases.
class RoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(RoundTrip, NestedObjectsComeBackInTaggedAndSequentialModes) {
    SParent parent;
    // The records cover non-ASCII bytes, an empty string, INT32_MAX, a negative int, a fraction
    // and a large negative float.
    parent.first = SRecord(-5, "\x95\x5C" "first", 0.25f, true);
    parent.second = SRecord(INT32_MAX, "", -1e30f, false);
    parent.tail = 42;
    CSerializer writer;
    writer.setSequential(GetParam());
    writer.writeObject(parent, 7);
    writer.writeString("after", 8);
    auto bytes = writer.finish();

    CSerializer reader;
    reader.setSequential(GetParam());
    reader.beginRead(0, bytes);
    SParent back;
    std::string after;
    EXPECT_FALSE(reader.readObject(back, 7));
    EXPECT_FALSE(reader.readString(after, 8));
    EXPECT_EQ(back.first, parent.first);
    EXPECT_EQ(back.second, parent.second);
    EXPECT_EQ(back.tail, 42);
    EXPECT_EQ(after, "after");
    EXPECT_FALSE(reader.hasFailed());
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTrip, ::testing::Values(false, true));

TEST(CSerializer, EnteringTakesTheNextObjectByStartWhateverTheTag) {
    CSerializer writer;
    writer.writeByte('r', 0);
    writer.writeObject(SNumber(1), 1);
    writer.writeObject(SNumber(2), 2);
    CSerializer reader;
    reader.beginTaggedRead(writer.finish());
    SNumber read;
    // Tag 2 names the second object, but entering picks the next object entry by start after the
    // 'r' byte, which is the one written with tag 1, so read gets 1.
    reader.readObject(read, 2);
    EXPECT_EQ(read.value, 1);
}

TEST(CSerializer, EmptyNestedObjectsStillLoad) {
    // Empty objects start where the next object starts; each must still be entered in turn.
    struct SMixed : ISerializable {
        SEmpty a;
        SNumber b{3};
        SEmpty c;
        SNumber d{4};
        void serialize(CSerializer& s) const override {
            s.writeInt32(1, 9);
            s.writeObject(a, 0);
            s.writeObject(b, 0);
            s.writeObject(c, 0);
            s.writeObject(d, 0);
        }
        void deserialize(CSerializer& s) override {
            int32_t x = 0;
            s.readInt32(x, 9);
            s.readObject(a, 0);
            s.readObject(b, 0);
            s.readObject(c, 0);
            s.readObject(d, 0);
        }
    };
    SMixed mixed;
    CSerializer writer;
    writer.writeObject(mixed, 0);
    CSerializer reader;
    reader.beginTaggedRead(writer.finish());
    SMixed back;
    // b and d are zeroed first so that 3 and 4 can only come from the stream.
    back.b.value = back.d.value = 0;
    reader.readObject(back, 0);
    EXPECT_EQ(back.a.marker, -1);
    EXPECT_EQ(back.b.value, 3);
    EXPECT_EQ(back.c.marker, -1);
    EXPECT_EQ(back.d.value, 4);
    EXPECT_FALSE(reader.hasFailed());
}

TEST(CSerializer, RootOpeningAChildAtOnceStaysTheRoot) {
    CSerializer writer;
    // The child is the root's first write, so both start at offset 0; no padding is added there,
    // and the root still answers tag 2 afterwards.
    writer.writeObject(SNumber(8), 1);
    writer.writeInt32(9, 2);
    CSerializer reader;
    reader.beginTaggedRead(writer.finish());
    SNumber child;
    int32_t value = 0;
    reader.readObject(child, 1);
    reader.readInt32(value, 2);
    EXPECT_EQ(child.value, 8);
    EXPECT_EQ(value, 9);
}

TEST(CSerializer, NestedObjectOpeningAChildAtOnceGetsOnePaddingByte) {
    struct SHolder : ISerializable {
        SNumber child{7};
        int32_t after = 8;
        void serialize(CSerializer& s) const override {
            s.writeObject(child, 2);
            s.writeInt32(after, 3);
        }
        void deserialize(CSerializer& s) override {
            s.readObject(child, 2);
            s.readInt32(after, 3);
        }
    };
    CSerializer writer;
    writer.writeInt32(5, 9);
    writer.writeObject(SHolder(), 1);
    // In the index the holder entry is 4 with two pairs, 2 -> 5 and 3 -> 9; the root has 9 -> 0
    // and 1 -> 4; and the index begins at 5 + 4 + 4 = 13.
    const std::string bytes = bytesOf(writer.finish());
    // The holder starts at 4 with one zero byte; its child starts at 5.
    EXPECT_EQ(bytes, words({5}) + std::string(1, '\0') + words({7, 8}) +
                         words({3, /*child*/ 5, 1, 1, 5, /*holder*/ 4, 2, 2, 5, 3, 9, /*root*/ 0, 2, 9, 0, 1, 4, 13}));
    CSerializer reader;
    reader.beginTaggedRead(blockOf(bytes));
    SHolder back;
    back.child.value = back.after = 0;
    reader.readObject(back, 1);
    EXPECT_EQ(back.child.value, 7);
    EXPECT_EQ(back.after, 8);
    EXPECT_FALSE(reader.hasFailed());
}

TEST(CSerializer, FinishClosesObjectsAWriterLeftOpen) {
    CSerializer writer;
    writer.writeInt32(1, 1);
    // beginObject opens tag 2 with no matching close; finish ends it, so the reader still finds
    // the child with its field under tag 1.
    writer.beginObject(2, true);
    writer.writeInt32(5, 1);
    CSerializer reader;
    reader.beginTaggedRead(writer.finish());
    SNumber child;
    reader.readObject(child, 2);
    EXPECT_EQ(child.value, 5);
    EXPECT_FALSE(reader.hasFailed());
}

TEST(CSerializer, LegacyRootWithoutTagsReadsOnFromItsTable) {
    CSerializer reader;
    // Mode 1 reads the older layout: the root starts with a pair count, here 0, and untagged reads
    // then take 11 and 12 in turn.
    reader.beginRead(1, blockOf(words({0, 11, 12})));
    int32_t a = 0, b = 0;
    reader.readInt32(a);
    reader.readInt32(b);
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 12);
}

TEST(CSerializer, LegacyNestedObjectTablesCountFromBehindTheirLength) {
    // Root: one pair (1 -> 12). At p = 12 a nested object with S = 10 and one pair (2 -> relative 8): its
    // end is p + 14 and its field stands at p + 12, where the table's own last word (8) happens to be.
    const std::string bytes = words({1, 1, 12, /*p*/ 10, 1, 2, 8, 0x41, 0x42});
    CSerializer reader;
    reader.beginRead(1, blockOf(bytes));
    // seek(1, true) enters the object at 12 through the root pair 1 -> 12 and returns false when
    // that succeeds.
    ASSERT_FALSE(reader.seek(1, true));
    int32_t field = 0;
    reader.readInt32(field, 2);
    EXPECT_EQ(field, 8);
    // The untagged read continues at p + 16, the word after the tagged field, and gets 0x41.
    reader.readInt32(field);
    EXPECT_EQ(field, 0x41);
    // leaveObject jumps to the end computed as p + 4 + S = 26, although 0x42 was never read.
    reader.leaveObject();
    EXPECT_EQ(reader.getStream()->getPosition(), 12 + 14);
    EXPECT_FALSE(reader.hasFailed());
}

TEST(CSerializer, LegacyKeyedObjectsReadAsAPackIndexDoes) {
    // Count 2; each entry a key and a nested object with an empty table and untagged fields.
    auto entry = [](const std::string& key, int32_t value) {
        // Each value is a nested object with S = 8, covering its empty pair count and the value
        // word, so it ends right after the value.
        return words({static_cast<int32_t>(key.size())}) + key + words({8, 0, value});
    };
    // The root table is empty (0), then comes the entry count 2; keys may hold dots and
    // backslashes.
    const std::string bytes = words({0, 2}) + entry("a.png", 10) + entry("b\\c.ogg", 20);
    struct SValue : ISerializable {
        int32_t value = 0;
        void serialize(CSerializer& s) const override { s.writeInt32(value); }
        void deserialize(CSerializer& s) override { s.readInt32(value); }
    };
    CSerializer reader;
    reader.beginRead(1, blockOf(bytes));
    std::map<std::string, SValue> index;
    // readKeyedObjects returns false on success and fills the map by key.
    EXPECT_FALSE(reader.readKeyedObjects(index));
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index["a.png"].value, 10);
    EXPECT_EQ(index["b\\c.ogg"].value, 20);
}

TEST(CSerializer, ClearStartsANewStream) {
    CSerializer writer;
    writer.writeInt32(1, 1);
    writer.finish();
    writer.clear();
    writer.writeInt32(7, 3);
    // After clear the writer holds neither the earlier field nor its index, so the bytes match a
    // new writer's.
    EXPECT_EQ(bytesOf(writer.finish()), words({7, 1, 0, 1, 3, 0, 4}));
}

// --- Damaged input.

TEST(CSerializer, StringLongerThanTheDataReadsEmptyAndFails) {
    CSerializer writer;
    writer.writeString("abcdef", 1);
    std::string bytes = bytesOf(writer.finish());
    bytes[0] = 0x7F;  // length 127 with 6 bytes behind it
    CSerializer reader;
    reader.beginTaggedRead(blockOf(bytes));
    std::string out = "old";
    // The read reports failure and empties the string instead of keeping "old", and hasFailed is
    // set.
    EXPECT_TRUE(reader.readString(out, 1));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(reader.hasFailed());

    // Zeroing the low byte and setting the top byte of the length word gives a negative length,
    // which must fail the same way.
    bytes[0] = 0, bytes[3] = static_cast<char>(0x80);  // negative length
    CSerializer negative;
    negative.beginTaggedRead(blockOf(bytes));
    EXPECT_TRUE(negative.readString(out, 1));
}

TEST(CSerializer, FieldsNeverRunIntoTheIndex) {
    CSerializer writer;
    writer.writeInt32(1, 1);
    CSerializer reader;
    reader.beginTaggedRead(writer.finish());
    int32_t value = 0;
    reader.readInt32(value, 1);
    int32_t next = 55;
    // The only field ends where the index begins; an untagged read past it returns true and leaves
    // 55 rather than reading index words.
    EXPECT_TRUE(reader.readInt32(next));
    EXPECT_EQ(next, 55);
}

TEST(CSerializer, HugeCountsStopAtTheData) {
    CSerializer writer;
    writer.writeObjectVector(std::vector<SNumber>{SNumber(1)}, 3);
    std::string bytes = bytesOf(writer.finish());
    // The count becomes INT32_MAX with one element behind it; reading stops at the data, keeps
    // that element and reports failure.
    bytes.replace(0, 4, words({INT32_MAX}));
    CSerializer reader;
    reader.beginTaggedRead(blockOf(bytes));
    std::vector<SNumber> list;
    EXPECT_TRUE(reader.readObjectVector(list, 3));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].value, 1);
}

TEST(CSerializer, OverlappingObjectsCannotMultiplyTheData) {
    // A damaged index claims 1000 objects that all start at the same 1000-byte string.
    const int32_t objects = 1000;
    std::string bytes = words({objects, 1000}) + std::string(1000, 's');
    const auto indexOffset = static_cast<int32_t>(bytes.size());
    bytes += words({objects + 1});
    for (int32_t i = 0; i < objects; ++i) {
        bytes += words({4, 1, 2, 4});
    }
    // Root entry: start 0, one pair tag 1 -> 0 for the count, then the index offset.
    bytes += words({0, 1, 1, 0, indexOffset});
    CSerializer reader;
    reader.beginTaggedRead(blockOf(bytes));
    std::vector<SRecord> list;
    EXPECT_TRUE(reader.readObjectVector(list, 1));
    size_t total = 0;
    for (const auto& record : list) {
        total += record.text.size();
    }
    // The limit allows four times the stream plus 1024 bytes of text, far below the million bytes
    // that reading each claimed object in full would give.
    EXPECT_LE(total, bytes.size() * 4 + 1024);
    EXPECT_LT(list.size(), static_cast<size_t>(objects));
}

TEST(CSerializer, LegacyTablesThatOverlapTheirNeighboursRunOutOfBudget) {
    // Each nested object ends 8 bytes on but claims a table that reaches to the end of the data, so every
    // entry would read all the following objects again as its table.
    std::string bytes = words({0, 1000});
    for (int32_t i = 0; i < 1000; ++i) {
        // Object i has S = 4, covering only its pair count 999 - i, a count whose pairs would run
        // over every later object.
        bytes += words({4, 999 - i});
    }
    CSerializer reader;
    reader.beginRead(1, blockOf(bytes));
    std::vector<SRecord> list;
    EXPECT_TRUE(reader.readObjectVector(list));
    EXPECT_TRUE(reader.hasFailed());
    EXPECT_LT(list.size(), 1000u);
}

TEST(CSerializer, StreamsWithoutAUsableIndexFail) {
    // None of these streams gives an index with a usable root entry, so the tagged read must leave
    // 3 and set hasFailed.
    for (const std::string& bytes : {std::string(), std::string("abc"), words({1, 2}), words({5, 0, 100}),
                                     words({1, 2, -1}), words({0, 0x7FFFFFFF, 0})}) {
        CSerializer reader;
        reader.beginTaggedRead(blockOf(bytes));
        int32_t value = 3;
        reader.readInt32(value, 1);
        EXPECT_EQ(value, 3);
        EXPECT_TRUE(reader.hasFailed()) << bytes.size();
    }
}

TEST(CSerializer, EveryTruncationOfAStreamReadsSafely) {
    SParent parent;
    parent.first = SRecord(1, "alpha", 1.0f, true);
    parent.second = SRecord(2, "beta", 2.0f, false);
    CSerializer writer;
    writer.writeObject(parent, 1);
    writer.writeObjectVector(std::vector<SRecord>{parent.first, parent.second}, 2);
    const std::string bytes = bytesOf(writer.finish());
    for (int mode = 0; mode < 2; ++mode) {
        for (size_t length = 0; length < bytes.size(); ++length) {
            CSerializer reader;
            // Every prefix is read in mode 0 and mode 1; the test checks only that the reads
            // return and never yield more than the two written records.
            reader.beginRead(mode, blockOf(bytes.substr(0, length)));
            SParent back;
            std::vector<SRecord> list;
            reader.readObject(back, 1);
            reader.readObjectVector(list, 2);
            EXPECT_LE(list.size(), 2u);
        }
    }
}

TEST(CSerializer, LeavingMoreThanEnteredKeepsTheRoot) {
    CSerializer writer;
    writer.writeInt32(4, 1);
    CSerializer reader;
    reader.beginTaggedRead(writer.finish());
    // Leaving with no object open keeps the root, so tag 1 still reads 4, but the extra leave is
    // recorded as a failure.
    reader.leaveObject();
    int32_t value = 0;
    reader.readInt32(value, 1);
    EXPECT_EQ(value, 4);
    EXPECT_TRUE(reader.hasFailed());
}

}  // namespace
}  // namespace velmora
