#include "save/RecordForms.h"

#include <algorithm>

namespace velmora::recordform {

namespace {

// A string is at least its int32 length.
constexpr size_t kMinStringBytes = 4;

int32_t countOf(size_t size) {
    return static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
}

// Reads the entries of a string-keyed map: readValue reads one value after its key and returns true when
// it failed. The map is emptied first when the tag is there.
template <typename TMap, typename TRead>
bool readKeyedMap(CSerializer& serializer, TMap& map, int tag, TRead readValue) {
    const int64_t count = readEntryCount(serializer, tag, kMinStringBytes);
    if (count < 0) {
        return false;
    }
    map.clear();
    bool damaged = false;
    for (int64_t i = 0; i < count; ++i) {
        std::string key;
        typename TMap::mapped_type value{};
        if (serializer.readString(key) || readValue(value)) {
            damaged = true;
            break;
        }
        map.insert_or_assign(std::move(key), std::move(value));
    }
    return damaged;
}

template <typename TInsert>
bool readStrings(CSerializer& serializer, int tag, bool& present, TInsert insert) {
    const int64_t count = readEntryCount(serializer, tag, kMinStringBytes);
    present = count >= 0;
    for (int64_t i = 0; i < count; ++i) {
        std::string text;
        if (serializer.readString(text)) {
            return true;
        }
        insert(std::move(text));
    }
    return false;
}

// A list of strings read whole before it replaces the container (at the end: a set sorts it).
template <typename TList>
bool readStringListOf(CSerializer& serializer, TList& list, int tag) {
    TList read;
    bool present = false;
    bool damaged = readStrings(serializer, tag, present,
                               [&](std::string text) { read.insert(read.end(), std::move(text)); });
    if (present) {
        list = std::move(read);
    }
    return damaged;
}

}  // namespace

int64_t readEntryCount(CSerializer& serializer, int tag, size_t minEntryBytes) {
    if (tag != 0 && serializer.seek(tag, false)) {
        return -1;
    }
    int32_t count = 0;
    if (serializer.readInt32(count)) {
        return 0;
    }
    const size_t fits = serializer.getStream()->getRemaining() / std::max<size_t>(minEntryBytes, 1);
    if (count < 0) {
        return 0;
    }
    return static_cast<int64_t>(std::min<size_t>(static_cast<size_t>(count), fits));
}

bool readStringList(CSerializer& serializer, std::vector<std::string>& list, int tag) {
    return readStringListOf(serializer, list, tag);
}

bool readStringList(CSerializer& serializer, std::deque<std::string>& list, int tag) {
    return readStringListOf(serializer, list, tag);
}

bool readStringList(CSerializer& serializer, std::set<std::string>& list, int tag) {
    return readStringListOf(serializer, list, tag);
}

void writeIntBlockMap(CSerializer& serializer, const std::map<int, CScriptBlock>& map, int tag) {
    serializer.writeInt32(countOf(map.size()), tag);
    for (const auto& [key, block] : map) {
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
        if (serializer.readInt32(key) || serializer.readObject(block, 0)) {
            return true;
        }
        map.insert_or_assign(key, std::move(block));
    }
    return false;
}

void writeHistoryMap(CSerializer& serializer, const std::map<std::string, std::vector<CScriptBlock>>& map,
                     int tag) {
    serializer.writeInt32(countOf(map.size()), tag);
    for (const auto& [key, blocks] : map) {
        serializer.writeString(key);
        serializer.writeObjectVector(blocks, 0);
    }
}

bool readHistoryMap(CSerializer& serializer, std::map<std::string, std::vector<CScriptBlock>>& map, int tag) {
    return readKeyedMap(serializer, map, tag, [&](std::vector<CScriptBlock>& blocks) {
        return serializer.readObjectVector(blocks, 0);
    });
}

void writeTweenListMap(CSerializer& serializer, const std::map<std::string, std::vector<CTextTweenInfo>>& map,
                       int tag) {
    serializer.writeInt32(countOf(map.size()), tag);
    for (const auto& [key, list] : map) {
        serializer.writeString(key);
        serializer.writeTweenInfoList(list, 0);
    }
}

bool readTweenListMap(CSerializer& serializer, std::map<std::string, std::vector<CTextTweenInfo>>& map,
                      int tag) {
    return readKeyedMap(serializer, map, tag, [&](std::vector<CTextTweenInfo>& list) {
        return serializer.readTweenInfoList(list, 0, kMaxTextTweens, kTooManyTextTweens);
    });
}

void writeFontStackMap(CSerializer& serializer, const std::map<std::string, std::deque<CFontProperty>>& map,
                       int tag) {
    serializer.writeInt32(countOf(map.size()), tag);
    for (const auto& [key, stack] : map) {
        serializer.writeString(key);
        serializer.writeObjectDeque(stack, 0);
    }
}

bool readFontStackMap(CSerializer& serializer, std::map<std::string, std::deque<CFontProperty>>& map,
                      int tag) {
    return readKeyedMap(serializer, map, tag, [&](std::deque<CFontProperty>& stack) {
        return serializer.readObjectDeque(stack, 0);
    });
}

}  // namespace velmora::recordform
