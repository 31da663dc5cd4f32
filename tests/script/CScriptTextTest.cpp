// A script file's bytes for one parse: read whole and zero-terminated, and a large file's part that the
// parse has passed given back to the system while the rest stays as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/CScriptText.h"
#include "tests/script/EngineHarness.h"

namespace velmora {
namespace {

std::string numberedLines(size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "line " + std::to_string(i) + "\n";
    }
    return text;
}

TEST(CScriptText, FilesAreReadWholeAndEndInAZeroByte) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    for (size_t size : {size_t{0}, size_t{10}, size_t{64} << 10, size_t{3} << 20}) {
        const std::string contents = numberedLines(size);
        game.writeFile("s.iet", contents);
        CScriptText text;
        ASSERT_FALSE(text.read("s.iet")) << size;
        ASSERT_EQ(text.size(), contents.size()) << size;
        EXPECT_EQ(text.view(), contents) << size;
        EXPECT_EQ(text.data()[text.size()], '\0') << size;
    }
    CScriptText missing;
    EXPECT_TRUE(missing.read("none.iet"));
}

TEST(CScriptText, TheReadPartOfALargeFileGoesAndTheRestStays) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    const std::string contents = numberedLines(size_t{3} << 20);
    game.writeFile("s.iet", contents);
    CScriptText text;
    ASSERT_FALSE(text.read("s.iet"));
    const size_t half = contents.size() / 2;
    text.releaseBefore(text.data() + half);
    // Given-back pages read as zeros: the first megabyte went.
    EXPECT_EQ(std::string(text.data(), 4096), std::string(4096, '\0'));
    EXPECT_EQ(text.view().substr(half), std::string_view(contents).substr(half));
    EXPECT_EQ(text.data()[text.size()], '\0');
    // A point outside the text (an inserted text's) gives nothing back.
    const std::string other = "[r]";
    text.releaseBefore(other.c_str() + 3);
    EXPECT_EQ(text.view().substr(half), std::string_view(contents).substr(half));
}

TEST(CScriptText, ASmallFileKeepsItsBytes) {
    CEngineHarness game({{"main.iet", "[stop]\n"}});
    const std::string contents = numberedLines(1000);
    game.writeFile("s.iet", contents);
    CScriptText text;
    ASSERT_FALSE(text.read("s.iet"));
    text.releaseBefore(text.data() + text.size());
    EXPECT_EQ(text.view(), contents);
}

}  // namespace
}  // namespace velmora
