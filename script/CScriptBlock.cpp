/*
 * Builds script blocks, writes them as short text for logs and lists, and reads and writes them as
 * save data. Saved blocks use tags 2 to 4, plus tag 1 in older text blocks. Reading collects pairs
 * through SPairCollector and checks kMaxBuiltParams and the serializer's entry bound before any
 * name is interned. readPast reads the same tags but keeps nothing.
 */
#include "script/CScriptBlock.h"

#include <algorithm>

#include "foundation/CSerializer.h"
#include "foundation/Numbers.h"
#include "foundation/StringUtils.h"

namespace velmora {

CScriptBlock::CScriptBlock(std::string_view name, std::string_view key, std::string_view value, int line)
    : name(name), line(line) {
    params.emplace(key, value);
}

CScriptBlock::CScriptBlock(CScriptBlock&& other) noexcept
    : name(other.name),
      params(std::move(other.params)),
      file(std::move(other.file)),
      line(other.line),
      originLine(other.originLine) {
    // The source is emptied so it keeps no name, parameters or file; line and originLine stay as
    // they were.
    other.name = CName();
    other.params.clear();
    other.file.clear();
}

CScriptBlock& CScriptBlock::operator=(CScriptBlock&& other) noexcept {
    if (this != &other) {
        name = other.name;
        params = std::move(other.params);
        file = std::move(other.file);
        line = other.line;
        originLine = other.originLine;
        other.name = CName();
        other.params.clear();
        other.file.clear();
    }
    return *this;
}

std::string CScriptBlock::toText(size_t limit) const {
    std::string out;
    auto append = [&](std::string_view piece) {
        // Only what still fits under limit is appended, and min stops the subtraction from
        // wrapping once out is full. Example: limit 5, out "[abc", piece "de": only "d" is added.
        out.append(piece.substr(0, limit - std::min(limit, out.size())));
        return out.size() < limit;
    };
    // The first false ends the text, so nothing more is added once limit bytes are written.
    if (!append("[") || !append(name)) {
        return out;
    }
    for (const auto& [key, value] : params) {
        if (!append(" ") || !append(key) || !append("=\"") ||
            !append(isSecretParam(key) ? std::string_view(kMaskedValue) : value.view()) || !append("\"")) {
            return out;
        }
    }
    append("]");
    return out;
}

std::string CScriptBlock::toCommaList(int encoding) const {
    std::string out = name.str();
    for (const auto& [key, value] : params) {
        out += ',';
        out += key;
        out += ',';
        // Commas inside a value are escaped so the list's own separators stay clear; the name and
        // keys are not escaped.
        out += replaceAll(value.str(), ",", "\\,", encoding);
    }
    return out;
}

bool CScriptBlock::equals(const CScriptBlock& other) const {
    return line == other.line && name == other.name && params == other.params;
}

namespace {

// Collects key-value pairs as the serializer reads them, so the parameters are sorted once however many
// a damaged file claims. Past kMaxBuiltParams, or when it does not keep, none is kept.
struct SPairCollector {
    void clear() {
        items.clear();
        overfull = false;
    }
    // With kMaxBuiltParams pairs held, the next pair clears them all and stops keeping, so memory
    // stays bounded whatever count the file claims. Example: pairs 1 to 1024 are kept, and pair
    // 1025 sets overfull.
    void emplace(std::string key, std::string value) {
        if (!keep) {
            return;
        }
        if (items.size() < kMaxBuiltParams) {
            items.emplace_back(std::move(key), std::move(value));
        } else {
            items.clear();
            overfull = true;
            keep = false;
        }
    }
    CParamMap::Items items;
    bool overfull = false;
    bool keep = true;
};

}  // namespace

void CScriptBlock::serialize(CSerializer& serializer) const {
    // Tags 2, 3 and 4 are what deserialize and readPast read; tag 1 is only read, never written.
    serializer.writeInt32(static_cast<int32_t>(line), 2);
    serializer.writeString(name, 3);
    serializer.writeStringMap(params, 4);
    // A read keeps each parameter as an entry; one with more than any tag takes it drops whole, uncounted.
    if (params.size() <= kMaxBuiltParams) {
        serializer.takeEntries(params.size());
    }
}

void CScriptBlock::deserialize(CSerializer& serializer) {
    // Reads start from the current values, so a missing tag leaves its field as it was.
    int32_t readLine = line;
    serializer.readInt32(readLine, 2);
    line = readLine;
    std::string readName = name.str();
    serializer.readString(readName, 3);
    SPairCollector pairs;
    const bool hasParams = !serializer.seek(4, false);
    if (hasParams) {
        serializer.readStringMap(pairs, 4);
    }
    int32_t kind = -1;
    if (!serializer.isSequential()) {
        serializer.readInt32(kind, 1);
    }
    // Names are kept for the whole run: a block with more parameters than any tag takes, or past the
    // entries the read may keep, is dropped before its name or a key of it becomes one.
    if (pairs.overfull) {
        serializer.noteCut(kTooManyParameters, kMaxBuiltParams);
    }
    // Short-circuiting means an overfull block takes no entries from the serializer's bound.
    if (pairs.overfull || !serializer.takeEntries(pairs.items.size())) {
        name = CName();
        params.clear();
        return;
    }
    name = readName;
    if (hasParams) {
        params = CParamMap::fromUnsorted(std::move(pairs.items), false);
    }
    // Kind 0 marks an older text block: the text read as the name moves to "data". Example: the
    // name "Hello" becomes [print data="Hello"].
    if (kind == 0) {
        params["data"] = name;
        name = "print";
    }
}

// Reads the same tags in the same order as deserialize, so the serializer ends up past the block,
// but nothing is kept or interned.
void CScriptBlock::readPast(CSerializer& serializer) {
    int32_t readLine = 0;
    serializer.readInt32(readLine, 2);
    std::string readName;
    serializer.readString(readName, 3);
    if (!serializer.seek(4, false)) {
        SPairCollector pairs;
        // With keep false, emplace drops every pair, so even millions of keys take no memory.
        pairs.keep = false;
        serializer.readStringMap(pairs, 4);
    }
    if (!serializer.isSequential()) {
        int32_t kind = -1;
        serializer.readInt32(kind, 1);
    }
}

CParamValue CScriptBlock::getParam(std::string_view key) const {
    auto it = params.find(key);
    return it != params.end() ? it->second : CParamValue();
}

int32_t CScriptBlock::getIntParam(std::string_view key) const { return atoi32(getParam(key).c_str()); }

bool CScriptBlock::isParamOn(std::string_view key, bool whenAbsent) const {
    auto it = params.find(key);
    // Only exactly "0" counts as off. Example: "00", "false" and "" are all on.
    return it != params.end() ? it->second != "0" : whenAbsent;
}

bool hasInternalName(const CScriptBlock& block) {
    if (isInternalName(block.name)) {
        return true;
    }
    for (const auto& [key, value] : block.params) {
        if (isInternalName(key)) {
            return true;
        }
    }
    return false;
}

}  // namespace velmora
