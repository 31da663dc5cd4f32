// The var functions that read the state of the engine.
#include <gtest/gtest.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "TagTestSupport.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/FilePaths.h"
#include "foundation/SystemServices.h"
#include "graphics/CStage.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "platform/null/CNullSystemServices.h"
#include "platform/null/CNullWindowSystem.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Runs one var function built in code; its results go under "r".
void query(CEngineHarness& game, CScriptBlock::Params params) {
    // The "name" is set after the given parameters, so it always wins. "r" is removed first so
    // that a function that writes nothing leaves it absent for `hasVariable`.
    CScriptBlock block("var", 1);
    block.params = std::move(params);
    block.params["name"] = "r";
    game.engine().getVariables().remove("r");
    game.engine().executeTag(false, block);
}

TEST(VarQuery, ScreenSizeAndWindowState) {
    // The ini adds WIDTH and HEIGHT to the usual UTF-8 test settings, and these are what the first
    // two functions report.
    auto game = runScript(
        "[var name=w system=screen_width]\n[var name=h system=screen_height]\n"
        "[var name=full system=fullscreen]\n[var name=min system=minimize]",
        "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\nWIDTH=1280\nHEIGHT=720\n");
    EXPECT_EQ(game->variable("w"), "1280");
    EXPECT_EQ(game->variable("h"), "720");
    EXPECT_EQ(game->variable("full"), "0");
    EXPECT_EQ(game->variable("min"), "0");
    // Sets the null window's flag directly; the query reads it again, so it now reports 1.
    static_cast<CNullWindow*>(game->engine().getWindow()->getHandle())->minimized = true;
    query(*game, {{"system", "minimize"}});
    EXPECT_EQ(game->variable("r"), "1");
}

TEST(VarQuery, RecordedTextLayersAndBacklogThatHoldNothingWriteNothing) {
    auto game = runScript("");
    for (const char* function : {"get_message_tags", "get_backlog_tags"}) {
        // With nothing recorded, these functions write neither "r" nor "r.size".
        query(*game, {{"system", function}, {"id", "message"}, {"page", "-1"}});
        EXPECT_FALSE(hasVariable(*game, "r")) << function;
        EXPECT_FALSE(hasVariable(*game, "r.size")) << function;
    }
    // The message layer the stage starts with measures nothing yet.
    for (const char* function : {"get_message_layer_width", "get_message_layer_height",
                                 "get_message_layer_line_width", "get_message_layer_indent_nest"}) {
        query(*game, {{"system", function}});
        EXPECT_EQ(game->variable("r"), "0") << function;
    }
    query(*game, {{"system", "get_backlog_size"}});
    EXPECT_EQ(game->variable("r"), "0");
    // An unknown id writes no "r.size", while the map style over an empty tree still reports a
    // size of 0.
    query(*game, {{"system", "get_layer_info"}, {"id", "bg"}});
    EXPECT_FALSE(hasVariable(*game, "r.size"));
    query(*game, {{"system", "get_layer_info"}, {"style", "map"}});
    EXPECT_EQ(game->variable("r.size"), "0");
}

TEST(VarQuery, LayerInfoReportsTheBackPagesOfTheTree) {
    auto game = runScript("");
    CStage& stage = game->engine().getStage();
    // Each added layer gets its own left value, so the results can tell which layer a row
    // describes.
    const auto add = [&stage](const std::string& path, float left) {
        auto layer = stage.getRenderer()->createLayer();
        layer->setLeft(left);
        stage.getRoot()->setChild(path, std::make_shared<CVelmoraLayer>(stage.getRenderer(), nullptr, layer));
    };
    add("bg", 5);
    add("ui.button", 7);
    query(*game, {{"system", "get_layer_info"}, {"id", "ui.button"}});
    EXPECT_EQ(game->variable("r.left"), "7");
    EXPECT_EQ(game->variable("r.visible"), "1");
    query(*game, {{"system", "get_layer_info"}, {"style", "map"}});
    // Two adds give three entries, because the dotted path brings in one more. The list form shows
    // bg at index 0 and ui.button at index 2.
    EXPECT_EQ(game->variable("r.size"), "3");
    EXPECT_EQ(game->variable("r.ui.button.id"), "ui.button");
    EXPECT_EQ(game->variable("r.bg.left"), "5");
    query(*game, {{"system", "get_layer_info"}});
    EXPECT_EQ(game->variable("r.0.id"), "bg");
    EXPECT_EQ(game->variable("r.2.left"), "7");
}

