// The tag reference for authors (docs/tags.md) names every tag of the engine's tag table under a heading,
// and names nothing else there, so it stays complete as tags come and go.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "EngineHarness.h"

namespace velmora {
namespace {

// The names in backquotes on the reference's "### " headings ("### `splay`, `sfadein`").
std::set<std::string> documentedTags(std::istream& in) {
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) != 0) {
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

TEST(TagReference, NamesEveryTagOfTheTagTableAndNoOther) {
    std::ifstream file(VELMORA_SOURCE_DIR "/docs/tags.md");
    ASSERT_TRUE(file.good());
    const std::set<std::string> documented = documentedTags(file);
    CEngineHarness game({{"main.iet", ""}});
    const CVelmora& engine = game.engine();
    size_t tags = 0;
    for (const auto& [name, handler] : engine.tagTable) {
        // Names that begin with 0x0B are the script loader's own and never written in a script.
        if (name.empty() || name[0] == '\x0B') {
            continue;
        }
        ++tags;
        EXPECT_EQ(documented.count(name), 1u) << "docs/tags.md has no heading for the tag " << name;
    }
    EXPECT_GT(tags, 100u);
    for (const std::string& name : documented) {
        EXPECT_TRUE(engine.hasTag(name)) << "docs/tags.md has a heading for " << name << ", which is no tag";
    }
}

}  // namespace
}  // namespace velmora
