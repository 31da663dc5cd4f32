/*
 * Writes values little-endian into a CBinaryStream and, unless sequential, keeps each object as a
 * scope holding its start and a table mapping each tag to the offset of the value written under
 * it. openObject and closeObject keep a stack of open scopes whose vectors are reused between
 * depths. Closing an object moves its tags into one flat closedTags list and its scope into
 * closedObjects, in closing order, so inner objects come before outer ones and the root comes
 * last. The constructor and clear open the root; finish closes whatever is still open, appends the
 * index of all objects and then the index's own offset, and returns the flattened bytes.
 */
#include "foundation/CSerializer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velmora {

namespace {

constexpr uint32_t toLittleEndian(uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        return value;
    } else {
        // On a big-endian host the four bytes are swapped, so the stream holds the same bytes on
        // any host.
        return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
    }
}

}  // namespace

CSerializer::CSerializer() : CSerializer(1024) {}

CSerializer::CSerializer(int32_t capacityHint) : stream(std::make_shared<CBinaryStream>(capacityHint)) {
    openObject();
}

CSerializer::~CSerializer() = default;

// ---------------------------------------------------------------------------------------------------
// Writing

void CSerializer::recordTag(int tag) {
    // Tag 0 marks an untagged value; only the innermost open object records tags.
    if (tag == 0 || sequential || openDepth == 0) {
        return;
    }
    // The offset is where the tagged value begins, taken before the value is written.
    const int32_t offset = stream->getPosition();
    auto& tags = openTags[openDepth - 1];
    for (auto& pair : tags) {
        if (pair.first == tag) {
            pair.second = offset;  // a tag recorded twice keeps its later offset
            return;
        }
    }
    tags.emplace_back(tag, offset);
}

void CSerializer::openObject() {
    // The per-depth vectors only grow; a depth used before is cleared and reused, so deep nesting
    // allocates only the first time.
    if (openDepth == openTags.size()) {
        openTags.emplace_back();
        openStarts.push_back(0);
    }
    openTags[openDepth].clear();
    openStarts[openDepth] = stream->getPosition();
    ++openDepth;
}

void CSerializer::closeObject() {
    --openDepth;
    const auto& tags = openTags[openDepth];
    CObjectScope scope;
    scope.start = openStarts[openDepth];
    scope.firstTag = static_cast<uint32_t>(closedTags.size());
    scope.tagCount = static_cast<uint32_t>(tags.size());
    // The tags are copied, because this depth's vector is cleared and reused when the next object
    // opens here.
    closedTags.insert(closedTags.end(), tags.begin(), tags.end());
    closedObjects.push_back(scope);
}

void CSerializer::writeInt32(const void* value, int tag) {
    uint32_t bits;
    // The four bytes are copied bit for bit as they lie in memory, then written little-endian like
    // any other 32-bit value.
    std::memcpy(&bits, value, 4);
    writeInt32(bits, tag);
}

void CSerializer::writeInt32(int32_t value, int tag) { writeInt32(static_cast<uint32_t>(value), tag); }

void CSerializer::writeInt32(uint32_t value, int tag) {
    recordTag(tag);
    const uint32_t little = toLittleEndian(value);
    stream->write(&little, 4);
}

void CSerializer::writeInt32(float value, int tag) { writeInt32(std::bit_cast<uint32_t>(value), tag); }

void CSerializer::writeByte(const char* value, int tag) { writeByte(*value, tag); }

void CSerializer::writeByte(char value, int tag) {
    recordTag(tag);
    stream->write(&value, 1);
}

void CSerializer::writeByte(bool value, int tag) { writeByte(static_cast<char>(value ? 1 : 0), tag); }

void CSerializer::writeString(std::string_view text, int tag) {
    // A text the stream cannot hold is written empty rather than with a length that lies.
    const bool fits = text.size() <= static_cast<size_t>(INT32_MAX - 4 - stream->getPosition());
    writeInt32(static_cast<int32_t>(fits ? text.size() : 0), tag);
    if (fits && !text.empty()) {
        stream->write(text.data(), text.size());
        // Only the text bytes are summed, not the length prefix.
        restoreCostWritten += text.size();
    }
}

