// Restoring a slot: the engine is reset, the record read, saved positions found again in scripts that may
// have changed, and the scene rebuilt by running the recorded tags again with the replaying flag set while
// the interpreter is held in STATUS Dead.
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/CVelmoraTouch.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/CRestoreBudget.h"
#include "foundation/CSerializer.h"
#include "foundation/Numbers.h"
#include "foundation/SystemServices.h"
#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "media/CAudioMixer.h"
#include "save/CSaveData.h"
#include "save/SaveFileCheck.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "text/CLinkableTextLayer.h"

namespace velmora {

namespace {

const char kRepairFailed[] = "ロードデータの自己修復に失敗しました file:%s index:%d";
const char kRepaired[] = "ロードデータを自己修復しました file:%s index:%d->%lu";

// The tags that create a layer: replayed before every other layer tag, so that events, tweens and
// properties of one layer may name another.
bool createsLayer(const std::string& name) {
    return name == "lyc" || name == "anime" || name == "video";
}

bool createsLayer(const CScriptBlock& block) {
    return createsLayer(block.name) && (block.name != "anime" || block.getParam("mode") == "init");
}

// A layer's history starts again at each tag that makes the layer anew, as play keeps it: what came before
// the last such tag built a layer that is gone, and a slot that lists it all the same is read from there.
void startHistoriesAtTheirLastLayer(std::map<std::string, std::vector<CScriptBlock>>& history) {
    for (auto& [id, blocks] : history) {
        auto last = std::find_if(blocks.rbegin(), blocks.rend(),
                                 [](const CScriptBlock& block) { return createsLayer(block); });
        if (last != blocks.rend()) {
            blocks.erase(blocks.begin(), std::prev(last.base()));
        }
    }
}

// A STATUS the restored game comes back in with what ends it: a click wait or a stop. A record that holds
// another one (a timed wait, a tween's or a transition's that an older engine saved, Dead, Exit, a dialog
// that is no longer open, or no STATUS at all) goes on running past it instead of standing still.
int restorableStatus(int status) {
    return status == CVelmora::ClickWait || status == CVelmora::Stopped ? status : CVelmora::Running;
}

// Finds saved positions again: the block a caret pointed at when it was saved, at its index or, when the
// script changed, at the first index that holds an equal block. The blocks of each script are listed by
// line the first time a position in it is searched for, so that a call stack of any depth costs a look-up
// per frame rather than a walk over its script.
class CPositionFinder {
public:
    explicit CPositionFinder(CVelmora& engine) : e(engine) {}

