#pragma once

#include <map>
#include <string>

namespace velmora {

// Parses a command line into switches ("/name value" or "-name value") and numbered bare tokens
// ("0", "1", ...). Entries are added to out; a later entry with the same name replaces the earlier one.
void parseCommandLine(const char* commandLine, std::map<std::string, std::string>& out);

// Joins program arguments into one command line that parseCommandLine reads back as the same tokens:
// arguments holding spaces (or nothing at all) are quoted with whichever quote they do not contain, and
// so are arguments that begin with "/" (absolute paths), so that only "-" starts a switch.
std::string joinCommandLine(int argc, const char* const* argv);

}  // namespace velmora
