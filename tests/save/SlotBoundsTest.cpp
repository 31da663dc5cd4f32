// What a slot brings is bounded when it is read, at what a game's own script could have made: a crafted
// slot file or memory save that asks for more is cut there, the cut is logged once, and the game goes on
// with the rest of the slot.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "SlotTestSupport.h"
#include "app/CVelmoraKeyConfig.h"
#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "graphics/layer/LayerCount.h"
#include "lua/CLua.h"
#include "media/CAudioMixer.h"
#include "media/CSoundManager.h"
#include "script/CName.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "tests/media/SoundTestSupport.h"
#include "text/CBackLog.h"
#include "text/CLinkableTextLayer.h"
#include "text/CTextTweenInfo.h"

namespace velmora {
namespace {

// A block can hold no more parameters than a tag built by "tag" may have. A saved block with more (a slot
// of a few megabytes can hold one with millions of distinct keys) is dropped whole before any of its keys
// becomes a name the engine keeps for the rest of the run, and the drop is logged once; a block at the
// limit comes back whole.
TEST(SlotBounds, ABlockWithMoreParametersThanATagMayTakeIsDroppedUnkept) {
    const size_t wide = kMaxBuiltParams + 1000;
    const SSlot slot = makeSlot([&](CVelmora& e) {
        CSaveData& data = e.getSaveData();
        CScriptBlock many("calllua", 3);
        CScriptBlock::Params::Items items;
        for (size_t i = 0; i < wide; ++i) {
            items.emplace_back("unkept.key." + std::to_string(i), "v");
        }
        many.params = CParamMap::fromUnsorted(std::move(items), false);
        CScriptBlock full("lyprop", "id", "bg", 4);
        for (size_t i = 1; i < kMaxBuiltParams; ++i) {
            full.params.insert_or_assign("p" + std::to_string(i), "1");
        }
        data.tagHistory["bg"] = {CScriptBlock("lyc", "id", "bg", 2), full};
        data.tagHistory["zz"] = {many};
        e.pushHandlers[13] = many;
    });
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        SSlot unseen = slot;
        patchSlot(unseen, "unkept.key.", fromMemory ? "unseen.mem." : "unseen.fil.");
        auto game = startGame({{"main.iet", "@\n[stop]\n"}});
        CSaveData& data = game->engine().getSaveData();
        game->takeLog();
        const size_t names = CName::internedCount();
        restore(*game, unseen, fromMemory);
        EXPECT_LT(CName::internedCount() - names, 100u) << "the dropped keys were not kept";
        ASSERT_EQ(data.tagHistory.count("bg"), 1u);
        ASSERT_EQ(data.tagHistory.at("bg").size(), 2u);
        EXPECT_EQ(data.tagHistory.at("bg")[1].params.size(), kMaxBuiltParams);
        EXPECT_TRUE(data.tagHistory.count("zz") == 0 || data.tagHistory.at("zz").empty());
        EXPECT_TRUE(game->engine().pushHandlers.empty());
        const std::vector<std::string> lines = game->takeLog();
        EXPECT_EQ(linesWith(lines, "パラメータが多すぎます（1024 個まで）。"), 1u);
        EXPECT_EQ(game->status(), CVelmora::ClickWait);
    }
}

// The character tween lists of the message layers and of the backlog keep, from a slot, the records that
// "scetween" lets a list have; the rest is dropped with one logged line.
TEST(SlotBounds, TextTweenListsKeepTheRecordsATagMayAdd) {
    const size_t saved = 1000;
    const SSlot slot = makeSlot([&](CVelmora& e) {
        for (auto* lists : {&e.textAppearTweens, &e.textClearTweens, &e.sceneInTweens, &e.sceneOutTweens}) {
            (*lists)["msg"].resize(saved);
            (*lists)["other"].resize(3);
        }
        e.backLog->getScrollTweens(false, true).resize(saved);
    });
    restoreBothWays(slot, [](CEngineHarness& game, const std::vector<std::string>& lines) {
        CVelmora& e = game.engine();
        for (auto* lists : {&e.textAppearTweens, &e.textClearTweens, &e.sceneInTweens, &e.sceneOutTweens}) {
            EXPECT_EQ((*lists)["msg"].size(), kMaxTextTweens);
            EXPECT_EQ((*lists)["other"].size(), 3u);
        }
        EXPECT_EQ(e.backLog->getScrollTweens(false, true).size(), kMaxTextTweens);
        EXPECT_EQ(linesWith(lines, "テキストのトゥイーンが多すぎます（64 個まで）。"), 1u);
    });
}

// A slot whose looping effects each ask for a whole-sound buffer (a file that claims 60 MB, named on every
// channel) opens what the sounds' memory holds and logs the rest once.
TEST(SlotBounds, ReplayedEffectsStopAtTheSoundMemoryLimit) {
    const uint32_t claimed = 60000000;
    const size_t fit = CAudioMixer::kMaxBufferBytes / claimed;
    const size_t saved = fit + 3;
    const SSlot slot = makeSlot([&](CVelmora& e) {
        for (size_t i = 0; i < saved; ++i) {
            CScriptBlock effect("seplay", "id", "c" + std::to_string(i), 2);
            effect.params.insert_or_assign("file", "se/huge");
            effect.params.insert_or_assign("buffer", "-1");
            effect.params.insert_or_assign("loop", "1");
            e.getSaveData().soundEffectBlocks[effect.getParam("id")] = effect;
        }
    });
    auto game = startGame({{"main.iet", "@\n[stop]\n"}, {"se/huge.wav", testing::makeClaimingWave(claimed)}});
    CVelmora& e = game->engine();
    game->takeLog();
    restore(*game, slot, false);
    EXPECT_EQ(e.seChannels.size(), fit);
    EXPECT_LE(e.soundMixer->getBufferBytes(), CAudioMixer::kMaxBufferBytes);
    EXPECT_EQ(linesWith(game->takeLog(), "音のメモリーが多すぎます（256 MiB まで）。"), 1u);
    EXPECT_EQ(game->status(), CVelmora::ClickWait);
}

// The pixel edits of a slot are redone over their layers' whole images: a restore redoes them only while
// their pixels stay within its limit (here ten edits' worth), and the rest is dropped with one logged line.
TEST(SlotBounds, EditsARestoreRedoesStopAtTheirPixelWork) {
    const int edits = 30;
    std::string script = "[lyc id=canvas width=64 height=64 color=FF0000]\n";
    for (int i = 0; i < edits; ++i) {
        script += "[lyedit id=canvas mode=negative]\n";
    }
    const SSlot slot = makeSlot([](CVelmora&) {}, script + "@\n[stop]\n");
    int redone = 0;
    restoreBothWays(
        slot,
        [&](CEngineHarness& game, const std::vector<std::string>& lines) {
            EXPECT_EQ(redone, 10);
            EXPECT_EQ(linesWith(lines, "ピクセル操作が多すぎます"), 1u);
            EXPECT_NE(game.engine().getStage().getRoot()->findChild("canvas"), nullptr);
        },
        [&](CEngineHarness& game) {
            CVelmora& e = game.engine();
            redone = 0;
            const CVelmora::TagHandler edit = e.tagTable.at("lyedit");
            e.tagTable["lyedit"] = [&redone, edit](CScriptBlock& block, bool replaying) {
                redone += replaying ? 1 : 0;
                edit(block, replaying);
            };
            e.getSaveData().setEditPixelLimit(10 * 64 * 64);
        });
}

// A layer's history keeps, from a slot, at most kMaxRestoredLayerTweens tween records (an endless tween is
// recorded each time a script starts it), so a slot of a megabyte cannot start a million tweens; the cut is
// logged once and the layer comes back with the tweens kept.
TEST(SlotBounds, ALayerKeepsAtMostTheLimitOfSavedTweens) {
    const size_t saved = CSaveData::kMaxRestoredLayerTweens + 200;
    const SSlot slot = makeSlot([&](CVelmora& e) {
        std::vector<CScriptBlock> history = {CScriptBlock("lyc", "id", "bg", 2)};
        history[0].params.insert_or_assign("width", "8");
        history[0].params.insert_or_assign("height", "8");
        history[0].params.insert_or_assign("color", "FF0000");
        CScriptBlock tween("lytween", "id", "bg", 3);
        tween.params.insert_or_assign("param", "left");
        tween.params.insert_or_assign("from", "0");
        tween.params.insert_or_assign("to", "100");
        tween.params.insert_or_assign("time", "1000");
        tween.params.insert_or_assign("loop", "-1");
        history.insert(history.end(), saved, tween);
        e.getSaveData().tagHistory["bg"] = history;
    });
    restoreBothWays(slot, [](CEngineHarness& game, const std::vector<std::string>& lines) {
        CVelmora& e = game.engine();
        ASSERT_EQ(e.getSaveData().tagHistory.count("bg"), 1u);
        EXPECT_EQ(e.getSaveData().tagHistory.at("bg").size(), CSaveData::kMaxRestoredLayerTweens + 1);
        const auto layer = std::dynamic_pointer_cast<CVelmoraLayer>(e.getStage().getRoot()->findChild("bg"));
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->getTweenIds().size(), CSaveData::kMaxRestoredLayerTweens);
        EXPECT_EQ(linesWith(lines, "レイヤーのトゥイーンが多すぎます（256 個まで）。"), 1u);
    });
}

