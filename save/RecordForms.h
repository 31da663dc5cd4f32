#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/CSerializer.h"
#include "script/CScriptBlock.h"
#include "text/CFontProperty.h"
#include "text/CTextTweenInfo.h"

namespace velmora::recordform {

// The container forms of the slot record that the serializer has no operation for. Each writes an int32
// count under the field's tag and its entries untagged. Each reader leaves the container as it was when
// the tag is absent, otherwise empties and refills it; counts are cut down to what the bytes there can
// hold, and a reader stops at the first entry that does not read, keeping the entries before it. Every
// key and element counts against the serializer's entry bound, and the keys of a map against its own
// bound: what does not fit is read past, and the cut noted. Readers return true when the data was damaged.
// Each writer takes the bounds its reader keeps to and counts the entries as the reader does, in the same
// calls (keepKey, CSerializer::takeEntries), so that the count of a record is known as it is written.

// A count as the record holds it.
inline int32_t countOf(size_t size) {
    return static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
}

// The most keys a map keeps, and the message its cut is logged with.
struct SKeyBound {
    size_t limit = SIZE_MAX;
    const char* message = nullptr;
};

// Whether a map that holds size keys keeps one more: within its bound (else the cut is noted) and within the
// serializer's entries. A writer asks the same for each key it writes, and counts it when kept.
bool keepKey(CSerializer& serializer, size_t size, SKeyBound keys);

// The count under tag, or -1 when the tag is absent; never more entries than the remaining bytes hold
// at minEntryBytes each.
int64_t readEntryCount(CSerializer& serializer, int tag, size_t minEntryBytes);

// A list of objects of which the first limit are kept; the rest are read past, so that the fields behind
// stay in step, and the cut is noted with its message.
template <typename T>
void writeObjectsUpTo(CSerializer& serializer, const std::vector<T>& list, int tag, size_t limit) {
    serializer.writeInt32(countOf(list.size()), tag);
    for (size_t i = 0; i < list.size(); ++i) {
        const CSerializer::CUncounted past(serializer, i >= limit);
        serializer.takeEntries(1);
        serializer.writeObject(list[i], 0);
    }
}
template <typename T>
bool readObjectsUpTo(CSerializer& serializer, std::vector<T>& list, int tag, size_t limit,
                     const char* cutMessage) {
    const int64_t count = readEntryCount(serializer, tag, 1);
    if (count < 0) {
        return false;
    }
    list.clear();
    T skipped{};
    for (int64_t i = 0; i < count; ++i) {
        if (list.size() >= limit || !serializer.takeEntries(1)) {
            if (list.size() >= limit) {
                serializer.noteCut(cutMessage, limit);
            }
            if (serializer.readObjectPast(skipped, 0)) {
                return true;
            }
            continue;
        }
        T element{};
        if (serializer.readObject(element, 0)) {
            return true;
        }
        list.push_back(std::move(element));
    }
    return false;
}

// A list of strings: vectors, deques and ordered sets (set order is ascending byte order).
template <typename TList>
void writeStringList(CSerializer& serializer, const TList& list, int tag, SKeyBound bound = {}) {
    serializer.writeInt32(countOf(list.size()), tag);
    size_t kept = 0;
    for (const std::string& text : list) {
        serializer.writeString(text);
        kept += keepKey(serializer, kept, bound) ? 1 : 0;
    }
}
bool readStringList(CSerializer& serializer, std::vector<std::string>& list, int tag, SKeyBound bound = {});
bool readStringList(CSerializer& serializer, std::deque<std::string>& list, int tag, SKeyBound bound = {});
bool readStringList(CSerializer& serializer, std::set<std::string>& list, int tag, SKeyBound bound = {});

// int32 key, then the block as a nested object.
void writeIntBlockMap(CSerializer& serializer, const std::map<int, CScriptBlock>& map, int tag);
bool readIntBlockMap(CSerializer& serializer, std::map<int, CScriptBlock>& map, int tag);

// String key, int32 element count, each block as a nested object. Under each key, the blocks of the tag
// that named bounds are kept up to its limit; those past it are read and dropped, and the cut noted.
struct SNamedBound {
    const char* name = nullptr;
    size_t limit = SIZE_MAX;
    const char* message = nullptr;
};
void writeHistoryMap(CSerializer& serializer, const std::map<std::string, std::vector<CScriptBlock>>& map,
                     int tag, SKeyBound keys);
bool readHistoryMap(CSerializer& serializer, std::map<std::string, std::vector<CScriptBlock>>& map, int tag,
                    SKeyBound keys, SNamedBound named = {});

// String key, then a text tween list (count and nested objects made by the extension registry).
void writeTweenListMap(CSerializer& serializer, const std::map<std::string, std::vector<CTextTweenInfo>>& map,
                       int tag, SKeyBound keys);
bool readTweenListMap(CSerializer& serializer, std::map<std::string, std::vector<CTextTweenInfo>>& map,
                      int tag, SKeyBound keys);

// String key, int32 element count, each text style as a nested object, bottom of the stack first.
void writeFontStackMap(CSerializer& serializer, const std::map<std::string, std::deque<CFontProperty>>& map,
                       int tag, SKeyBound keys);
bool readFontStackMap(CSerializer& serializer, std::map<std::string, std::deque<CFontProperty>>& map, int tag,
                      SKeyBound keys);

// Writes the entries of a string-keyed map as readKeyedMap reads them: each key, then its value by writeValue
// (value), counted only for the keys a read keeps.
template <typename TMap, typename TWrite>
void writeKeyedMap(CSerializer& serializer, const TMap& map, int tag, SKeyBound keys, TWrite writeValue) {
    serializer.writeInt32(countOf(map.size()), tag);
    size_t kept = 0;
    for (const auto& [key, value] : map) {
        serializer.writeString(key);
        const bool keep = keepKey(serializer, kept, keys);
        kept += keep ? 1 : 0;
        const CSerializer::CUncounted past(serializer, !keep);
        writeValue(value);
    }
}

// Reads the entries of a string-keyed map within its bound of keys: readValue (value, keep) reads one value
// after its key, or reads past it when it is not kept, and returns true when it failed. The map is emptied
// first when the tag is there.
template <typename TMap, typename TRead>
bool readKeyedMap(CSerializer& serializer, TMap& map, int tag, SKeyBound keys, TRead readValue) {
    const int64_t count = readEntryCount(serializer, tag, 4);
    if (count < 0) {
        return false;
    }
    map.clear();
    for (int64_t i = 0; i < count; ++i) {
        std::string key;
        typename TMap::mapped_type value{};
        if (serializer.readString(key)) {
            return true;
        }
        const bool keep = keepKey(serializer, map.size(), keys);
        if (readValue(value, keep)) {
            return true;
        }
        if (keep) {
            map.insert_or_assign(std::move(key), std::move(value));
        }
    }
    return false;
}

// A map of objects under text keys (the serializer's keyed objects) with a bound on its keys.
template <typename TMap>
void writeKeyedObjectsUpTo(CSerializer& serializer, const TMap& map, int tag, SKeyBound keys) {
    writeKeyedMap(serializer, map, tag, keys, [&](const auto& value) { serializer.writeObject(value, 0); });
}
template <typename TMap>
bool readKeyedObjectsUpTo(CSerializer& serializer, TMap& map, int tag, SKeyBound keys) {
    return readKeyedMap(serializer, map, tag, keys, [&](typename TMap::mapped_type& value, bool keep) {
        return keep ? serializer.readObject(value, 0) : serializer.readObjectPast(value, 0);
    });
}

}  // namespace velmora::recordform
