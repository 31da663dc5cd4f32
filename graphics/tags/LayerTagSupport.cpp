#include "graphics/tags/LayerTagSupport.h"

#include "graphics/CStage.h"
#include "graphics/layer/CVelmoraLayer.h"

namespace velmora {

ILayer* SLayerTarget::object() const {
    if (layer != nullptr) {
        return layer.get();
    }
    return messageLayer.get();
}

std::shared_ptr<CVelmoraLayer> findScriptLayer(CStage& stage, const std::string& path) {
    return std::dynamic_pointer_cast<CVelmoraLayer>(stage.getRoot()->findChild(path));
}

SLayerTarget findLayerTarget(CStage& stage, const std::string& id) {
    SLayerTarget target;
    target.layer = findScriptLayer(stage, id);
    if (target.layer != nullptr) {
        return target;
    }
    if (id == "!") {
        target.layer = stage.getRoot();
        return target;
    }
    if (!id.empty() && id[0] == '~') {
        auto entry = stage.messageLayers.find(id.substr(1));
        if (entry != stage.messageLayers.end() && entry->second.first != nullptr) {
            target.messageLayer = entry->second.first;
            target.messageName = entry->first;
        }
    }
    return target;
}

}  // namespace velmora