// Every other list of a slot is bounded when it is read, at what the game's own tags could have made: each
// keeps its first entries up to its limit, and the cut is logged once, from a file and from memory alike.
TEST(SlotBounds, EveryListOfASlotKeepsWhatATagCouldHaveMade) {
    const std::string messageLayers = "メッセージレイヤーが多すぎます（4096 個まで）。";
    const std::string layers = "レイヤーが多すぎます（65536 枚まで）。";
    struct SCase {
        const char* what;
        std::function<void(CVelmora&)> prepare;
        std::function<size_t(CVelmora&)> kept;
        size_t expected;
        std::string message;
    };
    auto numbered = [](const std::string& prefix, size_t i) { return prefix + std::to_string(i); };
    const SCase cases[] = {
        {"automode icons",
         [&](CVelmora& e) {
             for (size_t i = 0; i < CStage::kMaxMessageLayers + 8; ++i) {
                 e.automodeIcons[numbered("m", i)] = CVelmora::CIconInfo();
             }
         },
         [](CVelmora& e) { return e.automodeIcons.size(); }, CStage::kMaxMessageLayers, messageLayers},
        {"glyphs",
         [&](CVelmora& e) {
             for (size_t i = 0; i < CStage::kMaxMessageLayers + 8; ++i) {
                 e.glyphInfos[numbered("m", i)] = CVelmora::CGlyphInfo();
             }
         },
         [](CVelmora& e) { return e.glyphInfos.size(); }, CStage::kMaxMessageLayers, messageLayers},
        {"layer histories",
         [&](CVelmora& e) {
             for (size_t i = 0; i < kMaxLayers + 8; ++i) {
                 e.getSaveData().tagHistory[numbered("l", i)];
             }
         },
         [](CVelmora& e) { return e.getSaveData().tagHistory.size(); }, kMaxLayers, layers},
        {"hidden layers",
         [&](CVelmora& e) {
             for (size_t i = 0; i < kMaxLayers + 8; ++i) {
                 e.hideLayers.insert(numbered("l", i));
             }
         },
         [](CVelmora& e) { return e.hideLayers.size(); }, kMaxLayers, layers},
        {"macro files",
         [&](CVelmora& e) {
             for (size_t i = e.macroFiles.size(); i < CVelmora::kMaxMacroFiles + 8; ++i) {
                 e.macroFiles.push_back(numbered("macro", i) + ".iet");
             }
         },
         [](CVelmora& e) { return e.macroFiles.size(); }, CVelmora::kMaxMacroFiles,
         "マクロファイルが多すぎます（256 個まで）。"},
        {"channels automatic mode waits for",
         [&](CVelmora& e) {
             for (size_t i = 0; i < CSoundManager::kMaxSounds + 8; ++i) {
                 e.autoModeSyncChannels.push_back(numbered("c", i));
             }
         },
         [](CVelmora& e) { return e.autoModeSyncChannels.size(); }, CSoundManager::kMaxSounds,
         "鳴っている音が多すぎます（256 個まで）。"},
        {"looping effects, and channels that restart nothing",
         [&](CVelmora& e) {
             for (size_t i = 0; i < CSoundManager::kMaxSounds + 8; ++i) {
                 CScriptBlock effect("seplay", "id", numbered("c", i), 2);
                 effect.params.insert_or_assign("file", "se/missing");
                 effect.params.insert_or_assign("loop", "1");
                 e.getSaveData().soundEffectBlocks[numbered("c", i)] = effect;
                 e.getSaveData().soundEffectBlocks[numbered("once", i)] = CScriptBlock();
             }
         },
         [](CVelmora& e) { return e.getSaveData().soundEffectBlocks.size(); }, CSoundManager::kMaxSounds,
         "鳴っている音が多すぎます（256 個まで）。"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        restoreBothWays(makeSlot(c.prepare),
                        [&](CEngineHarness& game, const std::vector<std::string>& lines) {
                            EXPECT_EQ(c.kept(game.engine()), c.expected);
                            EXPECT_EQ(linesWith(lines, c.message), 1u);
                        });
    }
}

// One budget holds together what a restore makes: a slot whose layers each fit every bound of their own but
// together pass the budget makes those that fit, drops the rest of the slot and says so in one line that
// names the budget, not as a bad parameter or the process's picture memory.
TEST(SlotBounds, LayersPastTheRestoreBudgetAreDroppedWithOneLine) {
    const int asked = 12;
    const SSlot slot = makeSlot([&](CVelmora& e) {
        for (int i = 0; i < asked; ++i) {
            CScriptBlock block("lyc", "id", "big" + std::to_string(100 + i), 1);
            block.params.insert_or_assign("width", "256");
            block.params.insert_or_assign("height", "256");
            block.params.insert_or_assign("color", "00FF00");
            e.getSaveData().tagHistory[block.getParam("id")] = {block};
        }
        CScriptBlock last("lyc", "id", "zz", 1);
        e.getSaveData().tagHistory["zz"] = {last};
    });
    restoreBothWays(
        slot,
        [&](CEngineHarness& game, const std::vector<std::string>& lines) {
            CLayerSet& root = *game.engine().getStage().getRoot();
            int made = 0;
            for (int i = 0; i < asked; ++i) {
                made += root.findChild("big" + std::to_string(100 + i)) != nullptr ? 1 : 0;
            }
            EXPECT_GE(made, 1);
            EXPECT_LE(made, 4);
            EXPECT_EQ(root.findChild("zz"), nullptr) << "the rest of the slot is dropped";
            EXPECT_EQ(linesWith(lines, "セーブデータの復元に使えるメモリーを超えました（1 MiB まで）。"), 1u);
            EXPECT_EQ(lines.size(), 1u) << lines.front();
        },
        [](CEngineHarness& game) { game.engine().getSaveData().setRestoreByteLimit(int64_t{1} << 20); });
}

// Character reveal tweens are paid for per character: message layers that each hold a page with the most
// scene-in tweens a list keeps restore while the budget lasts, and the rest of the slot is dropped.
TEST(SlotBounds, TextRevealTweensArePaidForPerCharacter) {
    const int layers = 20;
    const std::string font = testing::readFileBelow("/usr/share/fonts/truetype/dejavu", "DejaVuSansMono.ttf");
    const std::string script = "[fontdefault face=mono.ttf size=20 width=800 height=800]\n@\n[stop]\n";
    std::string slot;
    {
        auto game = startGame({{"main.iet", script}, {"mono.ttf", font}});
        CVelmora& e = game->engine();
        for (int i = 0; i < layers; ++i) {
            const std::string id = "m" + std::to_string(100 + i);
            std::string page;
            for (int word = 0; word < 40; ++word) {
                page += "aaaa ";
            }
            e.getSaveData().textHistory[id] = {CScriptBlock("print", "data", page, 1)};
            e.sceneInTweens[id].resize(kMaxTextTweens);
            // The style its page began with, as "chgmsg" records it.
            e.getSaveData().pageFontStacks[id] = {e.defaultFont};
        }
        e.getSaveData().save(true, true, "slot.dat");
        slot = readSaveFile("slot.dat");
    }
    for (const int64_t limit : {int64_t{1} << 30, int64_t{12} << 20}) {
        auto game = startGame({{"main.iet", script}, {"mono.ttf", font}, {"slot.dat", slot}});
        CVelmora& e = game->engine();
        e.getSaveData().setRestoreByteLimit(limit);
        game->takeLog();
        EXPECT_FALSE(e.getSaveData().load("slot.dat", true));
        int written = 0;
        for (int i = 0; i < layers; ++i) {
            ASSERT_FALSE(e.getStage().selectMessageLayer("m" + std::to_string(100 + i), 0));
            auto* text = dynamic_cast<CTextLayer*>(e.getStage().getCurrentMessageLayer().get());
            ASSERT_NE(text, nullptr);
            size_t chars = 0;
            for (const auto& line : text->getLines()) {
                for (const auto& block : line->blocks) {
                    chars += block->textChars.size();
                }
            }
            written += chars > 0 ? 1 : 0;
        }
        const std::vector<std::string> lines = game->takeLog();
        if (limit > (int64_t{1} << 29)) {
            EXPECT_EQ(written, layers) << "a budget that holds them restores them all";
            EXPECT_EQ(linesWith(lines, "セーブデータの復元に使えるメモリーを超えました"), 0u);
        } else {
            // Each layer: 200 characters and 64 tweens of each, at 256 bytes, some 3.3 MB.
            EXPECT_GE(written, 1);
            EXPECT_LE(written, 4);
            EXPECT_EQ(linesWith(lines, "セーブデータの復元に使えるメモリーを超えました（12 MiB まで）。"), 1u);
        }
        EXPECT_EQ(game->status(), CVelmora::ClickWait);
    }
}

// A game's own state comes back whole whatever the size of its values: large texts before small ones are
// kept with them, and so are more variables than a long game's flags. Nothing is logged.
TEST(SlotBounds, AGamesOwnVariablesComeBackWholeFromASave) {
    const std::string large(12 << 20, 'v');
    const size_t flags = 600000;
    auto flag = [](size_t i) { return "flag." + std::to_string(i); };
    const SSlot slot = makeSlot([&](CVelmora& e) {
        for (const char* name : {"a", "b", "c"}) {
            e.getVariables().setString(name, large);
        }
        e.getVariables().setString("d", "small");
        for (size_t i = 0; i < flags; ++i) {
            e.getVariables().setInt(flag(i), 1);
        }
    });
    restoreBothWays(slot, [&](CEngineHarness& game, const std::vector<std::string>& lines) {
        for (const char* name : {"a", "b", "c"}) {
            EXPECT_EQ(game.variable(name).size(), large.size()) << name;
        }
        EXPECT_EQ(game.variable("d"), "small");
        size_t kept = 0;
        for (size_t i = 0; i < flags; ++i) {
            kept += hasVariable(game, flag(i)) ? 1 : 0;
        }
        EXPECT_EQ(kept, flags);
        EXPECT_TRUE(lines.empty()) << lines.front();
    });
}

// What a slot's variables and texts take is paid for out of the restore's budget, at their bytes and their
// places in the store: past it the rest of the slot is dropped with the budget's one line.
TEST(SlotBounds, TheVariablesAndTextsOfASlotArePaidForOutOfTheRestoreBudget) {
    const int saved = 400;
    const std::string text(4000, 'v');
    auto name = [](int i) { return "long" + std::to_string(1000 + i); };
    struct SCase {
        const char* what;
        std::function<void(CVelmora&)> prepare;
        std::function<int(CEngineHarness&)> kept;
    };
    const SCase cases[] = {
        {"variables",
         [&](CVelmora& e) {
             for (int i = 0; i < saved; ++i) {
                 e.getVariables().setString(name(i), text);
             }
         },
         [&](CEngineHarness& game) {
             int kept = 0;
             for (int i = 0; i < saved; ++i) {
                 kept += hasVariable(game, name(i)) ? 1 : 0;
             }
             return kept;
         }},
        {"parameters of a layer's history",
         [&](CVelmora& e) {
             std::vector<CScriptBlock>& history = e.getSaveData().tagHistory["a"];
             for (int i = 0; i < saved; ++i) {
                 CScriptBlock block("lyprop", "id", "a", i + 1);
                 block.params.insert_or_assign("note", text);
                 history.push_back(block);
             }
         },
         [](CEngineHarness& game) {
             auto& history = game.engine().getSaveData().tagHistory;
             return history.count("a") != 0 ? static_cast<int>(history.at("a").size()) : 0;
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        const SSlot slot = makeSlot([&](CVelmora& e) {
            c.prepare(e);
            // A layer the record holds behind them: the budget they spent leaves nothing for it.
            CScriptBlock layer("lyc", "id", "zz", 1);
            layer.params.insert_or_assign("width", "8");
            layer.params.insert_or_assign("height", "8");
            layer.params.insert_or_assign("color", "00FF00");
            e.getSaveData().tagHistory["zz"] = {layer};
        });
        for (const bool fromMemory : {false, true}) {
            SCOPED_TRACE(fromMemory ? "memory" : "file");
            // The record itself is held while it is read: what is left of the budget pays for the texts.
            const int64_t budget = int64_t{2} << 20;
            const int64_t left = budget - static_cast<int64_t>(payloadSize(slot, fromMemory));
            auto game = startGame({{"main.iet", "@\n[stop]\n"}});
            game->engine().getSaveData().setRestoreByteLimit(budget);
            game->takeLog();
            restore(*game, slot, fromMemory);
            const int kept = c.kept(*game);
            EXPECT_GE(kept, left / static_cast<int64_t>(text.size() + 512));
            EXPECT_LE(kept, left / static_cast<int64_t>(text.size()));
            EXPECT_EQ(game->engine().getStage().getRoot()->findChild("zz"), nullptr);
            const std::vector<std::string> lines = game->takeLog();
            EXPECT_EQ(linesWith(lines, "セーブデータの復元に使えるメモリーを超えました（2 MiB まで）。"), 1u);
            EXPECT_EQ(lines.size(), 1u) << lines.front();
            EXPECT_EQ(game->status(), CVelmora::ClickWait);
        }
    }
}

// A slot past the restore's budget (from a save server, another machine, an older build) resumes where it
// was saved with what the budget paid for, and the game goes on: the scripts of its saved positions are
// loaded even when its variables spent the budget, as play would load them, whichever scripts they are.
TEST(SlotBounds, ASlotPastTheBudgetResumesInItsScriptsAndTheGameGoesOn) {
    const std::string game = "[call file=sub.iet]\n[var name=back data=1]\n[stop]\n";
    const std::string sub = "@\n[var name=after data=1]\n[return]\n";
    const std::string text(4000, 'v');
    SSlot slot;
    {
        auto saver =
            startGame({{"main.iet", "[jump file=game.iet]\n"}, {"game.iet", game}, {"sub.iet", sub}});
        CVelmora& e = saver->engine();
        ASSERT_EQ(saver->status(), CVelmora::ClickWait);
        for (int i = 0; i < 400; ++i) {
            e.getVariables().setString("long" + std::to_string(1000 + i), text);
        }
        slot = slotOf(e);
    }
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        // A game whose own scripts have not loaded the slot's yet.
        auto player = startGame({{"main.iet", "@\n[stop]\n"}, {"game.iet", game}, {"sub.iet", sub}});
        CVelmora& e = player->engine();
        e.getSaveData().setRestoreByteLimit(int64_t{2} << 20);
        player->takeLog();
        restore(*player, slot, fromMemory);
        EXPECT_EQ(
            linesWith(player->takeLog(), "セーブデータの復元に使えるメモリーを超えました（2 MiB まで）。"),
            1u);
        EXPECT_FALSE(hasVariable(*player, "long1399")) << "the variables past the budget are dropped";
        ASSERT_EQ(player->status(), CVelmora::ClickWait);
        EXPECT_EQ(e.getCaret().file, "sub.iet");
        ASSERT_EQ(e.getCallStack().size(), 1u);
        EXPECT_EQ(e.getCallStack()[0].file, "game.iet");
        player->pressRole(kRoleAdvance);
        player->step(3);
        EXPECT_EQ(player->status(), CVelmora::Stopped) << "the game goes on in the slot's scripts";
        EXPECT_EQ(player->variable("after"), "1");
        EXPECT_EQ(player->variable("back"), "1");
    }
}

// A save whose record is larger than a save file may be fails as a failed write does, with its line, and
// the slot keeps what it held: a load of it brings back the game saved before.
TEST(SlotBounds, ASaveLargerThanASaveFileFailsAndKeepsTheSlot) {
    auto game = startGame({{"main.iet", "@\n[stop]\n"}});
    CVelmora& e = game->engine();
    CSaveData& data = e.getSaveData();
    e.getVariables().setString("kept", "before");
    data.save(true, true, "slot.dat");
    data.flushWrites();
    const std::string before = readSaveFile("slot.dat");
    ASSERT_FALSE(before.empty());
    data.setPayloadLimit(size_t{4} << 20);
    e.getVariables().setString("kept", "after");
    e.getVariables().setString("large", std::string(5 << 20, 'v'));
    game->takeLog();
    data.save(true, true, "slot.dat");
    data.flushWrites();
    const std::vector<std::string> lines = game->takeLog();
    EXPECT_EQ(
        linesWith(
            lines,
            "セーブデータを書き込めませんでした file:slot.dat（セーブデータが大きすぎます（4 MiB まで））"),
        1u);
    EXPECT_EQ(readSaveFile("slot.dat"), before);
    EXPECT_FALSE(data.load("slot.dat", false));
    EXPECT_EQ(game->variable("kept"), "before");
    EXPECT_FALSE(hasVariable(*game, "large"));
}

// Saves the game into "slot.dat", which must be written, and again after change, which must fail as a
// failed write does, naming the bound it passed as why, and leave the slot as it held: a load of it brings
// back the game saved first.
void expectTheSecondSaveRefused(CEngineHarness& game, const std::string& why,
                                const std::function<void()>& change) {
    CVelmora& e = game.engine();
    CSaveData& data = e.getSaveData();
    e.getVariables().setString("kept", "before");
    game.takeLog();
    data.save(true, true, "slot.dat");
    data.flushWrites();
    EXPECT_EQ(linesWith(game.takeLog(), "セーブデータを書き込めませんでした"), 0u);
    const std::string before = readSaveFile("slot.dat");
    ASSERT_FALSE(before.empty());

    e.getVariables().setString("kept", "after");
    change();
    data.save(true, true, "slot.dat");
    data.flushWrites();
    EXPECT_EQ(linesWith(game.takeLog(), "セーブデータを書き込めませんでした file:slot.dat（" + why + "）"),
              1u);
    EXPECT_EQ(game.variable("s.result"), "セーブデータを書き込めませんでした file:slot.dat（" + why + "）");
    EXPECT_TRUE(readSaveFile("slot.dat") == before) << "the slot keeps what it held";

    EXPECT_FALSE(data.load("slot.dat", false));
    EXPECT_EQ(game.variable("kept"), "before");
}

// Recorded tags of a layer, each with params parameters (its id among them) and its place in the list:
// params + 1 entries each, as a load counts them.
void recordTags(CSaveData& data, const std::string& layer, size_t tags, int params) {
    std::vector<CScriptBlock>& history = data.tagHistory[layer];
    history = {CScriptBlock("lyc", "id", layer, 1)};
    for (size_t i = 0; i < tags; ++i) {
        CScriptBlock block("lyedit", "id", layer, 2);
        for (int p = 1; p < params; ++p) {
            block.params.insert_or_assign("p" + std::to_string(p), std::to_string(i));
        }
        history.push_back(block);
    }
}

// A slot with more entries than a load keeps fails as a failed save does and keeps what it held, where it
// would come back without its last tags and every variable after them; one within the limit is written and
// comes back uncut. The save counts as the load does: the parameters of the recorded tags and the tags
// themselves, so tags of few parameters whose parameters alone stay within the limit count too.
TEST(SlotBounds, ASaveWithMoreEntriesThanALoadKeepsFailsAndKeepsTheSlot) {
    const struct {
        int params;
        size_t within;
        size_t past;
    } shapes[] = {{10, 500, 1200}, {2, 1500, 4000}, {1, 2500, 6000}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.params);
        auto game = startGame({{"main.iet", "@\n[stop]\n"}});
        CSaveData& data = game->engine().getSaveData();
        data.setEntryLimit(10000);
        recordTags(data, "bg", shape.within, shape.params);
        expectTheSecondSaveRefused(*game, "項目が 10000 個を超えています",
                                   [&] { recordTags(data, "bg", shape.past, shape.params); });
        EXPECT_EQ(linesWith(game->takeLog(), "セーブデータの項目が多すぎます"), 0u);
    }
}

// Saves the writer's game into "limit.dat" with a load's entries bounded at limit: true when the save is
// refused, and then for the bound.
bool saveRefusedAtLimit(CEngineHarness& writer, size_t limit) {
    CSaveData& data = writer.engine().getSaveData();
    data.setEntryLimit(limit);
    writer.takeLog();
    data.save(true, true, "limit.dat");
    data.flushWrites();
    const std::vector<std::string> lines = writer.takeLog();
    EXPECT_EQ(linesWith(lines, "file:limit.dat（項目が " + std::to_string(limit) + " 個を超えています）"),
              linesWith(lines, "セーブデータを書き込めませんでした"));
    return linesWith(lines, "セーブデータを書き込めませんでした") != 0;
}

// Loads the slot, from its file or from memory, in a new game of script (holding a variable of its own,
// "before") whose loads keep at most limit entries. The load must either refuse the slot, naming the bound,
// and leave the game as it was, or keep all of it; the game is returned, and refused tells which.
std::unique_ptr<CEngineHarness> loadAtLimit(const SSlot& slot, bool fromMemory, size_t limit,
                                            const std::string& script, bool& refused) {
    auto game = startGame({{"main.iet", script}});
    CSaveData& data = game->engine().getSaveData();
    data.setEntryLimit(limit);
    game->engine().getVariables().setString("before", "kept");
    game->takeLog();
    std::string why;
    if (fromMemory) {
        CSerializer reader;
        reader.setSequential(true);
        reader.beginRead(0, slot.memory);
        refused = data.readSlotRecord(reader, &why);
    } else {
        game->writeFile("slot.dat", slot.file);
        refused = data.load("slot.dat", false);
        why = refused ? "項目が " + std::to_string(limit) + " 個を超えています" : "";
        EXPECT_EQ(linesWith(game->log(), "セーブデータを読み込めませんでした（" + why + "） file:slot.dat"),
                  refused ? 1u : 0u);
    }
    EXPECT_EQ(why, refused ? "項目が " + std::to_string(limit) + " 個を超えています" : "");
    EXPECT_EQ(linesWith(game->takeLog(), "セーブデータの項目が多すぎます"), 0u)
        << "a load either refuses or keeps all";
    EXPECT_EQ(hasVariable(*game, "before"), refused) << "a refused load leaves the game as it was";
    return game;
}

// The save refuses a slot exactly when its load would be refused: around the limit, each record is written
// when a load of it (from the file and from memory) brings it back whole, with no cut, and refused when the
// load is refused. The slot holds sliders and the key configuration's wheel roles too, each counted alike.
TEST(SlotBounds, TheSaveAndTheLoadCountTheEntriesOfASlotAlike) {
    const size_t limit = 600;
    std::set<bool> outcomes;
    for (size_t tags = limit / 3 - 48; tags <= limit / 3 + 2; ++tags) {
        SCOPED_TRACE(tags);
        // Written with no limit, so that the slot is there to load.
        auto writer = startGame({{"main.iet", "@\n[stop]\n"}});
        recordTags(writer->engine().getSaveData(), "bg", tags, 2);
        for (int i = 0; i < 3; ++i) {
            CScriptBlock slider("slider", 1);
            slider.params = {{"id", "s" + std::to_string(i)}, {"var_name", "v"}, {"var_min", "0"}};
            writer->engine().getSaveData().controlBlocks[slider.params["id"]] = slider;
        }
        const SSlot slot = slotOf(writer->engine());
        const bool refusedAtSave = saveRefusedAtLimit(*writer, limit);
        outcomes.insert(refusedAtSave);
        for (const bool fromMemory : {false, true}) {
            SCOPED_TRACE(fromMemory ? "memory" : "file");
            bool refused = false;
            auto game = loadAtLimit(slot, fromMemory, limit, "@\n[stop]\n", refused);
            EXPECT_EQ(refused, refusedAtSave);
            if (!refusedAtSave) {
                EXPECT_EQ(game->engine().getSaveData().tagHistory.at("bg").size(), tags + 1);
                EXPECT_EQ(game->engine().getSaveData().controlBlocks.size(), 3u);
            }
        }
    }
    EXPECT_EQ(outcomes.size(), 2u) << "the sizes tried lie on both sides of the limit";
}

// A slot past the entries a load keeps (one that an older engine wrote) is refused whole before anything of
// the game changes: the game's variables and the quote characters of its expressions stay, and the script
// goes on after the load, from a file and from memory.
TEST(SlotBounds, ALoadOfASlotPastTheEntriesItKeepsIsRefusedWhole) {
    const size_t limit = 10000;
    const struct {
        const char* what;
        std::function<void(CVelmora&)> prepare;
    } cases[] = {
        {"recorded tags of two parameters",
         [](CVelmora& e) {
             for (int layer = 0; layer < 3; ++layer) {
                 recordTags(e.getSaveData(), "bg" + std::to_string(layer), 1500, 2);
             }
         }},
        {"keys of a role",
         [](CVelmora& e) {
             std::set<int> keys;
             for (int i = 0; i < static_cast<int>(limit) + 8; ++i) {
                 keys.insert(keys.end(), i);
             }
             e.getKeyConfig().setRoleKeys(3, keys);
         }},
    };
    for (const auto& c : cases) {
        const SSlot slot = makeSlot([&](CVelmora& e) {
            e.getVariables().setString("gold", "slot");
            c.prepare(e);
        });
        for (const bool fromMemory : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (fromMemory ? ", memory" : ", file"));
            CEngineHarness game(
                {{"main.iet",
                  "[var name=gold data=500]\n[var name=q data=$'abc']\n"
                  "[lua]\nfunction back(e) e:loadFromMemory(kept) end\n[/lua]\n" +
                      std::string(fromMemory ? "[calllua function=back]\n" : "[load file=slot.dat]\n") +
                      "[var name=after data=$'abc']\n[stop]\n"},
                 {"slot.dat", slot.file}},
                kSaveGameIni);
            game.engine().getSaveData().setEntryLimit(limit);
            ASSERT_FALSE(game.boot());
            ASSERT_FALSE(game.engine().getLua().doString("kept = " + luaLiteral(*slot.memory)));
            for (int frame = 0; frame < 20 && game.status() != CVelmora::Stopped; ++frame) {
                game.step();
                game.stepThroughWrites();
            }
            EXPECT_EQ(game.logCount("項目が 10000 個を超えています"), 1u);
            EXPECT_EQ(game.logCount("セーブデータの項目が多すぎます"), 0u);
            EXPECT_EQ(game.status(), CVelmora::Stopped);
            EXPECT_EQ(game.variable("gold"), "500");
            EXPECT_EQ(game.variable("q"), "abc");
            EXPECT_EQ(game.variable("after"), "abc") << "the quote characters stay";
        }
    }
}

