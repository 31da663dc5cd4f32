#include "script/CScriptBlock.h"

#include "foundation/TextEncoding.h"

namespace velmora {

CScriptBlock::CScriptBlock(std::string name, const std::string& key, std::string value, int line)
    : name(std::move(name)), line(line) {
    params.emplace(key, std::move(value));
}

CScriptBlock::CScriptBlock(CScriptBlock&& other) noexcept
    : name(std::move(other.name)), params(std::move(other.params)), file(std::move(other.file)), line(other.line) {
    other.name.clear();
    other.params.clear();
    other.file.clear();
}

CScriptBlock& CScriptBlock::operator=(CScriptBlock&& other) noexcept {
    if (this != &other) {
        name = std::move(other.name);
        params = std::move(other.params);
        file = std::move(other.file);
        line = other.line;
        other.name.clear();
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
        out += value;
        out += '"';
    }
    out += ']';
    return out;
}

namespace {

// Escapes every comma that is a character of its own; a comma that is the trailing byte of a double-byte
// character stays as it is.
void appendEscapingCommas(std::string& out, const std::string& value, int encoding) {
    size_t pos = 0;
    while (pos < value.size()) {
        size_t n = getCharacterLength(value.data(), pos, value.size(), encoding);
        if (n == 1 && value[pos] == ',') {
            out += "\\,";
        } else {
            out.append(value, pos, n);
        }
        pos += n;
    }
}

}  // namespace

std::string CScriptBlock::toCommaList(int encoding) const {
    std::string out = name;
    for (const auto& [key, value] : params) {
        out += ',';
        out += key;
        out += ',';
        appendEscapingCommas(out, value, encoding);
    }
    return out;
}

bool CScriptBlock::equals(const CScriptBlock& other) const {
    return line == other.line && name == other.name && params == other.params;
}

const std::string& CScriptBlock::getParam(const std::string& key) const {
    static const std::string empty;
    auto it = params.find(key);
    return it != params.end() ? it->second : empty;
}

}  // namespace velmora
