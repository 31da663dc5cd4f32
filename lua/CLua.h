#pragma once

#include <map>
#include <string>

namespace velmora {

class CScriptBlock;
class CVelmora;

// The Lua bridge. Lua is not built in yet: chunks and functions fail with a clear result text, and there
// are no filters, so tags, events and log lines pass.
class CLua {
public:
    explicit CLua(CVelmora* engine) : engine(engine) {}
    virtual ~CLua() = default;

    // Each returns true on failure, with the message in resultText.
    bool doString(const std::string& code);
    bool call(const std::string& dottedName, const std::map<std::string, std::string>* params);
    bool callFunction(const std::string& name) { return call(name, nullptr); }
    // A result other than 0 consumes the tag, the event or the log line.
    bool filterTag(const CScriptBlock& block, int& result);
    bool filterEvent(const CScriptBlock& block, int& result);
    bool filterLog(const std::string& line, int& result);

    std::string resultText;

private:
    // The engine the service works for; its own subsystem puts it to use.
    [[maybe_unused]] CVelmora* engine;
};

}  // namespace velmora