// What saves loads back whole: a slot whose variables a load's budget would not keep (the record and the
// texts kept from it) fails as a failed save does and keeps what it held, and one just within the budget
// comes back whole.
TEST(SlotBounds, ASaveALoadWouldNotKeepWholeFailsAndKeepsTheSlot) {
    auto game = startGame({{"main.iet", "@\n[stop]\n"}});
    CVelmora& e = game->engine();
    e.getSaveData().setRestoreByteLimit(int64_t{8} << 20);
    e.getVariables().setString("large", std::string(size_t{3} << 20, 'v'));
    expectTheSecondSaveRefused(*game, "復元に使えるメモリーを超えています（8 MiB まで）", [&] {
        e.getVariables().setString("large", std::string(size_t{5} << 20, 'w'));
    });
    EXPECT_TRUE(game->variable("large") == std::string(size_t{3} << 20, 'v')) << "what was saved comes back whole";
    EXPECT_EQ(linesWith(game->takeLog(), "セーブデータの復元に使えるメモリーを超えました"), 0u);
}

// A limit that many items of a slot meet is told once per restore, however many it refuses: layers past the
// tree's limit, each in a history of its own, give one line between them, and the next restore tells it
// again.
TEST(SlotBounds, ALimitManyItemsMeetIsToldOncePerRestore) {
    const int histories = 40;
    const SSlot slot = makeSlot([&](CVelmora& e) {
        for (int i = 0; i < histories; ++i) {
            const std::string id = "deep.g" + std::to_string(i) + ".leaf";
            CScriptBlock layer("lyc", "id", id, i + 1);
            layer.params.insert_or_assign("width", "8");
            layer.params.insert_or_assign("height", "8");
            layer.params.insert_or_assign("color", "00FF00");
            e.getSaveData().tagHistory[id] = {layer};
        }
    });
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        auto game = startGame({{"main.iet", "@\n[stop]\n"}});
        // Room for a few of the slot's layers only: each history needs a group and its layer.
        const CLayerCount taken(kMaxLayers - getLayerCount() - 9);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            game->takeLog();
            restore(*game, slot, fromMemory);
            const std::vector<std::string> lines = game->takeLog();
            EXPECT_EQ(linesWith(lines, "レイヤーが多すぎます（65536 枚まで）。"), 1u) << lines.size();
            int made = 0;
            for (int i = 0; i < histories; ++i) {
                made += game->engine().getStage().getRoot()->findChild("deep.g" + std::to_string(i) +
                                                                       ".leaf") != nullptr
                            ? 1
                            : 0;
            }
            EXPECT_GT(made, 0);
            EXPECT_LT(made, histories / 2);
            EXPECT_LE(getLayerCount(), kMaxLayers);
            EXPECT_EQ(game->status(), CVelmora::ClickWait);
        }
    }
}

