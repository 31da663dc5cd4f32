// The reading half of CSerializer: the index and legacy tables, seeking by tag, entering and leaving
// nested objects, and the read operations. Every length, count and offset that comes from the data is
// checked against the bytes really there before anything is allocated, looped over or read.

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "foundation/CRestoreBudget.h"
#include "foundation/CSerializer.h"

namespace velmora {

namespace {

// Each table entry is an int32 tag followed by an int32 offset, so no table can hold more entries
// than the remaining bytes divided by this.
constexpr size_t kPairBytes = 8;

// Byte 0 is the least significant: the bytes 01 02 00 00 give 0x0201, that is 513.
uint32_t fromLittleEndian(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// A legacy base plus a stored offset can pass the int32 range (base 2147483640 plus 100); clamping
// gives INT32_MAX, which seek then counts as a failure because it lies beyond the read limit.
int32_t clampOffset(int64_t offset) {
    return static_cast<int32_t>(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX));
}

}  // namespace

// Both refusals count a failure and return null. The budget is lowered only after the stream has
// handed out the bytes, so a refused take costs nothing.
const uint8_t* CSerializer::take(size_t n) {
    // Objects of a damaged index may overlap, so that the same bytes are read again and again; the budget
    // keeps the work and the memory of one read in proportion to the data.
    if (n > readBudget) {
        fail();
        return nullptr;
    }
    const uint8_t* bytes = stream->take(n);
    if (bytes == nullptr) {
        fail();
        return nullptr;
    }
    readBudget -= n;
    return bytes;
}

// The entry count is checked against the bytes left before the loop, so a damaged count cannot
// loop or grow tagPool past the data. For example, n = 1000 with 40 bytes left gives fits = 5: a
// failure is counted and five pairs are read. A negative n reads none.
uint32_t CSerializer::readTagTable(int64_t n, int64_t base, uint32_t& count) {
    const auto first = static_cast<uint32_t>(tagPool.size());
    const size_t fits = stream->getRemaining() / kPairBytes;
    if (n < 0 || static_cast<uint64_t>(n) > fits) {
        fail();
        n = n < 0 ? 0 : static_cast<int64_t>(fits);
    }
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* pair = take(kPairBytes);
        if (pair == nullptr) {
            break;  // the read budget ran out
        }
        const auto tag = static_cast<int32_t>(fromLittleEndian(pair));
        const auto offset = static_cast<int32_t>(fromLittleEndian(pair + 4));
        tagPool.emplace_back(tag, clampOffset(base + offset));
    }
    // Sorted for lookups; of two equal tags the first one read is kept.
    const auto begin = tagPool.begin() + first;
    const auto byTag = [](const TagPair& a, const TagPair& b) { return a.first < b.first; };
    if (tagPool.end() - begin <= 16) {
        // Tables are short: an insertion sort is stable and needs no buffer.
        for (auto it = begin; it != tagPool.end(); ++it) {
            // upper_bound puts each pair behind any earlier pairs with the same tag, so pairs with
            // equal tags stay in the order they were read.
            std::rotate(std::upper_bound(begin, it, *it, byTag), it, it + 1);
        }
    } else {
        std::stable_sort(begin, tagPool.end(), byTag);
    }
    const auto last = std::unique(begin, tagPool.end(), [](const TagPair& a, const TagPair& b) {
        return a.first == b.first;
    });
    // Only the tail of tagPool that belongs to this table is trimmed. The runs of tables read
    // earlier keep their indices, which stay valid until beginRead clears the pool.
    tagPool.erase(last, tagPool.end());
    count = static_cast<uint32_t>(tagPool.size() - first);
    return first;
}

// The binary search relies on the run being sorted and free of duplicates, as readTagTable leaves
// it.
bool CSerializer::findTag(const CObjectScope& scope, int32_t tag, int32_t& offset) const {
    const auto begin = tagPool.begin() + scope.firstTag;
    const auto end = begin + scope.tagCount;
    const auto it = std::lower_bound(begin, end, tag, [](const TagPair& pair, int32_t t) { return pair.first < t; });
    if (it == end || it->first != tag) {
        return false;
    }
    offset = it->second;
    return true;
}

