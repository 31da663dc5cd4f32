#pragma once

// "saveg.dat" and "system.dat" for tests: made field by field as a build of the engine writes them, and read
// back the same way.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SaveTestSupport.h"

namespace velmora {

// What a global or system file holds.
struct SGlobalFile {
    bool valid = false;
    std::map<std::string, std::set<int>> marks;
    // Marks listed, duplicates included.
    size_t listed = 0;
    std::map<std::string, std::string> variables;
};

// Either kind: 'G' reads the marks (tag 1) and the variables (tag 2), 'X' the variables (tag 1).
inline SGlobalFile decodeGlobalFile(const std::string& bytes) {
    SGlobalFile out;
    char kind = 0;
    auto reader = openPayload(bytes, &kind);
    if (reader == nullptr || (kind != 'G' && kind != 'X')) {
        return out;
    }
    if (kind == 'G') {
        int32_t files = 0;
        if (reader->readInt32(files, 1)) {
            return out;
        }
        for (int32_t f = 0; f < files; ++f) {
            std::string name;
            int32_t count = 0;
            if (reader->readString(name) || reader->readInt32(count)) {
                return out;
            }
            std::set<int>& marks = out.marks[name];
            for (int32_t i = 0; i < count; ++i) {
                int32_t index = 0;
                if (reader->readInt32(index)) {
                    return out;
                }
                marks.insert(index);
                ++out.listed;
            }
        }
    }
    reader->readStringMap(out.variables, kind == 'G' ? 2 : 1);
    out.valid = !reader->hasFailed();
    return out;
}

using TMarkList = std::vector<std::pair<std::string, std::vector<int32_t>>>;
using TVariableList = std::vector<std::pair<std::string, std::string>>;

// A file of the kind ('G' or 'X') with the marks (files and indexes in the order given; 'G' only) and the
// variables in the order given, as a build of the engine writes one.
inline std::string makeGlobalFile(char kind, const TMarkList& marks, const TVariableList& variables) {
    CSerializer payload;
    if (kind == 'G') {
        payload.writeInt32(static_cast<int32_t>(marks.size()), 1);
        for (const auto& [name, indexes] : marks) {
            payload.writeString(name);
            payload.writeInt32(static_cast<int32_t>(indexes.size()));
            for (int32_t index : indexes) {
                payload.writeInt32(index);
            }
        }
    }
    payload.writeInt32(static_cast<int32_t>(variables.size()), kind == 'G' ? 2 : 1);
    for (const auto& [name, value] : variables) {
        payload.writeString(name);
        payload.writeString(value);
    }
    std::vector<uint8_t> file;
    EXPECT_FALSE(encodeSaveContainer(kind, *payload.finish(), file));
    return std::string(file.begin(), file.end());
}

// A global or system file of the test's game: the kind, its name and the prefix of its variables.
struct SGlobalKind {
    const char* name;
    char kind;
    const char* prefix;
};

inline const SGlobalKind kGlobalKinds[] = {{"saveg.dat", 'G', "g."}, {"system.dat", 'X', "s."}};

// A game that logs its errors (only them) to memory.
inline const std::string kErrorLogIni = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=1\n";

}  // namespace velmora
