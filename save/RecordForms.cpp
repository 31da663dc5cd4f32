/*
 * Reads and writes the slot record's container forms that the serializer has no operation for:
 * string lists, int-keyed block maps, and string-keyed maps of block histories, tween lists and
 * font stacks. Every reader starts from readEntryCount, which seeks the tag and caps the stored
 * count by the bytes left. keepKey then decides for each entry whether it fits its own bound and
 * the serializer's entry budget. The string-keyed maps go through the header's writeKeyedMap and
 * readKeyedMap, handing them a lambda that writes one value, or reads it or reads past it. Writers
 * make the same keepKey and takeEntries calls in the same order as readers, so both count alike.
 */
#include "save/RecordForms.h"

#include <algorithm>

namespace velmora::recordform {

namespace {

// A string is at least its int32 length.
constexpr size_t kMinStringBytes = 4;

// A list of strings read whole before it replaces the container (at the end: a set sorts it).
template <typename TList>
bool readStringListOf(CSerializer& serializer, TList& list, int tag, SKeyBound bound) {
    // With four bytes per string, 10 remaining bytes allow at most 2 strings, whatever count the
    // record claims.
    const int64_t count = readEntryCount(serializer, tag, kMinStringBytes);
    if (count < 0) {
        return false;
    }
    TList read;
    size_t kept = 0;
    bool damaged = false;
    for (int64_t i = 0; i < count && !damaged; ++i) {
        std::string text;
        damaged = serializer.readString(text);
        // A string past the bound is still read, so the stream stays in step, but it is dropped.
        if (!damaged && keepKey(serializer, kept, bound)) {
            // Inserting at the end fits vectors, deques and sets alike; a set sorts the string
            // into place and drops a duplicate.
            read.insert(read.end(), std::move(text));
            ++kept;
        }
    }
    // The container is replaced even after damage, keeping the strings read before it.
    list = std::move(read);
    return damaged;
}

}  // namespace

bool keepKey(CSerializer& serializer, size_t size, SKeyBound keys) {
    // Once the map holds limit keys, every further key notes the cut and takes nothing from the
    // serializer's entries.
    if (size >= keys.limit) {
        serializer.noteCut(keys.message, keys.limit);
        return false;
    }
    return serializer.takeEntries(1);
}

int64_t readEntryCount(CSerializer& serializer, int tag, size_t minEntryBytes) {
    if (tag != 0 && serializer.seek(tag, false)) {
        return -1;
    }
    int32_t count = 0;
    // A count that cannot be read gives zero entries, not -1, so the caller still empties its
    // container.
    if (serializer.readInt32(count)) {
        return 0;
    }
    // The max with 1 guards against division by zero; 9 bytes at 4 per entry fit 2.
    const size_t fits = serializer.getStream()->getRemaining() / std::max<size_t>(minEntryBytes, 1);
    if (count < 0) {
        return 0;
    }
    return static_cast<int64_t>(std::min<size_t>(static_cast<size_t>(count), fits));
}

bool readStringList(CSerializer& serializer, std::vector<std::string>& list, int tag, SKeyBound bound) {
    return readStringListOf(serializer, list, tag, bound);
}

bool readStringList(CSerializer& serializer, std::deque<std::string>& list, int tag, SKeyBound bound) {
    return readStringListOf(serializer, list, tag, bound);
}

bool readStringList(CSerializer& serializer, std::set<std::string>& list, int tag, SKeyBound bound) {
    return readStringListOf(serializer, list, tag, bound);
}

void writeIntBlockMap(CSerializer& serializer, const std::map<int, CScriptBlock>& map, int tag) {
    serializer.writeInt32(countOf(map.size()), tag);
    for (const auto& [key, block] : map) {
        // Takes one entry per key, as readIntBlockMap does before each read.
        serializer.takeEntries(1);
        serializer.writeInt32(static_cast<int32_t>(key));
        serializer.writeObject(block, 0);
    }
}

bool readIntBlockMap(CSerializer& serializer, std::map<int, CScriptBlock>& map, int tag) {
    // An int32 key at least.
    const int64_t count = readEntryCount(serializer, tag, 4);
    if (count < 0) {
        return false;
    }
    map.clear();
    for (int64_t i = 0; i < count; ++i) {
        int32_t key = 0;
        CScriptBlock block;
        // When the entries run out, the block is read past rather than kept, so the fields behind
        // stay aligned.
        const bool keep = serializer.takeEntries(1);
        if (serializer.readInt32(key) ||
            (keep ? serializer.readObject(block, 0) : serializer.readObjectPast(block, 0))) {
            return true;
        }
        if (keep) {
            // A key stored twice keeps the later block.
            map.insert_or_assign(key, std::move(block));
        }
    }
    return false;
}

void writeHistoryMap(CSerializer& serializer, const std::map<std::string, std::vector<CScriptBlock>>& map,
                     int tag, SKeyBound keys) {
    writeKeyedMap(serializer, map, tag, keys,
                  [&](const std::vector<CScriptBlock>& blocks) { serializer.writeObjectVector(blocks, 0); });
}

bool readHistoryMap(CSerializer& serializer, std::map<std::string, std::vector<CScriptBlock>>& map, int tag,
                    SKeyBound keys, SNamedBound named) {
    return readKeyedMap(serializer, map, tag, keys, [&](std::vector<CScriptBlock>& blocks, bool keep) {
        if (!keep) {
            return serializer.readObjectsPast<CScriptBlock>(0);
        }
        size_t namedBlocks = 0;
        return serializer.readObjectVectorIf(blocks, 0, [&](const CScriptBlock& block) {
            // Only blocks with the bounded name are counted, since the increment runs only after
            // the name matches; with a limit of 3, the fourth such block is dropped and the cut
            // noted.
            if (named.name == nullptr || block.name != named.name || ++namedBlocks <= named.limit) {
                return true;
            }
            serializer.noteCut(named.message, named.limit);
            return false;
        });
    });
}

void writeTweenListMap(CSerializer& serializer, const std::map<std::string, std::vector<CTextTweenInfo>>& map,
                       int tag, SKeyBound keys) {
    writeKeyedMap(serializer, map, tag, keys, [&](const std::vector<CTextTweenInfo>& list) {
        serializer.writeTweenInfoList(list, 0, kMaxTextTweens);
    });
}

bool readTweenListMap(CSerializer& serializer, std::map<std::string, std::vector<CTextTweenInfo>>& map,
                      int tag, SKeyBound keys) {
    return readKeyedMap(serializer, map, tag, keys, [&](std::vector<CTextTweenInfo>& list, bool keep) {
        // A list not kept is read with a limit of 0 and no message, so nothing is stored or
        // logged.
        return keep ? serializer.readTweenInfoList(list, 0, kMaxTextTweens, kTooManyTextTweens)
                    : serializer.readTweenInfoList(list, 0, 0, nullptr);
    });
}

void writeFontStackMap(CSerializer& serializer, const std::map<std::string, std::deque<CFontProperty>>& map,
                       int tag, SKeyBound keys) {
    writeKeyedMap(serializer, map, tag, keys,
                  [&](const std::deque<CFontProperty>& stack) { serializer.writeObjectDeque(stack, 0); });
}

bool readFontStackMap(CSerializer& serializer, std::map<std::string, std::deque<CFontProperty>>& map, int tag,
                      SKeyBound keys) {
    return readKeyedMap(serializer, map, tag, keys, [&](std::deque<CFontProperty>& stack, bool keep) {
        return keep ? serializer.readObjectDeque(stack, 0) : serializer.readObjectsPast<CFontProperty>(0);
    });
}

}  // namespace velmora::recordform
