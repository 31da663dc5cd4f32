/*
 * Tests the container reads and writes of the serializer. Each writeX(value, tag) is paired with a
 * readX(value, tag) on a reader opened by beginTaggedRead over the finished block, and both sides
 * use the same sequential flag. The reads return true on failure and false otherwise, even when
 * the tag is absent. Sets read into a non-empty target are added to, while maps and lists are
 * replaced. A reader's entry limit cuts lists once it is spent. Tween lists go through the
 * registered serializer extensions, which a fixture clears around each test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <unordered_map>

#include "SerializerTestSupport.h"
#include "foundation/CSerializer.h"

namespace velmora {
namespace {

using testing::blockOf;
using testing::bytesOf;
using testing::CTweenExtension;
using testing::SRecord;
using testing::STween;
using testing::words;

// Runs the callback against a fresh writer in the chosen mode and returns the finished block.
std::shared_ptr<CMemory> written(const std::function<void(CSerializer&)>& write, bool sequential = false) {
    CSerializer writer;
    writer.setSequential(sequential);
    write(writer);
    return writer.finish();
}

// Opens the reader on data in the given mode and returns it, so a read can be chained on the call.
CSerializer& readerOf(CSerializer& reader, const std::shared_ptr<CMemory>& data, bool sequential = false) {
    reader.setSequential(sequential);
    reader.beginTaggedRead(data);
    return reader;
}

TEST(CSerializerContainers, IntSetMapWritesKeysWithSortedValues) {
    const std::map<int32_t, std::set<int32_t>> keys{{0, {13, 32}}, {1, {27}}};
    auto data = written([&](CSerializer& s) { s.writeIntSetMap(keys); });
    // The payload is the key count 2, then each key with its value count and values: 0 with 13 and
    // 32, then 1 with 27. The words after it belong to the tagged block.
    EXPECT_EQ(bytesOf(data), words({2, 0, 2, 13, 32, 1, 1, 27, 1, 0, 1, 1, 0, 32}));
    CSerializer reader;
    // back starts with a stale key 9, yet after the read it equals keys exactly, so a set map is
    // replaced, not merged.
    std::map<int32_t, std::set<int32_t>> back{{9, {9}}};
    EXPECT_FALSE(readerOf(reader, data).readIntSetMap(back));
    EXPECT_EQ(back, keys);
}

// The parameter is the sequential flag, so each Containers test runs once with it off and once
// with it on.
class Containers : public ::testing::TestWithParam<bool> {};

TEST_P(Containers, RoundTrip) {
    const bool sequential = GetParam();
    // An empty key and value and a non-ASCII value check that strings pass through unchanged.
    const std::unordered_map<std::string, std::string> variables{{"a", "1"}, {"g.flag", "\x82\xA0"}, {"", ""}};
    const std::pair<std::string, std::string> pair{"key", "value"};
    const std::set<char> chars{'a', '\x81', '\0'};
    const std::set<int32_t> ints{-1, 0, 7};
    const std::vector<SRecord> blocks{SRecord(1, "print", 0.5f, true), SRecord(2, "", 0.0f, false)};
    const std::deque<SRecord> fonts{SRecord(3, "font", 1.0f, true)};
    // The empty inner deque between two filled ones must survive the round trip as an empty stack.
    const std::deque<std::deque<SRecord>> stacks{{SRecord(4, "x", 0.0f, false)}, {}, fonts};
    const std::deque<SRecord> pages{SRecord(5, "page", 2.0f, true)};
    const std::map<std::string, SRecord> keyed{{"b", SRecord(6, "b", 0.0f, true)}, {"a", SRecord(7, "a", 0.0f, false)}};

    auto data = written(
        [&](CSerializer& s) {
            s.writeStringMap(variables, 10);
            s.writeStringPair(pair, 11);
            s.writeCharSet(chars, 12);
            s.writeIntSet(ints, 13);
            s.writeObjectVector(blocks, 14);
            s.writeObjectDeque(fonts, 15);
            s.writeObjectStacks(stacks, 16);
            s.writeObjectDeque(pages, 17);
            s.writeKeyedObjects(keyed, 18);
            s.writeInt32(99, 19);
        },
        sequential);

    CSerializer reader;
    readerOf(reader, data, sequential);
    // Each target starts non-empty or the wrong size. Maps and lists come back equal to what was
    // written, while sets keep their old values as well.
    std::unordered_map<std::string, std::string> variablesBack{{"stale", "x"}};
    std::pair<std::string, std::string> pairBack;
    std::set<char> charsBack{'z'};
    std::set<int32_t> intsBack{100};
    std::vector<SRecord> blocksBack(3);
    std::deque<SRecord> fontsBack;
    std::deque<std::deque<SRecord>> stacksBack;
    std::deque<SRecord> pagesBack;
    std::map<std::string, SRecord> keyedBack;
    // The int written after all the containers reads back as 99 only if each container read took
    // exactly its own data, in both modes.
    int32_t last = 0;
    reader.readStringMap(variablesBack, 10);
    reader.readStringPair(pairBack, 11);
    reader.readCharSet(charsBack, 12);
    reader.readIntSet(intsBack, 13);
    reader.readObjectVector(blocksBack, 14);
    reader.readObjectDeque(fontsBack, 15);
    reader.readObjectStacks(stacksBack, 16);
    reader.readObjectDeque(pagesBack, 17);
    reader.readKeyedObjects(keyedBack, 18);
    reader.readInt32(last, 19);

    EXPECT_EQ(variablesBack, variables);
    EXPECT_EQ(pairBack, pair);
    std::set<char> charsExpected = chars;
    charsExpected.insert('z');  // sets are added to, not replaced
    EXPECT_EQ(charsBack, charsExpected);
    EXPECT_EQ(intsBack, (std::set<int32_t>{-1, 0, 7, 100}));
    EXPECT_EQ(blocksBack, blocks);
    EXPECT_EQ(fontsBack, fonts);
    EXPECT_EQ(stacksBack, stacks);
    EXPECT_EQ(pagesBack, pages);
    EXPECT_EQ(keyedBack, keyed);
    EXPECT_EQ(last, 99);
    EXPECT_FALSE(reader.hasFailed());
}

// A writer counts the entries its read keeps, in the reader's unit and through the same call: each element of
// an object list, stack and keyed map, each value of a set, each key of a set map and the tweens a reader
// keeps of a list; what it writes uncounted (past a bound of the reader's own) adds nothing. A read bounded
// at that count keeps everything; at one entry less it is cut.
TEST_P(Containers, TheWriterCountsTheEntriesItsReadKeeps) {
    const bool sequential = GetParam();
    const std::vector<SRecord> records{SRecord(1, "a", 0.0f, true), SRecord(2, "b", 0.0f, false),
                                       SRecord(3, "c", 0.0f, true)};
    const std::map<std::string, SRecord> keyed{{"k", SRecord(4, "k", 0.0f, true)}};
    const std::map<int32_t, std::set<int32_t>> roles{{0, {1, 2}}, {1, {3}}};
    const std::deque<std::deque<SRecord>> stacks{{SRecord(5, "s", 0.0f, true)}, {}};
    const std::vector<STween> tweens(5);
    CSerializer writer;
    writer.setSequential(sequential);
    writer.writeObjectVector(records, 10);
    writer.writeIntSet({7, 8}, 11);
    writer.writeKeyedObjects(keyed, 12);
    writer.writeIntSetMap(roles, 13);
    writer.writeObjectStacks(stacks, 14);
    writer.writeTweenInfoList(tweens, 15, 3);
    {
        // While past is alive the writer does not count, so this list adds nothing. The reader
        // skips it with readObjectsPast, which takes no target.
        const CSerializer::CUncounted past(writer, true);
        writer.writeObjectVector(records, 16);
    }
    // Worked count: 3 records + 2 ints + 1 keyed entry + (2 keys + 3 values) + (2 stacks + 1
    // element) + 3 tweens kept of the 5 = 17.
    const size_t entries = 3 + 2 + 1 + (2 + 3) + (2 + 1) + 3;
    EXPECT_EQ(writer.getEntriesWritten(), entries);
    const std::shared_ptr<CMemory> data = writer.finish();
    // At 17 nothing is cut. At 16 one entry is cut, so passedEntryLimit turns true exactly below
    // the writer's count.
    for (const size_t limit : {entries, entries - 1}) {
        SCOPED_TRACE(limit);
        CSerializer reader;
        reader.setEntryLimit(limit, "too many %zu");
        readerOf(reader, data, sequential);
        std::vector<SRecord> listBack;
        std::set<int32_t> intsBack;
        std::map<std::string, SRecord> keyedBack;
        std::map<int32_t, std::set<int32_t>> rolesBack;
        std::deque<std::deque<SRecord>> stacksBack;
        std::vector<STween> tweensBack;
        reader.readObjectVector(listBack, 10);
        reader.readIntSet(intsBack, 11);
        reader.readKeyedObjects(keyedBack, 12);
        reader.readIntSetMap(rolesBack, 13);
        reader.readObjectStacks(stacksBack, 14);
        // The reader's tween bound of 3 matches the bound the writer counted with, so only 3 of
        // the 5 tweens count.
        reader.readTweenInfoList(tweensBack, 15, 3, "tweens %zu");
        reader.readObjectsPast<SRecord>(16);
        EXPECT_FALSE(reader.hasFailed());
        EXPECT_EQ(reader.passedEntryLimit(), limit < entries);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Containers, ::testing::Values(false, true));

// A bound on the entries one read keeps in all: the lists keep entries until it is spent, read the rest
// past (the fields behind stay in step, sequential or not), note the cut once, and start again at the next
// beginRead.
TEST_P(Containers, TheEntryBoundKeepsTheFirstEntriesOfTheRead) {
    const bool sequential = GetParam();
    const std::vector<SRecord> records{SRecord(1, "a", 0.0f, true), SRecord(2, "b", 0.0f, false),
                                       SRecord(3, "c", 0.0f, true)};
    const std::map<std::string, SRecord> keyed{{"k", SRecord(4, "k", 0.0f, true)}};
    const std::set<int32_t> ints{5, 6};
    auto data = written(
        [&](CSerializer& s) {
            s.writeObjectVector(records, 10);
            s.writeIntSet(ints, 11);
            s.writeKeyedObjects(keyed, 12);
            s.writeObjectVector(records, 13);
            s.writeInt32(99, 14);
        },
        sequential);
    const char* const message = "too many %zu";
    CSerializer reader;
    // Trace with limit 4: the three records use 3, value 5 uses the fourth, and 6 is cut. From
    // then on, k and the whole second list are read past, while 99 at tag 14 is still read.
    reader.setEntryLimit(4, message);
    // The second pass shows that opening the reader again resets both the spent count and the cut
    // list, since exactly one cut is seen each time.
    for (int pass = 0; pass < 2; ++pass) {
        readerOf(reader, data, sequential);
        std::vector<SRecord> first, second;
        std::set<int32_t> intsBack;
        std::map<std::string, SRecord> keyedBack;
        int32_t last = 0;
        reader.readObjectVector(first, 10);
        reader.readIntSet(intsBack, 11);
        reader.readKeyedObjects(keyedBack, 12);
        reader.readObjectVector(second, 13);
        reader.readInt32(last, 14);
        EXPECT_EQ(first, records);
        EXPECT_EQ(intsBack, std::set<int32_t>{5});
        EXPECT_TRUE(keyedBack.empty());
        EXPECT_TRUE(second.empty()) << "once an entry does not fit, none after it is kept";
        EXPECT_EQ(last, 99);
        EXPECT_FALSE(reader.hasFailed());
        ASSERT_EQ(reader.getCuts().size(), 1u);
        // A cut records the message given to setEntryLimit and the limit 4 it hit.
        EXPECT_EQ(reader.getCuts()[0], CSerializer::Cut(message, 4));
    }
}

// The named reads take no tag. They find pages at 7, font property stacks at 1 and script blocks
// at 0, where these writes put them.
TEST(CSerializerContainers, EngineReaderNamesUseTheirCountTags) {
    const std::deque<SRecord> pages{SRecord(1, "p", 0.0f, true)};
    const std::deque<std::deque<SRecord>> stacks{pages};
    auto data = written([&](CSerializer& s) {
        s.writeObjectDeque(pages, 7);
        s.writeObjectStacks(stacks, 1);
        s.writeObjectVector(std::vector<SRecord>(pages.begin(), pages.end()), 0);
    });
    CSerializer reader;
    readerOf(reader, data);
    std::deque<SRecord> pagesBack;
    std::deque<std::deque<SRecord>> stacksBack;
    std::vector<SRecord> blocksBack;
    reader.readPageDeque(pagesBack);
    reader.readFontPropertyStacks(stacksBack);
    reader.readScriptBlockVector(blocksBack);
    EXPECT_EQ(pagesBack, pages);
    EXPECT_EQ(stacksBack, stacks);
    EXPECT_EQ(blocksBack.size(), 1u);
}

// Tag 5 is never written, so each read returns false and leaves its target as it was: an absent
// container is not a failure.
TEST(CSerializerContainers, AbsentContainersKeepTheirContent) {
    auto data = written([](CSerializer& s) { s.writeInt32(1, 1); });
    CSerializer reader;
    readerOf(reader, data);
    std::unordered_map<std::string, std::string> map{{"k", "v"}};
    std::vector<SRecord> list(2);
    std::map<int32_t, std::set<int32_t>> keys{{1, {2}}};
    EXPECT_FALSE(reader.readStringMap(map, 5));
    EXPECT_FALSE(reader.readObjectVector(list, 5));
    EXPECT_FALSE(reader.readIntSetMap(keys, 5));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(keys.size(), 1u);
}

TEST(CSerializerContainers, StringMapKeepsTheFirstOfEqualKeys) {
    // A hand-built block holds the pair k→1 followed by k→2. The read keeps the first value and
    // drops the second.
    const std::string bytes = words({2, 1}) + "k" + words({1}) + "1" + words({1}) + "k" + words({1}) + "2" +
                              words({1, 0, 1, 1, 0, 24});
    CSerializer reader;
    reader.beginTaggedRead(blockOf(bytes));
    std::map<std::string, std::string> map;
    reader.readStringMap(map, 1);
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"k", "1"}}));
}

TEST(CSerializerContainers, CountsLargerThanTheDataStopWithAFailure) {
    // Each count is negative or larger than the three values that follow it. The reads must fail
    // with true rather than run past the data, and the set keeps at most those three values.
    for (int32_t count : {INT32_MAX, -1, 1000}) {
        const std::string bytes = words({count, 1, 2, 3, /*N*/ 1, 0, 1, 1, 0, 16});
        CSerializer reader;
        reader.beginTaggedRead(blockOf(bytes));
        std::set<int32_t> ints;
        std::map<std::string, std::string> map;
        std::map<int32_t, std::set<int32_t>> keys;
        EXPECT_TRUE(reader.readIntSet(ints, 1)) << count;
        EXPECT_LE(ints.size(), 3u);
        EXPECT_TRUE(reader.readStringMap(map, 1)) << count;
        EXPECT_TRUE(reader.readIntSetMap(keys, 1)) << count;
    }
}

