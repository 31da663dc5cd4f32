#pragma once

#include <algorithm>
#include <any>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/CBinaryStream.h"
#include "foundation/CMemory.h"
#include "foundation/ISerializable.h"
#include "foundation/ISerializerExtension.h"

namespace velmora {

// Turns object graphs into the engine's byte format and back. Every save file, pack index, key
// configuration and memory save goes through it.
//
// The format has no type codes and no names: integers are 4 bytes little-endian, bytes 1 byte, a string
// an int32 length and its bytes, a container an int32 count and its elements, a nested object its own
// fields inline. A field is found by its position or by an integer tag; each object records where its
// tagged fields start, so a reader asks for a tag and an absent one leaves the field's default. A stream
// as written ends with the object index: int32 N, then per object in closing order (nested objects
// before their parent, the root last) its int32 start, int32 M and M pairs of int32 tag and offset, and
// last the int32 offset of N. Reader mode 1 reads the legacy layout instead, where each object begins
// with its own table: int32 n and n pairs at the root (offsets from byte 0), and int32 S, int32 n and n
// pairs at each nested object (S and offsets counting from the byte behind S). A sequential serializer
// records no tags and opens no objects: reader and writer then agree field by field.
//
// Readers never read past the data, never allocate or loop for more than it can hold, and keep the
// target's value when a field is absent or cut short. One read may take at most four times the data's
// bytes in all (a damaged index can make objects overlap); a reader that reads each field once never
// comes near that. Read operations return true when the data was damaged (cut short, a length or count
// larger than what is there, nothing left to enter); hasFailed tells whether that happened anywhere
// since beginRead. An absent tag is no failure.
class CSerializer {
public:
    CSerializer();
    // The hint becomes the stream's minimum chunk size.
    explicit CSerializer(int32_t capacityHint);
    virtual ~CSerializer();

    CSerializer(const CSerializer&) = delete;
    CSerializer& operator=(const CSerializer&) = delete;

    // Set by the owner before writing or reading.
    void setSequential(bool on) { sequential = on; }
    bool isSequential() const { return sequential; }
    const std::shared_ptr<CBinaryStream>& getStream() const { return stream; }

    // --- Writing. A tag of 0 records nothing.
    void writeInt32(const void* value, int tag = 0);
    void writeInt32(int32_t value, int tag = 0);
    void writeInt32(uint32_t value, int tag = 0);
    void writeInt32(float value, int tag = 0);
    void writeByte(const char* value, int tag = 0);
    void writeByte(char value, int tag = 0);
    void writeByte(bool value, int tag = 0);
    void writeString(std::string_view text, int tag = 0);
    // What a restore that reads this record pays besides the record itself: every text written, and what a
    // writer adds for each item a read keeps in a store of its own (noteKeptItem), so that a record a
    // restore would not keep whole can be refused before it is written.
    void noteKeptItem(size_t bytes) { restoreCostWritten += bytes; }
    size_t getRestoreCostWritten() const { return restoreCostWritten; }
    // The entries a read of what was written takes against its entry bound (setEntryLimit): each writer
    // counts them through takeEntries as its reader does, so that a record a load would cut is known as it
    // is written, without a read.
    size_t getEntriesWritten() const { return entriesWritten; }
    // While one made with past lives, a writer counts nothing: it writes what a read reads past without
    // keeping it (what lies beyond a bound of the reader's own, such as the keys of a map past its most).
    class CUncounted {
    public:
        CUncounted(CSerializer& serializer, bool past) : serializer(serializer), past(past) {
            serializer.uncountedDepth += past ? 1 : 0;
        }
        ~CUncounted() { serializer.uncountedDepth -= past ? 1 : 0; }
        CUncounted(const CUncounted&) = delete;
        CUncounted& operator=(const CUncounted&) = delete;

    private:
        CSerializer& serializer;
        bool past;
    };
    // Records tag at the current offset; with open, starts a nested object there. A nested object that
    // would begin where its parent begins is moved one byte on, so that no object starts with its first
    // child; objects that still start together (empty ones and the next) are read back in closing order.
    void beginObject(int tag, bool open);
    void endObject();
    void writeObject(const ISerializable& object, int tag = 0);
    // Closes the open objects, appends the index and returns every byte written. A second call appends
    // nothing and returns the same bytes.
    std::shared_ptr<CMemory> finish();
    // Empties the stream and opens a fresh root, so that a new stream can be written.
    void clear();