TEST(VarQuery, SoundInfoOfChannelsAndMusic) {
    auto game = runScript("");
    CVelmora& engine = game->engine();
    query(*game, {{"system", "get_sound_info"}, {"id", "voice"}});
    EXPECT_EQ(game->variable("r.playing"), "0");
    EXPECT_FALSE(hasVariable(*game, "r.gain"));
    // Channels whose sounds the group no longer holds answer as unknown ids do.
    engine.seChannels = {{"b", 7}, {"a", 3}};
    query(*game, {{"system", "get_sound_info"}, {"id", "a"}});
    EXPECT_EQ(game->variable("r.playing"), "0");
    EXPECT_EQ(game->variable("r.gain"), "-1");
    EXPECT_EQ(game->variable("r.pan"), "0");
    // With no id, the top-level fields answer as an unknown id, and the channels follow as a list
    // in map key order, which puts "a" before "b".
    query(*game, {{"system", "get_sound_info"}});
    EXPECT_EQ(game->variable("r.playing"), "0");
    EXPECT_EQ(game->variable("r.gain"), "-1");
    EXPECT_EQ(game->variable("r.size"), "2");
    EXPECT_EQ(game->variable("r.0.id"), "a");  // key order
    EXPECT_EQ(game->variable("r.1.id"), "b");
    EXPECT_EQ(game->variable("r.1.pan"), "0");
}

TEST(VarQuery, FileExistsLooksInTheGameOrTheSaveFolderOnly) {
    CEngineHarness game({{"main.iet", "[stop]\n"}, {"here.txt", "x"}, {"Sub/Mixed.TXT", "x"}}, kUtf8Game);
    fs::path folder = CFileBases::getGameFolder();
    // The save folder is a sibling of the game folder, so a name found in one folder is not found
    // in the other.
    fs::path save = folder.string() + "_save";
    fs::create_directories(save);
    std::ofstream(save / "slot.dat") << "x";
    CFileBases::setSaveFolder(save.string());
    ASSERT_FALSE(game.boot());
    game.step();
    struct SCase {
        const char* file;
        const char* save;  // null: no switch
        const char* expected;
    } cases[] = {
        {"here.txt", nullptr, "1"},    {"sub\\mixed.txt", nullptr, "1"},  // separators and case as games made
                                                                          // elsewhere write them
        {"missing.txt", nullptr, "0"}, {"slot.dat", nullptr, "0"},       {"slot.dat", "1", "1"},
        {"slot.dat", "0", "0"},        {"here.txt", "1", "0"},           {"", nullptr, "0"},
        {"../", nullptr, "0"},
    };
    for (const SCase& c : cases) {
        CScriptBlock::Params params{{"system", "file_exists"}, {"file", c.file}};
        if (c.save != nullptr) {
            params["save"] = c.save;
        }
        query(game, params);
        EXPECT_EQ(game.variable("r"), c.expected) << c.file << " save=" << (c.save ? c.save : "-");
    }
    // A file next to the game folder is out of reach however it is named.
    std::string outside = folder.filename().string() + "_near.txt";
    // The file lies beside the game folder and is tried by a relative climb and by its absolute
    // path under the name "file_exist".
    std::ofstream(folder.parent_path() / outside) << "x";
    for (const std::string& path : {"../" + outside, (folder.parent_path() / outside).string()}) {
        query(game, {{"system", "file_exist"}, {"file", path}});
        EXPECT_EQ(game.variable("r"), "0") << path;
    }
    fs::remove(folder.parent_path() / outside);
    fs::remove_all(save);
}

