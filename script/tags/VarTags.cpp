// The "var" tag: assignment, and the functions that compute values from parameters and texts. The
// functions that read the state of the engine are in VarQueryTags.cpp.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "app/Clock.h"
#include "foundation/CSha1.h"
#include "foundation/StringUtils.h"
#include "foundation/TextConversion.h"
#include "script/CVariables.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "script/CharacterReferences.h"
#include "script/tags/ValueCoding.h"
#include "script/tags/VarFunctions.h"

namespace velmora {

namespace {

const char kNegativeRange[] = "positionパラメータまたはlengthパラメータに負の値が設定されています。";
const char kRangeBeyondSource[] =
    "positionパラメータとlengthパラメータの合計が、sourceパラメータの長さを超えています。";
const char kNoTargetEncoding[] = "変換先文字コード(to)の指定がありません。";
const char kNoSource[] = "変換元(source)の指定がありません。";
const char kBadTargetEncoding[] = "変換先文字コード(to)の指定が不正です。";
// A misspelt function, or one that authors know from other engines, is told as an unknown tag is.
const char kUnknownFunction[] = "未知のsystem関数です。";
const char kNoDataOrFunction[] = "dataパラメータかsystemパラメータが必要です。";

// An HMAC key shorter than a SHA-1 digest is refused: the function then gives the empty text.
constexpr size_t kMinimumHmacKey = 20;
// The most elements of an array the var tag works on: "explode" refuses a text of more pieces, and
// "implode" stops its join there, both with a logged error. A text of millions of delimiters, or a size
// variable holding a huge number, would otherwise take gigabytes or hold the frame for minutes. The joined
// text is also refused beyond the store's text limit, whatever the count and the delimiter.
constexpr int32_t kMaxArrayElements = 1 << 20;
const char kTooManyElements[] = "配列の要素が多すぎます（%d 個まで）。";
// The engine's random numbers span 0..65535; ranges up to that width take one of them, wider ones a
// uniform draw over the whole range from the same generator.
constexpr uint64_t kRandomSpan = 65536;

std::string element(const std::string& array, int64_t index) {
    return array + "." + std::to_string(index);
}

void varExist(SVarCall& c) {
    const std::string& target = c.text("target");
    bool exists;
    if (c.flag("local")) {
        CVelmoraVariables* scope = c.engine.variables->getLocalScope();
        exists = scope != nullptr && scope->find(target) != nullptr;
    } else {
        exists = c.engine.variables->find(target) != nullptr;
    }
    c.target.setInt(c.name, exists ? 1 : 0);
}

void varDelete(SVarCall& c) {
    c.target.remove(c.name);
}

void varArray(SVarCall& c) {
    c.target.setInt(c.name + ".size", 0);
}

void varRandom(SVarCall& c) {
    int32_t r = c.engine.nextRandom();
    if (!c.has("min") || !c.has("max")) {
        c.target.setInt(c.name, r);
        return;
    }
    int64_t low = c.number("min");
    int64_t high = c.number("max");
    if (low > high) {
        std::swap(low, high);
    }
    auto span = static_cast<uint64_t>(high - low) + 1;  // 1 .. 2^32, never 0
    int64_t value = span <= kRandomSpan ? low + static_cast<int64_t>(static_cast<uint64_t>(r) % span)
                                        : std::uniform_int_distribution<int64_t>(low, high)(c.engine.random);
    c.target.setInt(c.name, static_cast<int32_t>(value));
}

void varLength(SVarCall& c) {
    const std::string& source = c.text("source");
    const std::string& mode = c.text("mode");
    if (mode.empty() || mode == "0") {
        c.target.setInt(c.name, static_cast<int32_t>(std::min<size_t>(source.size(), INT32_MAX)));
    } else if (mode == "1") {
        c.target.setInt(c.name, countCharacters(source, c.engine.textEncoding));
    } else {
        c.engine.logBlock(CVelmora::LogError, &c.block, CVelmora::kBadMode);
    }
}

void varFind(SVarCall& c) {
    // Whole characters only: "A" is the second byte of a Shift_JIS character ("ア" is 83 41).
    const size_t at = findText(c.text("source"), c.text("string"), c.engine.textEncoding);
    c.target.setInt(c.name,
                    at == std::string::npos ? -1 : static_cast<int32_t>(std::min<size_t>(at, INT32_MAX)));
}

void varSubstr(SVarCall& c) {
    const std::string& source = c.text("source");
    int32_t position = c.number("position");
    int32_t length = c.number("length");
    if (position < 0 || length < 0) {
        c.engine.logBlock(CVelmora::LogError, &c.block, kNegativeRange);
        return;
    }
    // In bytes in both modes, so a character substring is always within the text as well.
    if (static_cast<uint64_t>(position) + static_cast<uint64_t>(length) > source.size()) {
        c.engine.logBlock(CVelmora::LogError, &c.block, kRangeBeyondSource);
        return;
    }
    const std::string& mode = c.text("mode");
    if (mode.empty() || mode == "0") {
        c.target.setString(c.name, source.substr(static_cast<size_t>(position), static_cast<size_t>(length)));
    } else if (mode == "1") {
        c.target.setString(c.name, substringByCharacters(source, position, length, c.engine.textEncoding));
    } else {
        c.engine.logBlock(CVelmora::LogError, &c.block, CVelmora::kBadMode);
    }
}

// How many entries of the store are elements of the array below count ("name.0", "name.1", ...).
size_t countElements(const CVariables& store, const std::string& array, int32_t count) {
    size_t elements = 0;
    for (const auto& [name, value] : store.getEntries()) {
        if (name.size() <= array.size() + 1 || name.compare(0, array.size(), array) != 0 ||
            name[array.size()] != '.') {
            continue;
        }
        std::string_view digits(name.data() + array.size() + 1, name.size() - array.size() - 1);
        if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0') ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            continue;
        }
        if (std::stoll(std::string(digits)) < count) {
            ++elements;
        }
    }
    return elements;
}

void varImplode(SVarCall& c) {
    if (!c.has("source")) {
        return;
    }
    const std::string& array = c.text("source");
    const std::string& delimiter = c.has("delimiter") ? c.text("delimiter") : std::string(",");
    const int32_t size = c.target.getInt(array + ".size");
    if (size > kMaxArrayElements) {
        c.engine.logBlock(CVelmora::LogError, &c.block, kTooManyElements, kMaxArrayElements);
    }
    const int32_t count = std::min(size, kMaxArrayElements);
    const auto tooLong = [&c](size_t bytes) {
        if (bytes <= CCompute::kMaxTextBytes) {
            return false;
        }
        c.engine.logBlock(CVelmora::LogError, &c.block, CVelmora::kTextTooLong, CCompute::kMaxTextBytes);
        return true;
    };
    // Once every stored element below the count was found, the rest are missing (empty) and only their
    // delimiters remain, so a size far beyond the stored elements costs no lookups.
    CVelmoraVariables* scope = c.engine.variables->getLocalScope();
    size_t storedValues = countElements(*c.engine.variables, array, count) +
                          (scope != nullptr ? countElements(*scope, array, count) : 0);
    size_t found = 0;
    std::string joined;
    std::string name = array + ".";
    const size_t stem = name.size();
    int32_t i = 0;
    for (; i < count && found < storedValues; ++i) {
        if (i > 0) {
            joined += delimiter;
        }
        name.resize(stem);
        name += std::to_string(i);
        if (CVariant* value = c.target.find(name)) {
            joined += value->getText();
            ++found;
        }
        if (tooLong(joined.size())) {
            return;
        }
    }
    if (i < count && !delimiter.empty()) {
        size_t gaps = static_cast<size_t>(count - i) - (i == 0 ? 1 : 0);
        if (tooLong(joined.size() + gaps * delimiter.size())) {
            return;
        }
        joined.reserve(joined.size() + gaps * delimiter.size());
        for (size_t k = 0; k < gaps; ++k) {
            joined += delimiter;
        }
    }
    c.target.setString(c.name, joined);
}

void varExplode(SVarCall& c) {
    if (!c.has("source")) {
        return;
    }
    const std::string delimiter = c.has("delimiter") ? c.text("delimiter") : std::string(",");
    const std::string escapes = c.has("escape") ? c.text("escape") : std::string("\\");
    std::vector<std::string> pieces;
    if (splitTextEscaped(c.text("source").c_str(), pieces, delimiter, escapes, c.engine.textEncoding,
                         kMaxArrayElements)) {
        c.engine.logBlock(CVelmora::LogError, &c.block, kTooManyElements, kMaxArrayElements);
        return;
    }
    c.target.setInt(c.name + ".size", static_cast<int32_t>(pieces.size()));
    for (size_t i = 0; i < pieces.size(); ++i) {
        c.target.setString(element(c.name, static_cast<int64_t>(i)), pieces[i]);
    }
}

// The script's names of the character sets it may convert between.
bool charsetByName(const std::string& name, ECharset& out) {
    static const std::pair<const char*, ECharset> kNames[] = {{"sjis", ECharset::ShiftJis},
                                                              {"euc", ECharset::EucJp},
                                                              {"jis", ECharset::Iso2022Jp},
                                                              {"utf8", ECharset::Utf8}};
    for (const auto& [text, charset] : kNames) {
        if (name == text) {
            out = charset;
            return true;
        }
    }
    return false;
}

void varConvertEncoding(SVarCall& c) {
    if (!c.has("to")) {
        c.engine.logBlock(CVelmora::LogError, &c.block, kNoTargetEncoding);
        return;
    }
    if (!c.has("source")) {
        c.engine.logBlock(CVelmora::LogError, &c.block, kNoSource);
        return;
    }
    const std::string& source = c.text("source");
    ECharset from;
    if (!charsetByName(c.text("from"), from)) {
        from = detectCharset(source);
    }
    ECharset to;
    if (!charsetByName(c.text("to"), to)) {
        c.engine.logBlock(CVelmora::LogError, &c.block, kBadTargetEncoding);
        return;
    }
    c.target.setString(c.name, convertText(source, from, to));
}

void varToUtf8(SVarCall& c) {
    c.target.setString(c.name, shiftJisToUtf8(c.text("source")));
}

void varToSjis(SVarCall& c) {
    c.target.setString(c.name, convertText(c.text("source"), ECharset::Utf8, ECharset::ShiftJis));
}

void varCharacterReferences(SVarCall& c) {
    c.target.setString(c.name, characterReferencesToUtf8(c.text("source")));
}

void varUrlEncode(SVarCall& c) {
    c.target.setString(c.name, urlEncode(c.text("source")));
}

void varUrlDecode(SVarCall& c) {
    c.target.setString(c.name, urlDecode(c.text("source")));
}

void varBase64(SVarCall& c) {
    c.target.setString(c.name, base64Encode(c.text("source")));
}

void varHmacSha1(SVarCall& c) {
    const std::string& key = c.text("key");
    if (key.size() < kMinimumHmacKey) {
        c.target.setString(c.name, std::string());
        return;
    }
    CSha1::Digest digest = CSha1::hmac(key, c.text("message"));
    c.target.setString(
        c.name, base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())));
}