    // --- Reading.
    // Mode 0 reads the index at the end of the data, mode 1 the legacy inline tables.
    void beginRead(int mode, std::shared_ptr<CMemory> data);
    void beginRead(std::shared_ptr<CMemory> data, int mode) { beginRead(mode, std::move(data)); }
    void beginTaggedRead(std::shared_ptr<CMemory> data) { beginRead(0, std::move(data)); }
    // True when tag (not 0) is absent from the current object; else moves to the field and, with
    // enterObject, makes the next nested object current (mode 0: the next one by start offset, whatever
    // the tag pointed at; mode 1: the one whose header stands at the read offset). Also true, as a
    // failure, when there is no object to enter. Does nothing in sequential mode.
    bool seek(int tag, bool enterObject);
    // Ends reading the current nested object (mode 1: moves behind it). Nothing in sequential mode.
    void leaveObject();
    bool readInt32(int32_t& value, int tag = 0);
    bool readInt32(uint32_t& value, int tag = 0);
    bool readInt32(float& value, int tag = 0);
    bool readByte(char& value, int tag = 0);
    bool readByte(bool& value, int tag = 0);
    // A length larger than the bytes there gives an empty text.
    bool readString(std::string& out, int tag = 0);
    // The same without a copy: a view of the bytes in the data, valid while the data lives.
    bool readStringView(std::string_view& out, int tag = 0);
    // n raw bytes at the read offset, or nothing when fewer remain.
    bool readBytes(void* dst, size_t n);
    // Enters the nested object under tag, lets the object read itself and leaves.
    bool readObject(ISerializable& object, int tag = 0);
    // The same, with the object's readPast: the fields are read and nothing of them is kept.
    bool readObjectPast(ISerializable& object, int tag = 0);

    bool hasFailed() const { return failures != 0; }
    int getReadMode() const { return readMode; }

    // A reader that keeps less of a list than the data holds (a bound of what it may keep) notes the
    // bound's logged message (a format taking the limit as %zu) and its limit; the owner of the read logs
    // each noted message once. beginRead forgets them.
    using Cut = std::pair<const char*, size_t>;
    void noteCut(const char* message, size_t limit);
    const std::vector<Cut>& getCuts() const { return cuts; }

    // A bound on the entries the lists of one read keep in all: the elements of object lists, stacks, tween
    // lists, keyed objects and sets, and what the elements count themselves (a script block its
    // parameters). Once an entry does not fit, no later one is kept: each is read past, and the cut is noted
    // once with message. Unbounded until set; beginRead keeps the bound and starts its count again.
    void setEntryLimit(size_t limit, const char* message);
    // Counts n entries: those a writer writes (getEntriesWritten; always true), or those a reader is about
    // to keep, false (the cut noted) when they pass the bound. Writer and reader count in the same places, so
    // that both count alike.
    bool takeEntries(size_t n);
    // Whether an entry may still be kept: once one was cut, none is.
    bool keepsEntries() const { return entriesLeft != 0; }
    // Whether the read met an entry past the bound (not one the restore's budget refused) since beginRead.
    bool passedEntryLimit() const { return entryLimitPassed; }
    // With on, what the lists of a read keep is paid for out of the restore under way (CRestoreBudget): the
    // texts at their bytes as they are read while entries are still kept, and whatever a reader charges
    // with chargeRestore. The text the budget refuses reads as empty, and from there on no entry is kept, as
    // past the entry bound; the restore tells it. Off until set; beginRead keeps it.
    void setChargesRestore(bool on) { chargesRestore = on; }
    // Charges bytes that a reader keeps besides its texts (their places in a container); false when they
    // are paid for or nothing is charged, true when the budget refused them and nothing more is kept.
    bool chargeRestore(size_t bytes);

    // --- Containers. The count carries the tag; elements follow it untagged. Reading an absent container
    // leaves it as it was; otherwise it is emptied first (the sets excepted, which are added to).