// Everything read from the previous data is dropped. The entry bound and chargesRestore carry
// over, and only the entry count starts again. With null data the budget is 0, so every later take
// fails; for 100 bytes of data it is 1424.
void CSerializer::beginRead(int mode, std::shared_ptr<CMemory> data) {
    reading = true;
    readMode = mode;
    failures = 0;
    cuts.clear();
    entriesLeft = entryLimit;
    budgetCut = false;
    entryLimitPassed = false;
    objectList.clear();
    nextObject = 0;
    openObjects.clear();
    tagPool.clear();
    if (!data) {
        fail();
    }
    // A reader that takes every field once reads each byte once; four times the data leaves room for
    // fields read more than once.
    readBudget = data ? static_cast<size_t>(data->getSize()) * 4 + 1024 : 0;
    stream->attach(std::move(data));
    // Any mode other than 1 reads the trailing index.
    if (mode == 1) {
        readLegacyRoot();
    } else {
        readIndex();
    }
}

// Duplicates are found by pointer, not by the text: two different pointers to equal text are both
// noted. A null message notes nothing.
void CSerializer::noteCut(const char* message, size_t limit) {
    if (message == nullptr) {
        return;
    }
    for (const Cut& cut : cuts) {
        if (cut.first == message) {
            return;
        }
    }
    cuts.emplace_back(message, limit);
}

// The root table sits at byte 0, and its offsets count from 0. If its count cannot be read, the
// root keeps an empty table; take has already counted that failure.
void CSerializer::readLegacyRoot() {
    CObjectScope root;
    root.end = stream->getReadLimit();
    uint32_t n = 0;
    if (!readRaw32(n, 0)) {
        // The count is reinterpreted as int32, so values from 2^31 upward become negative, and
        // readTagTable counts them as a failure and reads no pairs.
        root.firstTag = readTagTable(static_cast<int32_t>(n), 0, root.tagCount);
    }
    openObjects.push_back(root);
}

// The trailing offset takes the last 4 bytes, and N takes 4 bytes at the index offset, so the
// offset may be at most size − 8. With size 20 the index may start no later than byte 12.
void CSerializer::readIndex() {
    const int32_t size = stream->getReadLimit();
    CObjectScope root;
    uint32_t raw = 0;
    stream->setPosition(size - 4);
    const bool haveOffset = size >= 8 && !readRaw32(raw, 0);
    const auto indexOffset = static_cast<int32_t>(raw);
    if (!haveOffset || indexOffset < 0 || indexOffset > size - 8) {
        // No usable index: the fields are read from offset 0 with an empty root table.
        fail();
        stream->setPosition(0);
        openObjects.push_back(root);
        return;
    }
    // While the entries are read, the limit stops them from running into the trailing offset.
    stream->setReadLimit(size - 4);  // the entries end where the trailing offset begins
    stream->setPosition(indexOffset);
    uint32_t n = 0;
    readRaw32(n, 0);
    int64_t count = static_cast<int32_t>(n);
    // Each entry needs at least 8 bytes (start and M), which bounds how many entries are reserved
    // and looped over.
    const size_t fits = stream->getRemaining() / kPairBytes;
    if (count < 0 || static_cast<uint64_t>(count) > fits) {
        fail();
        count = count < 0 ? 0 : static_cast<int64_t>(fits);
    }
    objectList.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        uint32_t start = 0;
        uint32_t pairs = 0;
        if (readRaw32(start, 0) || readRaw32(pairs, 0)) {
            break;
        }
        CObjectScope scope;
        scope.start = static_cast<int32_t>(start);
        // A start beyond the index counts as a failure, but the entry is still kept.
        if (scope.start < 0 || scope.start > indexOffset) {
            fail();
        }
        scope.firstTag = readTagTable(static_cast<int32_t>(pairs), 0, scope.tagCount);
        objectList.push_back(scope);
    }
    // Objects are entered by start offset. Objects that start together (an empty object and the one after
    // it) are entered in the order they were closed, except that the root is the last closed of those at
    // the lowest start.
    // The entries come in closing order, which is sorted by start except where a parent follows its
    // children; a stable sort by start keeps closing order among equal starts.
    std::stable_sort(objectList.begin(), objectList.end(),
                     [](const CObjectScope& a, const CObjectScope& b) { return a.start < b.start; });
    // upper_bound finds the end of the run of entries that share the lowest start, and the entry
    // just before it is taken as the root. For sorted starts 0, 0, 9 the second entry at 0 becomes
    // the root, and the other two stay enterable.
    if (!objectList.empty()) {
        auto rootIt = std::upper_bound(objectList.begin(), objectList.end(), objectList.front().start,
                                       [](int32_t start, const CObjectScope& scope) { return start < scope.start; });
        --rootIt;
        root = *rootIt;
        objectList.erase(rootIt);
    } else {
        // With no entries at all, an empty root at offset 0 is used.
        fail();
    }
    openObjects.push_back(root);
    // From here on, field reads cannot reach into the index bytes.
    stream->setReadLimit(indexOffset);  // fields never run into the index
    stream->setPosition(root.start);
}

