#include "foundation/CRestoreBudget.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"

namespace velmora {

void CVelmora::addTag(const std::string& name, void (CVelmora::*handler)(CScriptBlock&, bool)) {
    tagTable[name] = [this, handler](CScriptBlock& block, bool replaying) { (this->*handler)(block, replaying); };
}

void CVelmora::addPageTag(const std::string& name, void (CVelmora::*handler)(CScriptBlock&, bool),
                          bool undoing) {
    tagTable[name] = [this, handler, undoing](CScriptBlock& block, bool replaying) {
        // A replay brings back what the page recorded, which passes the limit only by closing tags.
        if (!replaying) {
            if (isPageFull()) {
                if (!undoing) {
                    tellLimit(ELimit::PageTags, block, CSaveData::kPageFull, CSaveData::kMaxPageBlocks);
                    return;
                }
            } else {
                limitPassed(ELimit::PageTags);
            }
        }
        (this->*handler)(block, replaying);
    };
}

bool CVelmora::isPageFull() const {
    auto page = saveData->textHistory.find(currentMessageLayer);
    return page != saveData->textHistory.end() && page->second.size() >= CSaveData::kMaxPageBlocks;
}

void CVelmora::tellLimit(ELimit limit, const CScriptBlock& block, const char* format, size_t value,
                         int level) {
    bool& told = limitsTold[static_cast<size_t>(limit)];
    if (!told && !CRestoreBudget::toldBefore(format)) {
        logBlock(level, &block, format, value);
    }
    told = true;
}

CVelmora::TagHandler* CVelmora::findHandler(const CName& name) {
    const std::string* key = &name.str();
    SHandlerSlot& slot = handlerSlots[(reinterpret_cast<uintptr_t>(key) >> 5) % handlerSlots.size()];
    if (slot.name == key) {
        return slot.handler;
    }
    auto found = tagTable.find(*key);
    if (found == tagTable.end()) {
        return nullptr;  // not kept: a name can still be given a handler (macros are looked up apart)
    }
    // Entries of the table stay where they are while it grows, and a new handler for a name replaces the
    // function inside the same entry.
    slot = {key, &found->second};
    return slot.handler;
}

// Each family registers its own rows.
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
}

}  // namespace velmora
