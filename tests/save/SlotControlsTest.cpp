// What the input and control tags set comes back with a slot: the sliders shown when it was saved, with their
// place, pictures, range and variable, and the key roles with their wheel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SaveTestSupport.h"
#include "SlotTestSupport.h"
#include "app/CVelmoraKeyConfig.h"
#include "graphics/CStage.h"
#include "graphics/ISurface.h"
#include "graphics/layer/ILayer.h"
#include "graphics/ui/CUISlider.h"
#include "lua/CLua.h"
#include "script/CVelmora.h"
#include "tests/graphics/tags/LayerTagTestSupport.h"

namespace velmora {
namespace {

using testing::solidPng;

// The logical screen as large as the harness's window: the pointer's pixels are the slider's.
const std::string kIni = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\nWIDTH=800\nHEIGHT=600\n";
const std::string kTrack = solidPng(200, 20, kSurfaceRgb, 0x404040);
const std::string kKnob = solidPng(20, 20, kSurfaceRgb, 0xFFFFFF);

std::vector<std::string> controlIds(CVelmora& e) {
    std::vector<std::string> ids;
    for (const auto& [id, control] : e.getStage().uiObjects) {
        ids.push_back(id);
    }
    return ids;
}

// A 200 x 20 track at (100, 50) with a 20 x 20 knob, 180 pixels of travel for the values 10 to 20; a slider
// removed again before the save.
const char kSliders[] =
    "[var name=v data=15]\n"
    "[slider id=s width=1 x=100 y=50 background_path=track.png controller_path=knob.png var_min=10 "
    "var_max=20 var_name=v]\n"
    "[slider id=gone height=1 x=0 y=0 background_path=knob.png controller_path=knob.png var_min=0 var_max=1 "
    "var_name=w]\n"
    "[uidel id=gone]\n"
    "[stop]\n";
// The game goes on after the save: its slider goes, the variable changes and another slider comes.
const char kGoOn[] =
    "function goOn(e)\n"
    "  e:tag{'uidel', id = 's'}\n"
    "  e:tag{'var', name = 'v', data = '11'}\n"
    "  e:tag{'slider', id = 'late', height = '1', x = '0', y = '0', background_path = 'knob.png',\n"
    "        controller_path = 'knob.png', var_min = '0', var_max = '1', var_name = 'w'}\n"
    "end\n";

TEST(SlotControls, ASliderShownAtTheSaveComesBackWithItsPlacePicturesRangeAndVariable) {
    auto game = startGame({{"main.iet", kSliders}, {"track.png", kTrack}, {"knob.png", kKnob}}, kIni);
    CVelmora& e = game->engine();
    ASSERT_EQ(controlIds(e), std::vector<std::string>{"s"});
    const SSlot slot = slotOf(e);
    ASSERT_FALSE(e.getLua().doString(kGoOn));
    ASSERT_FALSE(e.getLua().callFunction("goOn"));
    ASSERT_EQ(controlIds(e), std::vector<std::string>{"late"});

    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        restore(*game, slot, fromMemory);
        ASSERT_EQ(controlIds(e), std::vector<std::string>{"s"});
        auto slider = std::dynamic_pointer_cast<CUISlider>(e.getStage().uiObjects.at("s"));
        ASSERT_NE(slider, nullptr);
        EXPECT_FALSE(slider->isVertical());
        const ILayer& track = *slider->getBackground();
        EXPECT_FLOAT_EQ(track.getLeft(), 100.0f);
        EXPECT_FLOAT_EQ(track.getTop(), 50.0f);
        ASSERT_NE(track.getSurface(), nullptr);
        EXPECT_EQ(track.getSurface()->getWidth(), 200);
        ASSERT_NE(slider->getKnob()->getSurface(), nullptr);
        EXPECT_EQ(slider->getKnob()->getSurface()->getWidth(), 20);
        EXPECT_EQ(game->variable("v"), "15");
        EXPECT_FLOAT_EQ(slider->getKnob()->getLeft(), 190.0f) << "the knob half-way, at the saved value";
        EXPECT_FLOAT_EQ(slider->getKnob()->getTop(), 50.0f);
        // Bound to its variable over its range: dragged past either end it writes the ends.
        CNullInputDevice& device = game->inputDevice();
        device.cursorX = 200;
        device.cursorY = 60;
        device.press(1);
        game->step();
        device.cursorX = 0;
        game->step();
        EXPECT_EQ(game->variable("v"), "10");
        device.cursorX = 799;
        game->step();
        EXPECT_EQ(game->variable("v"), "20");
        device.release(1);
        game->step();
        EXPECT_EQ(game->status(), CVelmora::Stopped);
    }
}

// A slot is outside input. Its slider names pictures inside the game, and one bound to a variable that no
// slot holds (a global, system or temporary one, which a drag would set) is the game's own: the block its
// script holds. A slider of the slot's own variables comes back however it was made.
TEST(SlotControls, ASliderComesBackOnlyWithTheGamesPicturesAndVariables) {
    const std::string script =
        "[slider id=vol width=1 x=0 y=0 background_path=track.png controller_path=knob.png var_min=0 "
        "var_max=1000 var_name=s.vol]\n@\n[stop]\n";
    auto first = startGame({{"main.iet", script}, {"track.png", kTrack}, {"knob.png", kKnob}});
    ASSERT_EQ(first->engine().getStage().uiObjects.count("vol"), 1u);
    SSlot saved = slotOf(first->engine());
    saved.script = script;
    const struct {
        const char* what;
        const char* from;
        const char* to;
        bool kept;
        const char* told;
    } cases[] = {
        {"as the game made it", "", "", true, nullptr},
        {"bound to a global variable", "s.vol", "g.vol", false,
         "セーブデータ内のタグは実行できないため読み込みませんでした。"},
        {"bound to a game variable", "s.vol", "a.vol", true, nullptr},
        {"a picture outside the game", "knob.png", "../k.png", false,
         "セーブデータ内のファイル名は使えないため読み込みませんでした。 file:../k.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SSlot slot = saved;
        if (c.from[0] != '\0') {
            patchSlot(slot, c.from, c.to);
        }
        restoreBothWays(
            slot,
            [&](CEngineHarness& game, const std::vector<std::string>& lines) {
                EXPECT_EQ(game.engine().getStage().uiObjects.count("vol"), c.kept ? 1u : 0u);
                EXPECT_EQ(game.engine().getSaveData().controlBlocks.count("vol"), c.kept ? 1u : 0u);
                if (c.told != nullptr) {
                    EXPECT_EQ(linesWith(lines, c.told), 1u);
                }
            },
            [](CEngineHarness& game) {
                game.writeFile("track.png", kTrack);
                game.writeFile("knob.png", kKnob);
            });
    }
}

// A slider comes back from the slot's list of sliders alone: one written into another of its lists (a layer's
// history, the blocks waiting to run) is dropped there, as a tag that records itself in none of them is.
TEST(SlotControls, ASliderInAnotherListOfTheSlotIsDropped) {
    auto game =
        startGame({{"main.iet",
                    "[slider id=vol width=1 x=0 y=0 background_path=track.png controller_path=knob.png "
                    "var_min=0 var_max=9 var_name=v]\n@\n[stop]\n"},
                   {"track.png", kTrack},
                   {"knob.png", kKnob}});
    CVelmora& e = game->engine();
    CSaveData& data = e.getSaveData();
    const CScriptBlock slider = data.controlBlocks.at("vol");
    data.controlBlocks.clear();
    data.tagHistory["bg"].push_back(slider);
    e.getCaret().pendingBlocks.push_back(slider);
    data.save(true, true, "slot.dat");
    game->takeLog();
    ASSERT_FALSE(data.load("slot.dat", true));
    game->step();
    EXPECT_EQ(e.getStage().uiObjects.count("vol"), 0u);
    EXPECT_TRUE(data.tagHistory["bg"].empty());
    EXPECT_EQ(linesWith(game->takeLog(), "セーブデータ内のタグは実行できないため読み込みませんでした。"), 2u);
}

// The sliders a game may make at once are as many as a slot brings back: one more is refused in play, and a
// slot that lists more (written by hand) comes back with as many, the cut logged once.
TEST(SlotControls, SlidersPastTheLimitAreRefusedAndCutFromASlot) {
    auto game = startGame({{"main.iet", "@\n[stop]\n"}, {"track.png", kTrack}, {"knob.png", kKnob}}, kIni);
    CVelmora& e = game->engine();
    ASSERT_FALSE(e.getLua().doString("count = " + std::to_string(CStage::kMaxControls + 1)));
    ASSERT_FALSE(e.getLua().doString(
        "function many(e)\n"
        "  for i = 1, count do\n"
        "    e:tag{'slider', id = 's' .. i, width = '1', x = '0', y = '0', background_path = 'track.png',\n"
        "          controller_path = 'knob.png', var_min = '0', var_max = '1', var_name = 'v'}\n"
        "  end\n"
        "end\n"));
    game->takeLog();
    ASSERT_FALSE(e.getLua().callFunction("many"));
    const std::string tooMany =
        "スライダーが多すぎます（" + std::to_string(CStage::kMaxControls) + " 個まで）。";
    EXPECT_EQ(e.getStage().uiObjects.size(), CStage::kMaxControls);
    EXPECT_EQ(linesWith(game->takeLog(), tooMany), 1u);

    CScriptBlock extra = e.getSaveData().controlBlocks.at("s1");
    extra.params["id"] = "t";
    e.getSaveData().controlBlocks["t"] = extra;
    e.getSaveData().save(true, true, "slot.dat");
    ASSERT_FALSE(e.getSaveData().load("slot.dat", true));
    EXPECT_EQ(e.getStage().uiObjects.size(), CStage::kMaxControls);
    EXPECT_EQ(e.getSaveData().controlBlocks.count("t"), 0u);
    EXPECT_EQ(linesWith(game->takeLog(), tooMany), 1u);
}

// The wheel is part of a key role: a role given no wheel, or given one, keeps it after a load; a record of an
// older engine, which keeps the keys alone, gives the roles the default wheel.
TEST(SlotControls, KeyRolesComeBackWithTheirWheel) {
    const SSlot slot = makeSlot([](CVelmora&) {},
                                "[keyconfig role=0 keys=1,13]\n[keyconfig role=9 keys=65,137]\n@\n[stop]\n");
    restoreBothWays(slot, [](CEngineHarness& game, const std::vector<std::string>&) {
        CVelmoraKeyConfig& keys = game.engine().getKeyConfig();
        EXPECT_EQ(keys.getRoleKeys(0), (std::set<int>{1, 13}));
        EXPECT_FALSE(keys.getWheelDown(0)) << "the advance role without the wheel it has by default";
        EXPECT_EQ(keys.getRoleKeys(9), std::set<int>{65});
        EXPECT_TRUE(keys.getWheelDown(9));
        EXPECT_FALSE(keys.getWheelUp(9));
        EXPECT_TRUE(keys.getWheelUp(kRoleBacklogOpen)) << "a role the game left as it was";
    });

    struct SKeysAlone : ISerializable {
        void serialize(CSerializer& s) const override {
            s.writeIntSetMap({{0, {13}}}, CVelmoraKeyConfig::kKeysTag);
        }
        void deserialize(CSerializer&) override {}
    };
    CSerializer record;
    record.writeObject(SKeysAlone(), 65);
    std::vector<uint8_t> file;
    ASSERT_FALSE(encodeSaveContainer(savefile::kSlot, *record.finish(), file));
    auto game = startGame({{"main.iet", "[keyconfig role=0 keys=13]\n@\n[stop]\n"}});
    game->writeFile("old.dat", std::string(file.begin(), file.end()));
    ASSERT_FALSE(game->engine().getSaveData().load("old.dat", true));
    CVelmoraKeyConfig& keys = game->engine().getKeyConfig();
    EXPECT_EQ(keys.getRoleKeys(0), std::set<int>{13});
    EXPECT_TRUE(keys.getWheelDown(0));
}

}  // namespace
}  // namespace velmora