TEST(VarQuery, FileUpdateTimeFormatsTheSaveFileTime) {
    CEngineHarness game({{"main.iet", "[stop]\n"}, {"slot.dat", "x"}}, kUtf8Game);
    ASSERT_FALSE(game.boot());
    game.step();
    std::string path = CFileBases::getSaveFolder() + "/slot.dat";
    utimbuf times{1700000000, 1700000000};  // 2023-11-14 22:13:20 UTC
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    // The old zone is saved so it can be restored at the end, or removed if there was none.
    const char* old = std::getenv("TZ");
    std::string oldZone = old != nullptr ? old : "";
    // A fixed zone makes the formatted time the same on every machine.
    setenv("TZ", "UTC0", 1);
    tzset();
    query(game, {{"system", "file_update_time"}, {"file", "slot.dat"}});
    EXPECT_EQ(game.variable("r"), "2023/11/14 22:13:20");
    // The format tokens are replaced by their parts, and a two-letter year keeps only the last two
    // digits.
    query(game, {{"system", "file_update_time"}, {"file", "slot.dat"}, {"format", "yy.M.d h-m-s"}});
    EXPECT_EQ(game.variable("r"), "23.11.14 22-13-20");
    query(game, {{"system", "file_update_time"}, {"file", "none.dat"}, {"noexist", "never"}});
    EXPECT_EQ(game.variable("r"), "never");
    // A missing file with no "noexist" still creates "r", holding an empty string.
    query(game, {{"system", "file_update_time"}, {"file", "none.dat"}});
    EXPECT_TRUE(hasVariable(game, "r"));
    EXPECT_EQ(game.variable("r"), "");
    if (old != nullptr) {
        setenv("TZ", oldZone.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The bytes are i*7+3 taken mod 256, so the content does not repeat with a short period.
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    }
    return bytes;
}

// Expected values from Python's zlib.crc32.
TEST(VarQuery, FileCrcInItsFourForms) {
    CEngineHarness game(
        {{"main.iet", "[stop]\n"}, {"hello.txt", "hello"}, {"empty.bin", ""}, {"big.bin", pattern(1048577)}},
        kUtf8Game);
    ASSERT_FALSE(game.boot());
    game.step();
    struct SCase {
        const char* file;
        const char* zerox;
        const char* caps;
        const char* expected;
    } cases[] = {
        {"hello.txt", "0", "0", "3610a686"}, {"hello.txt", "1", "0", "0x3610a686"},
        {"hello.txt", "0", "1", "3610A686"}, {"hello.txt", "1", "1", "0x3610A686"},
        {"empty.bin", "0", "0", "0"},        {"empty.bin", "1", "0", "0x0"},
        {"big.bin", "0", "0", "162981ed"},   {"missing.bin", "1", "1", ""},
    };
    for (const SCase& c : cases) {
        query(game, {{"system", "file_crc"}, {"file", c.file}, {"zerox", c.zerox}, {"caps", c.caps}});
        EXPECT_EQ(game.variable("r"), c.expected) << c.file;
    }
}

TEST(VarQuery, ExeParametersAreListedByKey) {
    auto game = runScript("");
    // The arguments are set on the process-wide instance after boot. The query lists each key as
    // "r.<key>", and an empty value still creates the variable.
    CDynamicVariables::getInstance()->setStringMap("ApplicationArguments", {{"game", "/g"}, {"debug", ""}});
    query(*game, {{"system", "get_exe_parameter"}});
    EXPECT_EQ(game->variable("r.game"), "/g");
    EXPECT_TRUE(hasVariable(*game, "r.debug"));
}

TEST(VarQuery, FontsAreFilteredByPitchAndDirectionAndConverted) {
    // The game uses Shift_JIS, so the listed names are converted from UTF-8 into that charset.
    auto game = runScript("", kShiftJisGame);
    CNullSystemServices services;
    ISystemServices* previous = getSystemServices();
    // The services object lives on this stack frame, so the previous one is put back before the
    // test returns.
    setSystemServices(&services);
    services.fonts = {{"ゴシック", true, true, true},
                      {"@ゴシック", true, true, true},
                      {"明朝", true, false, true},
                      {"Latin", true, false, false},
                      {"Bitmap", false, true, true}};
    // With no filters, only the first and third entries are listed; the @ name, "Latin" and
    // "Bitmap" are left out.
    query(*game, {{"system", "get_font"}});
    EXPECT_EQ(game->variable("r.size"), "2");
    EXPECT_EQ(game->variable("r.0"), "\x83\x53\x83\x56\x83\x62\x83\x4e");  // ゴシック in Shift_JIS
    EXPECT_EQ(game->variable("r.1"), "\x96\xbe\x92\xa9");                  // 明朝
    query(*game, {{"system", "get_font"}, {"monospace", "1"}, {"vertical", "1"}});
    EXPECT_EQ(game->variable("r.size"), "1");
    EXPECT_EQ(game->variable("r.0"), "@\x83\x53\x83\x56\x83\x62\x83\x4e");
    setSystemServices(previous);
}

}  // namespace
}  // namespace velmora