    // Map of text to text. Reading keeps the first of two equal keys; a map that can reserve room is told the
    // count first (as many as the bytes there can hold).
    template <typename TMap>
    void writeStringMap(const TMap& map, int tag);
    template <typename TMap>
    bool readStringMap(TMap& map, int tag);
    void writeStringPair(const std::pair<std::string, std::string>& pair, int tag = 0);
    bool readStringPair(std::pair<std::string, std::string>& pair, int tag = 0);
    void writeCharSet(const std::set<char>& set, int tag = 1);
    bool readCharSet(std::set<char>& set, int tag = 1);
    void writeIntSet(const std::set<int32_t>& set, int tag = 0);
    bool readIntSet(std::set<int32_t>& set, int tag = 0);
    // Per key: int32 key, int32 n and the n values in ascending order.
    void writeIntSetMap(const std::map<int32_t, std::set<int32_t>>& map, int tag = 1);
    bool readIntSetMap(std::map<int32_t, std::set<int32_t>>& map, int tag = 1);

    // Containers of serialisable elements, each element a nested object; read elements are
    // default-constructed and then read themselves.
    template <typename T>
    void writeObjectVector(const std::vector<T>& list, int tag = 0);
    template <typename T>
    bool readObjectVector(std::vector<T>& list, int tag = 0);
    // The same, keeping only the elements for which kept (element) holds once each is read.
    template <typename T, typename TKept>
    bool readObjectVectorIf(std::vector<T>& list, int tag, TKept kept);
    template <typename T>
    void writeObjectDeque(const std::deque<T>& list, int tag = 0);
    template <typename T>
    bool readObjectDeque(std::deque<T>& list, int tag = 0);
    // Reads past such a list, keeping nothing of it (each element's readPast).
    template <typename T>
    bool readObjectsPast(int tag = 0);
    // A deque of deques; each inner deque has its own untagged count.
    template <typename T>
    void writeObjectStacks(const std::deque<std::deque<T>>& stacks, int tag = 1);
    template <typename T>
    bool readObjectStacks(std::deque<std::deque<T>>& stacks, int tag = 1);

    // The readers under the names and count tags of the engine's own records: script blocks (0), font
    // properties (0), font stacks (1) and backlog pages (7).
    template <typename T>
    bool readScriptBlockVector(std::vector<T>& list) { return readObjectVector(list, 0); }
    template <typename T>
    bool readFontPropertyDeque(std::deque<T>& list) { return readObjectDeque(list, 0); }
    template <typename T>
    bool readFontPropertyStacks(std::deque<std::deque<T>>& stacks) { return readObjectStacks(stacks, 1); }
    template <typename T>
    bool readPageDeque(std::deque<T>& pages) { return readObjectDeque(pages, 7); }

    // Elements that foundation cannot write itself (text tweens): each element's nested object is filled
    // and read by the extension registry. An element no extension handles stays an empty object when
    // written and keeps its default when read.
    // A reader that keeps the first limit elements (the rest it reads past) counts those alone: the writer
    // counts as far as the same limit.
    template <typename T>
    void writeTweenInfoList(const std::vector<T>& list, int tag, size_t limit = SIZE_MAX);
    template <typename T>
    bool readTweenInfoList(std::vector<T>& list, int tag) {
        return readTweenInfoList(list, tag, SIZE_MAX, nullptr);
    }
    // The first limit elements are kept; the rest are read past, and the cut is noted with its message.
    template <typename T>
    bool readTweenInfoList(std::vector<T>& list, int tag, size_t limit, const char* cutMessage);

    // One entry of a text-keyed map of serialisable objects: the key untagged, then the value as a nested
    // object. The map forms add an int32 count under the tag; reading replaces an earlier entry of the
    // same key.
    void writeKeyedObject(const std::string& key, const ISerializable& value);
    // Without keep, the value is read past.
    bool readKeyedObject(std::string& key, ISerializable& value, bool keep = true);
    template <typename T>
    bool readKeyedObject(std::pair<std::string, T>& entry) { return readKeyedObject(entry.first, entry.second); }
    template <typename TMap>
    void writeKeyedObjects(const TMap& map, int tag = 0);
    template <typename TMap>
    bool readKeyedObjects(TMap& map, int tag = 0);

private:
    using TagPair = std::pair<int32_t, int32_t>;

    // One object of the stream: its start (while reading legacy data also its end) and its tag table as
    // a run of tagPool (writer: of closedTags).
    struct CObjectScope {
        int32_t start = 0;
        int32_t end = 0;
        uint32_t firstTag = 0;
        uint32_t tagCount = 0;
    };

