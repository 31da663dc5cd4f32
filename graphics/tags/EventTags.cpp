// The event registration tags: "seton" and "delon" followed by an event name. A registration is the tag
// block itself; layer events live in the layer (and in its history, so a load brings them back), movie and
// sound finishes in the movie and the sound, and every other event in the engine, whose members the slot
// record keeps.
#include <array>
#include <string_view>

#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"
#include "media/CSoundManager.h"
#include "media/IVideoLayer.h"
#include "save/CSaveData.h"
#include "script/CVelmora.h"

namespace velmora {

namespace {

// The layer events in the order of their EVENT_TYPE values.
constexpr std::array<std::string_view, ILayer::kEventTypeCount> kLayerEvents = {
    "click", "rollover", "rollout", "dragin", "drag", "dragout"};

constexpr std::array<std::string_view, 21> kEventNames = {
    "click",          "rollover",    "rollout",     "dragin",        "drag",           "dragout",
    "push",           "automodein",  "automodeout", "commandskipin", "commandskipout", "controlskipin",
    "controlskipout", "hidein",      "hideout",     "backlogin",     "backlogout",     "windowbutton",
    "dirchg",         "videofinish", "soundfinish",
};

// The EVENT_TYPE of a layer event name; -1 for the other events.
int layerEventType(std::string_view event) {
    for (size_t i = 0; i < kLayerEvents.size(); ++i) {
        if (kLayerEvents[i] == event) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The event name of a "seton"/"delon" tag name.
std::string_view eventOf(const std::string& tagName) {
    return std::string_view(tagName).substr(5);
}

}  // namespace

void CVelmora::registerEventTags() {
    for (std::string_view event : kEventNames) {
        addTag("seton" + std::string(event), &CVelmora::tagSetonclick);
        addTag("delon" + std::string(event), &CVelmora::tagDelonclick);
    }
}

CScriptBlock* CVelmora::engineEventBlock(std::string_view event) {
    static const std::array<std::pair<std::string_view, CScriptBlock CVelmora::*>, 11> kBlocks = {{
        {"automodein", &CVelmora::onAutomodeIn},
        {"automodeout", &CVelmora::onAutomodeOut},
        {"commandskipin", &CVelmora::onCommandSkipIn},
        {"commandskipout", &CVelmora::onCommandSkipOut},
        {"controlskipin", &CVelmora::onControlSkipIn},
        {"controlskipout", &CVelmora::onControlSkipOut},
        {"hidein", &CVelmora::onHideIn},
        {"hideout", &CVelmora::onHideOut},
        {"backlogin", &CVelmora::onBacklogIn},
        {"backlogout", &CVelmora::onBacklogOut},
        {"dirchg", &CVelmora::onDirectionChange},
    }};
    for (const auto& [name, member] : kBlocks) {
        if (name == event) {
            return &(this->*member);
        }
    }
    return nullptr;
}

CScriptBlock CVelmora::eventTarget(const CScriptBlock& block, bool replaying) const {
    CScriptBlock target = block;
    if (!replaying && target.line > 0) {
        target.file = caret.file;
        target.line = -target.line;
    }
    return target;
}

std::function<void()> CVelmora::makeLayerEventHandler(int type, bool penetration,
                                                      const CScriptBlock& target) {
    return [this, type, penetration, target] { onLayerEvent(type, penetration, target); };
}

// The sound an id names: an effect channel's sound with "id", the current music without.
bool CVelmora::findEventSound(const CScriptBlock& block, CSoundManager*& manager, int& soundId) {
    if (!block.hasParam("id")) {
        manager = bgmManager.get();
        soundId = bgmSoundId;
        return true;
    }
    auto channel = seChannels.find(block.getParam("id"));
    if (channel == seChannels.end()) {
        return false;
    }
    manager = seManager.get();
    soundId = channel->second;
    return true;
}

void CVelmora::tagSetonclick(CScriptBlock& block, bool replaying) {
    // A label without a file stays in the file that made the registration.
    if (!block.hasParam("file") && block.hasParam("label")) {
        block.params["file"] = caret.file;
    }
    const std::string_view event = eventOf(block.name);
    const CScriptBlock target = eventTarget(block, replaying);
    if (const int type = layerEventType(event); type >= 0) {
        const std::string& id = block.getParam("id");
        const std::shared_ptr<CLayerSet> layer = stage->getRoot()->findChild(id);
        if (!layer) {
            return;
        }
        const bool penetration = type > ILayer::Rollover || block.isParamOn("penetration");
        layer->setEventHandler(type, makeLayerEventHandler(type, penetration, target));
        if (!replaying) {
            // The newest registration of the event is all a load needs: earlier ones and their removals go.
            saveData->forgetTag(id, block.name, {}, true);
            saveData->forgetTag(id, "delon" + std::string(event), {}, true);
            saveData->tagHistory[id].push_back(block);
        }
        return;
    }
    if (event == "push") {
        (block.isParamOn("keyrepeat") ? pushRepeatHandlers : pushHandlers)[block.getIntParam("key")] = target;
    } else if (event == "videofinish") {
        const auto layer =
            std::dynamic_pointer_cast<CVelmoraLayer>(stage->getRoot()->findChild(block.getParam("id")));
        if (layer && layer->getVideo()) {
            layer->getVideo()->setOnFinish(makeLayerEventHandler(0, true, target));
        }
    } else if (event == "soundfinish") {
        CSoundManager* manager = nullptr;
        int soundId = 0;
        if (findEventSound(block, manager, soundId)) {
            manager->setOnFinish(soundId, makeLayerEventHandler(0, true, target));
        }
    } else if (event == "windowbutton") {
        if (block.hasParam("button")) {
            windowButtonHandlers[block.getIntParam("button")] = target;
        } else {
            windowButtonHandler = target;
        }
    } else if (CScriptBlock* kept = engineEventBlock(event)) {
        *kept = target;
    }
}

void CVelmora::tagDelonclick(CScriptBlock& block, bool replaying) {
    const std::string_view event = eventOf(block.name);
    if (const int type = layerEventType(event); type >= 0) {
        const std::string& id = block.getParam("id");
        const std::shared_ptr<CLayerSet> layer = stage->getRoot()->findChild(id);
        if (!layer) {
            return;
        }
        layer->setEventHandler(type, nullptr);
        if (!replaying) {
            // The removal stays last, after whatever else ("lyevent") set a handler of the type before it.
            saveData->forgetTag(id, "seton" + std::string(event), {}, true);
            saveData->forgetTag(id, block.name, {}, true);
            saveData->tagHistory[id].push_back(block);
        }
        return;
    }
    if (event == "push") {
        const int key = block.getIntParam("key");
        pushHandlers.erase(key);
        pushRepeatHandlers.erase(key);
    } else if (event == "videofinish") {
        const auto layer =
            std::dynamic_pointer_cast<CVelmoraLayer>(stage->getRoot()->findChild(block.getParam("id")));
        if (layer && layer->getVideo()) {
            layer->getVideo()->setOnFinish(nullptr);
        }
    } else if (event == "soundfinish") {
        CSoundManager* manager = nullptr;
        int soundId = 0;
        if (findEventSound(block, manager, soundId)) {
            manager->clearOnFinish(soundId);
        }
    } else if (event == "windowbutton") {
        if (block.hasParam("button")) {
            windowButtonHandlers.erase(block.getIntParam("button"));
        } else {
            windowButtonHandler = CScriptBlock();
        }
    } else if (CScriptBlock* target = engineEventBlock(event)) {
        *target = CScriptBlock();
    }
}

}  // namespace velmora