// Both hooks return false, so this extension never handles a value and the next registered one is
// tried.
class CIgnoringExtension : public ISerializerExtension {
public:
    bool saveValue(CSerializer&, const std::any&) override { return false; }
    bool loadValue(CSerializer&, const std::any&) override { return false; }
};

// The extension registry is shared, so it is cleared before and after each test to keep
// registrations from leaking between tests.
class ExtensionRegistry : public ::testing::Test {
protected:
    void SetUp() override { resetSerializerExtensions(); }
    void TearDown() override { resetSerializerExtensions(); }
};

// register returns false when it adds an extension. It returns true for a second extension of a
// type already held, or for null, which leaves two entries.
TEST_F(ExtensionRegistry, RegistersEachExtensionTypeOnce) {
    EXPECT_FALSE(registerSerializerExtension(std::make_shared<CIgnoringExtension>()));
    EXPECT_FALSE(registerSerializerExtension(std::make_shared<CTweenExtension>()));
    EXPECT_TRUE(registerSerializerExtension(std::make_shared<CTweenExtension>()));
    EXPECT_TRUE(registerSerializerExtension(nullptr));
    EXPECT_EQ(getSerializerExtensions().size(), 2u);
}

TEST_F(ExtensionRegistry, TweenListsGoThroughTheFirstExtensionThatHandlesThem) {
    registerSerializerExtension(std::make_shared<CIgnoringExtension>());
    registerSerializerExtension(std::make_shared<CTweenExtension>());
    // The middle element is of no known kind: it is written as an empty object and reads back as a
    // default tween, and the elements after it still find their own objects.
    const std::vector<STween> tweens{{2, 0.5f}, {-1, 9.0f}, {4, -3.0f}};
    auto data = written([&](CSerializer& s) {
        s.writeTweenInfoList(tweens, 4);
        s.writeInt32(77, 8);
    });
    CSerializer reader;
    readerOf(reader, data);
    std::vector<STween> back;
    int32_t after = 0;
    // The ignoring extension declines each tween, so the tween extension registered after it reads
    // them.
    EXPECT_FALSE(reader.readTweenInfoList(back, 4));
    reader.readInt32(after, 8);
    EXPECT_EQ(back, (std::vector<STween>{{2, 0.5f}, STween{}, {4, -3.0f}}));
    // 77 at tag 8 reads back, so the list read did not disturb the field written after it.
    EXPECT_EQ(after, 77);
}

