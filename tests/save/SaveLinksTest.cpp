// A save file of the save folder that is a symbolic link is written through only when the link leads to a
// regular file that a load of the same kind reads (a slot, "saveg.dat", "system.dat"): the player's
// synchronised copy. A link to anything else (a device, a FIFO, a file of the player's, nothing, a folder, a
// save file of another kind) is replaced in the save folder by the save, whatever it leads to stays as it
// was, and the log says so once for the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <string>

#include "SaveTestSupport.h"
#include "foundation/CMemory.h"
#include "script/CVelmora.h"
#include "tests/support/NonRegularFiles.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

const char kReplaced[] = "リンク先には書き込まず、リンクを置き換えて保存しました file:";

std::string containerOf(char kind, const std::string& payload) {
    std::vector<uint8_t> file;
    EXPECT_FALSE(encodeSaveContainer(kind, *CMemory::copyOf(payload.data(), payload.size()), file));
    return std::string(file.begin(), file.end());
}

// Save files the game wrote, one of each kind.
struct SOwnSaves {
    std::string slot;
    std::string global;
    std::string system;
};

SOwnSaves ownSaves(CVelmora& e) {
    e.getSaveData().save(true, true, "made.dat");
    e.getSaveData().flushWrites();
    SOwnSaves saves{readSaveFile("made.dat"), readSaveFile("saveg.dat"), readSaveFile("system.dat")};
    const fs::path save(CFileBases::getSaveFolder());
    for (const char* name : {"made.dat", "saveg.dat", "system.dat"}) {
        fs::remove(save / name);
    }
    return saves;
}

// The kind of the save file at path, 0 when it is none.
char kindOf(const fs::path& path) {
    char kind = 0;
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return 0;
    }
    const std::string bytes = testing::readFileBelow(path.parent_path(), path.filename());
    return openPayload(bytes, &kind) != nullptr ? kind : 0;
}

// A character device that no driver answers (major 0): never opened by the test, and a write into it could
// reach nothing. Only where the test may make device nodes.
bool makeIdleDevice(const fs::path& path) {
    return mknod(path.c_str(), S_IFCHR | 0600, makedev(0, 0)) == 0;
}

// What the target of a link is, to tell that it stayed as it was: its type and, for a file, its content.
std::string describe(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    switch (status.type()) {
        case fs::file_type::not_found:
            return "nothing";
        case fs::file_type::directory: {
            std::string listing = "folder:";
            for (const auto& entry : fs::directory_iterator(path)) {
                listing += " " + entry.path().filename().string();
            }
            return listing;
        }
        case fs::file_type::fifo:
            return "fifo";
        case fs::file_type::character:
            return "character device";
        case fs::file_type::regular: {
            // Its size and a digest: a save written over it shows in either.
            const std::string content = testing::readFileBelow(path.parent_path(), path.filename());
            return "file of " + std::to_string(content.size()) + " bytes #" +
                   std::to_string(std::hash<std::string>()(content));
        }
        default:
            return "other";
    }
}

