// Which names a script may give to files written into the save folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/FilePaths.h"
#include "foundation/TextEncoding.h"
#include "graphics/tags/SaveFolderPath.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The cases mix forward slashes and backslashes, "." and "..", an absolute path and an empty name;
// a name under folders not yet made ("new/deeper") still counts as inside.
TEST(SaveFolderPath, NamesStayInsideTheSaveFolder) {
    const fs::path outside = testing::makeTestFolder("outside");
    const fs::path folder = testing::makeTestFolder("save");
    fs::create_directories(folder / "save" / "sub");
    // "link" sits in the save folder but leads to a folder outside it, so a name through it is
    // expected to be refused though its text never leaves.
    fs::create_symlink(outside, folder / "save" / "link");
    // The save folder is the inner "save", so "sub" and "link" lie inside it.
    CFileBases::setSaveFolder((folder / "save").string());
    struct {
        std::string name;
        bool inside;
    } cases[] = {
        {"shot.png", true},       {"sub/shot.png", true},        {"new/deeper/shot.png", true},
        {"sub\\shot.png", true},  {"./shot.png", true},          {"", false},
        {"../shot.png", false},   {"sub/../../shot.png", false}, {"sub\\..\\..\\shot.png", false},
        {"/tmp/shot.png", false}, {"link/shot.png", false},      {"link", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isConfinedToSaveFolder(c.name, kEncodingUtf8), c.inside) << c.name;
    }
    CFileBases::reset();
    fs::remove_all(folder);
    fs::remove_all(outside);
}

}  // namespace
}  // namespace velmora