void varDate(SVarCall& c) {
    int time = c.has("unixtime") ? c.number("unixtime") : getTime();
    int fields[6];
    getLocalDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], time);
    static const char* const kSuffixes[] = {".year", ".month", ".day", ".hour", ".minute", ".second"};
    for (int i = 0; i < 6; ++i) {
        c.target.setInt(c.name + kSuffixes[i], fields[i]);
    }
}

void varUnixtime(SVarCall& c) {
    c.target.setInt(c.name, getTime());
}

// Scripts written for this engine branch on this answer to tell the desktop from other platforms.
void varOs(SVarCall& c) {
    c.target.setString(c.name, "windows");
}

VarFunctionTable makeVarFunctions() {
    VarFunctionTable table = {
        {"var_exist", varExist},
        {"delete", varDelete},
        {"array", varArray},
        {"random", varRandom},
        {"length", varLength},
        {"find", varFind},
        {"substr", varSubstr},
        {"implode", varImplode},
        {"explode", varExplode},
        {"convert_encoding", varConvertEncoding},
        {"to_utf8", varToUtf8},
        {"to_sjis", varToSjis},
        {"character_reference_to_utf8", varCharacterReferences},
        {"url_encode", varUrlEncode},
        {"url_decode", varUrlDecode},
        {"base64_encode", varBase64},
        {"hmac_sha1_base64", varHmacSha1},
        {"date", varDate},
        {"unixtime", varUnixtime},
        {"os", varOs},
    };
    addVarQueryFunctions(table);
    return table;
}

}  // namespace

void CVelmora::registerVarTags() {
    addTag("var", &CVelmora::tagVar);
}

void CVelmora::tagVar(CScriptBlock& block, bool) {
    // Assignments are the commonest blocks of all: parameters are looked up without making key strings.
    const CScriptBlock::Params& params = block.params;
    CVariables* target = variables.get();
    if (block.isParamOn("writelocal")) {
        if (CVelmoraVariables* scope = variables->getLocalScope()) {
            target = scope;
        }
    }
    const std::string& resultName = block.getParam("name");
    auto data = params.find("data");
    if (data != params.end()) {
        target->setString(resultName, data->second);
        return;
    }
    auto system = params.find("system");
    if (system == params.end()) {
        logBlock(LogError, &block, kNoDataOrFunction);
        return;
    }
    static const VarFunctionTable functions = makeVarFunctions();
    auto function = functions.find(system->second);
    if (function == functions.end()) {
        logBlock(LogError, &block, kUnknownFunction);
        return;
    }
    SVarCall call{*this, block, *target, resultName};
    function->second(call);
}

}  // namespace velmora