size_t temporariesIn(const fs::path& folder) {
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        count += entry.path().filename().string().find(".tmp") != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST(SaveLinks, ALinkIsFollowedOnlyToASaveFileOfItsKind) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    CVelmora& e = game->engine();
    const fs::path save(CFileBases::getSaveFolder());
    const fs::path outside = testing::makeTestFolder("velmora_linked");
    // What makes a file holding content at a path.
    const auto holding = [](std::string content) {
        return [content](const fs::path& path) {
            testing::writeFileBelow(path.parent_path(), path.filename(), content);
            return true;
        };
    };
    const SOwnSaves own = ownSaves(e);
    const char* const notRegular = "リンク先が通常のファイルではありません";
    const char* const notOwn = "リンク先がこの種類のセーブデータではありません";
    const struct {
        const char* name;
        const char* target;
        std::function<bool(const fs::path&)> make;
        bool followed;
        const char* reason;
    } cases[] = {
        {"device.dat", "device", makeIdleDevice, false, notRegular},
        {"fifo.dat", "fifo", testing::makeFifo, false, notRegular},
        {"text.dat", "profile", holding("export EDITOR=vi\n"), false, notOwn},
        {"dangling.dat", "gone/slot.dat", [](const fs::path&) { return true; }, false,
         "リンク先がありません"},
        {"folder.dat", "folder",
         [&holding](const fs::path& path) { return holding("kept")(path / "kept.txt"); }, false,
         "リンク先がフォルダーです"},
        {"slot.dat", "synced/slot.dat", holding(own.slot), true, ""},
        {"other.dat", "synced/system.dat", holding(own.system), false, notOwn},
        // A slot's container whose record a load does not open.
        {"record.dat", "synced/record.dat", holding(containerOf('S', "no record")), false, notOwn},
        {"saveg.dat", "synced/saveg.dat", holding(own.global), true, ""},
        {"system.dat", "synced/global-kind.dat", holding(own.global), false, notOwn},
    };
    std::vector<std::string> before(std::size(cases));
    std::vector<bool> made(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        fs::create_directories((outside / c.target).parent_path());
        made[i] = c.make(outside / c.target);
        if (!made[i]) {
            std::printf("(no %s: device nodes cannot be made here)\n", c.name);
            continue;
        }
        before[i] = describe(outside / c.target);
        fs::remove(save / c.name);
        fs::create_symlink(outside / c.target, save / c.name);
    }
    e.getVariables().setString("f.flag", "linked");
    e.getVariables().setString("g.flag", "linked");
    e.getVariables().setString("s.flag", "linked");
    e.getVariables().setString("s.result", "none");
    for (const auto& c : cases) {
        if (std::string(c.name) != "saveg.dat" && std::string(c.name) != "system.dat") {
            e.getSaveData().save(true, false, c.name);
        }
    }
    e.getSaveData().save(false, true, "");
    e.getSaveData().flushWrites();

    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        if (!made[i]) {
            continue;
        }
        const char kind = std::string(c.name) == "saveg.dat"    ? 'G'
                          : std::string(c.name) == "system.dat" ? 'X'
                                                                : 'S';
        EXPECT_EQ(kindOf(save / c.name), kind) << "the save folder's name reads as the new save";
        const std::string told = std::string(kReplaced) + c.name + "（" + c.reason + "）";
        if (c.followed) {
            EXPECT_TRUE(fs::is_symlink(save / c.name));
            EXPECT_NE(describe(outside / c.target), before[i]) << "the linked copy is the one that changes";
            EXPECT_EQ(kindOf(outside / c.target), kind);
            EXPECT_EQ(game->logCount(std::string(kReplaced) + c.name), 0u);
        } else {
            EXPECT_FALSE(fs::is_symlink(save / c.name)) << "the link is replaced";
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(save / c.name)));
            EXPECT_EQ(describe(outside / c.target), before[i]) << "what the link led to stays as it was";
            EXPECT_EQ(game->logCount(told), 1u) << told;
        }
    }
    EXPECT_EQ(game->variable("s.result"), "none") << "no write failed";
    EXPECT_TRUE(game->windowSystem().messageBoxes.empty());
    EXPECT_EQ(temporariesIn(save), 0u);
    EXPECT_EQ(temporariesIn(outside), 0u);

    // Saved again: the files are the save folder's own now, and nothing more is said.
    e.getSaveData().save(true, true, "text.dat");
    e.getSaveData().flushWrites();
    EXPECT_EQ(game->logCount(std::string(kReplaced) + "text.dat"), 1u);
    fs::remove_all(outside);
}

// A write through a link that a crash or a kill cut short leaves its temporary file beside the linked file:
// the next start takes it away with the save folder's own, but beside a link's target only the engine's
// marked temporary files of that very target, and only for a link that a save would follow.
TEST(SaveLinks, TheStartClearsTheLeftoversOfWritesThroughLinks) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    const fs::path save(CFileBases::getSaveFolder());
    const fs::path outside = testing::makeTestFolder("velmora_linked");
    const SOwnSaves own = ownSaves(game->engine());
    testing::writeFileBelow(outside, "synced/slot1.dat", own.slot);
    testing::writeFileBelow(outside, "synced/saveg.dat", own.global);
    testing::writeFileBelow(outside, "profile", "export EDITOR=vi\n");
    fs::create_symlink(outside / "synced/slot1.dat", save / "slot1.dat");
    fs::create_symlink(outside / "synced/saveg.dat", save / "saveg.dat");
    fs::create_symlink(outside / "profile", save / "text.dat");
    const struct {
        const char* name;
        bool removed;
    } files[] = {
        {"synced/.slot1.dat.0123abcd.velmora.tmp", true},
        {"synced/.saveg.dat.89abcdef.velmora.tmp", true},
        // Not of a linked target, not the engine's mark, not of a link a save follows.
        {"synced/.other.dat.0123abcd.velmora.tmp", false},
        {"synced/.slot1.dat.0123abcd.tmp", false},
        {"synced/slot1.dat.0123abcd.velmora.tmp", false},
        {".profile.0123abcd.velmora.tmp", false},
    };
    for (const auto& f : files) {
        testing::writeFileBelow(outside, f.name, "x");
    }
    CSaveData opened(&game->engine());
    opened.flushWrites();
    for (const auto& f : files) {
        EXPECT_EQ(!fs::exists(outside / f.name), f.removed) << f.name;
    }
    EXPECT_TRUE(game->logContains("中断された書き込みの一時ファイルを 2 個削除しました"));
    EXPECT_EQ(kindOf(outside / "synced/slot1.dat"), 'S') << "the linked files stay";
    EXPECT_EQ(testing::readFileBelow(outside, "profile"), "export EDITOR=vi\n");
    fs::remove_all(outside);
}

}  // namespace
}  // namespace velmora
