// "unison", which keeps one save file in step with its copy on a save server, and the engine's shorthand
// for recording a layer tag.
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

namespace {

const char kUnisonRunning[] = "前の unison がまだ終わっていません。";

}  // namespace

void CVelmora::registerSaveTags() {
    addTag("unison", &CVelmora::tagUnison);
}

void CVelmora::recordTag(const CScriptBlock& block) {
    saveData->recordTag(block);
}

bool CVelmora::refusesLayerHistory(const CScriptBlock& block, bool replaying) {
    if (replaying) {
        return false;
    }
    auto history = saveData->tagHistory.find(block.getParam("id"));
    if (history == saveData->tagHistory.end() || history->second.size() < CSaveData::kMaxLayerHistory) {
        limitPassed(ELimit::LayerHistory);
        return false;
    }
    tellLimit(ELimit::LayerHistory, block, CSaveData::kLayerHistoryFull, CSaveData::kMaxLayerHistory);
    return true;
}

// The script waits as a script does while the exchange runs on a thread of its own: the frames go on, the
// window answers, and the game's end stops the exchange at once. Lua that syncs through "tag" does not wait:
// the script does, and the outcome reaches "s.result" when the exchange ends.
void CVelmora::tagUnison(CScriptBlock& block, bool) {
    if (saveData->isServerExchangeRunning()) {
        logBlock(LogError, &block, kUnisonRunning);
        return;
    }
    // While a slot restore replays (Dead) nothing can wait.
    if (beginWait(ServerWait) == 0) {
        return;
    }
    saveData->startServerExchange(block);
}

}  // namespace velmora
