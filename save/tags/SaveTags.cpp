// "unison", which keeps one save file in step with its copy on a save server, and the engine's shorthand
// for recording a layer tag.
#include <cstdio>

#include "foundation/LocalText.h"
#include "foundation/TextConversion.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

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
// window answers, and the game's end stops the exchange at once. One asked for while another runs (Lua that
// syncs several files in one call) waits its turn, and the script waits for them all; Lua's "tag" starts it
// at once, and the script waits once the Lua call has returned.
void CVelmora::tagUnison(CScriptBlock& block, bool) {
    // While a slot restore replays (Dead) nothing can wait.
    if (caret.status == Dead || caret.status == Exit) {
        return;
    }
    if (saveData->startServerExchange(block)) {
        refuseWaitingTag(block);
        return;
    }
    // A save made while the exchange runs keeps the script on its tag, so that the loaded game exchanges
    // again.
    beginWait(ServerWait, nullptr, &block);
}

void CVelmora::refuseWaitingTag(const CScriptBlock& block) {
    logBlock(LogError, &block, CSaveData::kTooManyExchanges, CSaveData::kMaxQueuedExchanges);
    variables->setString(
        "s.result", localText(textEncoding, CSaveData::kTooManyExchanges, CSaveData::kMaxQueuedExchanges));
}

bool CVelmora::waitsForServerExchange(const CScriptBlock& block, std::initializer_list<std::string> files,
                                      EFileBase base) {
    bool pending = false;
    for (const std::string& file : files) {
        pending = pending || saveData->isServerExchangePending(file, base);
    }
    if (!pending) {
        return false;
    }
    if (&block != &runningBlock && blocksAfterExchange.size() >= CSaveData::kMaxQueuedExchanges) {
        refuseWaitingTag(block);
        return true;
    }
    // While a slot restore replays (Dead) nothing can wait: the tag works now.
    if (beginWait(ServerWait) == 0) {
        return false;
    }
    if (&block == &runningBlock) {
        runBlockAgain = true;
    } else {
        blocksAfterExchange.push_back(block);
    }
    return true;
}

}  // namespace velmora
