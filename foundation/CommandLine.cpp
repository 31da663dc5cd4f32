#include "foundation/CommandLine.h"

#include <cstring>

namespace velmora {

namespace {

bool isSwitchCharacter(char c) { return c == '/' || c == '-'; }

// Reads a value starting at p: quoted up to the matching quote, else up to the next space. The terminator
// and the spaces behind it are skipped.
const char* readValue(const char* p, std::string& value) {
    char terminator = ' ';
    if (*p == '"' || *p == '\'') {
        terminator = *p;
        ++p;
    }
    const char* start = p;
    while (*p != '\0' && *p != terminator) {
        ++p;
    }
    value.assign(start, p);
    if (*p == terminator) {
        ++p;
        while (*p == ' ') {
            ++p;
        }
    }
    return p;
}

}  // namespace

void parseCommandLine(const char* commandLine, std::map<std::string, std::string>& out) {
    if (commandLine == nullptr || *commandLine == '\0') {
        return;
    }
    int bareCount = 0;
    const char* p = commandLine;
    do {
        while (*p == ' ') {
            ++p;
        }
        std::string name;
        std::string value;
        if (isSwitchCharacter(*p)) {
            ++p;
            const char* start = p;
            while (*p != '\0' && *p != ' ') {
                ++p;
            }
            name.assign(start, p);
            if (*p != '\0') {
                while (*p == ' ') {
                    ++p;
                }
                if (!isSwitchCharacter(*p)) {
                    p = readValue(p, value);
                }
            }
        } else {
            name = std::to_string(bareCount++);
            p = readValue(p, value);
        }
        out[name] = value;
    } while (*p != '\0');
}

std::string joinCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (!line.empty()) {
            line += ' ';
        }
        // An argument that begins with "/" is an absolute path here, never a switch: quoting keeps it a value.
        bool needsQuotes = arg.empty() || arg.find(' ') != std::string::npos || arg[0] == '"' || arg[0] == '\'' ||
                           arg[0] == '/';
        if (needsQuotes) {
            char quote = arg.find('"') == std::string::npos ? '"' : '\'';
            line += quote;
            line += arg;
            line += quote;
        } else {
            line += arg;
        }
    }
    return line;
}

}  // namespace velmora
