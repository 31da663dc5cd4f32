// Names of files that scripts write into the save folder: subfolders are fine, anything that would reach
// outside the folder is refused, whether by its text or through a symbolic link.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/FilePaths.h"
#include "foundation/SaveFolderPath.h"
#include "foundation/TextEncoding.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class SaveFolderPath : public ::testing::Test {
protected:
    void SetUp() override {
        base = testing::makeTestFolder("velmora_savepath");
        save = base / "save";
        fs::create_directories(save / "inner");
        fs::create_directories(base / "elsewhere");
        fs::create_symlink(base / "elsewhere", save / "away");
        fs::create_symlink(save / "inner", save / "near");
        fs::create_symlink(base / "elsewhere" / "target.png", save / "file.png");
        fs::create_symlink(base / "elsewhere", save / "Upper");
        testing::writeFileBelow(base, "elsewhere/x.png", "");
        CFileBases::setSaveFolder(save.string());
    }

    void TearDown() override {
        CFileBases::reset();
        fs::remove_all(base);
    }

    fs::path base;
    fs::path save;
};

TEST_F(SaveFolderPath, NamesInsideTheFolderOrItsSubfoldersAreAccepted) {
    for (const char* name : {"shot.png", "a/b/c.png", "inner/x.png", "near/x.png", "./x.png", "a//b.png",
                             "a\\b.png", "日本語.png"}) {
        EXPECT_FALSE(leavesSaveFolder(name, kEncodingUtf8)) << name;
    }
}

TEST_F(SaveFolderPath, NamesThatLeaveTheFolderAreRefused) {
    for (const char* name : {"", "/tmp/x.png", "../x.png", "a/../b.png", "a/../../x.png", "..\\x.png", "..",
                             "a/", "away/x.png", "away/deeper/x.png", "file.png", "upper/x.png"}) {
        EXPECT_TRUE(leavesSaveFolder(name, kEncodingUtf8)) << name;
    }
}

// A file the caller keeps anywhere (a save the player linked elsewhere) may lie where the name's links lead
// out, when they end at an existing regular file it takes; the name itself must still stay inside.
TEST_F(SaveFolderPath, LinksOutMayEndAtAFileTheCallerTakes) {
    testing::writeFileBelow(base, "elsewhere/target.png", "taken");
    testing::writeFileBelow(base, "elsewhere/other.png", "not taken");
    fs::create_symlink(base / "elsewhere" / "other.png", save / "other.png");
    fs::create_symlink(base / "elsewhere", save / "elsewhere-folder");
    const auto takes = [](const std::string& target) {
        return fs::path(target).filename() == "target.png" || fs::path(target).filename() == "x.png";
    };
    const struct {
        const char* name;
        bool leaves;
    } cases[] = {
        {"file.png", false},
        {"away/x.png", false},
        {"elsewhere-folder/target.png", false},
        {"inner/x.png", false},
        {"other.png", true},
        {"away/missing.png", true},
        {"../x.png", true},
        {"away/../../elsewhere/x.png", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(leavesSaveFolder(c.name, kEncodingUtf8, takes), c.leaves) << c.name;
    }
    EXPECT_TRUE(leavesSaveFolder("file.png", kEncodingUtf8)) << "without a caller that takes it";
}

TEST_F(SaveFolderPath, ARelativeSaveFolderIsTakenFromTheWorkingDirectory) {
    const fs::path previous = fs::current_path();
    fs::current_path(base);
    CFileBases::setSaveFolder("save");
    EXPECT_FALSE(leavesSaveFolder("inner/x.png", kEncodingUtf8));
    EXPECT_TRUE(leavesSaveFolder("away/x.png", kEncodingUtf8));
    fs::current_path(previous);
}

}  // namespace
}  // namespace velmora
