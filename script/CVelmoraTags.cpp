#include "script/CVelmora.h"

namespace velmora {

void CVelmora::addTag(const std::string& name, void (CVelmora::*handler)(CScriptBlock&, bool)) {
    tagTable[name] = [this, handler](CScriptBlock& block, bool replaying) { (this->*handler)(block, replaying); };
}

// Each family registers its own rows; names whose subsystem is not built yet are registered last.
void CVelmora::registerTags() {
    registerFlowTags();
    registerVarTags();
    registerConditionTags();
    registerFileTags();
    registerModeTags();
    registerMessageTags();
    registerSoundTags();
    registerVideoTags();
    registerLuaTags();
    registerSaveTags();
    registerHttpTags();
    registerLayerTags();
    registerTweenTags();
    registerTransitionTags();
    registerEventTags();
    registerLayerEditTags();
    registerControlTags();
    registerBacklogTags();
    registerPendingTags();
}

}  // namespace velmora