    void repair(CVelmora::CCaret& caret) {
        if (caret.block.line <= 0) {
            return;
        }
        auto script = e.scriptCache.find(caret.file);
        const CScriptFile none;
        const CScriptFile& blocks = script != e.scriptCache.end() ? script->second : none;
        if (caret.index < 0 || static_cast<size_t>(caret.index) >= blocks.size()) {
            e.log(CVelmora::LogError, kRepairFailed, caret.file.c_str(), caret.index);
            return;
        }
        if (blocks[static_cast<size_t>(caret.index)].equals(caret.block)) {
            return;
        }
        auto [listed, made] = lines.try_emplace(caret.file);
        if (made) {
            for (size_t i = 0; i < blocks.size(); ++i) {
                listed->second[blocks[i].line].push_back(i);
            }
        }
        auto onLine = listed->second.find(caret.block.line);
        if (onLine != listed->second.end()) {
            for (size_t i : onLine->second) {
                if (blocks[i].equals(caret.block)) {
                    e.log(CVelmora::LogError, kRepaired, caret.file.c_str(), caret.index,
                          static_cast<unsigned long>(i));
                    caret.index = static_cast<int>(i);
                    return;
                }
            }
        }
        e.log(CVelmora::LogError, kRepairFailed, caret.file.c_str(), caret.index);
    }

private:
    CVelmora& e;
    // Per script, line -> the indexes of its blocks on that line, ascending.
    std::map<std::string, std::unordered_map<int, std::vector<size_t>>> lines;
};

// Records of engines before version 1003 wrote a colour multiplier of 0 where they meant none.
void upgradeColourMultipliers(std::map<std::string, std::vector<CScriptBlock>>& history) {
    for (auto& [id, blocks] : history) {
        for (CScriptBlock& block : blocks) {
            if (block.name != "lyprop" && block.name != "anime") {
                continue;
            }
            auto value = block.params.find("colormultiply");
            if (value != block.params.end() && strtoul32(value->second.c_str(), nullptr, 16) == 0) {
                block.params.insert_or_assign("colormultiply", "FFFFFF");
            }
        }
    }
}

}  // namespace

bool CSaveData::readSlotRecord(CSerializer& serializer, std::string* whyRefused) {
    CVelmora& e = *engine;
    // Lua code that runs during the restore (the "lua" sections of the scripts it loads, filters) can ask
    // for another one only for later.
    CVelmora::CRestoreScope scope(e, false);
    // What the restore makes from here on is paid for out of one budget, the scripts of the saved places
    // first.
    CRestoreBudget budget;
    budget.setLimit(CRestoreBudget::Memory, restoreByteLimit);
    budget.setLimit(CRestoreBudget::Pixels, editPixelLimit);
    const std::string defaultFace = e.makeDefaultFont().face;
    std::vector<std::string> layeredIds;
    std::string why;
    if (readRecordFields(serializer, &layeredIds, why)) {
        e.forgetScriptsAhead();
        if (whyRefused != nullptr) {
            *whyRefused = std::move(why);
        }
        return true;
    }
    startHistoriesAtTheirLastLayer(tagHistory);
    dropUnsafeScriptNames();
    dropUnsafeFileNames(defaultFace);
    e.caret.status = restorableStatus(e.caret.status);
    e.caret.previousStatus = restorableStatus(e.caret.previousStatus);
    for (CVelmora::CCaret& frame : e.callStack) {
        frame.status = restorableStatus(frame.status);
        frame.previousStatus = restorableStatus(frame.previousStatus);
    }

    // Until they are found again, the positions count in the scripts as they were saved (a save meanwhile,
    // from the Lua of a script loaded here, keeps their copies).
    positionsUnplaced = true;
    // The scripts of every saved position; the names may gain ".iet" as in play. Each name is looked for
    // once, however many frames hold it. The game goes on there, so they load even when the slot's
    // variables spent the budget: what the budget did not pay for is dropped, never the position.
    std::map<std::string, std::string> loaded;
    auto loadScript = [&](std::string& file) {
        auto [name, made] = loaded.try_emplace(file, file);
        if (made) {
            e.loadScript(name->second, true);
        }
        file = name->second;
    };
    for (CVelmora::CCaret& frame : e.callStack) {
        loadScript(frame.file);
    }
    loadScript(e.caret.file);
    // A request to end stops the rebuild where it is: the positions stay as saved (the scripts that would
    // place them may not have loaded) for the orderly end to save again, with their copies.
    if (!isEndRequested()) {
        CPositionFinder finder(e);
        for (CVelmora::CCaret& frame : e.callStack) {
            finder.repair(frame);
        }
        finder.repair(e.caret);
        positionsUnplaced = false;
    }

    // Only now are the scripts loaded whose blocks and Lua functions a save may name.
    dropUnsafeBlocks();
    dropUnsafeLuaHooks();

    if (e.caret.status != CVelmora::Dead) {
        e.caret.previousStatus = e.caret.status;
        e.caret.status = CVelmora::Dead;
    }
    e.touch->setLongPressEnabled(false);

    for (const std::string& id : layeredIds) {
        selectMessageLayer(id, 1);
    }
    // Each page starts from the font stack it had when it began. A layer without a recorded page keeps the
    // default stack the reset gave it rather than none, which text code would read past.
    for (const auto& [id, stack] : pageFontStacks) {
        e.fontStacks[id] = stack;
        if (!stack.empty() && !selectMessageLayer(id, 0)) {
            applyPageStyle(id, stack.back());
        }
    }
    for (const auto& [current, pageStart] : ruleBlocks()) {
        // A copy: replayed handlers may edit the maps.
        const RuleBlocks snapshot = *pageStart;
        for (const auto& [id, block] : snapshot) {
            if (!selectMessageLayer(id, 0)) {
                replay(block);
            }
        }
    }

    // A current layer that could not be made gives way to the default one, which boot made.
    const std::string current = selectMessageLayer(e.currentMessageLayer, 0) ? "" : e.currentMessageLayer;
    replayText();
    selectMessageLayer(current, 0);
    e.currentMessageLayer = current;
    e.variables->setString("s.current_message_layer", current);

    if (loadedVersion <= 1002) {
        upgradeColourMultipliers(tagHistory);
    }
    replayLayers();
    hideGlyphLayers();
    replayControls();
    replaySounds();
    // A place whose script the restore did not load (an end request stopped it) leaves its parse behind.
    e.forgetScriptsAhead();
    if (budget.isSpent()) {
        e.log(CVelmora::LogError, budget.spentMessage(), budget.spentLimit());
    }

    e.restoreStatus();
    restoreDebugMode();
    e.setAutoMode(false, false);
    e.setCommandSkip(false, false);
    e.setControlSkip(false, false);
    return false;
}

// The game's "debug" tags are saved as they set the mode and level, and come back so; a game released with
// the log switched off (DEBUG_MODE=0) never has it switched on by a slot, which would trace every tag and
// open the debug reload.
void CSaveData::restoreDebugMode() {
    CVelmora& e = *engine;
    if (savedDebugMode != 0 && CDynamicVariables::getInstance()->getBool("ini.DebugModeOff")) {
        return;
    }
    e.debugMode = savedDebugMode;
    e.debugLevel = savedDebugLevel;
}

void CSaveData::replay(const CScriptBlock& block) {
    // Past the restore's budget the rest of the slot is dropped; past a request to end the rest of the scene
    // is not rebuilt (the histories stay whole, so the orderly end's autosave keeps all of it).
    if (block.name.empty() || CRestoreBudget::spentNow() || isEndRequested()) {
        return;
    }
    engine->executeTag(true, block);
}

void CSaveData::replayText() {
    CVelmora& e = *engine;
    const auto snapshot = textHistory;
    for (const auto& [id, blocks] : snapshot) {
        // The text of a layer that could not be made is not poured into another one.
        if (selectMessageLayer(id, 0)) {
            continue;
        }
        e.currentMessageLayer = id;
        // The last scene marker decides whether the page comes back shown or hidden.
        bool hidden = false;
        for (const CScriptBlock& block : blocks) {
            if (block.name == "scein") {
                hidden = false;
            } else if (block.name == "sceout") {
                hidden = true;
            } else {
                replay(block);
            }
        }
        showRestoredText(id, hidden);
    }
}

void CSaveData::replayLayers() {
    const auto snapshot = tagHistory;
    for (bool creating : {true, false}) {
        for (const auto& [id, blocks] : snapshot) {
            for (const CScriptBlock& block : blocks) {
                if (createsLayer(block.name) != creating) {
                    continue;
                }
                // An edit is redone over its layer's whole image: the restore pays for those pixels.
                if (block.name == "lyedit") {
                    const auto layer = std::dynamic_pointer_cast<CVelmoraLayer>(
                        engine->stage->getRoot()->findChild(block.getParam("id")));
                    if (CRestoreBudget::charge(CRestoreBudget::Pixels,
                                               layer != nullptr ? layer->countEditPixels() : 0)) {
                        return;
                    }
                }
                replay(block);
            }
        }
    }
}

void CSaveData::replayControls() {
    // The sliders come back with their knobs at the variables' restored values.
    const auto snapshot = controlBlocks;
    for (const auto& [id, block] : snapshot) {
        replay(block);
    }
}

void CSaveData::hideGlyphLayers() {
    CVelmora& e = *engine;
    for (const auto& [id, info] : e.glyphInfos) {
        for (const std::string* path : {&info.lineLayer, &info.pageLayer}) {
            if (path->empty()) {
                continue;
            }
            if (const std::shared_ptr<CLayerSet> layer = e.stage->getRoot()->findChild(*path)) {
                layer->setVisible(false);
            }
        }
    }
}

void CSaveData::replaySounds() {
    // The sounds the buffers' memory does not hold are logged once for the whole restore.
    CAudioMixer& mixer = *engine->soundMixer;
    const size_t refused = mixer.countRefusedBuffers();
    if (bgmPlaying) {
        replay(bgmBlock);
    }
    const auto snapshot = soundEffectBlocks;
    for (const auto& [channel, block] : snapshot) {
        replay(block);
    }
    if (mixer.countRefusedBuffers() != refused && !CRestoreBudget::spentNow() &&
        !CRestoreBudget::toldBefore(CAudioMixer::kTooMuchSoundMemory)) {
        engine->log(CVelmora::LogError, CAudioMixer::kTooMuchSoundMemory, CAudioMixer::kMaxBufferBytes >> 20);
    }
}

// ---- The stage's message layers ----

std::vector<std::string> CSaveData::getLayeredMessageLayerIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : engine->stage->messageLayers) {
        if (entry.second) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Creates the message layer when it is missing; the text subsystem makes message layers.
bool CSaveData::selectMessageLayer(const std::string& id, int placement) {
    if (engine->stage->selectMessageLayer(id, placement)) {
        // Told once per restore: a slot may name thousands of layers past the limit.
        if (!CRestoreBudget::toldBefore(CStage::kTooManyMessageLayers)) {
            engine->log(CVelmora::LogError, CStage::kTooManyMessageLayers, CStage::kMaxMessageLayers);
        }
        return true;
    }
    return false;
}

// The top of a page's font stack becomes the selected layer's text style.
void CSaveData::applyPageStyle(const std::string&, const CFontProperty& style) {
    if (CLinkableTextLayer* layer = engine->getTextLayer()) {
        layer->property = style;
    }
}

// A restored page shows its characters with the layer's scene-in tweens, or with its scene-out tweens
// completed at once when its last scene marker hid it.
void CSaveData::showRestoredText(const std::string& id, bool hidden) {
    CLinkableTextLayer* layer = engine->getTextLayer();
    if (layer == nullptr) {
        return;
    }
    const auto& lists = hidden ? engine->sceneOutTweens : engine->sceneInTweens;
    auto found = lists.find(id);
    layer->showText(found != lists.end() ? found->second : CTextLayer::TweenList(), false);
    if (hidden) {
        layer->completeAppearTweens();
    }
}

}  // namespace velmora
