// Feeds arbitrary bytes to the serializer's readers. The first byte chooses the reader mode (bit 0: legacy
// tables) and sequential reading (bit 1); the second gives the number of operation bytes that follow, each
// choosing one read (low nibble) under a tag (high nibble); the rest is the stream. Reads must never crash,
// hang, read past the data or allocate for bytes that are not there. Each run also checks that a record
// built from the input survives a write and a read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/CSerializer.h"
#include "tests/foundation/SerializerTestSupport.h"

namespace velmora {
namespace {

using testing::CTweenExtension;
using testing::SRecord;
using testing::STween;

// A nested record whose reads mirror its writes tag for tag (1: one SRecord, 2: a vector of them,
// 3: an int-to-int-set map), so reads walk nested objects and checkRoundTrip can compare a whole
// tree.
struct SBranch : ISerializable {
    SRecord leaf;
    std::vector<SRecord> leaves;
    std::map<int32_t, std::set<int32_t>> keys;

    void serialize(CSerializer& s) const override {
        s.writeObject(leaf, 1);
        s.writeObjectVector(leaves, 2);
        s.writeIntSetMap(keys, 3);
    }
    void deserialize(CSerializer& s) override {
        s.readObject(leaf, 1);
        s.readObjectVector(leaves, 2);
        s.readIntSetMap(keys, 3);
    }
};

// Performs one read chosen by the low nibble of op, under the tag in its high nibble (0 .. 15); op
// 0x32, for example, reads a string under tag 3. Every result is thrown away.
void runOperation(CSerializer& reader, uint8_t op, size_t rawSize) {
    const int tag = op >> 4;
    switch (op & 15) {
        case 0: {
            int32_t value = 0;
            reader.readInt32(value, tag);
            break;
        }
        case 1: {
            bool value = false;
            reader.readByte(value, tag);
            break;
        }
        case 2: {
            std::string text;
            reader.readString(text, tag);
            break;
        }
        case 3: {
            SBranch branch;
            reader.readObject(branch, tag);
            break;
        }
        case 4: {
            std::unordered_map<std::string, std::string> map;
            reader.readStringMap(map, tag);
            break;
        }
        case 5: {
            std::map<int32_t, std::set<int32_t>> keys;
            reader.readIntSetMap(keys, tag);
            break;
        }
        case 6: {
            std::vector<SBranch> list;
            reader.readObjectVector(list, tag);
            break;
        }
        case 7: {
            std::deque<std::deque<SRecord>> stacks;
            reader.readObjectStacks(stacks, tag);
            break;
        }
        case 8: {
            std::map<std::string, SRecord> index;
            reader.readKeyedObjects(index, tag);
            break;
        }
        case 9: {
            std::vector<STween> tweens;
            reader.readTweenInfoList(tweens, tag);
            break;
        }
        case 10:
            // Only when seek returns false is an SRecord read straight through its own deserialize
            // instead of through readObject.
            if (!reader.seek(tag, true)) {
                SRecord leaf;
                leaf.deserialize(reader);
            }
            break;
        // Leaves an object that this operation never entered, so the reader meets unbalanced
        // nesting.
        case 11: reader.leaveObject(); break;
        case 12: {
            std::set<char> chars;
            std::set<int32_t> ints;
            reader.readCharSet(chars, tag);
            reader.readIntSet(ints, tag);
            break;
        }
        case 13: {
            std::pair<std::string, std::string> pair;
            reader.readStringPair(pair, tag);
            break;
        }
        case 14: {
            char buffer[16];
            // rawSize % 16 keeps the count between 0 and 15, inside the 16-byte buffer however
            // long the stream is.
            reader.readBytes(buffer, rawSize % sizeof buffer);
            break;
        }
        default: {
            std::pair<std::string, SBranch> entry;
            reader.readKeyedObject(entry);
            break;
        }
    }
}

// A record made from the input must come back exactly, in both writer modes.
void checkRoundTrip(const uint8_t* data, size_t size) {
    SBranch branch;
    branch.leaf.text.assign(reinterpret_cast<const char*>(data), size);
    branch.leaf.number = static_cast<int32_t>(size);
    branch.leaf.flag = size % 2 != 0;
    // At most eight leaves: leaf i carries byte i and the first i bytes, and key data[i] % 4
    // gathers the indices. Input {5, 6, 7} gives numbers 5, 6, 7, texts of length 0, 1, 2 and keys
    // {1: {0}, 2: {1}, 3: {2}}.
    for (size_t i = 0; i < size && i < 8; ++i) {
        SRecord leaf;
        leaf.number = data[i];
        leaf.text.assign(reinterpret_cast<const char*>(data), i);
        branch.leaves.push_back(leaf);
        branch.keys[data[i] % 4].insert(static_cast<int32_t>(i));
    }
    // Each writer is paired with a reader in the same mode, and tag 9 is written and read back at
    // the top level.
    for (bool sequential : {false, true}) {
        CSerializer writer;
        writer.setSequential(sequential);
        writer.writeObject(branch, 9);
        CSerializer reader;
        reader.setSequential(sequential);
        reader.beginTaggedRead(writer.finish());
        SBranch back;
        reader.readObject(back, 9);
        // A reader that reports failure counts as a mismatch even when the fields happen to agree.
        bool same = !reader.hasFailed() && back.leaf.text == branch.leaf.text &&
                    back.leaf.number == branch.leaf.number && back.leaf.flag == branch.leaf.flag &&
                    back.leaves.size() == branch.leaves.size() && back.keys == branch.keys;
        for (size_t i = 0; same && i < back.leaves.size(); ++i) {
            same = back.leaves[i].number == branch.leaves[i].number && back.leaves[i].text == branch.leaves[i].text;
        }
        if (!same) {
            std::abort();
        }
    }
}

}  // namespace
}  // namespace velmora

// Runs once before any input, so the tween extension is registered for every run, including the
// tween-list reads of op 9.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora::registerSerializerExtension(std::make_shared<velmora::CTweenExtension>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t flags = data[0];
    // Between 0 and 32 operation bytes: size 10 with data[1] = 35 gives 2 ops in bytes 2 and 3 and
    // a 6-byte stream in bytes 4 .. 9.
    const size_t opCount = data[1] % 33;
    if (size < 2 + opCount) {
        return 0;
    }
    const uint8_t* ops = data + 2;
    const uint8_t* stream = ops + opCount;
    const size_t streamSize = size - 2 - opCount;

    velmora::CSerializer reader;
    reader.setSequential((flags & 2) != 0);
    // Bit 0 of the first byte picks the legacy-table mode; the stream is the bytes after the ops.
    reader.beginRead(flags & 1, velmora::CMemory::copyOf(stream, streamSize));
    for (size_t i = 0; i < opCount; ++i) {
        // All ops run on one reader, so each starts at the position and nesting the previous one
        // left.
        velmora::runOperation(reader, ops[i], streamSize);
    }
    // The round trip sees at most 64 bytes, which bounds the text and leaves it builds.
    velmora::checkRoundTrip(stream, streamSize < 64 ? streamSize : 64);
    return 0;
}