void CSerializer::beginObject(int tag, bool open) {
    if (sequential) {
        return;
    }
    if (open && openDepth > 0 && stream->getPosition() == openStarts[openDepth - 1]) {
        // A nested object that began where its parent begins could not be told apart from an empty object
        // before the parent. One byte that no reader looks at (entering moves to the object's start) keeps
        // every start distinct.
        const char padding = 0;
        stream->write(&padding, 1);
    }
    // The tag is recorded before the object opens, so it lands in the parent's table and points at
    // the object's start, after any padding byte.
    recordTag(tag);
    if (open) {
        openObject();
    }
}

void CSerializer::endObject() {
    // The root closes only in finish, so that tags written after a stray endObject still have an owner.
    if (sequential || openDepth <= 1) {
        return;
    }
    closeObject();
}

void CSerializer::writeObject(const ISerializable& object, int tag) {
    beginObject(tag, true);
    object.serialize(*this);
    endObject();
}

void CSerializer::writeCount(size_t count, int tag) {
    // Counts above INT32_MAX are written as INT32_MAX.
    writeInt32(static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)), tag);
}

std::shared_ptr<CMemory> CSerializer::finish() {
    if (openDepth > 0) {
        // The index begins after the last value, and its offset is written at the very end.
        const int32_t indexOffset = stream->getPosition();
        // Objects a writer left open close with the root, so the index always holds the root.
        while (openDepth > 0) {
            closeObject();
        }
        // The layout is the object count, then for each object its start, its tag count and its
        // tag-offset pairs; no object is open now, so recordTag adds nothing for these writes.
        writeInt32(static_cast<int32_t>(closedObjects.size()));
        for (const auto& scope : closedObjects) {
            writeInt32(scope.start);
            writeInt32(static_cast<int32_t>(scope.tagCount));
            for (uint32_t i = 0; i < scope.tagCount; ++i) {
                writeInt32(closedTags[scope.firstTag + i].first);
                writeInt32(closedTags[scope.firstTag + i].second);
            }
        }
        writeInt32(indexOffset);
    }
    // After the first finish openDepth is 0, so a second call without clear writes no second
    // index.
    return stream->flatten();
}

void CSerializer::clear() {
    stream->reset();
    openDepth = 0;
    closedObjects.clear();
    closedTags.clear();
    objectList.clear();
    nextObject = 0;
    openObjects.clear();
    tagPool.clear();
    failures = 0;
    readMode = 0;
    reading = false;
    restoreCostWritten = 0;
    entriesWritten = 0;
    // The root is reopened, as the constructor does, so the serializer can be written again from
    // empty.
    openObject();
}

void CSerializer::writeStringPair(const std::pair<std::string, std::string>& pair, int tag) {
    writeString(pair.first, tag);
    // The tag goes with the first string, so it points at the pair's start.
    writeString(pair.second);
}

void CSerializer::writeCharSet(const std::set<char>& set, int tag) {
    writeCount(set.size(), tag);
    takeEntries(set.size());
    for (char c : set) {
        writeByte(c);
    }
}

void CSerializer::writeIntSet(const std::set<int32_t>& set, int tag) {
    writeCount(set.size(), tag);
    takeEntries(set.size());
    for (int32_t value : set) {
        writeInt32(value);
    }
}

void CSerializer::writeIntSetMap(const std::map<int32_t, std::set<int32_t>>& map, int tag) {
    writeCount(map.size(), tag);
    for (const auto& [key, values] : map) {
        takeEntries(1);
        writeInt32(key);
        // The inner set is written with tag 0; only the map's count carries the tag.
        writeIntSet(values, 0);
    }
}

void CSerializer::writeKeyedObject(const std::string& key, const ISerializable& value) {
    writeString(key);
    // With tag 0, the value is still opened as its own scope, but the parent records no tag for
    // it.
    writeObject(value, 0);
}

}  // namespace velmora
