// The tag that calls Lua: "calllua" calls the global function its "function" parameter names, with the
// engine object and a table of all the tag's parameters.
#include <map>
#include <string>

#include "lua/CLua.h"
#include "script/CVelmora.h"

namespace velmora {

void CVelmora::registerLuaTags() {
    addTag("calllua", &CVelmora::tagCalllua);
}

void CVelmora::tagCalllua(CScriptBlock& block, bool) {
    std::map<std::string, std::string> params(block.params.begin(), block.params.end());
    if (lua->call(block.getParam("function"), &params)) {
        logBlock(LogError, &block, "%s", lua->resultText.c_str());
    }
}

}  // namespace velmora
