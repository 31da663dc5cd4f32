#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/Numbers.h"
#include "script/CScriptBlock.h"

namespace velmora {

class CVariables;
class CVelmora;

// One call of a var function: the engine, the tag's block, the store that receives the results and the
// result name. Parameters read the way every function reads them: absent texts are empty, switches are on
// when present with any value but "0", numbers are the leading decimal integer.
struct SVarCall {
    CVelmora& engine;
    const CScriptBlock& block;
    CVariables& target;
    const std::string& name;

    const std::string& text(std::string_view key) const {
        auto it = block.params.find(key);
        return it != block.params.end() ? it->second : kEmpty;
    }
    bool has(std::string_view key) const { return block.params.find(key) != block.params.end(); }
    bool flag(std::string_view key) const {
        auto it = block.params.find(key);
        return it != block.params.end() && it->second != "0";
    }
    int32_t number(std::string_view key) const { return atoi32(text(key).c_str()); }

    static inline const std::string kEmpty;
};

using VarFunction = void (*)(SVarCall& call);
using VarFunctionTable = std::unordered_map<std::string_view, VarFunction>;

// The functions that read the state of the engine (screen, window, layers, sounds, files, command line,
// fonts), added to the table of the var tag (script/tags/VarQueryTags.cpp).
void addVarQueryFunctions(VarFunctionTable& table);

}  // namespace velmora