TEST_F(ExtensionRegistry, SequentialTweenListsRoundTrip) {
    registerSerializerExtension(std::make_shared<CTweenExtension>());
    const std::vector<STween> tweens{{2, 0.5f}, {4, -3.0f}};
    auto data = written([&](CSerializer& s) { s.writeTweenInfoList(tweens, 4); }, true);
    CSerializer reader;
    readerOf(reader, data, true);
    std::vector<STween> back;
    EXPECT_FALSE(reader.readTweenInfoList(back, 4));
    EXPECT_EQ(back, tweens);
}

// With no extension registered the element count still comes through: the list reads back with one
// default STween for each written element.
TEST_F(ExtensionRegistry, WithoutExtensionsElementsKeepTheirDefaults) {
    const std::vector<STween> tweens{{2, 0.5f}};
    auto data = written([&](CSerializer& s) { s.writeTweenInfoList(tweens, 4); });
    CSerializer reader;
    readerOf(reader, data);
    std::vector<STween> back;
    reader.readTweenInfoList(back, 4);
    EXPECT_EQ(back, std::vector<STween>{STween{}});
}

// Keyed objects are written with no tag and read back in order. The pair overload and the
// key-and-value overload fill the same parts, and a third read with nothing left returns true.
TEST(CSerializerContainers, KeyedObjectReadsKeyThenValue) {
    auto data = written([](CSerializer& s) {
        s.writeKeyedObject("x", SRecord(3, "three", 0.0f, false));
        s.writeKeyedObject("y", SRecord(4, "four", 0.0f, true));
    });
    CSerializer reader;
    readerOf(reader, data);
    std::pair<std::string, SRecord> first;
    std::pair<std::string, SRecord> second;
    EXPECT_FALSE(reader.readKeyedObject(first));
    EXPECT_FALSE(reader.readKeyedObject(second.first, second.second));
    EXPECT_EQ(first.first, "x");
    EXPECT_EQ(first.second, SRecord(3, "three", 0.0f, false));
    EXPECT_EQ(second.first, "y");
    EXPECT_EQ(second.second.text, "four");
    std::pair<std::string, SRecord> none;
    EXPECT_TRUE(reader.readKeyedObject(none));
}

}  // namespace
}  // namespace velmora
