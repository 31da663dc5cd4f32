// The tag reference for authors (docs/tags.md) names every tag of the engine's tag table under a heading,
// and names nothing else there, so it stays complete as tags come and go.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "EngineHarness.h"
#include "tests/support/ReferenceHeadings.h"

namespace velmora {
namespace {

TEST(TagReference, NamesEveryTagOfTheTagTableAndNoOther) {
    const std::set<std::string> documented =
        testing::referenceHeadingNames(VELMORA_SOURCE_DIR "/docs/tags.md", "### ");
    ASSERT_FALSE(documented.empty());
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
