#include "lua/CLua.h"

namespace velmora {

namespace {

const char kNotAvailable[] = "Lua is not available in this build";

}  // namespace

bool CLua::doString(const std::string&) {
    resultText = kNotAvailable;
    return true;
}

bool CLua::call(const std::string&, const std::map<std::string, std::string>*) {
    resultText = kNotAvailable;
    return true;
}

bool CLua::filterTag(const CScriptBlock&, int& result) {
    result = 0;
    return false;
}

bool CLua::filterEvent(const CScriptBlock&, int& result) {
    result = 0;
    return false;
}

bool CLua::filterLog(const std::string&, int& result) {
    result = 0;
    return false;
}

}  // namespace velmora
