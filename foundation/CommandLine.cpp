/*
 * Turns command lines into name-to-value maps and splits a parameter string into an argument
 * vector. parseCommandLine walks one C string and uses readValue for values, while parseArguments
 * works on arguments the shell has already split. Both number bare tokens from "0" in order of
 * appearance and write into out, replacing entries of the same name.
 */
#include "foundation/CommandLine.h"

#include <cstring>

namespace velmora {

namespace {

bool isSwitchCharacter(char c) { return c == '/' || c == '-'; }

// Reads a value starting at p: quoted up to the matching quote, else up to the next space. The terminator
// and the spaces behind it are skipped.
const char* readValue(const char* p, std::string& value) {
    // Quoted with ' or ", the value ends only at the same kind of quote. "'a b' c" gives "a b" and
    // leaves p at "c".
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
    // An unclosed quote takes the rest of the line, leaving p on the terminating zero.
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
    // Runs at least once, so a line of spaces only yields the entry "0" with an empty value.
    do {
        while (*p == ' ') {
            ++p;
        }
        std::string name;
        std::string value;
        if (isSwitchCharacter(*p)) {
            ++p;
            const char* start = p;
            // Switch names end at a space; quotes inside them are kept as ordinary characters.
            while (*p != '\0' && *p != ' ') {
                ++p;
            }
            name.assign(start, p);
            if (*p != '\0') {
                while (*p == ' ') {
                    ++p;
                }
                // A switch followed by another switch gets an empty value, so "/a /b" stores a =
                // "" and b = "".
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

void parseArguments(int argc, const char* const* argv, std::map<std::string, std::string>& out) {
    // A null entry reads as empty, so it becomes a bare token with an empty value.
    auto argument = [&](int i) -> std::string { return argv[i] != nullptr ? argv[i] : ""; };
    int bareCount = 0;
    for (int i = 1; i < argc; ++i) {
        std::string token = argument(i);
        // "-" alone is a switch named "".
        if (!token.empty() && token[0] == '-') {
            std::string value;
            if (i + 1 < argc) {
                std::string next = argument(i + 1);
                // An empty next argument is taken as the value, since it does not begin with "-".
                if (next.empty() || next[0] != '-') {
                    value = std::move(next);
                    ++i;
                }
            }
            out[token.substr(1)] = std::move(value);
        } else {
            out[std::to_string(bareCount++)] = std::move(token);
        }
    }
}

std::vector<std::string> splitProgramParameters(const std::string& parameters) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = parameters.size();
    auto blank = [&](size_t at) { return parameters[at] == ' ' || parameters[at] == '\t'; };
    for (;;) {
        while (i < n && blank(i)) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::string argument;
        bool quoted = false;
        while (i < n && (quoted || !blank(i))) {
            if (parameters[i] == '\\') {
                size_t backslashes = 0;
                while (i < n && parameters[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                // Three backslashes before a quote give one backslash and a literal quote. Two
                // give one backslash, and the quote toggles quoting on the next pass.
                if (i < n && parameters[i] == '"') {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument.push_back('"');
                        ++i;
                    }
                    // An even count leaves the quote to open or close a quoted part below.
                } else {
                    argument.append(backslashes, '\\');
                }
                continue;
            }
            if (parameters[i] == '"') {
                // Inside quotes, "" adds one quote and stays quoted, so "a""b" gives a"b.
                if (quoted && i + 1 < n && parameters[i + 1] == '"') {
                    argument.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument.push_back(parameters[i]);
            ++i;
        }
        out.push_back(std::move(argument));
    }
    return out;
}

}  // namespace velmora