// The header is int32 S and then int32 n. S counts from the byte behind S, so the end has to cover
// at least n. For example, here = 10 and S = 20 give base 14 and end 34. A damaged S is clamped
// and the object is still entered; false comes only when the header itself cannot be read.
bool CSerializer::enterLegacyObject() {
    const int32_t here = stream->getPosition();
    uint32_t length = 0;
    uint32_t n = 0;
    if (readRaw32(length, 0) || readRaw32(n, 0)) {
        return false;
    }
    CObjectScope scope;
    scope.start = here;
    const int64_t base = int64_t{here} + 4;
    int64_t end = base + static_cast<int32_t>(length);
    if (end < base + 4 || end > stream->getReadLimit()) {
        fail();
        end = std::clamp<int64_t>(end, base + 4, stream->getReadLimit());
    }
    scope.end = static_cast<int32_t>(end);
    scope.firstTag = readTagTable(static_cast<int32_t>(n), base, scope.tagCount);
    openObjects.push_back(scope);
    return true;
}

// Tag 0 keeps the current offset. An offset outside 0..read limit is counted as a failure.
bool CSerializer::seek(int tag, bool enterObject) {
    if (sequential) {
        return false;
    }
    if (tag != 0) {
        int32_t offset = 0;
        if (openObjects.empty() || !findTag(openObjects.back(), tag, offset)) {
            return true;
        }
        if (offset < 0 || offset > stream->getReadLimit()) {
            fail();
        }
        stream->setPosition(offset);
    }
    if (!enterObject) {
        return false;
    }
    if (readMode == 1) {
        return !enterLegacyObject();
    }
    // Mode 0 hands out objects strictly in start order, and each one only once, so nested objects
    // have to be entered in the order they were written.
    if (nextObject >= objectList.size()) {
        fail();
        return true;
    }
    const CObjectScope& scope = objectList[nextObject++];
    openObjects.push_back(scope);
    stream->setPosition(scope.start);
    return false;
}

// Mode 1 jumps to the recorded end, skipping any fields left unread. Mode 0 leaves the position
// wherever the object's reading stopped.
void CSerializer::leaveObject() {
    if (sequential) {
        return;
    }
    if (openObjects.size() <= 1) {
        fail();  // more leaves than enters: the root stays
        return;
    }
    if (readMode == 1) {
        stream->setPosition(openObjects.back().end);
    }
    openObjects.pop_back();
}

// An absent tag returns false and a damaged read returns true; in both cases value keeps what it
// held.
bool CSerializer::readRaw32(uint32_t& value, int tag) {
    if (tag != 0 && seek(tag, false)) {
        return false;
    }
    const uint8_t* bytes = take(4);
    if (bytes == nullptr) {
        return true;
    }
    value = fromLittleEndian(bytes);
    return false;
}

// The target's current value is passed in, so it survives an absent or cut-short field.
bool CSerializer::readInt32(int32_t& value, int tag) {
    uint32_t raw = static_cast<uint32_t>(value);
    const bool failed = readRaw32(raw, tag);
    value = static_cast<int32_t>(raw);
    return failed;
}

bool CSerializer::readInt32(uint32_t& value, int tag) { return readRaw32(value, tag); }

