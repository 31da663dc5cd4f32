// The file names a slot brings stay inside the game's files, and what they name is read only when it is a
// regular file: a slot never shows, plays or copies a file from elsewhere, and never holds the load on a
// FIFO it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SlotTestSupport.h"
#include "graphics/CStage.h"
#include "graphics/CSurface.h"
#include "graphics/codec/CPng.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "lua/CLua.h"
#include "script/CVelmora.h"
#include "tests/graphics/ImageTestSupport.h"
#include "tests/support/NonRegularFiles.h"
#include "text/CBackLog.h"

namespace velmora {
namespace {

CScriptBlock blockOf(const std::string& name,
                     std::initializer_list<std::pair<const char*, std::string>> params) {
    CScriptBlock block(name, 2);
    for (const auto& [key, value] : params) {
        block.params.insert_or_assign(key, value);
    }
    return block;
}

// Each way a slot names a picture, movie, sound or music file, with the name given.
struct SNamingCase {
    const char* what;
    std::function<void(CVelmora&, const std::string& name)> name;
};

std::vector<SNamingCase> namingCases() {
    return {
        {"lyc",
         [](CVelmora& e, const std::string& name) {
             e.getSaveData().tagHistory["pic"] = {blockOf("lyc", {{"id", "pic"}, {"file", name}})};
         }},
        {"anime",
         [](CVelmora& e, const std::string& name) {
             e.getSaveData().tagHistory["frames"] = {
                 blockOf("anime", {{"id", "frames"}, {"mode", "init"}, {"file", name}})};
         }},
        {"video",
         [](CVelmora& e, const std::string& name) {
             e.getSaveData().tagHistory["movie"] = {blockOf("video", {{"id", "movie"}, {"file", name}})};
         }},
        {"lyedit file=",
         [](CVelmora& e, const std::string& name) {
             e.getSaveData().tagHistory["canvas"] = {
                 blockOf("lyc", {{"id", "canvas"}, {"width", "8"}, {"height", "8"}, {"color", "FF0000"}}),
                 blockOf("lyedit", {{"id", "canvas"}, {"mode", "blend"}, {"file", name}})};
         }},
        {"seplay in the looping effects",
         [](CVelmora& e, const std::string& name) {
             e.getSaveData().soundEffectBlocks["c"] =
                 blockOf("seplay", {{"id", "c"}, {"file", name}, {"loop", "1"}});
         }},
        {"music",
         [](CVelmora& e, const std::string& name) {
             e.getSaveData().bgmPlaying = true;
             e.getSaveData().bgmBlock = blockOf("splay", {{"file", name}});
         }},
    };
}

// A FIFO without a writer that a slot names, through each kind of block, ends the load at once: the name
// is refused as no regular file, one line tells it, and the game waits where it was saved.
TEST(SlotNames, AFifoNamedBySlotEndsTheLoadAtOnce) {
    for (const SNamingCase& c : namingCases()) {
        SCOPED_TRACE(c.what);
        const SSlot slot = makeSlot([&](CVelmora& e) { c.name(e, "pic.fifo"); });
        restoreBothWays(
            slot,
            [](CEngineHarness&, const std::vector<std::string>& lines) {
                EXPECT_EQ(linesWith(lines, "pic.fifo"), 1u) << ::testing::PrintToString(lines);
            },
            [](CEngineHarness&) {
                ASSERT_TRUE(
                    testing::makeFifo(std::filesystem::path(CFileBases::getGameFolder()) / "pic.fifo"));
            });
    }
}

// A name from a slot that leaves the game's files (absolute, or with "..") is dropped before anything
// opens it, with one line: the picture outside is never shown, so the game's own "lysave" cannot copy it
// into the save folder.
TEST(SlotNames, APictureOutsideTheGameIsNeverShownNorSaved) {
    const std::filesystem::path outside = testing::makeTestFolder("velmora_outside");
    CPng::COutputBuffer png;
    ASSERT_FALSE(CPng().save(testing::makePictureSurface(8, 8, kSurfaceRgb), png, -1));
    testing::writeFileBelow(outside, "outside.png",
                            std::string(reinterpret_cast<const char*>(png.bytes.data()), png.size));
    // Both the game folder and that one lie in the tests' temporary folder.
    for (const std::string& name :
         {(outside / "outside.png").string(), "../" + outside.filename().string() + "/outside.png"}) {
        SCOPED_TRACE(name);
        const SSlot slot = makeSlot([&](CVelmora& e) {
            e.getSaveData().tagHistory["L"] = {blockOf("lyc", {{"id", "L"}, {"file", name}})};
        });
        restoreBothWays(slot, [&](CEngineHarness& game, const std::vector<std::string>& lines) {
            EXPECT_EQ(
                linesWith(lines,
                          "セーブデータ内のファイル名は使えないため読み込みませんでした。 file:" + name),
                1u);
            EXPECT_EQ(game.engine().getStage().getRoot()->findChild("L"), nullptr);
            CScriptBlock copy = blockOf("lysave", {{"id", "L"}, {"file", "seen"}});
            game.engine().executeTag(false, copy);
            EXPECT_FALSE(saveFileExists("seen.png"));
        });
    }
    std::filesystem::remove_all(outside);
}

// Every kind of name a slot carries passes the same gate: the blocks that build a layer or play a sound
// go, text keeps its blocks without the name, a style's face goes back to the game's default, and the
// whole restore logs one line naming the first name it dropped and how many others.
TEST(SlotNames, EveryNameASlotCarriesStaysInsideTheGame) {
    const std::string bad = "/etc/outside";
    std::string defaultFace;
    const SSlot slot = makeSlot([&](CVelmora& e) {
        defaultFace = e.defaultFont.face;
        for (const SNamingCase& c : namingCases()) {
            c.name(e, bad + ".png");
        }
        CSaveData& data = e.getSaveData();
        data.tagHistory["masked"] = {blockOf("lyc", {{"id", "masked"}, {"file", "ok.png"}, {"mask", bad}})};
        data.tagHistory["kept"] = {
            blockOf("lyc", {{"id", "kept"}, {"width", "4"}, {"height", "4"}, {"color", "FFFFFF"}}),
            blockOf("lyprop", {{"id", "kept"}, {"intermediate_render_mask", "../" + bad}})};
        data.textHistory["message"] = {blockOf("voice", {{"file", bad + ".ogg"}}), blockOf("/voice", {}),
                                       blockOf("font", {{"face", bad + ".ttf"}}),
                                       blockOf("print", {{"data", "x"}})};
        CFontProperty style;
        style.face = bad + ".ttf";
        data.pageFontStacks["message"] = {style};
        e.defaultFont.face = "../fonts/x.ttf";
        e.avoidFile = bad + "/avoid.png";
        e.pushHandlers[13] = blockOf("jump", {{"file", bad + ".iet"}});
    });
    restoreBothWays(slot, [&](CEngineHarness& game, const std::vector<std::string>& lines) {
        CVelmora& e = game.engine();
        CSaveData& data = e.getSaveData();
        EXPECT_EQ(linesWith(lines, "セーブデータ内のファイル名は使えないため読み込みませんでした。"), 1u)
            << ::testing::PrintToString(lines);
        EXPECT_EQ(linesWith(lines, "件）"), 1u);
        for (const auto& [id, blocks] : data.tagHistory) {
            for (const CScriptBlock& block : blocks) {
                EXPECT_EQ(block.name, "lyc") << id;
            }
        }
        EXPECT_TRUE(data.tagHistory["pic"].empty());
        EXPECT_TRUE(data.tagHistory["masked"].empty());
        EXPECT_EQ(data.tagHistory["kept"].size(), 1u);
        EXPECT_TRUE(data.soundEffectBlocks.empty());
        EXPECT_FALSE(data.bgmPlaying);
        ASSERT_EQ(data.textHistory["message"].size(), 4u);
        for (const CScriptBlock& block : data.textHistory["message"]) {
            EXPECT_FALSE(block.hasParam("file"));
            EXPECT_FALSE(block.hasParam("face"));
        }
        EXPECT_EQ(data.pageFontStacks["message"].back().face, defaultFace);
        EXPECT_EQ(e.defaultFont.face, defaultFace);
        EXPECT_EQ(e.avoidFile, "");
        EXPECT_TRUE(e.pushHandlers.empty());
    });
}

// A restore parses each script once however many spellings of its name the saved call stack holds, and
// every frame comes back in the same cached blocks.
TEST(SlotNames, ACallStackParsesEachScriptOnceWhateverItsSpelling) {
    const std::vector<std::string> spellings = {"big.iet", "Big.iet", "./big.iet",
                                                "BIG.IET", "big",     ".//Big"};
    const SSlot slot = makeSlot([&](CVelmora& e) {
        for (const std::string& name : spellings) {
            CVelmora::CCaret frame;
            frame.file = name;
            e.callStack.push_back(frame);
        }
    });
    restoreBothWays(
        slot,
        [&](CEngineHarness& game, const std::vector<std::string>&) {
            CVelmora& e = game.engine();
            ASSERT_EQ(e.callStack.size(), spellings.size());
            for (const CVelmora::CCaret& frame : e.callStack) {
                EXPECT_EQ(frame.file, e.callStack.front().file);
            }
            EXPECT_EQ(e.scriptCache.count(e.callStack.front().file), 1u);
            EXPECT_EQ(e.scriptCache.size(), 2u);
            EXPECT_FALSE(e.getLua().doString("assert(parsed == 1)"));
        },
        [](CEngineHarness& game) {
            game.writeFile("big.iet", "[lua]\nparsed = (parsed or 0) + 1\n[/lua]\n*x\n[stop]\n");
        });
}

}  // namespace
}  // namespace velmora
