// "unison", which keeps one save file in step with its copy on a save server, and the engine's shorthand
// for recording a layer tag.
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

void CVelmora::tagUnison(CScriptBlock& block, bool) {
    std::string error;
    saveData->syncWithServer(error, block.getParam("file"), block.getParam("server"),
                             block.getParam("appname"), block.getParam("id"), block.getParam("pass"));
    // Success leaves "s.result" as it was.
    if (!error.empty()) {
        logBlock(LogError, &block, "%s", error.c_str());
        variables->setString("s.result", error);
    }
}

}  // namespace velmora
