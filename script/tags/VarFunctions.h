#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "script/CScriptBlock.h"

namespace velmora {

class CVariables;
class CVelmora;

// One call of a var function: the engine, the tag's block, the store that receives the results and the
// result name. Parameters read the way every tag reads them (CScriptBlock): absent texts are empty,
// switches are on when present with any value but "0", numbers are the leading decimal integer.
struct SVarCall {
    CVelmora& engine;
    const CScriptBlock& block;
    CVariables& target;
    const std::string& name;

    CParamValue text(std::string_view key) const { return block.getParam(key); }
    bool has(std::string_view key) const { return block.hasParam(key); }
    bool flag(std::string_view key) const { return block.isParamOn(key); }
    int32_t number(std::string_view key) const { return block.getIntParam(key); }
};

using VarFunction = void (*)(SVarCall& call);
using VarFunctionTable = std::unordered_map<std::string_view, VarFunction>;

// The functions that read the state of the engine (screen, window, layers, sounds, files, command line,
// fonts), added to the table of the var tag (script/tags/VarQueryTags.cpp).
void addVarQueryFunctions(VarFunctionTable& table);

}  // namespace velmora