    void recordTag(int tag);
    void openObject();
    void closeObject();
    void writeCount(size_t count, int tag);

    void fail() { ++failures; }
    void readIndex();
    void readLegacyRoot();
    bool enterLegacyObject();
    // Reads n (tag, offset) pairs at the read offset into tagPool, adding base to each offset, sorted by
    // tag with the first of equal tags kept; returns the first index and sets count.
    uint32_t readTagTable(int64_t n, int64_t base, uint32_t& count);
    bool findTag(const CObjectScope& scope, int32_t tag, int32_t& offset) const;
    const uint8_t* take(size_t n);
    // A string's length and bytes at the read offset (empty when damaged, or refused by the restore).
    bool takeString(std::string_view& out);
    bool readRaw32(uint32_t& value, int tag);
    // Seeks the container's tag and reads its count. -1: absent. Otherwise the count, cut down (as a
    // failure) to what the data can hold when elements take at least elementBytes each or, with 0, are
    // nested objects.
    int64_t readCount(int tag, size_t elementBytes);
    size_t nestedObjectsLeft() const;

    // The elements of a set follow its count, each read alone (a char as a byte, an integer as 4 bytes).
    template <typename T>
    bool readSet(std::set<T>& set, int tag);
    struct SKeepAll {
        bool operator()(const auto&) const { return true; }
    };
    template <typename TList, typename TKept = SKeepAll>
    bool readObjectList(TList& list, int tag, TKept kept = {});
    template <typename TList>
    void writeObjectList(const TList& list, int tag);

    std::shared_ptr<CBinaryStream> stream;
    bool sequential = false;
    int readMode = 0;
    uint32_t failures = 0;

    // Writer.
    std::vector<std::vector<TagPair>> openTags;  // per open object, kept allocated between uses
    std::vector<int32_t> openStarts;
    size_t openDepth = 0;
    size_t restoreCostWritten = 0;
    size_t entriesWritten = 0;
    size_t uncountedDepth = 0;
    std::vector<CObjectScope> closedObjects;
    std::vector<TagPair> closedTags;