// The writer counts the entries of a slot as it writes them, as its load counts them, whatever lists hold
// them (those past a bound of their own included, which a load reads past uncounted): a slot at the limit of
// its own count is written and comes back whole, from the file and from memory, and at one entry less the
// save is refused and so is the load, both naming the bound. A memory save counts as a file's record does.
TEST(SlotBounds, TheWriterCountsTheEntriesOfEveryListAsItsLoadDoes) {
    struct SCase {
        const char* what;
        std::function<void(CVelmora&)> prepare;
        std::string script = "@\n[stop]\n";
    };
    auto numbered = [](const std::string& prefix, size_t i) { return prefix + std::to_string(i); };
    const SCase cases[] = {
        {"recorded tags", [](CVelmora& e) { recordTags(e.getSaveData(), "bg", 40, 3); }},
        {"a tag of more parameters than a tag takes, which a load drops uncounted",
         [](CVelmora& e) {
             CScriptBlock wide("lyprop", "id", "bg", 3);
             for (size_t i = 0; i <= kMaxBuiltParams; ++i) {
                 wide.params.insert_or_assign("p" + std::to_string(i), "1");
             }
             e.getSaveData().tagHistory["bg"] = {CScriptBlock("lyc", "id", "bg", 2), wide};
         }},
        {"the keys of roles",
         [](CVelmora& e) {
             e.getKeyConfig().setRoleKeys(3, {65, 66, 67, 68, 69});
         }},
        {"callers with blocks waiting",
         [](CVelmora& e) {
             for (int i = 0; i < 5; ++i) {
                 CVelmora::CCaret frame("main.iet", 0);
                 frame.pendingBlocks = {CScriptBlock("rp", 1), CScriptBlock("@", 1)};
                 e.callStack.push_back(frame);
             }
         }},
        {"lists past the keys they keep",
         [&](CVelmora& e) {
             for (size_t i = 0; i < CSoundManager::kMaxSounds + 8; ++i) {
                 e.autoModeSyncChannels.push_back(numbered("c", i));
             }
             for (size_t i = e.macroFiles.size(); i < CVelmora::kMaxMacroFiles + 8; ++i) {
                 e.macroFiles.push_back(numbered("macro", i) + ".iet");
             }
             for (size_t i = 0; i < CStage::kMaxMessageLayers + 8; ++i) {
                 CScriptBlock rule("indent", numbered("m", i).size());
                 rule.params.insert_or_assign("mode", "1");
                 e.getSaveData().currentIndentBlocks[numbered("m", i)] = rule;
             }
         }},
        {"text tweens past the most a list keeps",
         [](CVelmora& e) {
             e.textAppearTweens["msg"].resize(kMaxTextTweens + 10);
             e.backLog->getScrollTweens(true, false).resize(kMaxTextTweens + 3);
         }},
        {"pages of text, their styles and the backlog",
         [](CVelmora& e) { e.getVariables().addQuoteChar('"'); },
         "first page\n[rp]\nsecond page\n[rp]\nthird\n@\n[stop]\n"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto writer = startGame({{"main.iet", c.script}});
        CVelmora& e = writer->engine();
        c.prepare(e);
        CSerializer tagged;
        e.getSaveData().writeSlotRecord(tagged, true);
        CSerializer sequential;
        sequential.setSequential(true);
        e.getSaveData().writeSlotRecord(sequential, true);
        const size_t entries = tagged.getEntriesWritten();
        ASSERT_GT(entries, 0u);
        EXPECT_EQ(sequential.getEntriesWritten(), entries);
        const SSlot slot = slotOf(e);
        for (const size_t limit : {entries, entries - 1}) {
            SCOPED_TRACE(limit);
            EXPECT_EQ(saveRefusedAtLimit(*writer, limit), limit < entries);
            for (const bool fromMemory : {false, true}) {
                SCOPED_TRACE(fromMemory ? "memory" : "file");
                bool refused = false;
                loadAtLimit(slot, fromMemory, limit, c.script, refused);
                EXPECT_EQ(refused, limit < entries);
            }
        }
    }
}

// The count never changes what is read: a memory save is read in step whatever the entries a load keeps, so
// that wherever the bound falls (before the quote characters of the variables, among them, after them) the
// load either keeps the whole slot, its quote characters and its layered message layers, or is refused and
// leaves the game as it was. A game without variables of its own has its quote characters right before its
// layered message layers.
TEST(SlotBounds, AMemorySaveIsReadInStepWhereverTheEntryBoundFalls) {
    const auto makeMessageLayers = [](CVelmora& e) {
        e.getStage().setMessageLayerMaker([](CStage& s) { return s.getRenderer()->createLayer(); });
    };
    const SSlot slot = makeSlot([&](CVelmora& e) {
        makeMessageLayers(e);
        e.getStage().selectMessageLayer("upper", 1);
        e.getStage().selectMessageLayer("lower", 1);
        e.getStage().selectMessageLayer("", 0);
    });
    // From no entry at all up: every load below the slot's count is refused, every one from there on keeps
    // all.
    size_t refused = 0;
    size_t loaded = 0;
    for (size_t limit = 0; loaded < 3 && limit < 1000; ++limit) {
        SCOPED_TRACE(limit);
        auto game = startGame({{"main.iet", "@\n[stop]\n"}});
        makeMessageLayers(game->engine());
        game->engine().getSaveData().setEntryLimit(limit);
        game->engine().getVariables().setString("before", "kept");
        CSerializer reader;
        reader.setSequential(true);
        reader.beginRead(0, slot.memory);
        if (game->engine().getSaveData().readSlotRecord(reader)) {
            ++refused;
            EXPECT_EQ(loaded, 0u) << "a load refused past a limit that kept all";
            EXPECT_EQ(game->variable("before"), "kept");
            continue;
        }
        ++loaded;
        EXPECT_FALSE(hasVariable(*game, "before"));
        EXPECT_EQ(game->engine().getVariables().getQuoteChars(), std::set<char>{'\''});
        const auto& layers = game->engine().getStage().messageLayers;
        for (const char* id : {"upper", "lower"}) {
            auto layer = layers.find(id);
            ASSERT_NE(layer, layers.end()) << id;
            EXPECT_TRUE(layer->second.second) << id << " is in the layer tree again";
        }
    }
    EXPECT_GT(refused, 4u);
    EXPECT_EQ(loaded, 3u);
}

// A memory save is written with the checks of a slot's save: past the entries a load keeps, or past the
// memory a restore may spend, "saveToMemory" gives nil and logs the bound it passed, as a load names it; a
// state within both gives the record, which loads back.
TEST(SlotBounds, AMemorySavePastABoundALoadKeepsToGivesNil) {
    const struct {
        const char* what;
        std::function<void(CVelmora&)> limit;
        std::string why;
    } cases[] = {
        {"entries", [](CVelmora& e) { e.getSaveData().setEntryLimit(50); }, "項目が 50 個を超えています"},
        {"memory", [](CVelmora& e) { e.getSaveData().setRestoreByteLimit(int64_t{2} << 20); },
         "復元に使えるメモリーを超えています（2 MiB まで）"},
    };
    const std::string script =
        "[lua]\nfunction keep(e) engine = e kept = e:saveToMemory()\n"
        "e:tag({'var', name='f.made', data=kept == nil and 'nil' or 'record'}) end\n[/lua]\n"
        "[var name=f.stage data=saved]\n[calllua function=keep]\n@\n[stop]\n";
    for (const auto& c : cases) {
        for (const bool past : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (past ? ", past" : ", within"));
            CEngineHarness game({{"main.iet", script}}, kSaveGameIni);
            ASSERT_FALSE(game.boot());
            if (past) {
                recordTags(game.engine().getSaveData(), "bg", 60, 2);
                game.engine().getVariables().setString("large", std::string(size_t{3} << 20, 'v'));
                c.limit(game.engine());
            }
            game.step(3);
            EXPECT_EQ(game.variable("f.made"), past ? "nil" : "record");
            EXPECT_EQ(game.logCount("saveToMemoryで保存しませんでした（" + c.why + "）"), past ? 1u : 0u);
            if (!past) {
                game.engine().getVariables().setString("f.stage", "changed");
                ASSERT_FALSE(game.engine().getLua().doString("engine:loadFromMemory(kept)"))
                    << game.engine().getLua().resultText;
                game.step(2);
                EXPECT_EQ(game.variable("f.stage"), "saved");
            }
        }
    }
}

}  // namespace
}  // namespace velmora
