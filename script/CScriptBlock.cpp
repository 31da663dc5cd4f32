#include "script/CScriptBlock.h"

#include "foundation/CSerializer.h"
#include "foundation/Numbers.h"
#include "foundation/StringUtils.h"

namespace velmora {

CScriptBlock::CScriptBlock(std::string_view name, std::string_view key, std::string_view value, int line)
    : name(name), line(line) {
    params.emplace(key, value);
}

CScriptBlock::CScriptBlock(CScriptBlock&& other) noexcept
    : name(other.name), params(std::move(other.params)), file(std::move(other.file)), line(other.line) {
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
        other.name = CName();
        other.params.clear();
        other.file.clear();
    }
    return *this;
}

std::string CScriptBlock::toText() const {
    std::string out;
    out.reserve(2 + name.size() + params.size() * 8);
    out += '[';
    out += name;
    for (const auto& [key, value] : params) {
        out += ' ';
        out += key;
        out += "=\"";
        out += isSecretParam(key) ? std::string_view(kMaskedValue) : value.view();
        out += '"';
    }
    out += ']';
    return out;
}

std::string CScriptBlock::toCommaList(int encoding) const {
    std::string out = name.str();
    for (const auto& [key, value] : params) {
        out += ',';
        out += key;
        out += ',';
        out += replaceAll(value.str(), ",", "\\,", encoding);
    }
    return out;
}

bool CScriptBlock::equals(const CScriptBlock& other) const {
    return line == other.line && name == other.name && params == other.params;
}

namespace {

// Collects key-value pairs as the serializer reads them, so the parameters are sorted once however many
// a damaged file claims.
struct SPairCollector {
    void clear() { items.clear(); }
    void emplace(std::string key, std::string value) { items.emplace_back(std::move(key), std::move(value)); }
    CParamMap::Items items;
};

}  // namespace

void CScriptBlock::serialize(CSerializer& serializer) const {
    serializer.writeInt32(static_cast<int32_t>(line), 2);
    serializer.writeString(name, 3);
    serializer.writeStringMap(params, 4);
}

void CScriptBlock::deserialize(CSerializer& serializer) {
    int32_t readLine = line;
    serializer.readInt32(readLine, 2);
    line = readLine;
    std::string readName = name.str();
    serializer.readString(readName, 3);
    name = readName;
    if (!serializer.seek(4, false)) {
        SPairCollector pairs;
        serializer.readStringMap(pairs, 4);
        params = CParamMap::fromUnsorted(std::move(pairs.items), false);
    }
    if (!serializer.isSequential()) {
        int32_t kind = -1;
        serializer.readInt32(kind, 1);
        if (kind == 0) {
            params["data"] = name;
            name = "print";
        }
    }
}

CParamValue CScriptBlock::getParam(std::string_view key) const {
    auto it = params.find(key);
    return it != params.end() ? it->second : CParamValue();
}

int32_t CScriptBlock::getIntParam(std::string_view key) const { return atoi32(getParam(key).c_str()); }

bool CScriptBlock::isParamOn(std::string_view key, bool whenAbsent) const {
    auto it = params.find(key);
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
