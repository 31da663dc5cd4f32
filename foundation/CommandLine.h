#pragma once

#include <map>
#include <string>
#include <vector>

namespace velmora {

// Parses a command line into switches ("/name value" or "-name value") and numbered bare tokens
// ("0", "1", ...). Entries are added to out; a later entry with the same name replaces the earlier one.
void parseCommandLine(const char* commandLine, std::map<std::string, std::string>& out);

// Reads program arguments as the shell already split them, with the same grammar token by token: an
// argument that begins with "-" is a switch named by the rest of it, taking the next argument as its value
// unless that one begins with "-" too; every other argument (also one that begins with "/", an absolute
// path here) is a numbered bare token. Arguments are never joined and split again, so quotes and spaces
// inside them stay as given.
void parseArguments(int argc, const char* const* argv, std::map<std::string, std::string>& out);

// Splits the parameters a game hands to a program it starts into the program's argument vector, by the
// rules Windows programs read their command line with: blanks (space, tab) separate arguments outside
// double quotes; 2n backslashes before a double quote give n backslashes and the quote opens or closes a
// quoted part, 2n + 1 give n backslashes and a literal quote; other backslashes are literal; inside a
// quoted part two double quotes give one literal quote. "" alone is an empty argument.
std::vector<std::string> splitProgramParameters(const std::string& parameters);

}  // namespace velmora