    // Reader.
    bool reading = false;
    std::vector<CObjectScope> objectList;  // mode 0: the objects not yet entered, from nextObject on
    size_t nextObject = 0;
    std::vector<CObjectScope> openObjects;  // the current object last
    std::vector<TagPair> tagPool;
    size_t readBudget = 0;  // bytes that reads may still take
    std::vector<Cut> cuts;
    size_t entryLimit = SIZE_MAX;
    size_t entriesLeft = SIZE_MAX;
    const char* entryCutMessage = nullptr;
    bool entryLimitPassed = false;
    bool chargesRestore = false;
    // Whether the restore's budget has cut the read: the entries that no longer fit are not the entry
    // bound's.
    bool budgetCut = false;
};

// ---------------------------------------------------------------------------------------------------

template <typename TMap>
void CSerializer::writeStringMap(const TMap& map, int tag) {
    writeCount(map.size(), tag);
    for (const auto& [key, value] : map) {
        writeString(key);
        writeString(value);
    }
}

template <typename TMap>
bool CSerializer::readStringMap(TMap& map, int tag) {
    const uint32_t before = failures;
    const int64_t count = readCount(tag, 8);
    if (count < 0) {
        return false;
    }
    map.clear();
    if constexpr (requires(TMap & m) { m.reserve(size_t{}); }) {
        map.reserve(static_cast<size_t>(count));
    }
    for (int64_t i = 0; i < count && failures == before; ++i) {
        std::string key;
        std::string value;
        readString(key);
        readString(value);
        if (failures == before) {
            map.emplace(std::move(key), std::move(value));
        }
    }
    return failures != before;
}

template <typename TList>
void CSerializer::writeObjectList(const TList& list, int tag) {
    writeCount(list.size(), tag);
    for (const auto& element : list) {
        takeEntries(1);
        writeObject(element, 0);
    }
}

template <typename TList, typename TKept>
bool CSerializer::readObjectList(TList& list, int tag, TKept kept) {
    const uint32_t before = failures;
    const int64_t count = readCount(tag, 0);
    if (count < 0) {
        return false;
    }
    list.clear();
    for (int64_t i = 0; i < count; ++i) {
        typename TList::value_type element{};
        const bool keep = takeEntries(1);
        if (keep ? readObject(element, 0) : readObjectPast(element, 0)) {
            break;
        }
        if (keep && kept(element)) {
            list.push_back(std::move(element));
        }
    }
    return failures != before;
}

template <typename T>
void CSerializer::writeObjectVector(const std::vector<T>& list, int tag) {
    writeObjectList(list, tag);
}

template <typename T>
bool CSerializer::readObjectVector(std::vector<T>& list, int tag) {
    return readObjectList(list, tag);
}

template <typename T, typename TKept>
bool CSerializer::readObjectVectorIf(std::vector<T>& list, int tag, TKept kept) {
    return readObjectList(list, tag, kept);
}

template <typename T>
bool CSerializer::readObjectsPast(int tag) {
    const uint32_t before = failures;
    const int64_t count = readCount(tag, 0);
    T element{};
    for (int64_t i = 0; i < count; ++i) {
        if (readObjectPast(element, 0)) {
            break;
        }
    }
    return failures != before;
}

template <typename T>
void CSerializer::writeObjectDeque(const std::deque<T>& list, int tag) {
    writeObjectList(list, tag);
}

template <typename T>
bool CSerializer::readObjectDeque(std::deque<T>& list, int tag) {
    return readObjectList(list, tag);
}

template <typename T>
void CSerializer::writeObjectStacks(const std::deque<std::deque<T>>& stacks, int tag) {
    writeCount(stacks.size(), tag);
    for (const auto& stack : stacks) {
        takeEntries(1);
        writeObjectList(stack, 0);
    }
}

template <typename T>
bool CSerializer::readObjectStacks(std::deque<std::deque<T>>& stacks, int tag) {
    const uint32_t before = failures;
    const int64_t count = readCount(tag, 4);
    if (count < 0) {
        return false;
    }
    stacks.clear();
    for (int64_t i = 0; i < count && failures == before; ++i) {
        const bool keep = takeEntries(1);
        std::deque<T> stack;
        readObjectList(stack, 0);
        if (keep) {
            stacks.push_back(std::move(stack));
        }
    }
    return failures != before;
}

template <typename T>
void CSerializer::writeTweenInfoList(const std::vector<T>& list, int tag, size_t limit) {
    writeCount(list.size(), tag);
    const auto extensions = getSerializerExtensions();
    takeEntries(std::min(list.size(), limit));
    for (const auto& element : list) {
        beginObject(0, true);
        const std::any holder(&element);
        for (const auto& extension : extensions) {
            if (extension->saveValue(*this, holder)) {
                break;
            }
        }
        endObject();
    }
}

template <typename T>
bool CSerializer::readTweenInfoList(std::vector<T>& list, int tag, size_t limit, const char* cutMessage) {
    const uint32_t before = failures;
    const int64_t count = readCount(tag, 0);
    if (count < 0) {
        return false;
    }
    list.clear();
    const auto extensions = getSerializerExtensions();
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t mark = failures;
        T element{};
        if (seek(0, true)) {
            break;
        }
        const std::any holder(&element);
        for (const auto& extension : extensions) {
            if (extension->loadValue(*this, holder)) {
                break;
            }
        }
        leaveObject();
        if (failures != mark) {
            break;
        }
        if (list.size() >= limit) {
            noteCut(cutMessage, limit);
        } else if (takeEntries(1)) {
            list.push_back(std::move(element));
        }
    }
    return failures != before;
}

template <typename TMap>
void CSerializer::writeKeyedObjects(const TMap& map, int tag) {
    writeCount(map.size(), tag);
    for (const auto& [key, value] : map) {
        takeEntries(1);
        writeKeyedObject(key, value);
    }
}

template <typename TMap>
bool CSerializer::readKeyedObjects(TMap& map, int tag) {
    const uint32_t before = failures;
    const int64_t count = readCount(tag, 4);
    if (count < 0) {
        return false;
    }
    map.clear();
    for (int64_t i = 0; i < count; ++i) {
        std::pair<std::string, typename TMap::mapped_type> entry;
        const bool keep = takeEntries(1);
        if (readKeyedObject(entry.first, entry.second, keep)) {
            break;
        }
        if (keep) {
            map.insert_or_assign(std::move(entry.first), std::move(entry.second));
        }
    }
    return failures != before;
}

}  // namespace velmora
