#pragma once

#include <fstream>
#include <set>
#include <string>

namespace velmora::testing {

// The names in backquotes on the headings of a reference for authors that start with marker ("### `splay`,
// `sfadein`" gives splay and sfadein), read from a file of the source tree; empty when it does not open.
inline std::set<std::string> referenceHeadingNames(const std::string& path, const std::string& marker) {
    std::set<std::string> names;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(marker, 0) != 0) {
            continue;
        }
        for (size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open)) {
            const size_t close = line.find('`', open + 1);
            if (close == std::string::npos) {
                break;
            }
            names.insert(line.substr(open + 1, close - open - 1));
            open = close + 1;
        }
    }
    return names;
}

}  // namespace velmora::testing