// bit_cast carries the float's bits through unchanged in both directions.
bool CSerializer::readInt32(float& value, int tag) {
    uint32_t raw = std::bit_cast<uint32_t>(value);
    const bool failed = readRaw32(raw, tag);
    value = std::bit_cast<float>(raw);
    return failed;
}

bool CSerializer::readByte(char& value, int tag) {
    if (tag != 0 && seek(tag, false)) {
        return false;
    }
    const uint8_t* byte = take(1);
    if (byte == nullptr) {
        return true;
    }
    value = static_cast<char>(*byte);
    return false;
}

bool CSerializer::readByte(bool& value, int tag) {
    // Any nonzero byte reads as true.
    char byte = value ? 1 : 0;
    const bool failed = readByte(byte, tag);
    value = byte != 0;
    return failed;
}

// An absent tag leaves out as it was, while damaged data assigns the empty view and so empties it.
bool CSerializer::readString(std::string& out, int tag) {
    if (tag != 0 && seek(tag, false)) {
        return false;
    }
    std::string_view view;
    const bool damaged = takeString(view);
    out.assign(view);
    return damaged;
}

bool CSerializer::readStringView(std::string_view& out, int tag) {
    if (tag != 0 && seek(tag, false)) {
        return false;
    }
    return takeString(out);
}

bool CSerializer::takeString(std::string_view& out) {
    out = std::string_view();
    const uint8_t* lengthBytes = take(4);
    if (lengthBytes == nullptr) {
        return true;
    }
    // Both the remaining bytes and the read budget are checked before take, so a huge length
    // neither allocates nor is counted against the budget.
    const auto length = static_cast<int32_t>(fromLittleEndian(lengthBytes));
    if (length < 0 || static_cast<size_t>(length) > stream->getRemaining() ||
        static_cast<size_t>(length) > readBudget) {
        // Never allocate for bytes that are not there.
        fail();
        return true;
    }
    const uint8_t* bytes = take(static_cast<size_t>(length));
    // Texts are charged only while entries are still kept. A refusal returns the empty view
    // without counting a failure.
    if (entriesLeft > 0 && chargeRestore(static_cast<size_t>(length))) {
        return false;
    }
    out = std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    return false;
}

// Zero bytes read nothing and never fail.
bool CSerializer::readBytes(void* dst, size_t n) {
    if (n == 0) {
        return false;
    }
    const uint8_t* bytes = take(n);
    if (bytes == nullptr) {
        return true;
    }
    std::memcpy(dst, bytes, n);
    return false;
}

// Comparing failure counts makes any damage hit inside the object's own deserialize show in the
// result. An absent tag leaves the object untouched, and no object is left that was not entered.
bool CSerializer::readObject(ISerializable& object, int tag) {
    const uint32_t before = failures;
    if (seek(tag, true)) {
        return failures != before;
    }
    object.deserialize(*this);
    leaveObject();
    return failures != before;
}

bool CSerializer::readObjectPast(ISerializable& object, int tag) {
    const uint32_t before = failures;
    if (seek(tag, true)) {
        return failures != before;
    }
    object.readPast(*this);
    leaveObject();
    return failures != before;
}

// Unlike beginRead, this also refills the count at once.
void CSerializer::setEntryLimit(size_t limit, const char* message) {
    entryLimit = limit;
    entriesLeft = limit;
    entryCutMessage = message;
}

// This returns true only when charging is on, entries are still kept and CRestoreBudget::charge
// reports a refusal. From then on no entry is kept, and budgetCut keeps that cut from being
// counted as the entry bound's.
bool CSerializer::chargeRestore(size_t bytes) {
    if (!chargesRestore || entriesLeft == 0 ||
        !CRestoreBudget::charge(CRestoreBudget::Memory, static_cast<int64_t>(bytes))) {
        return false;
    }
    entriesLeft = 0;
    budgetCut = true;
    return true;
}

// When writing, entries are counted unless a CUncounted with past is alive. When reading, a
// request larger than what is left zeroes the rest: with a limit of 3, four calls of
// takeEntries(1) give true, true, true, false, and every later call is false.
bool CSerializer::takeEntries(size_t n) {
    if (!reading) {
        if (uncountedDepth == 0) {
            entriesWritten += n;
        }
        return true;
    }
    if (n > entriesLeft) {
        entriesLeft = 0;
        if (!budgetCut) {
            entryLimitPassed = true;
            noteCut(entryCutMessage, entryLimit);
        }
        return false;
    }
    entriesLeft -= n;
    return true;
}

// This is an upper bound on the nested objects that can still follow: remaining bytes in
// sequential mode, 8-byte headers in mode 1, and index entries not yet entered in mode 0.
size_t CSerializer::nestedObjectsLeft() const {
    if (sequential) {
        return stream->getRemaining();
    }
    if (readMode == 1) {
        return stream->getRemaining() / 8;  // each object begins with its length and table size
    }
    return objectList.size() - nextObject;
}

// A count that cannot be read yields 0, with take having counted the failure. For example,
// elementBytes 8 with 30 bytes left and a stored count of 10 gives fits = 3: a failure is counted
// and 3 is returned.
int64_t CSerializer::readCount(int tag, size_t elementBytes) {
    if (tag != 0 && seek(tag, false)) {
        return -1;
    }
    uint32_t raw = 0;
    if (readRaw32(raw, 0)) {
        return 0;
    }
    int64_t count = static_cast<int32_t>(raw);
    const size_t fits = elementBytes == 0 ? nestedObjectsLeft() : stream->getRemaining() / elementBytes;
    if (count < 0 || static_cast<uint64_t>(count) > fits) {
        fail();
        count = count < 0 ? 0 : static_cast<int64_t>(fits);
    }
    return count;
}

// An absent tag leaves both texts as they were.
bool CSerializer::readStringPair(std::pair<std::string, std::string>& pair, int tag) {
    if (tag != 0 && seek(tag, false)) {
        return false;
    }
    const uint32_t before = failures;
    readString(pair.first);
    readString(pair.second);
    return failures != before;
}

// The set is not cleared, so read values are added to it. An absent container gives count −1 and
// skips the loop. sizeof(T) is the least each element takes: 1 byte for a char, 4 for an int32.
template <typename T>
bool CSerializer::readSet(std::set<T>& set, int tag) {
    const uint32_t before = failures;
    const int64_t count = readCount(tag, sizeof(T));
    for (int64_t i = 0; i < count; ++i) {
        T value = 0;
        if constexpr (std::is_same_v<T, char>) {
            readByte(value);
        } else {
            readInt32(value);
        }
        if (takeEntries(1)) {
            set.insert(value);
        }
    }
    return failures != before;
}

bool CSerializer::readCharSet(std::set<char>& set, int tag) { return readSet(set, tag); }

bool CSerializer::readIntSet(std::set<int32_t>& set, int tag) { return readSet(set, tag); }

bool CSerializer::readIntSetMap(std::map<int32_t, std::set<int32_t>>& map, int tag) {
    const uint32_t before = failures;
    // Each key needs at least its own int32 and its set's int32 count, hence 8 bytes.
    const int64_t count = readCount(tag, 8);
    if (count < 0) {
        return false;
    }
    map.clear();
    for (int64_t i = 0; i < count && failures == before; ++i) {
        int32_t key = 0;
        if (readInt32(key)) {
            break;
        }
        std::set<int32_t> values;
        // Whether to keep the key is decided before the inner set is read. The inner set is read
        // either way so that the offset moves past it, and its elements count their own entries.
        const bool keep = takeEntries(1);
        readIntSet(values, 0);
        if (keep) {
            // merge joins the values of a repeated key with those already read, instead of
            // replacing them.
            map[key].merge(values);
        }
    }
    return failures != before;
}

// A damaged key returns before the object is touched. Without keep, the object still consumes its
// nested object through readPast, so the following entries stay aligned.
bool CSerializer::readKeyedObject(std::string& key, ISerializable& value, bool keep) {
    const uint32_t before = failures;
    if (readString(key)) {
        return true;
    }
    if (keep) {
        readObject(value, 0);
    } else {
        readObjectPast(value, 0);
    }
    return failures != before;
}

}  // namespace velmora
